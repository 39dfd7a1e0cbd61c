#include "ExactPointer.h"

#include "XInputPointer.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace exactpointer {

void install()
{
    xinputpointer::install();
}

namespace {

// The event's position in the widget, taken from where Qt keeps it exact:
// the XInput2 event on X11, else the position in the window as the window
// received it (Wayland gives fractions of a unit there); Qt's own position
// if neither belongs to this very event, as with one sent straight to the
// widget.
QPointF exactPositionOf(const QMouseEvent* event, const QWidget& widget)
{
    const QPointF at = event->position();
    const QWidget* top = widget.window();
    const QWindow* window = top->windowHandle();
    const QPointF corner = widget.mapTo(top, QPointF());
    QPointF inWindow = event->scenePosition();
    if (window) {
        const QEvent::Type type = event->type() == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : event->type();
        if (const auto native = xinputpointer::positionOf(type, std::uint32_t(event->timestamp()), std::uint32_t(window->winId())))
            inWindow = *native / window->devicePixelRatio();
    }
    const QPointF exact = inWindow - corner;
    // The same event, whose position Qt rounded: take the exact one.
    if (std::abs(exact.x() - at.x()) <= 0.5 && std::abs(exact.y() - at.y()) <= 0.5)
        return exact;
    return at;
}

}  // namespace

QPoint positionOf(const QMouseEvent* event, const QWidget& widget)
{
    const QPointF at = exactPositionOf(event, widget);
    return {int(std::floor(at.x())), int(std::floor(at.y()))};
}

}  // namespace exactpointer
