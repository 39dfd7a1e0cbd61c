#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Conversions between BMP pixel rows and the picture's 0xFFRRGGBB words.

constexpr std::uint32_t opaqueBlack = 0xFF000000u;

// How converted pixels are written: through the cache, or around it, for
// pictures far larger than the cache (then finishStreaming() at the end).
enum class PixelStore { Cached, Streaming };

// Blue, green, red bytes to pixels, and back.
void convertBgrToPixels(const std::uint8_t* source, std::int64_t count, std::uint32_t* target,
                        PixelStore how = PixelStore::Cached);
void convertPixelsToBgr(const std::uint32_t* source, std::int64_t count, std::uint8_t* target);
// Blue, green, red and an unused byte to pixels.
void convertBgrxToPixels(const std::uint8_t* source, std::int64_t count, std::uint32_t* target,
                         PixelStore how = PixelStore::Cached);
void finishStreaming();
// Pixels copied around the cache, and pixels of one colour.
void streamPixels(const std::uint32_t* source, std::int64_t count, std::uint32_t* target);
void fillPixels(std::uint32_t* target, std::int64_t count, std::uint32_t pixel, PixelStore how);

// Palette indices, a byte each, to pixels. The palette is also kept split
// into its blue, green and red bytes, which processors with byte
// permutes (AVX-512 VBMI) look up 64 indices at a time.
class PaletteConverter {
public:
    explicit PaletteConverter(const std::array<std::uint32_t, 256>& palette);
    void convert(const std::uint8_t* source, std::int64_t count, std::uint32_t* target,
                 PixelStore how = PixelStore::Cached) const;

private:
    std::array<std::uint32_t, 256> m_palette;
    alignas(64) std::array<std::uint8_t, 3 * 256> m_channels;
};

// Pixels of 16, 24 or 32 bits whose channels sit under bit masks of any
// width and position. Each channel is scaled to 8 bits as round(v * 255 /
// max); with an alpha mask the colour is laid over white.
class BitfieldConverter {
public:
    BitfieldConverter(std::array<std::uint32_t, 4> masks, int bitCount);

    // Red, green and blue in the usual bytes, no alpha: the fast paths.
    bool isPlainBgr() const;
    void convert(const std::uint8_t* source, std::int64_t count, std::uint32_t* target,
                 PixelStore how = PixelStore::Cached) const;

private:
    class Channel {
    public:
        explicit Channel(std::uint32_t mask = 0);
        std::uint32_t mask() const { return m_mask; }
        std::uint32_t scale(std::uint32_t value) const;
        // For a run of at most 8 set bits below bit 16: scale(value) is
        // ((value >> shift & maxValue) * multiplier + add) >> postShift, in 16 bits.
        bool hasShortForm() const { return m_multiplier != 0 || m_mask == 0; }
        int shift() const { return m_shift; }
        std::uint16_t maxValue() const { return std::uint16_t(m_max); }
        std::uint16_t multiplier() const { return m_multiplier; }
        std::uint16_t add() const { return m_add; }
        int postShift() const { return m_postShift; }

    private:
        std::uint32_t m_mask;
        int m_shift = 0;
        std::uint64_t m_max = 0;
        std::vector<std::uint8_t> m_table;  // when the channel has at most 16 bits
        std::uint16_t m_multiplier = 0;
        std::uint16_t m_add = 0;
        int m_postShift = 0;
    };

    void convert16Simd(const std::uint8_t* source, std::int64_t count, std::uint32_t* target, std::int64_t& done,
                       PixelStore how) const;

    std::uint32_t pixelOf(std::uint32_t value) const;

    int m_bytes;
    std::array<Channel, 4> m_channels;
    // 16-bit pixels: every value looked up at once, or, with no alpha and
    // short channels (565, 555), computed eight at a time.
    std::shared_ptr<const std::vector<std::uint32_t>> m_table16;
    bool m_short16 = false;
};
