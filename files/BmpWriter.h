#pragma once

#include "PixelBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// Writes pictures as uncompressed 24-bit BMP files: a 54-byte header, then
// the rows bottom-up, each padded with zero bytes to a multiple of four.
// An empty picture is an empty file.
class BmpWriter {
public:
    using Sink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    // Throws BmpError "Bitmap too large" for a picture whose file would
    // outgrow the 32-bit sizes of its header.
    static void checkFits(int width, int height);
    // The size of the file encode() gives.
    static std::uint64_t fileSize(int width, int height);
    static std::array<std::uint8_t, 54> header(int width, int height);
    // Hands the file to `sink` in pieces of about a mebibyte.
    static void encode(const PixelBuffer& pixels, const Sink& sink);
};
