#pragma once

#include "BmpFormat.h"
#include "PixelSource.h"

#include <cstdint>
#include <span>
#include <vector>

// Run-length encoded pixels (RLE8, RLE4 and OS/2's RLE24). A row's place in
// the stream is known only once every code before it is read, and a
// bottom-up file keeps its top rows last; so the stream is read once
// without writing a pixel, noting where it stands every few rows, and any
// region is then decoded from the nearest note above it.
//
// Runs and moves may point anywhere: what falls outside the picture is
// dropped, pixels never reached stay black, and the stream ends with the
// file at the latest.
class BmpRle {
public:
    // Reads the whole stream of `file` once.
    BmpRle(std::span<const std::uint8_t> file, const BmpFormat& format);

    void decode(std::span<const std::uint8_t> file, const PixelRegion& region, const PixelTarget& target) const;

    // The whole picture in one pass, without marks: what a region needs
    // them for, a whole picture does not.
    static void decodeWhole(std::span<const std::uint8_t> file, const BmpFormat& format, const PixelTarget& target);

    // Where the stream stands as it enters a row.
    struct Mark {
        std::uint64_t position;  // the next code
        std::int64_t row;        // in the file's order: the first row stored is 0
        std::int64_t x;
    };
    const std::vector<Mark>& marks() const { return m_marks; }

private:
    BmpFormat m_format;
    std::vector<Mark> m_marks;
};
