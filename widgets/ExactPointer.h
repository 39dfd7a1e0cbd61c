#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

// Where the pointer is, in whole units of the widget, exactly. On a scaled
// screen a unit is a block of k x k screen pixels, and the pointer can be
// anywhere in it; the point is the unit whose block it is on. Qt 6.4 rounds
// the position on its way from the window to the widget, so the right or
// bottom half of a block would arrive as the next unit. Where the window
// gets fractions (Wayland), its own position of the event is still exact;
// Qt's X11 layer rounds before that, so there the position is taken from
// the XInput2 event itself, in screen pixels.
namespace exactpointer {

// Starts watching the X server's pointer events; nothing on other
// platforms. Call once the application exists.
void install();

QPoint positionOf(const QMouseEvent* event, const QWidget& widget);

}  // namespace exactpointer
