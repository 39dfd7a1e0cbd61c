#include "OnScreen.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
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
    // Once framed, the inside is placed under the frame as the window
    // manager has just drawn it: a move would go by the widget's own idea
    // of the frame, which on a busy machine may still be that of before
    // (a title bar's height off).
    if (isFramed(window)) {
        const QMargins frame = frameOf(window);
        const QPoint inside = corner + QPoint(frame.left(), frame.top());
        if (inside != window.geometry().topLeft())
            window.setGeometry(QRect(inside, window.size()));
    } else if (corner != window.frameGeometry().topLeft()) {
        window.move(corner);  // a window's position is that of its frame
    }
}

// A rectangle in `screen`'s units, in the X server's pixels: each screen's
// units start at its corner, where the two agree.
QRect toNative(const QRect& rect, const QScreen& screen)
{
    const QPoint origin = screen.geometry().topLeft();
    const qreal factor = screen.devicePixelRatio();
    return QRect(origin + (rect.topLeft() - origin) * factor, rect.size() * factor);
}

// Whether the window, frame included, lies wholly on the screens' available
// areas: it may straddle two of them, but not hang off the desktop.
bool isOnTheDesktop(const QWidget& window)
{
    const QScreen* screen = window.screen();
    QRegion desktop;
    for (const QScreen* each : QGuiApplication::screens())
        desktop += toNative(each->availableGeometry(), *each);
    return QRegion(toNative(window.frameGeometry(), *screen)).subtracted(desktop).isEmpty();
}

// Keeps a window at its size in its own units when it moves to a screen of
// another factor. Qt on X11 keeps the window's size in screen pixels and
// changes its factor, so at twice the factor the content would be cut off
// at half, and at half the factor shown in a quarter of the window.
// Qt gives the window the screen its centre is on; the window grows or
// shrinks from its top left corner, where the window manager put it,
// unless that would take its centre back over the border (a monitor of
// larger factor on the left): then it keeps its centre, or the two
// screens would take it back and forth without end.
class Follower : public QObject {
public:
    static constexpr const char* name = "onscreen-follower";

    explicit Follower(QWidget& window)
        : QObject(&window), m_window(window), m_factor(window.windowHandle()->devicePixelRatio())
    {
        setObjectName(name);
        connect(window.windowHandle(), &QWindow::screenChanged, this, &Follower::screenChanged);
    }

private:
    void screenChanged()
    {
        const qreal factor = m_window.windowHandle()->devicePixelRatio();
        if (factor == m_factor)
            return;
        m_factor = factor;
        // A hidden window is sized for its screen when it is shown again;
        // a maximised or full-screen one by the window system.
        if (!m_window.isVisible() || m_window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
            return;
        // Right after this Qt gives the widget the size the window's
        // pixels now make: the size to keep is the one before.
        if (!m_pending)
            m_size = m_window.size();
        m_pending = true;
        QTimer::singleShot(0, this, &Follower::keepSize);
    }

    void keepSize()
    {
        m_pending = false;
        const QRect now = m_window.geometry();
        if (now.size() == m_size)
            return;
        QRect kept(now.topLeft(), m_size);
        if (!m_window.screen()->geometry().contains(kept.center()))
            kept.moveCenter(now.center());
        m_window.setGeometry(kept);
        if (!isOnTheDesktop(m_window))
            fit(m_window, true);
    }

    QWidget& m_window;
    qreal m_factor;
    QSize m_size;
    bool m_pending = false;
};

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
                if (widget->windowHandle() && !widget->findChild<QObject*>(Follower::name, Qt::FindDirectChildrenOnly))
                    new Follower(*widget);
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

// A scroll area as large as what it shows (Qt's own caps its size hint at
// a few dozen lines of text): the window opens as large as its content,
// and it is fitting it to the screen that shrinks it. Where the window
// is higher than the screen, the width of the scroll bar at the side is
// asked for too: it would take from what is shown and bring a second
// scroll bar at the bottom.
class WholeScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    bool sideBar = false;

    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame + (sideBar ? verticalScrollBar()->sizeHint().width() : 0), frame);
    }
};

}  // namespace

void scrollable(QDialog& dialog)
{
    QLayout* content = dialog.layout();
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
    if (!content || !buttons || content->indexOf(buttons) < 0)
        return;
    const QMargins margins = content->contentsMargins();
    const int spacing = content->spacing();
    content->removeWidget(buttons);
    auto* inside = new QWidget;
    inside->setLayout(content);  // takes it, and the widgets in it, from the dialog
    content->setContentsMargins(0, margins.top(), 0, 0);
    auto* area = new WholeScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(inside);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
    layout->setSpacing(spacing);
    layout->addWidget(area);
    layout->addWidget(buttons);
    // Its whole size, which fitting then bounds by the screen; left to
    // itself Qt would open it at two thirds of the screen at most.
    if (const QScreen* screen = dialog.screen())
        area->sideBar = dialog.sizeHint().grownBy(frameOf(dialog)).height() > screen->availableGeometry().height();
    area->updateGeometry();
    dialog.resize(dialog.sizeHint());
}

void install()
{
    static Watcher* watcher = nullptr;
    if (watcher || !QCoreApplication::instance())
        return;
    watcher = new Watcher(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

}  // namespace onscreen
