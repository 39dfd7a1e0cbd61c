#pragma once

#include "PixelBuffer.h"
#include "TCanvas.h"

// A raster picture with 24-bit colour, and the canvas that draws on it. The
// canvas, with its pen and brush, lives as long as the picture and survives
// any change of size.
class TBitmap {
public:
    // A sparse picture takes memory only for the pixels that are touched.
    explicit TBitmap(PixelBuffer::Backing backing = PixelBuffer::Backing::Heap) : m_backing(backing) {}
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return Canvas.width(); }
    int Height() const { return Canvas.height(); }
    // Pixels the old and new size share are kept; new ones are black.
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    void SetSize(int width, int height);

    // All the pixels, to change: a picture opened from a file is decoded
    // first and is no longer the file's, so it is saved as drawn.
    PixelBuffer& pixels()
    {
        Canvas.markChanged();
        return m_pixels;
    }
    const PixelBuffer& pixels() const { return Canvas.pixels(); }

    // Takes over these pixels, whatever their size.
    void assignPixels(PixelBuffer&& pixels);
    // Becomes the picture opened from a file, whatever its size, decoded
    // only where it is looked at.
    void assignOpened(std::unique_ptr<LazyPicture> opened) { Canvas.setOpened(std::move(opened)); }

private:
    PixelBuffer::Backing m_backing;
    PixelBuffer m_pixels;

public:
    TCanvas Canvas{m_pixels};
};

// R: the whole picture, from (0, 0) to its width and height, the rectangle
// every whole-picture copy covers.
inline TRect R(const TBitmap& picture)
{
    return Rect(0, 0, picture.Width(), picture.Height());
}
