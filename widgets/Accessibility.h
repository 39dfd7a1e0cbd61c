#pragma once

#include <QColor>
#include <QString>

class QWidget;

// Lets screen readers see the controls of our own for what they are: the
// tool strip as a tool bar, its buttons as radio buttons (or check boxes)
// named by their captions, the colour button by the colour it shows, the
// drawing area as a graphic.
// Each has the press action a click has. Also follows GTK's high-contrast
// themes, which Qt's own GTK support leaves aside. Call once the
// application exists.
void installAccessibility();

// Tells screen readers of a change away from the keyboard's focus, which
// stays where it is: shown as a notification of the window, the one kind
// of change a screen reader speaks wherever the focus is. Messages told
// while one event is handled are spoken together, once it is done.
void announce(QWidget* from, const QString& message);

// A colour as a screen reader says it: the common ones by their Dutch
// names, any other by its red, green and blue.
QString colorInWords(const QColor& color);
