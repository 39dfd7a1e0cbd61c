#include "PictureHistory.h"

#include <algorithm>

// Every slot starts as the same white picture with a black frame, so it is
// drawn once and each slot gets a copy-on-write copy of it: the ten pictures
// take the memory of one until they are drawn on, which keeps start-up
// quick (fresh memory costs a page fault a page).
void PictureHistory::create(int width, int height)
{
    m_width = width;
    m_height = height;
    TBitmap framed(PixelBuffer::Backing::Shareable);
    framed.SetWidth(width);
    framed.SetHeight(height);
    framed.Canvas.Pen.Style = TPenStyle::psSolid;
    framed.Canvas.Rectangle(0, 0, framed.Width(), framed.Height());
    for (int I = 1; I <= slotCount; ++I) {
        Bitmap[I] = std::make_unique<TBitmap>();
        Bitmap[I]->assignPixels(framed.pixels().copyOnWrite());
        Bitmap[I]->Canvas.Pen.Style = TPenStyle::psSolid;
    }
    AantalBitmaps = 1;
    HuidigeBitmap = 1;
}

void PictureHistory::openNewState()
{
    AantalBitmaps = HuidigeBitmap;
    if (AantalBitmaps == slotCount) {
        // Full: the oldest picture becomes the last slot, to be overwritten.
        std::rotate(Bitmap.begin() + 1, Bitmap.begin() + 2, Bitmap.end());
    } else {
        ++AantalBitmaps;
        ++HuidigeBitmap;
    }
    setButtons(true, false);

    TBitmap& next = *Bitmap[HuidigeBitmap];
    const TBitmap& previous = *Bitmap[HuidigeBitmap - 1];
    // Only an opened file changes a picture's size, and only slot 1's; when
    // the history is full that picture comes round as the new state. Kept
    // at the file's size, it would change the picture's size every tenth
    // press, and a huge file would make every tenth press slow.
    next.SetSize(m_width, m_height);
    next.Canvas.CopyRect(R(next), previous.Canvas, R(next));
    next.Canvas.Pen.Assign(previous.Canvas.Pen);
    next.Canvas.Brush.Assign(previous.Canvas.Brush);
}

// Undo and Redo disable their button lazily: one that can no longer act
// stays enabled until it is clicked once more.
void PictureHistory::undo()
{
    if (HuidigeBitmap > 1) {
        --HuidigeBitmap;
        setButtons(m_undoEnabled, true);
    } else {
        setButtons(false, m_redoEnabled);
    }
    showCurrentPicture();
}

void PictureHistory::redo()
{
    if (HuidigeBitmap < AantalBitmaps) {
        ++HuidigeBitmap;
        setButtons(true, m_redoEnabled);
    } else {
        setButtons(m_undoEnabled, false);
    }
    showCurrentPicture();
}

void PictureHistory::resetToOneState()
{
    AantalBitmaps = 1;
    HuidigeBitmap = 1;
    setButtons(false, false);
}

void PictureHistory::showCurrentPicture()
{
    if (showPicture)
        showPicture(current());
}

void PictureHistory::setButtons(bool undoEnabled, bool redoEnabled)
{
    if (undoEnabled == m_undoEnabled && redoEnabled == m_redoEnabled)
        return;
    m_undoEnabled = undoEnabled;
    m_redoEnabled = redoEnabled;
    if (buttonsChanged)
        buttonsChanged();
}
