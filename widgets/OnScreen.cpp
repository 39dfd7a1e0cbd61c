#include "OnScreen.h"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace onscreen {

namespace {

bool isFramed(const QWidget& window)
{
    return window.windowHandle() && !window.windowHandle()->frameMargins().isNull();
}

// The frame the window manager puts around the window. Before a window is
// first shown it is not known yet; the frame of the window it belongs to,
// or of any window shown, is the best guess then (as QDialog guesses too).
QMargins frameOf(const QWidget& window)
{
    if (isFramed(window))
        return window.windowHandle()->frameMargins();
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    if (owner && isFramed(*owner))
        return owner->windowHandle()->frameMargins();
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != &window && other->isVisible() && isFramed(*other))
            return other->windowHandle()->frameMargins();
    return {};
}

// The start of a span of `length` inside [low, low + room), as near to
// `start` as it can be; at `low` if it does not fit at all.
int placed(int start, int length, int low, int room)
{
    return std::max(low, std::min(start, low + room - length));
}

// Fits the window into its screen's available area: no larger than the
// area, frame included, and no smaller than its content needs; and, if
// `place`, moved into it.
void fit(QWidget& window, bool place)
{
    const QScreen* screen = window.screen();
    // A maximised or full-screen window is the window system's to place.
    if (!screen || window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameOf(window);
    const QRect before = window.geometry();
    // On a scaled screen the frame's margins and the area come rounded to
    // whole scaled pixels: openbox's 1-pixel border is 0 at a factor of 3,
    // and a dialog as wide as the area was 1 pixel wider than the screen.
    // One scaled pixel more for the frame each way holds what was rounded.
    const QSize rounded = screen->devicePixelRatio() > 1 ? QSize(1, 1) : QSize(0, 0);
    const QSize room = area.size().shrunkBy(frame) - rounded;
    const QSize size = before.size().boundedTo(room).expandedTo(window.minimumSize());
    if (size != before.size())
        window.resize(size);
    if (!place)
        return;
    // A window that had to shrink stays centred where it was.
    const QPoint centred = before.topLeft() + QPoint(before.width() - size.width(), before.height() - size.height()) / 2;
    const QRect framed = QRect(centred, size + rounded).marginsAdded(frame);
    const QPoint corner(placed(framed.left(), framed.width(), area.left(), area.width()),
                        placed(framed.top(), framed.height(), area.top(), area.height()));
    if (corner != before.topLeft() - QPoint(frame.left(), frame.top()))
        window.move(corner);  // a window's position is that of its frame
}

// A dialog that Qt would place itself, centred over the window it belongs
// to, as QDialog does when it is shown and the program has not moved it.
bool isCentred(const QWidget& window)
{
    return window.windowType() == Qt::Dialog && window.parentWidget() && !window.testAttribute(Qt::WA_Moved);
}

// Centres the window's frame over its owner's. Qt centres a dialog with
// a frame it guesses before the window manager has drawn one: under
// openbox an error shown as Kladdo starts came about 60 pixels too high,
// and at a factor of 3, 31 pixels left and 120 high. Done as the dialog is
// shown, with the frame guessed as its owner's, and again once it is on
// screen and framed.
void centre(QWidget& window)
{
    const QWidget& owner = *window.parentWidget()->window();
    const QRect over = owner.geometry().marginsAdded(frameOf(owner));
    const QSize framed = window.size().grownBy(frameOf(window));
    const QPoint corner = over.topLeft() + QPoint(over.width() - framed.width(), over.height() - framed.height()) / 2;
    if (corner != window.frameGeometry().topLeft())
        window.move(corner);  // a window's position is that of its frame
}

class Watcher : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes before the window is on screen, once Qt has
        // given it its size. A window the program placed (the form) is
        // moved in now; a dialog is centred over its owner here, which
        // keeps Qt from placing it after this (it would, the dialog being
        // unmoved).
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip) {
                const bool centred = isCentred(*widget);
                fit(*widget, widget->testAttribute(Qt::WA_Moved));
                if (centred) {
                    centre(*widget);
                    fit(*widget, true);
                    m_centred.append(widget);
                }
                m_shown.append(widget);
            }
        }
        // Once on screen the window is placed, and framed by the window
        // manager, whose frame was not known before: fitted once more.
        if (event->type() == QEvent::Expose && !m_shown.isEmpty()) {
            for (qsizetype i = m_shown.size() - 1; i >= 0; --i) {
                const QPointer<QWidget> widget = m_shown.at(i);
                if (widget && widget->windowHandle() != watched)
                    continue;
                m_shown.removeAt(i);
                if (widget && widget->isVisible()) {
                    if (m_centred.removeAll(widget) > 0)
                        centre(*widget);
                    fit(*widget, true);
                }
            }
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> m_shown;  // shown, not yet on screen
    QList<QPointer<QWidget>> m_centred;  // of those, the dialogs centred here
};

}  // namespace

void install()
{
    static Watcher* watcher = nullptr;
    if (watcher || !QCoreApplication::instance())
        return;
    watcher = new Watcher(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

}  // namespace onscreen
