#pragma once

#include "BmpFormat.h"
#include "BmpRle.h"
#include "BmpRows.h"
#include "PixelBuffer.h"
#include "PixelSource.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

// Decodes BMP files: 1, 4, 8, 16, 24 and 32 bits per pixel; uncompressed,
// RLE8, RLE4, OS/2 RLE24 and bit fields; OS/2 and Windows headers. The
// headers come first and are checked before any pixel memory is taken;
// then any region of the picture is decoded into a buffer the caller owns,
// reading only the bytes under it. Throws BmpError for a file it refuses.
class BmpReader {
public:
    static constexpr std::int64_t maxPixels = BmpFormat::maxPixels;
    static constexpr std::int64_t maxSide = BmpFormat::maxSide;

    // `file` holds the bytes `format` was read from; a run-length stream is
    // read through once here, so for one the whole file must be there.
    BmpReader(std::span<const std::uint8_t> file, const BmpFormat& format);

    const BmpFormat& format() const { return m_format; }

    // The bytes of the file, [from, to), that decoding `region` reads
    // beyond the headers.
    std::pair<std::uint64_t, std::uint64_t> bytesUnder(const PixelRegion& region, std::uint64_t fileSize) const;

    // Writes the pixels of `region`, from the bytes of the same file.
    void decode(std::span<const std::uint8_t> file, const PixelRegion& region, const PixelTarget& target) const;

    // The whole picture of a file held in memory. An empty file is an empty
    // picture. Leaves nothing behind on failure.
    static PixelBuffer decode(std::span<const std::uint8_t> file, std::int64_t pixelLimit = maxPixels);

private:
    BmpFormat m_format;
    std::optional<BmpRows> m_rows;
    std::optional<BmpRle> m_rle;
};
