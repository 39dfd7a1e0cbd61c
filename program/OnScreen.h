#pragma once

class QDialog;

// Windows open inside the screen's available area. A window placed or
// sized for a larger screen (the form's position times a large scale, a
// file dialog's usual size) is shrunk to the area, down to what its
// content needs, and moved into it as it appears. A window moved to a
// screen of another factor keeps its size in its own units there.
namespace onscreen {

// Fits every window as it is shown, and has it follow the screen it is
// moved to. Call once the application exists.
void install();

// Puts the dialog's content, all but the buttons below it, in a scroll
// area, so that a dialog whose content has a size of its own can still be
// fitted to a screen too small for it, its buttons on the screen. Where it
// fits, it looks as before. Call once its content is made.
void scrollable(QDialog& dialog);

}  // namespace onscreen
