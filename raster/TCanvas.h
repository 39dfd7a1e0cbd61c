#pragma once

#include "PixelBuffer.h"
#include "TBrush.h"
#include "TPen.h"
#include "TRect.h"

#include <cstdint>
#include <memory>
#include <vector>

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

    // The encoded bytes (a file's) these pixels were decoded from, for as
    // long as they are still the picture: every operation that may change a
    // pixel lets go of them, so they never outlive the picture they were.
    std::shared_ptr<const std::vector<std::uint8_t>> sourceBytes() const { return m_sourceBytes; }
    void setSourceBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) { m_sourceBytes = std::move(bytes); }
    // Tells the canvas its pixels changed or were replaced as a whole.
    void markChanged() { m_sourceBytes.reset(); }

private:
    PixelBuffer* m_pixels;
    std::shared_ptr<const std::vector<std::uint8_t>> m_sourceBytes;
};
