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
    const QSize room = area.size().shrunkBy(frame);
    const QSize size = before.size().boundedTo(room).expandedTo(window.minimumSize());
    if (size != before.size())
        window.resize(size);
    if (!place)
        return;
    // A window that had to shrink stays centred where it was.
    const QPoint centred = before.topLeft() + QPoint(before.width() - size.width(), before.height() - size.height()) / 2;
    const QRect framed = QRect(centred, size).marginsAdded(frame);
    const QPoint corner(placed(framed.left(), framed.width(), area.left(), area.width()),
                        placed(framed.top(), framed.height(), area.top(), area.height()));
    if (corner != before.topLeft() - QPoint(frame.left(), frame.top()))
        window.move(corner);  // a window's position is that of its frame
}

class Watcher : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes before the window is on screen, once Qt has
        // given it its size. A window the program placed (the form) is
        // moved in now; a dialog is placed by Qt after this, centred over
        // its owner, so only its size is fitted now.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip) {
                fit(*widget, widget->testAttribute(Qt::WA_Moved));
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
                if (widget && widget->isVisible())
                    fit(*widget, true);
            }
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> m_shown;  // shown, not yet on screen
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
