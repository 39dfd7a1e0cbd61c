#include "BmpFormat.h"

#include "BmpError.h"
#include "PixelConvert.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using Kind = BmpError::Kind;
using Encoding = BmpFormat::Encoding;
using std::int64_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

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
void readSize(BmpFormat& result, int64_t width, int64_t height, int64_t pixelLimit)
{
    if (width <= 0 || height == 0 || height == INT32_MIN)
        throw BmpError(Kind::BadFile, format("Bitmap with invalid size (%lld x %lld)", (long long)width, (long long)height));
    result.width = width;
    result.topDown = height < 0;
    result.height = std::abs(height);
    if (result.width > BmpFormat::maxSide || result.height > BmpFormat::maxSide
        || result.width * result.height > pixelLimit)
        throw BmpError(Kind::Unsupported,
                       format("Bitmap too large (%lld x %lld)", (long long)result.width, (long long)result.height));
}

// Colour masks: in the header from 52 bytes on, else right after it, where
// they push the palette back. Without bit fields, the usual layout.
std::array<uint32_t, 4> readMasks(std::span<const uint8_t> file, uint64_t headerSize, const BmpFormat& format,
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
                     uint64_t declaredOffset, BmpFormat& format)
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
        format.palette[i] = opaqueBlack | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 1]) << 8 | file[at];
    }
    return paletteBytes;
}

}  // namespace

BmpFormat BmpFormat::read(std::span<const uint8_t> file, int64_t pixelLimit)
{
    const uint64_t headerSize = readHeaderSize(file);
    const Fields header(file, 14 + headerSize);
    const bool os2 = headerSize == 12;
    // OS/2 2.x headers run from 16 to 64 bytes; Windows ones are 40, 52,
    // 56, 108 or 124. Both share the layout of the first 40 bytes.
    const bool os2Version2 = headerSize < 40 || headerSize == 64;

    BmpFormat result;
    result.palette.fill(opaqueBlack);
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

uint64_t BmpFormat::headerBytes(std::span<const uint8_t> start, uint64_t fileSize)
{
    if (start.size() < 18)
        return std::min<uint64_t>(start.size(), fileSize);
    // The info header, the masks that may follow it and 256 palette
    // entries of four bytes: everything read() looks at.
    const uint64_t headerSize = Fields(start, 18).u32(14);
    return std::min<uint64_t>(fileSize, 14 + headerSize + 12 + 256 * 4);
}
