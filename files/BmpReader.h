#pragma once

#include "PixelBuffer.h"

#include <cstdint>
#include <span>

// Decodes a whole BMP file held in memory: 1, 4, 8, 16, 24 and 32 bits per
// pixel; uncompressed, RLE8, RLE4, OS/2 RLE24 and bit fields; OS/2 and
// Windows headers. Throws BmpError and leaves nothing behind on failure.
// An empty file is an empty picture.
class BmpReader {
public:
    // The largest picture read: 2^30 pixels (4 GiB of pixels), no side
    // beyond 2^24.
    static constexpr std::int64_t maxPixels = std::int64_t(1) << 30;
    static constexpr std::int64_t maxSide = std::int64_t(1) << 24;

    static PixelBuffer decode(std::span<const std::uint8_t> file, std::int64_t pixelLimit = maxPixels);
};
