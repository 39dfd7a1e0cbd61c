// libFuzzer entry point: any bytes at all must decode or be refused with a
// BmpError, never crash, hang or touch memory they do not own. What decodes
// must decode the same in parts: a region chosen from the input's last
// bytes gives the pixels the whole gave, reading only the bytes the reader
// says it needs (the others are scrambled first).
#include "BmpError.h"
#include "BmpFormat.h"
#include "BmpReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A smaller limit than the program's keeps each run quick; the sizes up to
// it are checked all the same.
constexpr std::int64_t pixelLimit = std::int64_t(1) << 22;

int pick(const std::uint8_t* data, std::size_t size, std::size_t fromEnd, int count)
{
    return size > fromEnd && count > 0 ? int(data[size - 1 - fromEnd] % count) : 0;
}

void checkRegion(std::span<const std::uint8_t> file, const PixelBuffer& whole)
{
    const BmpFormat format = BmpFormat::read(file, pixelLimit);
    const BmpReader reader(file, format);
    const int width = whole.width();
    const int height = whole.height();
    PixelRegion region;
    region.left = pick(file.data(), file.size(), 0, width);
    region.top = pick(file.data(), file.size(), 1, height);
    region.right = region.left + 1 + pick(file.data(), file.size(), 2, width - region.left);
    region.bottom = region.top + 1 + pick(file.data(), file.size(), 3, height - region.top);

    const std::uint64_t headers = BmpFormat::headerBytes(file.first(std::min<std::size_t>(file.size(), 18)), file.size());
    const auto [from, to] = reader.bytesUnder(region, file.size());
    std::vector<std::uint8_t> scrambled(file.begin(), file.end());
    for (std::size_t at = 0; at < scrambled.size(); ++at) {
        if (at >= headers && (at < from || at >= to))
            scrambled[at] = std::uint8_t(~scrambled[at] ^ at);
    }

    // Into memory that reads as black, or into memory written over with a
    // colour no decode gives, so that a pixel left unwritten shows.
    const bool black = pick(file.data(), file.size(), 4, 2) == 1;
    std::vector<std::uint32_t> part(std::size_t(region.width()) * std::size_t(region.height()),
                                    black ? 0u : 0x12345678u);
    reader.decode(scrambled, region, {part.data(), region.width(), black});
    // Black is black whether its alpha byte is written or not.
    constexpr std::uint32_t opaque = 0xFF000000;
    for (int y = region.top; y < region.bottom; ++y) {
        for (int x = region.left; x < region.right; ++x) {
            if ((part[std::size_t(y - region.top) * std::size_t(region.width()) + std::size_t(x - region.left)] | opaque)
                != (whole.row(y)[x] | opaque))
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const PixelBuffer pixels = BmpReader::decode({data, size}, pixelLimit);
        if (pixels.width() > 0 && pixels.height() > 0)
            checkRegion({data, size}, pixels);
    } catch (const BmpError&) {
    }
    return 0;
}
