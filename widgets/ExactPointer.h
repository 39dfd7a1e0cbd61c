#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

// Where the pointer is, in whole units of the widget, exactly. On a scaled
// screen a unit is a block of k x k screen pixels (of 1 or 2 at a factor
// between 1 and 2, as ScreenBlocks.h lays them), and the pointer can be
// anywhere in it; the point is the unit whose block it is on. The position
// is taken in the window's own units, as the window system gave it to the
// window: its native position divided by the window's factor. Qt 6.4 hands
// it on to the widget through global coordinates, which it maps through
// the screen under the pointer and rounds: the right or bottom half of a
// block arrives as the next unit, and a window that straddles two screens
// of different factors gets positions that are off by a unit or, across the
// border, by hundreds. Where the window system gives fractions (XInput2 on
// X11, Wayland), they are kept.
namespace exactpointer {

// Starts watching the pointer events windows receive, and the X server's,
// if there is one. Call once the application exists.
void install();

QPoint positionOf(const QMouseEvent* event, const QWidget& widget);

}  // namespace exactpointer
