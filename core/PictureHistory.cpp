#include "PictureHistory.h"

#include <algorithm>

void PictureHistory::create(int width, int height)
{
    for (int I = 1; I <= slotCount; ++I) {
        Bitmap[I] = std::make_unique<TBitmap>();
        TBitmap& slot = *Bitmap[I];
        slot.SetWidth(width);
        slot.SetHeight(height);
        slot.Canvas.Pen.Style = TPenStyle::psSolid;
        slot.Canvas.Rectangle(0, 0, slot.Width(), slot.Height());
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
    const TRect whole = Rect(0, 0, next.Width(), next.Height());
    next.Canvas.CopyRect(whole, previous.Canvas, whole);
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
