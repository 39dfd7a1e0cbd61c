#pragma once

#include "PixelBuffer.h"
#include "TCanvas.h"

#include <cstdint>
#include <memory>
#include <vector>

// A raster picture with 24-bit colour, and the canvas that draws on it. The
// canvas, with its pen and brush, lives as long as the picture and survives
// any change of size.
class TBitmap {
public:
    // A sparse picture takes memory only for the pixels that are touched.
    explicit TBitmap(PixelBuffer::Backing backing = PixelBuffer::Backing::Heap) : m_backing(backing) {}
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return m_pixels.width(); }
    int Height() const { return m_pixels.height(); }
    // Pixels the old and new size share are kept; new ones are black.
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    void SetSize(int width, int height);

    PixelBuffer& pixels() { return m_pixels; }
    const PixelBuffer& pixels() const { return m_pixels; }

    // Takes over these pixels, whatever their size.
    void assignPixels(PixelBuffer&& pixels);
    // Takes over pixels read from a file, remembering the file's bytes: as
    // long as nothing is drawn on the picture, they are what it is.
    void assignLoaded(PixelBuffer&& pixels, std::shared_ptr<const std::vector<std::uint8_t>> fileBytes);
    // The bytes the picture was loaded from, or null once it was drawn on.
    const std::vector<std::uint8_t>* unchangedFileBytes() const;

private:
    PixelBuffer::Backing m_backing;
    PixelBuffer m_pixels;
    std::shared_ptr<const std::vector<std::uint8_t>> m_fileBytes;
    std::uint64_t m_loadedAtChange = 0;

public:
    TCanvas Canvas{m_pixels};
};
