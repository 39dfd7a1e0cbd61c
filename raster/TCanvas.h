#pragma once

#include "LazyPicture.h"
#include "PixelBuffer.h"
#include "PixelSource.h"
#include "TBrush.h"
#include "TPen.h"
#include "TRect.h"

#include <cstdint>
#include <memory>

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
};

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
    TPoint PenPos;

    void MoveTo(int X, int Y);
    void LineTo(int X, int Y);
    void Rectangle(int X1, int Y1, int X2, int Y2);
    // Copies `source`'s pixels in `sourceRect` 1:1 into `dest`. Pixels whose
    // source lies outside the source picture become white, like a blank page.
    void CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect);

    TColor Pixels(int X, int Y) const;

    // The picture's size.
    int width() const { return m_opened ? m_opened->width() : m_pixels->width(); }
    int height() const { return m_opened ? m_opened->height() : m_pixels->height(); }

    // All the picture's pixels, decoded first if they come from a file.
    const PixelBuffer& pixels() const;
    // Pixels of which at least those left of `right` and above `bottom`
    // (within the picture) are the picture's: of a picture opened from a
    // file, just that corner is decoded, once. The buffer may be smaller
    // than the picture.
    const PixelBuffer& pixelsCovering(int right, int bottom) const;
    // The same for the screen: of an opened picture, a part whose bytes
    // are still being read may be white for now (LazyPicture::shown).
    const PixelBuffer& pixelsShown(int right, int bottom) const;
    // Whether part of what pixelsShown() gave is still being read.
    bool awaiting() const { return m_opened && m_opened->awaiting(); }

    // The source (a file's bytes) these pixels come from, for as long as
    // they are still its picture: every operation that may change a pixel
    // lets go of it, so it never outlives the picture it was.
    std::shared_ptr<const PixelSource> source() const { return m_opened ? m_opened->source() : nullptr; }
    // The picture becomes the opened one, decoded only where it is looked
    // at; the pixels held before are let go.
    void setOpened(std::unique_ptr<LazyPicture> opened);
    // Tells the canvas its pixels are about to change.
    void markChanged();
    // Tells the canvas its pixels were replaced as a whole.
    void pixelsReplaced();

private:
    PixelBuffer* m_pixels;
    // The picture opened from a file, while it is not drawn on: its pixels
    // are decoded as they are looked at, and live there, not in m_pixels.
    std::unique_ptr<LazyPicture> m_opened;
};
