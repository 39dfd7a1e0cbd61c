/*
 * Turns rows of BMP pixels into 0xFFRRGGBB words, and such words back into blue, green, red bytes.
 * Where a loop has vector steps, they share one index `i` with the scalar loops around them:
 * single pixels until the target is aligned, wide steps while enough pixels remain, then single
 * pixels to the end. Both converter classes do their costly work once, in the constructor, and
 * `convert` then only reads what was built. After a run of streaming stores the caller ends with
 * finishStreaming().
 */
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
    // Adding the sum's own 256th part makes up for shifting by 8 instead of dividing by 255. With
    // x = 127 the sum is 255 and the result 0; with x = 128 it is (256 + 1) >> 8 = 1, as 128 / 255
    // is just over a half.
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}

#if defined(__x86_64__)
bool hasSsse3()
{
    // Asked of the processor once, on the first call; a local static is also initialised safely
    // when several threads come here together.
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

// Streaming stores bypass the cache: a picture much larger than the cache
// is written without first reading every line of it in, which halves the
// memory traffic. They want 16-byte aligned targets: the first pixels up to
// that are done one by one.
std::int64_t alignedStart(const std::uint32_t* target, std::int64_t count, std::uintptr_t alignment = 16)
{
    // `alignment` must be a power of two for this mask to work. A target 4 bytes past a 16-byte
    // boundary gives (16 - 4) / 4 = 3 pixels to do singly; the cap at `count` keeps a very short
    // row from running past its end.
    const auto misaligned = reinterpret_cast<std::uintptr_t>(target) & (alignment - 1);
    return std::min<std::int64_t>(count, misaligned ? std::int64_t((alignment - misaligned) / 4) : 0);
}

bool hasVbmi()
{
    // Both are needed: the byte permutes are VBMI, while the byte unpacks and the mask taken from
    // the bytes' top bits are BW.
    static const bool supported = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return supported;
}

// Palette lookups 64 at a time: each channel's 256 bytes sit in four
// registers, and two two-table byte permutes look up the lower and upper
// halves of the indices. Interleaving the channels back into pixels works
// within 128-bit lanes, so the indices are put in the order that makes
// the pixels come out in theirs. `target` is 64-byte aligned from `i` on.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::int64_t
indexedToPixelsVbmi(const std::uint8_t* source, std::int64_t count, const std::uint8_t* channels,
                    std::uint32_t* target, std::int64_t i, PixelStore how)
{
    // Quarter q of a channel holds its values for the indices 64 q to 64 q + 63.
    __m512i tables[3][4];
    for (int channel = 0; channel < 3; ++channel)
        for (int quarter = 0; quarter < 4; ++quarter)
            tables[channel][quarter] = _mm512_loadu_si512(channels + channel * 256 + quarter * 64);
    // Output register k, lane L holds the pixels 16 k + 4 L to 16 k + 4 L + 3.
    alignas(64) std::uint8_t order[64];
    // For lane 1, k 2, j 3 this puts index 39 (32 + 4 + 3) in byte 27. The unpacks below take
    // bytes 8 to 11 of each lane into register 2, so that byte comes out as the last pixel of its
    // lane 1, which is pixel 39.
    for (int lane = 0; lane < 4; ++lane)
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                order[lane * 16 + k * 4 + j] = std::uint8_t(16 * k + 4 * lane + j);
    const __m512i permutation = _mm512_load_si512(order);
    const __m512i opaque = _mm512_set1_epi8(char(0xFF));
    for (; i + 64 <= count; i += 64) {
        const __m512i indices = _mm512_maskz_permutexvar_epi8(~__mmask64(0), permutation, _mm512_loadu_si512(source + i));
        // The top bit of an index says whether it is 128 or more, and so which of the two lookups
        // below counts.
        const __mmask64 upper = _mm512_movepi8_mask(indices);
        __m512i bytes[3];
        for (int channel = 0; channel < 3; ++channel) {
            // The permute looks at the low 7 bits only: bit 6 picks the table, the six below it
            // the byte. Index 200 becomes 72, byte 8 of the second table, which in the upper pair
            // is entry 192 + 8 = 200. Both pairs are looked up for every index, and the blend
            // keeps the right one.
            const __m512i low = _mm512_permutex2var_epi8(tables[channel][0], indices, tables[channel][1]);
            const __m512i high = _mm512_permutex2var_epi8(tables[channel][2], indices, tables[channel][3]);
            bytes[channel] = _mm512_mask_blend_epi8(upper, low, high);
        }
        // Pairs of blue and green, and of red and 0xFF, are joined as 16-bit units into the bytes
        // B, G, R, FF, which read as 0xFFRRGGBB in little-endian order.
        const __m512i blueGreenLow = _mm512_unpacklo_epi8(bytes[0], bytes[1]);
        const __m512i blueGreenHigh = _mm512_unpackhi_epi8(bytes[0], bytes[1]);
        const __m512i redAlphaLow = _mm512_unpacklo_epi8(bytes[2], opaque);
        const __m512i redAlphaHigh = _mm512_unpackhi_epi8(bytes[2], opaque);
        const __m512i pixels[4] = {
            _mm512_unpacklo_epi16(blueGreenLow, redAlphaLow), _mm512_unpackhi_epi16(blueGreenLow, redAlphaLow),
            _mm512_unpacklo_epi16(blueGreenHigh, redAlphaHigh), _mm512_unpackhi_epi16(blueGreenHigh, redAlphaHigh)};
        for (int k = 0; k < 4; ++k) {
            // Both stores fault on a target that is not 64-byte aligned, so the caller's single
            // pixels must have come first.
            if (how == PixelStore::Streaming)
                _mm512_stream_si512(reinterpret_cast<__m512i*>(target + i + 16 * k), pixels[k]);
            else
                _mm512_store_si512(reinterpret_cast<__m512i*>(target + i + 16 * k), pixels[k]);
        }
    }
    // Up to 63 pixels are left, which the caller finishes from here.
    return i;
}

// The streaming form faults unless `target` is 16-byte aligned; the cached form takes any address.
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
    // A -1 gives a zero byte, which leaves each pixel's top byte free for the alpha that is or-ed
    // in.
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
    // The last four bytes of each store are zeros that land where the next pixels belong. They are
    // overwritten by the next step or by the caller's tail, so the pixels must be done in
    // ascending order.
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

// round(v * 255 / largest) for a channel of `bits` bits, whose largest
// value is 2^bits - 1, as (v * multiplier + add) >> postShift with every
// step inside 16 bits; searched once for each width, and checked for every
// v. One exists for each width from 1 to 8.
struct ShortForm {
    // Zero stands for no short form: a form that works for a real channel has a multiplier above
    // zero.
    std::uint16_t multiplier = 0;
    std::uint16_t add = 0;
    int postShift = 0;
};

// Tries the smallest shifts first and returns the first form that is right for every value. For 4
// bits the first guess, 255 / 15 = 17 with no add and no shift, already is: 9 becomes 153.
ShortForm searchShortForm(int bits)
{
    const std::uint32_t largest = (1u << bits) - 1;
    for (int post = 0; post <= 8; ++post) {
        const std::uint32_t guess = (255u << post) / largest;
        // The exact factor lies from `guess` up to `guess` + 1, so only these two are tried. The
        // bound on the largest product plus `add` keeps the sum from wrapping in the 16-bit lanes
        // of convert16Simd.
        for (std::uint32_t multiplier = guess; multiplier <= guess + 1; ++multiplier)
            for (std::uint32_t add = 0; add < (1u << post) && largest * multiplier + add <= 0xFFFF; ++add) {
                bool exact = true;
                // The right-hand side is v * 255 / largest with halves rounded up, in whole
                // numbers by doubling both parts of the fraction.
                for (std::uint32_t v = 0; v <= largest && exact; ++v)
                    exact = (v * multiplier + add) >> post == (v * 510 + largest) / (2 * largest);
                if (exact)
                    return {std::uint16_t(multiplier), std::uint16_t(add), post};
            }
    }
    return {};
}

// `bits` must be 1 to 8; entry 0 is an empty form. The search runs for all widths on the first
// call, and later calls only index the result.
ShortForm shortFormFor(int bits)
{
    static const std::array<ShortForm, 9> forms = [] {
        std::array<ShortForm, 9> all{};
        for (int width = 1; width <= 8; ++width)
            all[std::size_t(width)] = searchShortForm(width);
        return all;
    }();
    return forms[std::size_t(bits)];
}

}  // namespace

void convertBgrToPixels(const std::uint8_t* source, std::int64_t count, std::uint32_t* target, PixelStore how)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    // Without SSSE3 the last loop does the whole row with ordinary stores, whatever `how` asks.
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
        // The top byte of the pixel is dropped. Writing byte by byte touches nothing beyond the
        // three bytes of the last pixel.
        target[3 * i] = std::uint8_t(source[i]);
        target[3 * i + 1] = std::uint8_t(source[i] >> 8);
        target[3 * i + 2] = std::uint8_t(source[i] >> 16);
    }
}

void convertBgrxToPixels(const std::uint8_t* source, std::int64_t count, std::uint32_t* target, PixelStore how)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    // These steps need no processor check, as SSE2 is part of every x86-64. Or-ing in the alpha
    // makes the fourth byte 0xFF whatever the source held there.
    const __m128i alpha = _mm_set1_epi32(int(opaqueBlack));
    for (const std::int64_t start = alignedStart(target, count); i < start; ++i) {
        std::uint32_t value;
        // The source need not be aligned for 32-bit reads, so the word is copied out rather than
        // read through a cast pointer.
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

void finishStreaming()
{
#if defined(__x86_64__)
    // Streaming stores are weakly ordered. The fence puts them before any later store of this
    // thread, such as one telling another thread that the pixels are ready, so it belongs on the
    // thread that wrote them.
    _mm_sfence();
#endif
}

void streamPixels(const std::uint32_t* source, std::int64_t count, std::uint32_t* target)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    // Needed here for correctness, not just speed: every wide store below is a streaming one and
    // must hit a 16-byte boundary.
    for (const std::int64_t start = alignedStart(target, count); i < start; ++i)
        target[i] = source[i];
    for (; i + 4 <= count; i += 4)
        store(target + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)), PixelStore::Streaming);
#endif
    for (; i < count; ++i)
        target[i] = source[i];
}

// `pixel` is stored as given, with no alpha added.
void fillPixels(std::uint32_t* target, std::int64_t count, std::uint32_t pixel, PixelStore how)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    for (const std::int64_t start = alignedStart(target, count); i < start; ++i)
        target[i] = pixel;
    for (; i + 4 <= count; i += 4)
        store(target + i, _mm_set1_epi32(int(pixel)), how);
#endif
    for (; i < count; ++i)
        target[i] = pixel;
}

PaletteConverter::PaletteConverter(const std::array<std::uint32_t, 256>& palette) : m_palette(palette)
{
    // Blue lies at 0 to 255, green at 256 to 511, red at 512 to 767. The top byte is not kept, as
    // the wide lookup supplies 0xFF itself; the other loops copy the whole palette word, so the
    // two agree only for entries that have 0xFF on top.
    for (int i = 0; i < 256; ++i)
        for (int channel = 0; channel < 3; ++channel)
            m_channels[std::size_t(channel * 256 + i)] = std::uint8_t(palette[std::size_t(i)] >> (8 * channel));
}

void PaletteConverter::convert(const std::uint8_t* source, std::int64_t count, std::uint32_t* target,
                               PixelStore how) const
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    // Aligning to 64 bytes takes at most 15 single pixels and serves both the 64-pixel steps and
    // the 16-byte stores after them.
    for (const std::int64_t start = alignedStart(target, count, 64); i < start; ++i)
        target[i] = m_palette[source[i]];
    if (hasVbmi())
        i = indexedToPixelsVbmi(source, count, m_channels.data(), target, i, how);
    // Takes what the 64-pixel steps left, or the whole aligned part of the row where the processor
    // lacks them.
    for (; i + 4 <= count; i += 4) {
        const __m128i four = _mm_setr_epi32(int(m_palette[source[i]]), int(m_palette[source[i + 1]]),
                                            int(m_palette[source[i + 2]]), int(m_palette[source[i + 3]]));
        store(target + i, four, how);
    }
#endif
    for (; i < count; ++i)
        target[i] = m_palette[source[i]];
}

BitfieldConverter::Channel::Channel(std::uint32_t mask) : m_mask(mask)
{
    // An absent channel keeps a maximum of 0 and no table, and `scale` answers 0 for it.
    if (mask == 0)
        return;
    // The green mask 0x07E0 gives a shift of 5 and a maximum of 63; a value of 32 then scales to
    // (32 * 510 + 63) / 126 = 130.
    m_shift = std::countr_zero(mask);
    m_max = mask >> m_shift;  // 64-bit, so a full 32-bit mask's max + 1 cannot wrap to 0
    if (m_max <= 0xFFFF) {
        m_table.resize(m_max + 1);
        for (std::uint64_t value = 0; value <= m_max; ++value)
            m_table[value] = std::uint8_t((value * 510 + m_max) / (2 * m_max));
    }
    // A maximum one below a power of two means a mask without gaps: binary 1011 gives 11 + 1 = 12
    // and is refused. The mask must also end below bit 16, since the short form works on 16-bit
    // pixels.
    if (std::has_single_bit(m_max + 1) && m_max <= 0xFF && (mask >> 16) == 0) {
        const ShortForm form = shortFormFor(std::countr_one(m_max));
        m_multiplier = form.multiplier;
        m_add = form.add;
        m_postShift = form.postShift;
    }
}

std::uint32_t BitfieldConverter::Channel::scale(std::uint32_t value) const
{
    // Besides saving work, this keeps an absent channel, whose maximum is 0, away from the
    // division below.
    if (m_mask == 0)
        return 0;
    // A mask with gaps can give values up to its top bit only: still <= max.
    const std::uint64_t part = (value & m_mask) >> m_shift;
    if (!m_table.empty())
        return m_table[part];
    // Only channels wider than 16 bits get here. Their value times 510 can exceed 32 bits, hence
    // the 64-bit `part`.
    return std::uint32_t((part * 510 + m_max) / (2 * m_max));
}

BitfieldConverter::BitfieldConverter(std::array<std::uint32_t, 4> masks, int bitCount)
    : m_bytes(bitCount / 8),
      m_channels{Channel(masks[0]), Channel(masks[1]), Channel(masks[2]), Channel(masks[3])}
{
    // An alpha mask rules the short path out, because convert16Simd does no blending. A missing
    // colour channel does not: its maximum and multiplier of 0 yield 0 there too.
    m_short16 = m_bytes == 2 && masks[3] == 0
        && std::all_of(m_channels.begin(), m_channels.begin() + 3, [](const Channel& channel) { return channel.hasShortForm(); });
    // One finished pixel for each of the 65536 possible values, 256 KB in all, with any alpha
    // already blended. It is filled through pixelOf, so the channels must be ready by now; copies
    // of the converter share it.
    if (m_bytes == 2 && !m_short16) {
        auto table = std::make_shared<std::vector<std::uint32_t>>(0x10000);
        for (std::uint32_t value = 0; value < 0x10000; ++value)
            (*table)[value] = pixelOf(value);
        m_table16 = std::move(table);
    }
}

// The masks come in the order red, green, blue, alpha. They are the same for 24-bit and 32-bit
// pixels, so the caller must tell those apart by the bit count.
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
        // The white share and the colour share add up to at most 255 * 255 = 65025, within what
        // divide255 takes. A red of 0 at alpha 128 gives 255 * 127 = 32385, so 127; alpha 0 gives
        // plain white.
        const std::uint32_t white = 255 * (255 - alpha);
        red = divide255(red * alpha + white);
        green = divide255(green * alpha + white);
        blue = divide255(blue * alpha + white);
    }
    return opaqueBlack | red << 16 | green << 8 | blue;
}

// Eight 16-bit pixels a step: each channel masked, scaled by its short
// form, and the three put together as pixels.
void BitfieldConverter::convert16Simd(const std::uint8_t* source, std::int64_t count, std::uint32_t* target,
                                      std::int64_t& done, PixelStore how) const
{
#if defined(__x86_64__)
    __m128i shift[3], maxValue[3], multiplier[3], add[3], postShift[3];
    // The shift counts sit in the low part of a register of their own, as the shifts by a variable
    // count need; the other values are repeated in all eight lanes.
    for (std::size_t c = 0; c < 3; ++c) {
        shift[c] = _mm_cvtsi32_si128(m_channels[c].shift());
        maxValue[c] = _mm_set1_epi16(short(m_channels[c].maxValue()));
        multiplier[c] = _mm_set1_epi16(short(m_channels[c].multiplier()));
        add[c] = _mm_set1_epi16(short(m_channels[c].add()));
        postShift[c] = _mm_cvtsi32_si128(m_channels[c].postShift());
    }
    const __m128i opaque = _mm_set1_epi16(short(0xFF00));
    std::int64_t i = done;
    for (; i + 8 <= count; i += 8) {
        const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        __m128i scaled[3];
        for (std::size_t c = 0; c < 3; ++c) {
            const __m128i part = _mm_and_si128(_mm_srl_epi16(values, shift[c]), maxValue[c]);
            // The multiply keeps only the low 16 bits of each product, which is enough because
            // searchShortForm refuses any form that could exceed them.
            scaled[c] = _mm_srl_epi16(_mm_add_epi16(_mm_mullo_epi16(part, multiplier[c]), add[c]), postShift[c]);
        }
        // Each pixel is built as two halves, 0xGGBB and 0xFFRR; interleaving them gives
        // 0xFFRRGGBB, pixels 0 to 3 from the low unpack and 4 to 7 from the high one.
        const __m128i greenBlue = _mm_or_si128(_mm_slli_epi16(scaled[1], 8), scaled[2]);
        const __m128i alphaRed = _mm_or_si128(scaled[0], opaque);
        store(target + i, _mm_unpacklo_epi16(greenBlue, alphaRed), how);
        store(target + i + 4, _mm_unpackhi_epi16(greenBlue, alphaRed), how);
    }
    // Hands the reached position back, so that the caller goes on from there with at most 7 pixels
    // left.
    done = i;
#else
    (void)source, (void)count, (void)target, (void)done, (void)how;
#endif
}

void BitfieldConverter::convert(const std::uint8_t* source, std::int64_t count, std::uint32_t* target,
                                PixelStore how) const
{
    if (m_bytes == 2) {
        // There is no table when the short path is used; single pixels are then computed by
        // pixelOf, which gives the same values as the wide steps, so head, middle and tail of a
        // row match.
        const std::uint32_t* table = m_table16 ? m_table16->data() : nullptr;
        const auto pixelAt = [&](std::int64_t k) {
            const std::uint32_t value = source[2 * k] | source[2 * k + 1] << 8;
            return table ? table[value] : pixelOf(value);
        };
        std::int64_t i = 0;
#if defined(__x86_64__)
        for (const std::int64_t start = alignedStart(target, count); i < start; ++i)
            target[i] = pixelAt(i);
        if (m_short16)
            convert16Simd(source, count, target, i, how);
        // After the short path this does at most one step; with the table it does nearly the whole
        // row.
        for (; i + 4 <= count; i += 4)
            store(target + i, _mm_setr_epi32(int(pixelAt(i)), int(pixelAt(i + 1)), int(pixelAt(i + 2)), int(pixelAt(i + 3))),
                  how);
#endif
        for (; i < count; ++i)
            target[i] = pixelAt(i);
        return;
    }
    // Pixels of 24 and 32 bits have too many values for a table of whole pixels, so each one is
    // put together from its bytes, lowest first, and scaled channel by channel.
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* at = source + i * m_bytes;
        std::uint32_t value = at[0] | at[1] << 8 | std::uint32_t(at[2]) << 16;
        // Read only for 32-bit pixels: with 24 bits this byte belongs to the next pixel, and for
        // the last one it would lie past the `count` pixels given.
        if (m_bytes == 4)
            value |= std::uint32_t(at[3]) << 24;
        target[i] = pixelOf(value);
    }
}
