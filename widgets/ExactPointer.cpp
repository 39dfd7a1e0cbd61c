#include "ExactPointer.h"

#include "ScreenBlocks.h"
#include "XInputPointer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <optional>

namespace exactpointer {

namespace {

// A double click's second press is a press: Qt makes the two of one event.
QEvent::Type pressOrSame(QEvent::Type type)
{
    return type == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : type;
}

bool isPointer(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick;
}

// The pointer event a window received last, before Qt passed it on to one
// of its widgets: there its position is still the window's own.
class WindowEvents : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched->isWindowType() && isPointer(event->type())) {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            m_window = static_cast<QWindow*>(watched);
            m_type = pressOrSame(mouse->type());
            m_timestamp = mouse->timestamp();
            m_global = mouse->globalPosition();
            m_inWindow = mouse->position();
        }
        return false;
    }

    // Where in `window` the event the widget got from it was, if it came
    // from there: the same kind, time and place on the screen (which Qt
    // rounds on the way).
    std::optional<QPointF> inWindow(const QWindow* window, const QMouseEvent& event) const
    {
        const QPointF moved = event.globalPosition() - m_global;
        if (!m_window || m_window != window || m_type != pressOrSame(event.type())
            || m_timestamp != event.timestamp() || std::abs(moved.x()) > 0.5 || std::abs(moved.y()) > 0.5)
            return std::nullopt;
        return m_inWindow;
    }

private:
    QPointer<QWindow> m_window;
    QEvent::Type m_type = QEvent::None;
    quint64 m_timestamp = 0;
    QPointF m_global;
    QPointF m_inWindow;
};

WindowEvents* windowEvents = nullptr;

// The event's position in the widget: from the window's own position of
// it, refined by the XInput2 event's fractions on X11; Qt's position only
// for an event that no window passed on, as one sent straight to the
// widget.
QPointF exactPositionOf(const QMouseEvent* event, const QWidget& widget)
{
    const QWidget* top = widget.window();
    const QWindow* window = top->windowHandle();
    const auto given = windowEvents && window ? windowEvents->inWindow(window, *event) : std::nullopt;
    if (!given)
        return event->position();
    QPointF inWindow = *given;
    const qreal factor = window->devicePixelRatio();
    if (const auto native = xinputpointer::positionOf(pressOrSame(event->type()), std::uint32_t(event->timestamp()),
                                                      std::uint32_t(window->winId()), inWindow * factor))
        inWindow = *native / factor;
    // Within the window, widgets lie at whole units from its corner.
    return inWindow - widget.mapTo(top, QPointF());
}

// At a factor that is not whole, blocks are 1 or 2 screen pixels wide: the
// unit is the one shown on the screen pixel the pointer is on.
QPoint unitOnScreenPixel(QPointF inWindow, const QWidget& widget, qreal factor)
{
    const QPointF native = inWindow * factor;
    // A position that came as a whole screen pixel may come back a hair
    // below it from the division and multiplication.
    const QPoint pixel(int(std::floor(native.x() + 1e-6)), int(std::floor(native.y() + 1e-6)));
    const QPointF origin = widget.mapTo(widget.window(), QPointF()) * factor;
    return {screenblocks::unitAt(pixel.x(), origin.x(), factor), screenblocks::unitAt(pixel.y(), origin.y(), factor)};
}

}  // namespace

void install()
{
    if (!windowEvents && QCoreApplication::instance()) {
        windowEvents = new WindowEvents(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(windowEvents);
    }
    xinputpointer::install();
}

QPoint positionOf(const QMouseEvent* event, const QWidget& widget)
{
    const QPointF at = exactPositionOf(event, widget);
    const QWindow* window = widget.window()->windowHandle();
    if (window && !screenblocks::isWhole(window->devicePixelRatio()))
        return unitOnScreenPixel(at + widget.mapTo(widget.window(), QPointF()), widget, window->devicePixelRatio());
    return {int(std::floor(at.x())), int(std::floor(at.y()))};
}

}  // namespace exactpointer
