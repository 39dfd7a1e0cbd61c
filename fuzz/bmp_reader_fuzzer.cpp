// libFuzzer entry point: any bytes at all must decode or be refused with a
// BmpError, never crash, hang or touch memory they do not own. Each input
// is checked four ways against the whole picture decoded from memory:
// - the headers read the same from a file whose bytes past headerBytes()
//   are scrambled, as they are read before the rest is there;
// - a region chosen from the input's last bytes decodes as the whole did,
//   from a file scrambled everywhere but the bytes the reader says it needs;
// - the picture as Open holds it (the input in a file, copied, decoded only
//   where looked at) has the whole's size, its corner its pixels, and it
//   is saved as the input's bytes.
#include "BmpError.h"
#include "BmpFormat.h"
#include "BmpReader.h"
#include "PictureFile.h"
#include "TBitmap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// A smaller limit than the program's keeps each run quick; the sizes up to
// it are checked all the same.
constexpr std::int64_t pixelLimit = std::int64_t(1) << 22;

using Bytes = std::span<const std::uint8_t>;

int pick(Bytes input, std::size_t fromEnd, int count)
{
    return input.size() > fromEnd && count > 0 ? int(input[input.size() - 1 - fromEnd] % count) : 0;
}

// Every byte of `file` from `from` on that `keep` does not keep, changed:
// the mask is 1 to 255, never 0, so no byte stays what it was.
template <typename Keep>
std::vector<std::uint8_t> scrambled(Bytes file, std::uint64_t from, Keep keep)
{
    std::vector<std::uint8_t> copy(file.begin(), file.end());
    for (std::uint64_t at = from; at < copy.size(); ++at)
        if (!keep(at))
            copy[at] ^= std::uint8_t(1 + at % 255);
    return copy;
}

std::uint64_t headerBytesOf(Bytes file)
{
    return BmpFormat::headerBytes(file.first(std::min<std::size_t>(file.size(), 18)), file.size());
}

bool sameFormat(const BmpFormat& a, const BmpFormat& b)
{
    return a.width == b.width && a.height == b.height && a.topDown == b.topDown && a.bitCount == b.bitCount
        && a.encoding == b.encoding && a.pixelOffset == b.pixelOffset && a.palette == b.palette && a.masks == b.masks;
}

// The headers, read from the file with every byte past headerBytes()
// scrambled: the format, or the reason it was refused.
std::optional<BmpFormat> formatFromHeadersAlone(Bytes file, std::string& refusal)
{
    const std::vector<std::uint8_t> headersOnly = scrambled(file, headerBytesOf(file), [](std::uint64_t) { return false; });
    try {
        return BmpFormat::read(headersOnly, pixelLimit);
    } catch (const BmpError& error) {
        refusal = error.what();
        return std::nullopt;
    }
}

// Empty for an empty picture.
PixelRegion regionFrom(Bytes input, int width, int height)
{
    PixelRegion region;
    if (width == 0 || height == 0)
        return region;
    region.left = pick(input, 0, width);
    region.top = pick(input, 1, height);
    region.right = region.left + 1 + pick(input, 2, width - region.left);
    region.bottom = region.top + 1 + pick(input, 3, height - region.top);
    return region;
}

// Decodes `region` with `decode` into memory that reads as black, or into
// memory written over with a colour no decode gives, so that a pixel left
// unwritten shows, and aborts where a pixel differs from the whole's.
template <typename Decode>
void expectRegion(const PixelBuffer& whole, const PixelRegion& region, bool black, Decode decode)
{
    std::vector<std::uint32_t> part(std::size_t(region.width()) * std::size_t(region.height()), black ? 0u : 0x12345678u);
    decode(PixelTarget{part.data(), region.width(), black});
    // Black is black whether its alpha byte is written or not.
    constexpr std::uint32_t opaque = 0xFF000000;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x)
            if ((part[std::size_t(y - region.top) * std::size_t(region.width()) + std::size_t(x - region.left)] | opaque)
                != (whole.row(y)[x] | opaque))
                std::abort();
}

// The reader, from a file scrambled everywhere but its headers and the
// bytes it says the region needs.
void checkRegion(Bytes file, const BmpFormat& format, const PixelBuffer& whole, const PixelRegion& region, bool black)
{
    const BmpReader reader(file, format);
    const std::pair<std::uint64_t, std::uint64_t> needed = reader.bytesUnder(region, file.size());
    const std::vector<std::uint8_t> elsewhere = scrambled(
        file, headerBytesOf(file), [needed](std::uint64_t at) { return at >= needed.first && at < needed.second; });
    expectRegion(whole, region, black, [&](const PixelTarget& target) { reader.decode(elsewhere, region, target); });
}

// The picture as Open holds it: the input in a file of its own, opened as
// the window opens it (the copy, the part shown first, then the corner
// grown over the region), its pixels the whole's and its bytes, as a save
// writes them, the input's.
void checkOpened(Bytes input, const PixelBuffer& whole, const PixelRegion& region)
{
    const int file = memfd_create("bmp-fuzz", MFD_CLOEXEC);
    if (file < 0 || write(file, input.data(), input.size()) != ssize_t(input.size()))
        std::abort();
    TBitmap picture;
    LoadFromFile(picture, "/proc/self/fd/" + std::to_string(file), region.left, region.top);
    close(file);
    if (picture.Width() != whole.width() || picture.Height() != whole.height())
        std::abort();
    const PixelBuffer& corner = picture.Canvas.pixelsCovering(region.right, region.bottom);
    constexpr std::uint32_t opaque = 0xFF000000;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x)
            if ((corner.row(y)[x] | opaque) != (whole.row(y)[x] | opaque))
                std::abort();
    const std::shared_ptr<const PixelSource> source = picture.Canvas.source();
    if (input.empty() ? source && source->byteCount() != 0 : !source || source->byteCount() != input.size())
        std::abort();
    std::vector<std::uint8_t> saved(input.size());
    if (source)
        source->forEachStretch([&saved](std::uint64_t at, Bytes bytes) {
            std::copy(bytes.begin(), bytes.end(), saved.begin() + std::ptrdiff_t(at));
        });
    if (!std::equal(saved.begin(), saved.end(), input.begin(), input.end()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes input(data, size);
    std::optional<PixelBuffer> whole;
    std::string refusal;
    try {
        whole = BmpReader::decode(input, pixelLimit);
    } catch (const BmpError& error) {
        refusal = error.what();
    }
    std::string headersRefusal;
    const std::optional<BmpFormat> format = size == 0 ? std::nullopt : formatFromHeadersAlone(input, headersRefusal);
    if (size > 0 && (format.has_value() != whole.has_value() || headersRefusal != refusal))
        std::abort();
    if (!whole)
        return 0;
    const PixelRegion region = regionFrom(input, whole->width(), whole->height());
    const bool black = pick(input, 4, 2) == 1;
    if (format && !sameFormat(*format, BmpFormat::read(input, pixelLimit)))
        std::abort();
    if (format && !region.empty())
        checkRegion(input, *format, *whole, region, black);
    checkOpened(input, *whole, region);
    return 0;
}
