#pragma once

#include "BmpFormat.h"
#include "PixelSource.h"

#include <cstdint>
#include <functional>
#include <span>

// Uncompressed and bit-field pixels, where each row has its place in the
// file: any region is decoded from just the rows under it.
class BmpRows {
public:
    explicit BmpRows(const BmpFormat& format);

    // The bytes the rows under picture rows top to bottom take in the file,
    // as [from, to), within a file of `fileSize` bytes.
    std::pair<std::uint64_t, std::uint64_t> bytesUnder(int top, int bottom, std::uint64_t fileSize) const;

    // A file cut short reads all the same: what is missing is black.
    void decode(std::span<const std::uint8_t> file, const PixelRegion& region, const PixelTarget& target) const;

private:
    // `count` pixels of one row from its `first` pixel on, `row` being the
    // row's first byte.
    using RowDecoder = std::function<void(const std::uint8_t* row, std::int64_t first, std::int64_t count,
                                          std::uint32_t* target)>;
    RowDecoder decoderFor(bool streaming) const;

    BmpFormat m_format;
};
