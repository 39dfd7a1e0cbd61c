#pragma once

#include <QEvent>
#include <QPointF>

#include <cstdint>
#include <optional>

// The pointer events of an X server as XInput2 reports them, in fractions
// of a screen pixel, which Qt's X11 layer rounds before they reach a widget.
namespace xinputpointer {

// Starts recording the X server's pointer events; nothing when the program
// does not run on an X server with XInput2. Call once the application exists.
void install();

// Where the pointer was, in screen pixels from the window's corner, at the
// event of this type and time in this X window that lies within a pixel of
// `near` (where Qt, which drops the fractions, put it); none if it was not
// seen.
std::optional<QPointF> positionOf(QEvent::Type type, std::uint32_t time, std::uint32_t window, QPointF near);

}  // namespace xinputpointer
