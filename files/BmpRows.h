#pragma once

#include "BmpFormat.h"
#include "PixelConvert.h"
#include "PixelSource.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Uncompressed and bit-field pixels, where each row has its place in the
// file: any region is decoded from just the rows under it.
class BmpRows {
public:
    // Chooses how rows become pixels and makes its tables, once a file.
    explicit BmpRows(const BmpFormat& format);

    // The bytes the rows under picture rows top to bottom take in the file,
    // as [from, to), within a file of `fileSize` bytes.
    std::pair<std::uint64_t, std::uint64_t> bytesUnder(int top, int bottom, std::uint64_t fileSize) const;

    // A file cut short reads all the same: what is missing is black.
    void decode(std::span<const std::uint8_t> file, const PixelRegion& region, const PixelTarget& target) const;

private:
    enum class Layout { Indexed, FewBits, Bgr, Bgrx, Bitfields };

    // `count` pixels of one row from its `first` pixel on, `row` being the
    // row's first byte.
    void decodeRow(const std::uint8_t* row, std::int64_t first, std::int64_t count, std::uint32_t* target,
                   PixelStore how) const;
    void decodeFewBits(const std::uint8_t* row, std::int64_t first, std::int64_t count, std::uint32_t* target) const;

    BmpFormat m_format;
    Layout m_layout;
    PaletteConverter m_palette;
    std::vector<std::uint32_t> m_spelled;  // 1 and 4 bits: each byte value as the pixels it holds
    std::optional<BitfieldConverter> m_bitfields;
};
