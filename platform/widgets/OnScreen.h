#pragma once

class QWidget;

// Windows open inside the screen's available area. A window placed or
// sized for a larger screen (the form's position times a large scale, a
// file dialog's usual size) is shrunk to the area, down to what its
// content needs, and moved into it, before it appears.
namespace onscreen {

// Fits every window as it is shown. Call once the application exists.
void install();

// Fits this window into its screen's available area now.
void fit(QWidget& window);

}  // namespace onscreen
