#include "BmpReader.h"

#include "BmpError.h"
#include "PixelConvert.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Kind = BmpError::Kind;
using std::int64_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

constexpr uint32_t black = 0xFF000000u;

// std::fill for the short runs RLE is made of: four pixels a store, the
// last store overlapping the one before it instead of a scalar tail.
void fillRun(uint32_t* to, int64_t count, uint32_t pixel)
{
#if defined(__SSE2__)
    if (count >= 4) {
        const __m128i four = _mm_set1_epi32(int(pixel));
        for (int64_t i = 0; i + 4 <= count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), four);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 4), four);
        return;
    }
#endif
    for (int64_t i = 0; i < count; ++i)
        to[i] = pixel;
}

enum class Encoding { Rgb, Rle, Bitfields, Other };

// Every field the decoder needs, read from the headers and checked.
struct Format {
    int64_t width = 0;
    int64_t height = 0;  // rows, always positive
    bool topDown = false;
    int bitCount = 0;
    Encoding encoding = Encoding::Rgb;
    uint64_t pixelOffset = 0;
    std::array<uint32_t, 256> palette{};  // as pixels; unused entries black
    std::array<uint32_t, 4> masks{};      // red, green, blue, alpha
};

std::string format(const char* pattern, auto... values)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Little-endian fields; a field that lies beyond `end` reads as zero, the
// way a shorter header leaves later fields unset.
class Fields {
public:
    Fields(std::span<const uint8_t> file, uint64_t end) : m_file(file), m_end(std::min<uint64_t>(end, file.size())) {}

    uint32_t u16(uint64_t offset) const
    {
        return offset + 2 <= m_end ? uint32_t(m_file[offset] | m_file[offset + 1] << 8) : 0;
    }
    uint32_t u32(uint64_t offset) const
    {
        return offset + 4 <= m_end ? uint32_t(u16(offset) | u16(offset + 2) << 16) : 0;
    }
    int64_t i32(uint64_t offset) const { return int32_t(u32(offset)); }

private:
    std::span<const uint8_t> m_file;
    uint64_t m_end;
};

const char* compressionName(uint32_t code)
{
    switch (code) {
    case 0: return "RGB";
    case 1:
    case 2: return "RLE";
    case 3: return "Bitfield";
    default: return "Jpeg";
    }
}

bool validCombination(int bitCount, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Rgb: return true;
    case Encoding::Rle: return bitCount == 4 || bitCount == 8 || bitCount == 24;
    case Encoding::Bitfields: return bitCount == 16 || bitCount == 24 || bitCount == 32;
    case Encoding::Other: return false;
    }
    return false;
}

// The info header's size, which tells its kind, checked against the file.
uint64_t readHeaderSize(std::span<const uint8_t> file)
{
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M')
        throw BmpError(Kind::BadFile, "Wrong image format");
    if (file.size() < 18)
        throw BmpError(Kind::BadFile, "Stream read error");
    const uint64_t headerSize = Fields(file, 18).u32(14);
    if (headerSize < 12 || (headerSize > 12 && headerSize < 16))
        throw BmpError(Kind::BadFile, format("Bitmap with invalid header size (%llu)", (unsigned long long)headerSize));
    if (14 + headerSize > file.size())
        throw BmpError(Kind::BadFile, "Stream read error");
    return headerSize;
}

// The encoding that bit count and compression code name, refusing what is
// not read, in the order the checks are made: an unknown code, Huffman,
// the bit count, then the combination.
Encoding encodingOf(int bitCount, uint32_t compression, bool os2Version2)
{
    if (compression > 4)
        throw BmpError(Kind::Unsupported, format("Bitmap with unknown compression (%u)", compression));
    if (bitCount == 1 && compression == 3)
        throw BmpError(Kind::Unsupported, "Bitmap with unsupported compression (Huffman)");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        throw BmpError(Kind::Unsupported, format("Wrong bitmap bit count: %d", bitCount));
    Encoding encoding = Encoding::Other;
    switch (compression) {
    case 0: encoding = Encoding::Rgb; break;
    case 1:
    case 2: encoding = Encoding::Rle; break;
    case 3: encoding = Encoding::Bitfields; break;
    default: encoding = os2Version2 && bitCount == 24 ? Encoding::Rle : Encoding::Other; break;  // OS/2 RLE24
    }
    if (!validCombination(bitCount, encoding))
        throw BmpError(Kind::Unsupported, format("Bitmap with wrong combination of bit count (%d) and compression (%s)",
                                                 bitCount, compressionName(compression)));
    return encoding;
}

// Width and height, rows top-down or not, within what is read.
void readSize(Format& result, int64_t width, int64_t height, int64_t pixelLimit)
{
    if (width <= 0 || height == 0 || height == INT32_MIN)
        throw BmpError(Kind::BadFile, format("Bitmap with invalid size (%lld x %lld)", (long long)width, (long long)height));
    result.width = width;
    result.topDown = height < 0;
    result.height = std::abs(height);
    if (result.width > BmpReader::maxSide || result.height > BmpReader::maxSide
        || result.width * result.height > pixelLimit)
        throw BmpError(Kind::Unsupported,
                       format("Bitmap too large (%lld x %lld)", (long long)result.width, (long long)result.height));
}

// Colour masks: in the header from 52 bytes on, else right after it, where
// they push the palette back. Without bit fields, the usual layout.
std::array<uint32_t, 4> readMasks(std::span<const uint8_t> file, uint64_t headerSize, const Format& format,
                                  uint64_t& paletteStart)
{
    if (format.encoding == Encoding::Bitfields) {
        const uint64_t at = headerSize >= 52 ? 54 : paletteStart;
        const Fields masks(file, headerSize >= 52 ? 14 + headerSize : at + 12);
        const uint32_t alpha = headerSize >= 56 ? Fields(file, 14 + headerSize).u32(66) : 0;
        if (headerSize < 52)
            paletteStart += 12;
        return {masks.u32(at), masks.u32(at + 4), masks.u32(at + 8), alpha};
    }
    if (format.bitCount == 16)
        return {0x7C00, 0x03E0, 0x001F, 0};
    return {0xFF0000, 0x00FF00, 0x0000FF, 0};
}

// The palette: 3-byte entries after an OS/2 1.x header, else 4-byte ones,
// as many as declared but never more than the pixels can index. Returns
// the bytes it takes in the file.
uint64_t readPalette(std::span<const uint8_t> file, bool os2, uint64_t colorsUsed, uint64_t paletteStart,
                     uint64_t declaredOffset, Format& format)
{
    if (format.bitCount > 8)
        return 0;
    const uint64_t entrySize = os2 ? 3 : 4;
    const uint64_t indexable = uint64_t(1) << format.bitCount;
    uint64_t count = colorsUsed == 0 ? indexable : colorsUsed;
    const uint64_t paletteBytes = count * entrySize;
    // OS/2 1.x has no count: the palette fills the gap before the pixels.
    if (os2 && declaredOffset >= paletteStart)
        count = std::min(count, (declaredOffset - paletteStart) / entrySize);
    count = std::min(count, indexable);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = paletteStart + i * entrySize;
        if (at + 3 > file.size())
            break;
        format.palette[i] = black | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 1]) << 8 | file[at];
    }
    return paletteBytes;
}

Format readFormat(std::span<const uint8_t> file, int64_t pixelLimit)
{
    const uint64_t headerSize = readHeaderSize(file);
    const Fields header(file, 14 + headerSize);
    const bool os2 = headerSize == 12;
    // OS/2 2.x headers run from 16 to 64 bytes; Windows ones are 40, 52,
    // 56, 108 or 124. Both share the layout of the first 40 bytes.
    const bool os2Version2 = headerSize < 40 || headerSize == 64;

    Format result;
    result.palette.fill(black);
    result.bitCount = int(os2 ? header.u16(24) : header.u16(28));
    const uint32_t compression = os2 ? 0 : header.u32(30);
    result.encoding = encodingOf(result.bitCount, compression, os2Version2);
    if (os2)
        readSize(result, header.u16(18), header.u16(20), pixelLimit);
    else
        readSize(result, header.i32(18), header.i32(22), pixelLimit);

    uint64_t paletteStart = 14 + headerSize;
    result.masks = readMasks(file, headerSize, result, paletteStart);
    const uint64_t declaredOffset = Fields(file, 14).u32(10);
    const uint64_t paletteBytes = readPalette(file, os2, os2 ? 0 : header.u32(46), paletteStart, declaredOffset, result);
    result.pixelOffset = declaredOffset >= 14 + headerSize ? declaredOffset : paletteStart + paletteBytes;
    return result;
}

// One row of uncompressed pixels: `count` pixels from `source` to `target`.
using RowDecoder = std::function<void(const uint8_t* source, int64_t count, uint32_t* target)>;

// Rows of 1 or 4 bits a pixel: every byte value spelled out once as the
// pixels it holds, then copied a byte at a time.
RowDecoder fewBitsDecoder(const Format& format)
{
    const int perByte = 8 / format.bitCount;
    auto table = std::make_shared<std::vector<uint32_t>>(256 * std::size_t(perByte));
    for (int value = 0; value < 256; ++value)
        for (int i = 0; i < perByte; ++i)
            (*table)[std::size_t(value * perByte + i)] =
                format.palette[std::size_t(value >> (8 - format.bitCount * (i + 1)) & ((1 << format.bitCount) - 1))];
    return [table, perByte](const uint8_t* source, int64_t count, uint32_t* target) {
        const int64_t whole = count / perByte;
        for (int64_t i = 0; i < whole; ++i)
            std::memcpy(target + i * perByte, table->data() + source[i] * perByte, std::size_t(perByte) * 4);
        for (int64_t x = whole * perByte; x < count; ++x)
            target[x] = (*table)[std::size_t(source[whole] * perByte + (x - whole * perByte))];
    };
}

RowDecoder rowDecoder(const Format& format)
{
    const auto& palette = format.palette;
    // Past a few times the cache, the rows are written around it.
    const PixelStore how = format.width * format.height * 4 >= (std::int64_t(32) << 20) ? PixelStore::Streaming
                                                                                         : PixelStore::Cached;
    if (format.bitCount == 8) {
        return [&palette, how](const uint8_t* source, int64_t count, uint32_t* target) {
            convertIndexedToPixels(source, count, palette.data(), target, how);
        };
    }
    if (format.bitCount < 8)
        return fewBitsDecoder(format);
    const BitfieldConverter converter(format.masks, format.bitCount);
    if (converter.isPlainBgr() && format.bitCount == 24)
        return [how](const uint8_t* source, int64_t count, uint32_t* target) {
            convertBgrToPixels(source, count, target, how);
        };
    if (converter.isPlainBgr() && format.bitCount == 32)
        return [how](const uint8_t* source, int64_t count, uint32_t* target) {
            convertBgrxToPixels(source, count, target, how);
        };
    return [converter](const uint8_t* source, int64_t count, uint32_t* target) { converter.convert(source, count, target); };
}

int64_t rowBytesOf(const Format& format)
{
    return (format.width * format.bitCount + 31) / 32 * 4;
}

// True when the file holds every pixel the header promises.
bool holdsEveryPixel(std::span<const uint8_t> file, const Format& format)
{
    return format.encoding != Encoding::Rle && format.pixelOffset <= file.size()
        && uint64_t(rowBytesOf(format)) * uint64_t(format.height) <= file.size() - format.pixelOffset;
}

void decodeRows(std::span<const uint8_t> file, const Format& format, PixelBuffer& pixels)
{
    const RowDecoder decodeRow = rowDecoder(format);
    const int64_t rowBytes = rowBytesOf(format);
    for (int64_t y = 0; y < format.height; ++y) {
        const int64_t fileRow = format.topDown ? y : format.height - 1 - y;
        const uint64_t start = format.pixelOffset + uint64_t(fileRow * rowBytes);
        // A file cut short loads all the same: what is missing stays black.
        const uint64_t available = start >= file.size() ? 0 : std::min<uint64_t>(uint64_t(rowBytes), file.size() - start);
        const int64_t count = std::min<int64_t>(format.width, int64_t(available * 8 / uint64_t(format.bitCount)));
        uint32_t* target = pixels.row(int(y));
        if (count > 0)
            decodeRow(file.data() + start, count, target);
        if (!pixels.madeBlack())
            std::fill(target + count, target + format.width, black);
    }
    finishStreaming();
}

// Run-length encoded pixels (RLE8, RLE4 and OS/2's RLE24). Runs and deltas
// may point anywhere: what falls outside the picture is dropped, pixels
// never reached stay black, and the stream ends with the file at the latest.
class RleDecoder {
public:
    RleDecoder(std::span<const uint8_t> file, const Format& format, PixelBuffer& pixels)
        : m_file(file), m_format(format), m_pixels(pixels), m_position(format.pixelOffset), m_line(lineOf(0)),
          m_fillBlack(!pixels.madeBlack())
    {
    }

    void run()
    {
        const uint64_t valueBytes = m_format.bitCount == 24 ? 3 : 1;
        const bool eightBits = m_format.bitCount == 8;
        while (m_row < m_format.height && m_position < m_file.size()) {
            const uint8_t count = m_file[m_position++];
            if (count > 0 && eightBits) {  // the commonest case, kept short
                if (m_position >= m_file.size())
                    break;
                if (m_x < m_format.width)
                    fillRun(m_line + m_x, std::min<int64_t>(count, m_format.width - m_x),
                            m_format.palette[m_file[m_position]]);
                m_x += count;
                ++m_position;
                continue;
            }
            if (count > 0) {
                if (m_position + valueBytes > m_file.size())
                    break;
                repeat(count, m_position);
                m_position += valueBytes;
                continue;
            }
            if (!escape())
                break;
        }
        blackUntil(m_format.height, 0);
    }

private:
    // After a zero count: an end of line, the end, a move, or a literal run.
    // False where the stream ends.
    bool escape()
    {
        if (m_position >= m_file.size())
            return false;
        const uint8_t code = m_file[m_position++];
        if (code == 0) {  // end of line
            blackUntil(m_row + 1, 0);
        } else if (code == 1) {  // end of picture
            return false;
        } else if (code == 2) {  // move right and up
            if (m_position + 2 > m_file.size())
                return false;
            blackUntil(m_row + m_file[m_position + 1], m_x + m_file[m_position]);
            m_position += 2;
        } else {
            copy(code);
        }
        return true;
    }

    uint32_t* target(int64_t count, int64_t& visible)
    {
        visible = m_x < m_format.width ? std::min(count, m_format.width - m_x) : 0;
        return m_line + std::min(m_x, m_format.width);
    }

    // The row the stream is on, in the picture's top-to-bottom order.
    uint32_t* lineOf(int64_t row)
    {
        if (row >= m_format.height)
            return nullptr;
        return m_pixels.row(int(m_format.topDown ? row : m_format.height - 1 - row));
    }

    // Pixels the stream passes over stay black: from where it stands to
    // (x, row), which never lies behind it.
    void blackUntil(int64_t row, int64_t x)
    {
        if (!m_fillBlack) {  // the memory is black already: just move on
            if (row > m_row) {
                m_row = row;
                m_x = x;
                m_line = lineOf(m_row);
            } else {
                m_x = std::max(m_x, x);
            }
            return;
        }
        int64_t visible = 0;
        for (; m_row < row && m_row < m_format.height; ++m_row, m_x = 0) {
            uint32_t* to = target(m_format.width - m_x, visible);
            std::fill(to, to + visible, black);
            m_line = lineOf(m_row + 1);
        }
        if (m_row < row) {  // beyond the last row: nothing more to draw
            m_row = row;
            m_x = 0;
            m_line = lineOf(m_row);
        }
        if (m_row < m_format.height && x > m_x) {
            uint32_t* to = target(x - m_x, visible);
            std::fill(to, to + visible, black);
        }
        m_x = std::max(m_x, x);
    }

    uint32_t colorAt(uint64_t at) const
    {
        if (m_format.bitCount == 24)
            return black | uint32_t(m_file[at + 2]) << 16 | uint32_t(m_file[at + 1]) << 8 | m_file[at];
        return m_format.palette[m_file[at]];
    }

    void repeat(int64_t count, uint64_t valueAt)
    {
        int64_t visible = 0;
        uint32_t* to = target(count, visible);
        if (m_format.bitCount == 4 && (m_file[valueAt] >> 4) != (m_file[valueAt] & 15)) {
            const uint32_t colors[2] = {m_format.palette[m_file[valueAt] >> 4], m_format.palette[m_file[valueAt] & 15]};
            for (int64_t i = 0; i < visible; ++i)
                to[i] = colors[i & 1];
        } else if (m_format.bitCount == 4) {
            fillRun(to, visible, m_format.palette[m_file[valueAt] & 15]);
        } else {
            fillRun(to, visible, colorAt(valueAt));
        }
        m_x += count;
    }

    // A literal run of `count` pixels, padded to an even number of bytes.
    void copy(int64_t count)
    {
        const uint64_t bytes = m_format.bitCount == 4 ? uint64_t(count + 1) / 2 : uint64_t(count) * (m_format.bitCount / 8);
        const int64_t inFile = m_format.bitCount == 4
            ? int64_t(std::min<uint64_t>(bytes, m_file.size() - m_position) * 2)
            : int64_t(std::min<uint64_t>(bytes, m_file.size() - m_position) / (m_format.bitCount / 8));
        int64_t visible = 0;
        uint32_t* to = target(count, visible);
        // Pixels of a run the file ends in the middle of stay black.
        if (m_fillBlack)
            std::fill(to + std::min(visible, inFile), to + visible, black);
        visible = std::min(visible, inFile);
        for (int64_t i = 0; i < visible; ++i) {
            if (m_format.bitCount == 4) {
                const uint8_t pair = m_file[m_position + uint64_t(i / 2)];
                to[i] = m_format.palette[(i & 1) ? pair & 15 : pair >> 4];
            } else {
                to[i] = colorAt(m_position + uint64_t(i) * (m_format.bitCount / 8));
            }
        }
        m_x += count;
        m_position += bytes + (bytes & 1);
    }

    std::span<const uint8_t> m_file;
    const Format& m_format;
    PixelBuffer& m_pixels;
    uint64_t m_position;
    int64_t m_x = 0;
    int64_t m_row = 0;  // in the file's order: the first row stored is 0
    uint32_t* m_line;   // that row's pixels; null past the last row
    bool m_fillBlack;   // false when the memory reads as black already
};

}  // namespace

PixelBuffer BmpReader::decode(std::span<const std::uint8_t> file, std::int64_t pixelLimit)
{
    if (file.empty())
        return {};
    const Format format = readFormat(file, pixelLimit);
    // What the file leaves out is black, and so is fresh mapped memory: a
    // short file, or runs that skip most of the picture, then cost only
    // what they hold, however large the header says the picture is.
    PixelBuffer pixels(int(format.width), int(format.height),
                       holdsEveryPixel(file, format) ? PixelBuffer::Backing::Heap : PixelBuffer::Backing::Zeroed);
    // Runs fill large pictures from small files: a file of one byte for
    // every 256 bytes of picture may well cover it, and then takes large
    // pages for speed; a sparser one costs at most 256 times its size.
    if (std::uint64_t(file.size()) * 256 >= PixelBuffer::bytesFor(pixels.width(), pixels.height()))
        pixels.preferLargePages();
    if (format.encoding == Encoding::Rle)
        RleDecoder(file, format, pixels).run();
    else
        decodeRows(file, format, pixels);
    return pixels;
}
