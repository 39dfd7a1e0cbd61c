/*
 * Turns uncompressed rows into pixels. The constructor picks one layout from the bit count and
 * masks and builds what that layout needs. decode() then finds each picture row in the file, works
 * out how many of its pixels are there, has decodeRow() convert those and makes the rest black.
 */
#include "BmpRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using std::int64_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

// Past a few times the cache, the rows are written around it.
constexpr int64_t streamingBytes = int64_t(32) << 20;

}  // namespace

BmpRows::BmpRows(const BmpFormat& format) : m_format(format), m_palette(format.palette)
{
    const int bits = format.bitCount;
    if (bits == 8) {
        m_layout = Layout::Indexed;
    } else if (bits < 8) {
        m_layout = Layout::FewBits;
        const int perByte = 8 / bits;
        m_spelled.resize(256 * std::size_t(perByte));
        // The leftmost pixel sits in the highest bits: with 4 bits, byte 0x2F puts palette entries
        // 2 and 15 at m_spelled[94] and m_spelled[95].
        for (int value = 0; value < 256; ++value)
            for (int i = 0; i < perByte; ++i)
                m_spelled[std::size_t(value * perByte + i)] =
                    format.palette[std::size_t(value >> (8 - bits * (i + 1)) & ((1 << bits) - 1))];
    } else {
        m_bitfields.emplace(format.masks, bits);
        const bool plain = m_bitfields->isPlainBgr();
        // 16-bit pixels take the bit-field path whatever their masks.
        m_layout = plain && bits == 24 ? Layout::Bgr : plain && bits == 32 ? Layout::Bgrx : Layout::Bitfields;
    }
}

std::pair<uint64_t, uint64_t> BmpRows::bytesUnder(int top, int bottom, uint64_t fileSize) const
{
    if (top >= bottom)
        return {0, 0};
    // In a bottom-up file the two ends swap: of 10 rows, top 2 and bottom 5 mean file rows 7 down
    // to 5.
    const int64_t first = std::min(m_format.fileRowOf(top), m_format.fileRowOf(bottom - 1));
    const int64_t last = std::max(m_format.fileRowOf(top), m_format.fileRowOf(bottom - 1));
    const uint64_t from = m_format.pixelOffset + uint64_t(first) * uint64_t(m_format.rowBytes());
    const uint64_t to = m_format.pixelOffset + uint64_t(last + 1) * uint64_t(m_format.rowBytes());
    return {std::min(from, fileSize), std::min(to, fileSize)};
}

void BmpRows::decodeRow(const uint8_t* row, int64_t first, int64_t count, uint32_t* target, PixelStore how) const
{
    switch (m_layout) {
    case Layout::Indexed: return m_palette.convert(row + first, count, target, how);
    case Layout::FewBits: return decodeFewBits(row, first, count, target);
    case Layout::Bgr: return convertBgrToPixels(row + first * 3, count, target, how);
    case Layout::Bgrx: return convertBgrxToPixels(row + first * 4, count, target, how);
    case Layout::Bitfields: return m_bitfields->convert(row + first * (m_format.bitCount / 8), count, target, how);
    }
}

// Rows of 1 or 4 bits a pixel: every byte value spelled out once as the
// pixels it holds, then copied a byte at a time; a first pixel inside a
// byte is taken on its own.
void BmpRows::decodeFewBits(const uint8_t* row, int64_t first, int64_t count, uint32_t* target) const
{
    const int64_t perByte = 8 / m_format.bitCount;
    const uint32_t* spelled = m_spelled.data();
    const uint8_t* source = row + first / perByte;
    int64_t done = 0;
    // With 4 bits and first = 3, one pixel comes from the low half of byte 1, and whole bytes
    // start at byte 2. If count runs out inside this byte, both later loops do nothing.
    for (int64_t inByte = first % perByte; inByte > 0 && inByte < perByte && done < count; ++inByte)
        target[done++] = spelled[source[0] * perByte + inByte];
    if (first % perByte != 0)
        ++source;
    const int64_t whole = (count - done) / perByte;
    for (int64_t i = 0; i < whole; ++i)
        std::memcpy(target + done + i * perByte, spelled + source[i] * perByte, std::size_t(perByte) * 4);
    // Pixels left over take only part of one more byte, which is read only if there are any.
    for (int64_t x = done + whole * perByte; x < count; ++x)
        target[x] = spelled[source[whole] * perByte + (x - done - whole * perByte)];
}

void BmpRows::decode(std::span<const uint8_t> file, const PixelRegion& region, const PixelTarget& target) const
{
    // 4096 x 2048 pixels just reach the limit. Rows of 1 or 4 bits are copied the ordinary way
    // either way.
    const PixelStore how = int64_t(region.width()) * region.height() * 4 >= streamingBytes ? PixelStore::Streaming
                                                                                            : PixelStore::Cached;
    const int64_t rowBytes = m_format.rowBytes();
    for (int y = region.top; y < region.bottom; ++y) {
        const uint64_t start = m_format.pixelOffset + uint64_t(m_format.fileRowOf(y) * rowBytes);
        // Comparing first keeps the unsigned subtraction from wrapping when a row starts past the
        // end.
        const uint64_t available = start >= file.size() ? 0 : std::min<uint64_t>(uint64_t(rowBytes), file.size() - start);
        // A pixel cut in the middle is dropped: 10 bytes at 24 bits give 3 pixels. The width caps
        // the count, or row padding would be taken for pixels.
        const int64_t inFile = std::min<int64_t>(m_format.width, int64_t(available * 8 / uint64_t(m_format.bitCount)));
        // Zero when the region starts right of where the row's data ends.
        const int64_t count = std::clamp<int64_t>(inFile - region.left, 0, region.width());
        uint32_t* line = target.pixels + std::ptrdiff_t(y - region.top) * target.stride;
        if (count > 0)
            decodeRow(file.data() + start, region.left, count, line, how);
        if (!target.black)
            std::fill(line + count, line + region.width(), opaqueBlack);
    }
    if (how == PixelStore::Streaming)
        finishStreaming();
}
