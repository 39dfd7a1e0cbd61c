#pragma once

// Windows open inside the screen's available area. A window placed or
// sized for a larger screen (the form's position times a large scale, a
// file dialog's usual size) is shrunk to the area, down to what its
// content needs, and moved into it as it appears. A window moved to a
// screen of another factor keeps its size in its own units there.
namespace onscreen {

// Fits every window as it is shown, and has it follow the screen it is
// moved to. Call once the application exists.
void install();

}  // namespace onscreen
