#pragma once

#include "PictureHistory.h"
#include "TBitmap.h"

#include <memory>

// The two mouse tools: a freehand line that follows the mouse while a button
// is held, and a rectangle from the press point to the release point, shown
// dotted while it is dragged. Every press opens a new state of the history.
class DrawingTools {
public:
    // How far the scratch picture reaches beyond the drawing area, so that a
    // rectangle dragged far outside still has the picture under it.
    static constexpr int scratchMargin = 10000;

    explicit DrawingTools(PictureHistory& history) : m_history(history) {}

    int Mode = 0;               // selected tool: 0 line, 1 rectangle; others draw nothing
    bool MousePressed = false;  // from a press in the drawing area to its release
    int XStart = 0;             // line: last point reached; rectangle: the press point
    int YStart = 0;
    // The current picture as it was at the press, while a rectangle is dragged.
    std::unique_ptr<TBitmap> BitmapKopie;

    // The scratch picture, reaching the drawing area's size plus the margin
    // each way. It holds only the part the pictures drawn on cover, their
    // top-left corner, at first the current picture's size: the whole reach
    // would take 460 MB of address space at start, where the system may
    // limit it (ulimit -v), for pixels no rectangle reads.
    void createScratch(int areaWidth, int areaHeight);
    int scratchWidth() const { return m_scratchWidth; }
    int scratchHeight() const { return m_scratchHeight; }

    void selectLine() { Mode = 0; }
    void selectRectangle() { Mode = 1; }
    void setPenWidth(int width) { m_history.current().Canvas.Pen.Width = width; }
    void setPenColor(TColor color) { m_history.current().Canvas.Pen.Color = color; }

    void press(int X, int Y);
    void drag(int X, int Y);
    void release(int X, int Y);

private:
    void restoreFromScratch();
    // Grows the scratch picture, within its reach, to cover `picture`; the
    // pixels it gains are black, as the untouched pixels of the whole reach
    // would be.
    void scratchCovers(const TBitmap& picture);

    PictureHistory& m_history;
    int m_scratchWidth = 0;
    int m_scratchHeight = 0;
};
