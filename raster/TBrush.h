#pragma once

#include "TColor.h"

#include <memory>

class TBitmap;

enum class TBrushStyle { bsSolid, bsClear };

// The brush a canvas fills the inside of rectangles with. A solid brush also
// gives the opaque background behind the gaps of dotted lines.
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
    std::shared_ptr<const TBitmap> Bitmap;  // pattern; carried along, not drawn

    void Assign(const TBrush& source) { *this = source; }
    bool operator==(const TBrush&) const = default;
};
