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
// Palette indices, a byte each, to pixels.
void convertIndexedToPixels(const std::uint8_t* source, std::int64_t count, const std::uint32_t* palette,
                            std::uint32_t* target, PixelStore how = PixelStore::Cached);
void finishStreaming();

// Pixels of 16, 24 or 32 bits whose channels sit under bit masks of any
// width and position. Each channel is scaled to 8 bits as round(v * 255 /
// max); with an alpha mask the colour is laid over white.
class BitfieldConverter {
public:
    BitfieldConverter(std::array<std::uint32_t, 4> masks, int bitCount);

    // Red, green and blue in the usual bytes, no alpha: the fast paths.
    bool isPlainBgr() const;
    void convert(const std::uint8_t* source, std::int64_t count, std::uint32_t* target) const;

private:
    class Channel {
    public:
        explicit Channel(std::uint32_t mask = 0);
        std::uint32_t mask() const { return m_mask; }
        std::uint32_t scale(std::uint32_t value) const;

    private:
        std::uint32_t m_mask;
        int m_shift = 0;
        std::uint64_t m_max = 0;
        std::vector<std::uint8_t> m_table;  // when the channel has at most 16 bits
    };

    std::uint32_t pixelOf(std::uint32_t value) const;

    int m_bytes;
    std::array<Channel, 4> m_channels;
    // 16-bit pixels: every value looked up at once.
    std::shared_ptr<const std::vector<std::uint32_t>> m_table16;
};
