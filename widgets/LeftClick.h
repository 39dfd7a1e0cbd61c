#pragma once

#include <QMouseEvent>
#include <QWidget>

// A button's click as the user makes it: the left button pressed on the
// widget and released over it. Other buttons, and a release elsewhere,
// make no click.
class LeftClick {
public:
    // True when the press starts a click.
    bool press(const QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton)
            return false;
        m_pressed = true;
        return true;
    }

    // True when the release completes a click.
    bool release(const QWidget& widget, const QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton || !m_pressed)
            return false;
        m_pressed = false;
        return widget.rect().contains(event->position().toPoint());
    }

    bool pressed() const { return m_pressed; }

private:
    bool m_pressed = false;  // the left button went down on the widget and is held
};
