#pragma once

#include <array>
#include <cstdint>
#include <span>

// What a BMP file's headers say of its pixels, read and checked before any
// pixel memory is taken: size, row order, bit count, encoding, where the
// pixels start, palette and colour masks.
struct BmpFormat {
    // The largest picture read: 2^30 pixels (4 GiB of pixels), no side
    // beyond 2^24.
    static constexpr std::int64_t maxPixels = std::int64_t(1) << 30;
    static constexpr std::int64_t maxSide = std::int64_t(1) << 24;

    // Other is what no format that was read has: a code only refused.
    enum class Encoding { Rgb, Rle, Bitfields, Other };

    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, always positive
    bool topDown = false;
    int bitCount = 0;
    Encoding encoding = Encoding::Rgb;
    std::uint64_t pixelOffset = 0;
    std::array<std::uint32_t, 256> palette{};  // as pixels; unused entries black
    std::array<std::uint32_t, 4> masks{};      // red, green, blue, alpha

    // Bytes a row of uncompressed pixels takes, padded to four.
    std::int64_t rowBytes() const { return (width * bitCount + 31) / 32 * 4; }
    // The file stores the bottom row first unless the height was negative.
    std::int64_t fileRowOf(std::int64_t pictureRow) const { return topDown ? pictureRow : height - 1 - pictureRow; }

    // How many bytes from the start of the file the headers can reach
    // (info header, masks and palette), given at least its first 18 bytes
    // or the whole of a shorter file; never more than `fileSize`.
    static std::uint64_t headerBytes(std::span<const std::uint8_t> start, std::uint64_t fileSize);

    // Reads and checks the headers of `file`, of which only the first
    // headerBytes() need to be there. Throws BmpError: "Wrong image format"
    // for what is no BMP, and the reason for a BMP not read.
    static BmpFormat read(std::span<const std::uint8_t> file, std::int64_t pixelLimit);
};
