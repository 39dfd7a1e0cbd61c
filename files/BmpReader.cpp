#include "BmpReader.h"

BmpReader::BmpReader(std::span<const std::uint8_t> file, const BmpFormat& format) : m_format(format)
{
    if (format.encoding == BmpFormat::Encoding::Rle)
        m_rle.emplace(file, format);
    else
        m_rows.emplace(format);
}

std::pair<std::uint64_t, std::uint64_t> BmpReader::bytesUnder(const PixelRegion& region, std::uint64_t fileSize) const
{
    if (m_rle)
        return {0, fileSize};
    return m_rows->bytesUnder(region.top, region.bottom, fileSize);
}

void BmpReader::decode(std::span<const std::uint8_t> file, const PixelRegion& region, const PixelTarget& target) const
{
    if (region.empty())
        return;
    if (m_rle)
        m_rle->decode(file, region, target);
    else
        m_rows->decode(file, region, target);
}

PixelBuffer BmpReader::decode(std::span<const std::uint8_t> file, std::int64_t pixelLimit)
{
    if (file.empty())
        return {};
    const BmpReader reader(file, BmpFormat::read(file, pixelLimit));
    const BmpFormat& format = reader.format();
    // What the file leaves out is black, and so is fresh mapped memory: a
    // short file, or runs that skip most of the picture, then cost only
    // what they hold, however large the header says the picture is.
    const bool holdsEveryPixel = !reader.m_rle && format.pixelOffset <= file.size()
        && std::uint64_t(format.rowBytes()) * std::uint64_t(format.height) <= file.size() - format.pixelOffset;
    PixelBuffer pixels(int(format.width), int(format.height),
                       holdsEveryPixel ? PixelBuffer::Backing::Heap : PixelBuffer::Backing::Zeroed);
    // Runs fill large pictures from small files: a file of one byte for
    // every 256 bytes of picture may well cover it, and then takes large
    // pages for speed; a sparser one costs at most 256 times its size.
    if (std::uint64_t(file.size()) * 256 >= PixelBuffer::bytesFor(pixels.width(), pixels.height()))
        pixels.preferLargePages();
    reader.decode(file, {0, 0, pixels.width(), pixels.height()}, {pixels.data(), pixels.stride(), pixels.madeBlack()});
    return pixels;
}
