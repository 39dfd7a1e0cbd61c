#include "PixelConvert.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// x / 255 rounded, exact for 0 <= x <= 65535.
std::uint32_t divide255(std::uint32_t x)
{
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}

#if defined(__x86_64__)
bool hasSsse3()
{
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

// Streaming stores bypass the cache: a picture much larger than the cache
// is written without first reading every line of it in, which halves the
// memory traffic. They want 16-byte aligned targets: the first pixels up to
// that are done one by one.
std::int64_t alignedStart(const std::uint32_t* target, std::int64_t count)
{
    const auto misaligned = reinterpret_cast<std::uintptr_t>(target) & 15;
    return std::min<std::int64_t>(count, misaligned ? std::int64_t((16 - misaligned) / 4) : 0);
}

inline void store(std::uint32_t* target, __m128i pixels, PixelStore how)
{
    if (how == PixelStore::Streaming)
        _mm_stream_si128(reinterpret_cast<__m128i*>(target), pixels);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), pixels);
}

// Four pixels a step with one byte shuffle; the scalar loop does the tail.
__attribute__((target("ssse3"))) std::int64_t bgrToPixelsSsse3(const std::uint8_t* source, std::int64_t count,
                                                               std::uint32_t* target, std::int64_t i, PixelStore how)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int(opaqueBlack));
    // Each load reads 16 bytes for 12: stop while 6 pixels (18 bytes) remain.
    for (; i + 6 <= count; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * i));
        store(target + i, _mm_or_si128(_mm_shuffle_epi8(bytes, order), alpha), how);
    }
    return i;
}

__attribute__((target("ssse3"))) std::int64_t pixelsToBgrSsse3(const std::uint32_t* source, std::int64_t count,
                                                               std::uint8_t* target)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::int64_t i = 0;
    // Each store writes 16 bytes for 12: stop while 6 pixels (18 bytes) remain.
    for (; i + 6 <= count; i += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i), _mm_shuffle_epi8(pixels, order));
    }
    return i;
}
#endif

}  // namespace

void convertBgrToPixels(const std::uint8_t* source, std::int64_t count, std::uint32_t* target, PixelStore how)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    if (hasSsse3()) {
        for (const std::int64_t start = alignedStart(target, count); i < start; ++i)
            target[i] = opaqueBlack | std::uint32_t(source[3 * i + 2]) << 16 | std::uint32_t(source[3 * i + 1]) << 8 | source[3 * i];
        i = bgrToPixelsSsse3(source, count, target, i, how);
    }
#endif
    for (; i < count; ++i)
        target[i] = opaqueBlack | std::uint32_t(source[3 * i + 2]) << 16 | std::uint32_t(source[3 * i + 1]) << 8 | source[3 * i];
}

void convertPixelsToBgr(const std::uint32_t* source, std::int64_t count, std::uint8_t* target)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    if (hasSsse3())
        i = pixelsToBgrSsse3(source, count, target);
#endif
    for (; i < count; ++i) {
        target[3 * i] = std::uint8_t(source[i]);
        target[3 * i + 1] = std::uint8_t(source[i] >> 8);
        target[3 * i + 2] = std::uint8_t(source[i] >> 16);
    }
}

void convertBgrxToPixels(const std::uint8_t* source, std::int64_t count, std::uint32_t* target, PixelStore how)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    const __m128i alpha = _mm_set1_epi32(int(opaqueBlack));
    for (const std::int64_t start = alignedStart(target, count); i < start; ++i) {
        std::uint32_t value;
        std::memcpy(&value, source + 4 * i, 4);
        target[i] = value | opaqueBlack;
    }
    for (; i + 4 <= count; i += 4)
        store(target + i, _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i)), alpha), how);
#endif
    for (; i < count; ++i) {
        std::uint32_t value;
        std::memcpy(&value, source + 4 * i, 4);
        target[i] = value | opaqueBlack;
    }
}

void convertIndexedToPixels(const std::uint8_t* source, std::int64_t count, const std::uint32_t* palette,
                            std::uint32_t* target, PixelStore how)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    for (const std::int64_t start = alignedStart(target, count); i < start; ++i)
        target[i] = palette[source[i]];
    for (; i + 4 <= count; i += 4) {
        const __m128i four = _mm_setr_epi32(int(palette[source[i]]), int(palette[source[i + 1]]),
                                            int(palette[source[i + 2]]), int(palette[source[i + 3]]));
        store(target + i, four, how);
    }
#endif
    for (; i < count; ++i)
        target[i] = palette[source[i]];
}

void finishStreaming()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

BitfieldConverter::Channel::Channel(std::uint32_t mask) : m_mask(mask)
{
    if (mask == 0)
        return;
    m_shift = std::countr_zero(mask);
    m_max = mask >> m_shift;  // 64-bit, so a full 32-bit mask's max + 1 cannot wrap to 0
    if (m_max <= 0xFFFF) {
        m_table.resize(m_max + 1);
        for (std::uint64_t value = 0; value <= m_max; ++value)
            m_table[value] = std::uint8_t((value * 510 + m_max) / (2 * m_max));
    }
}

std::uint32_t BitfieldConverter::Channel::scale(std::uint32_t value) const
{
    if (m_mask == 0)
        return 0;
    // A mask with gaps can give values up to its top bit only: still <= max.
    const std::uint64_t part = (value & m_mask) >> m_shift;
    if (!m_table.empty())
        return m_table[part];
    return std::uint32_t((part * 510 + m_max) / (2 * m_max));
}

BitfieldConverter::BitfieldConverter(std::array<std::uint32_t, 4> masks, int bitCount)
    : m_bytes(bitCount / 8),
      m_channels{Channel(masks[0]), Channel(masks[1]), Channel(masks[2]), Channel(masks[3])}
{
    if (m_bytes == 2) {
        auto table = std::make_shared<std::vector<std::uint32_t>>(0x10000);
        for (std::uint32_t value = 0; value < 0x10000; ++value)
            (*table)[value] = pixelOf(value);
        m_table16 = std::move(table);
    }
}

bool BitfieldConverter::isPlainBgr() const
{
    return m_channels[0].mask() == 0xFF0000 && m_channels[1].mask() == 0xFF00 && m_channels[2].mask() == 0xFF
           && m_channels[3].mask() == 0;
}

std::uint32_t BitfieldConverter::pixelOf(std::uint32_t value) const
{
    std::uint32_t red = m_channels[0].scale(value);
    std::uint32_t green = m_channels[1].scale(value);
    std::uint32_t blue = m_channels[2].scale(value);
    if (m_channels[3].mask() != 0) {
        const std::uint32_t alpha = m_channels[3].scale(value);
        const std::uint32_t white = 255 * (255 - alpha);
        red = divide255(red * alpha + white);
        green = divide255(green * alpha + white);
        blue = divide255(blue * alpha + white);
    }
    return opaqueBlack | red << 16 | green << 8 | blue;
}

void BitfieldConverter::convert(const std::uint8_t* source, std::int64_t count, std::uint32_t* target) const
{
    if (m_table16) {
        const std::uint32_t* table = m_table16->data();
        for (std::int64_t i = 0; i < count; ++i)
            target[i] = table[source[2 * i] | source[2 * i + 1] << 8];
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* at = source + i * m_bytes;
        std::uint32_t value = at[0] | at[1] << 8 | std::uint32_t(at[2]) << 16;
        if (m_bytes == 4)
            value |= std::uint32_t(at[3]) << 24;
        target[i] = pixelOf(value);
    }
}
