#pragma once

#include "PixelBuffer.h"
#include "TBrush.h"
#include "TPen.h"
#include "TRect.h"

#include <cstdint>

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
};

enum class TCopyMode { cmSrcCopy };

// Draws on a picture's pixels with its pen and brush, the way the Windows
// GDI primitives do: right and bottom edges and line end points left out.
// Any coordinates are valid; drawing is clipped to the pixels.
class TCanvas {
public:
    explicit TCanvas(PixelBuffer& pixels) : m_pixels(&pixels) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen Pen;
    TBrush Brush;
    TCopyMode CopyMode = TCopyMode::cmSrcCopy;
    TPoint PenPos;

    void MoveTo(int X, int Y);
    void LineTo(int X, int Y);
    void Rectangle(int X1, int Y1, int X2, int Y2);
    // Copies `source`'s pixels in `sourceRect` 1:1 into `dest`. Pixels whose
    // source lies outside the source picture become white, like a blank page.
    void CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect);

    TColor Pixels(int X, int Y) const;

    const PixelBuffer& pixels() const { return *m_pixels; }

    // Changes with every operation that may change a pixel, and never takes
    // the same value twice, on any canvas: whoever noted it can tell later
    // whether this picture was drawn on since.
    std::uint64_t changeStamp() const { return m_stamp; }
    // Tells the canvas its pixels were replaced as a whole.
    void markChanged();

private:
    PixelBuffer* m_pixels;
    std::uint64_t m_stamp = 0;
};
