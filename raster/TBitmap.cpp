#include "TBitmap.h"

#include <algorithm>
#include <cstring>

void TBitmap::SetSize(int width, int height)
{
    if (width == Width() && height == Height())
        return;
    PixelBuffer resized(width, height, m_backing);
    const int keptWidth = std::min(width, Width());
    const int keptHeight = std::min(height, Height());
    const PixelBuffer& kept = Canvas.pixelsCovering(keptWidth, keptHeight);
    for (int y = 0; y < keptHeight; ++y)
        std::memcpy(resized.row(y), kept.row(y), std::size_t(keptWidth) * 4);
    // Fresh mapped pages read as zero, which is black already: writing them
    // would commit the memory those backings exist to save.
    if (!resized.madeBlack()) {
        const std::uint32_t black = pixelFromColor(clBlack);
        for (int y = 0; y < height; ++y) {
            const int from = y < keptHeight ? keptWidth : 0;
            std::fill(resized.row(y) + from, resized.row(y) + width, black);
        }
    }
    m_pixels = std::move(resized);
    Canvas.pixelsReplaced();
}

void TBitmap::assignPixels(PixelBuffer&& pixels)
{
    m_pixels = std::move(pixels);
    Canvas.pixelsReplaced();
}
