/*
 * Turns press, drag and release into drawing on the history's current picture. A press opens a new
 * state; a line then grows on it segment by segment, while a rectangle is redrawn on each drag
 * over pixels restored from BitmapKopie. The history needs its pictures before createScratch runs,
 * and createScratch must precede any rectangle.
 */
#include "DrawingTools.h"

#include <algorithm>

void DrawingTools::createScratch(int areaWidth, int areaHeight)
{
    m_scratchWidth = areaWidth + scratchMargin;
    m_scratchHeight = areaHeight + scratchMargin;
    // Mapped, so that it comes black, as the reach it stands for.
    BitmapKopie = std::make_unique<TBitmap>(PixelBuffer::Backing::Zeroed);
    BitmapKopie->Canvas.Pen.Style = TPenStyle::psSolid;
    const TBitmap& current = m_history.current();
    scratchCovers(current);
    BitmapKopie->Canvas.Rectangle(0, 0, current.Width(), current.Height());
}

void DrawingTools::scratchCovers(const TBitmap& picture)
{
    // Never shrinks, and stops at the reach: with an area 800 wide, a picture 12000 wide gets
    // 10800 columns.
    const int width = std::max(BitmapKopie->Width(), std::min(picture.Width(), m_scratchWidth));
    const int height = std::max(BitmapKopie->Height(), std::min(picture.Height(), m_scratchHeight));
    BitmapKopie->SetSize(width, height);
}

void DrawingTools::press(int X, int Y)
{
    MousePressed = true;
    XStart = X;
    YStart = Y;
    m_history.openNewState();
    if (Mode == 1) {
        // Fetched after openNewState, which changes the current slot.
        TBitmap& current = m_history.current();
        scratchCovers(current);
        BitmapKopie->Canvas.CopyRect(R(current), current.Canvas, R(current));
    }
}

void DrawingTools::drag(int X, int Y)
{
    if (!MousePressed)
        return;
    TCanvas& canvas = m_history.current().Canvas;
    if (Mode == 0) {
        canvas.MoveTo(XStart, YStart);
        canvas.LineTo(X, Y);
        m_history.showCurrentPicture();
        XStart = X;
        YStart = Y;
    } else if (Mode == 1) {
        restoreFromScratch();
        canvas.Pen.Style = TPenStyle::psDot;
        canvas.Rectangle(XStart, YStart, X, Y);
        // The pen belongs to the picture: left dotted, it would draw the final rectangle and pass
        // to the next state.
        canvas.Pen.Style = TPenStyle::psSolid;
        m_history.showCurrentPicture();
    }
}

void DrawingTools::release(int X, int Y)
{
    if (!MousePressed)
        return;
    MousePressed = false;
    if (Mode == 1) {
        // Wipes the last dotted outline.
        restoreFromScratch();
        m_history.current().Canvas.Rectangle(XStart, YStart, X, Y);
        m_history.showCurrentPicture();
    }
}

void DrawingTools::restoreFromScratch()
{
    TBitmap& current = m_history.current();
    scratchCovers(current);
    current.Canvas.CopyRect(R(current), BitmapKopie->Canvas, R(current));
}
