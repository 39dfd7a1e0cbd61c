#pragma once

#include "LeftClick.h"
#include "TColor.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

// A button showing a colour; a click opens the colour dialog with that
// colour chosen, and ColorChanged runs only after OK with another colour.
// The face shows the colour as a rectangle with a thin black outline, inset
// BorderWidth pixels from the face.
class TColorButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor ButtonColor READ color WRITE setButtonColor)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE setBorderWidth)
    Q_PROPERTY(int ButtonColorSize READ ButtonColorSize WRITE setButtonColorSize)

public:
    // Asks the user for a colour; no value: cancelled. Tests answer it.
    using ColorDialog = std::function<std::optional<QColor>(const QColor& current, QWidget* parent)>;
    static ColorDialog colorDialog;

    explicit TColorButton(QWidget* parent = nullptr);

    TColor ButtonColor() const;
    QColor color() const { return m_color; }
    void setButtonColor(const QColor& color);
    int BorderWidth() const { return m_borderWidth; }
    void setBorderWidth(int width);
    int ButtonColorSize() const { return m_buttonColorSize; }
    void setButtonColorSize(int size) { m_buttonColorSize = size; }

    // What a completed left click does: the colour dialog, and ColorChanged
    // after OK with another colour. Also the press action of screen readers.
    void click();

signals:
    void ColorChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor m_color = Qt::black;
    int m_borderWidth = 0;
    int m_buttonColorSize = 16;
    LeftClick m_click;
};
