#pragma once

#include "TBitmap.h"

#include <array>
#include <functional>
#include <memory>

// The document: up to ten whole pictures, the current one among them, with
// the states before it to undo and those after it to redo. The enabled
// states of Undo and Redo are its output; the window mirrors them.
class PictureHistory {
public:
    static constexpr int slotCount = 10;

    // Slots 1 to 10 (element 0 stays empty). The pictures are made once and
    // only change places, so no picture is created or destroyed later.
    std::array<std::unique_ptr<TBitmap>, slotCount + 1> Bitmap;
    int HuidigeBitmap = 1;   // the current slot, 1 to AantalBitmaps
    int AantalBitmaps = 1;   // slots holding states, oldest first; as far as Redo reaches

    // Asked to copy the current picture onto the drawing area.
    std::function<void(const TBitmap& picture)> showPicture;
    // Told that undoEnabled() or redoEnabled() may have changed.
    std::function<void()> buttonsChanged;

    // Ten white pictures of this size with a black frame; one state.
    void create(int width, int height);
    // Drops the redo states and moves on to a copy of the current picture
    // with its pen and brush, dropping the oldest state when all ten are used.
    void openNewState();
    void undo();
    void redo();
    void resetToOneState();
    void showCurrentPicture();

    TBitmap& current() { return *Bitmap[HuidigeBitmap]; }
    const TBitmap& current() const { return *Bitmap[HuidigeBitmap]; }
    // The size every slot is made with: what a new state copies of the
    // current one.
    int areaWidth() const { return m_width; }
    int areaHeight() const { return m_height; }
    bool undoEnabled() const { return m_undoEnabled; }
    bool redoEnabled() const { return m_redoEnabled; }

private:
    void setButtons(bool undoEnabled, bool redoEnabled);

    bool m_undoEnabled = false;
    bool m_redoEnabled = false;
    // The size every slot is made with; a slot that comes round for a new
    // state is given it again, whatever a file loaded into it made it.
    int m_width = 0;
    int m_height = 0;
};
