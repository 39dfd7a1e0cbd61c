#pragma once

#include "TCanvas.h"

#include <QWidget>

class QPainter;
class TPaintBox;

// The paint box's canvas: pictures copied onto it land on the screen.
// During Paint it draws straight into the painting; at other times a copy
// repaints the part it covers at once.
class TPaintBoxCanvas {
public:
    explicit TPaintBoxCanvas(TPaintBox& box) : m_box(box) {}
    TPaintBoxCanvas(const TPaintBoxCanvas&) = delete;
    TPaintBoxCanvas& operator=(const TPaintBoxCanvas&) = delete;

    void CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect);

private:
    friend class TPaintBox;
    struct Copy {
        const TCanvas* source;
        TRect dest;
        TRect sourceRect;
    };
    void draw(const Copy& copy);
    void drawBlocks(const Copy& copy, int width, int height);

    TPaintBox& m_box;
    QPainter* m_painter = nullptr;  // set while painting
};

// A drawing area with no background of its own: where Paint draws nothing,
// the window shows through. Paint runs over the whole area whenever the
// window is shown, uncovered, restored or resized. Reports every mouse
// button's presses and releases and every move, also with no button held
// and, while a button is held, outside the area, in the area's own
// coordinates.
class TPaintBox : public QWidget {
    Q_OBJECT

public:
    explicit TPaintBox(QWidget* parent = nullptr);

    TPaintBoxCanvas Canvas{*this};

signals:
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void MouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void Paint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class TPaintBoxCanvas;
    const TPaintBoxCanvas::Copy* m_copy = nullptr;  // the copy being put on screen
};
