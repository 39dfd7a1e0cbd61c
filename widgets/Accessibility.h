#pragma once

// Lets screen readers see the controls of our own for what they are: the
// tool strip as a tool bar, its buttons as radio buttons (or check boxes)
// named by their captions, the colour button with the colour it shows, the
// drawing area as a graphic.
// Each has the press action a click has. Call once the application exists.
void installAccessibility();
