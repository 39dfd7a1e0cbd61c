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
    const BmpFormat format = BmpFormat::read(file, pixelLimit);
    const bool runs = format.encoding == BmpFormat::Encoding::Rle;
    const std::uint64_t pictureBytes = PixelBuffer::bytesFor(int(format.width), int(format.height));
    // A file of one byte for every 256 bytes of picture may well cover it.
    const bool mayCover = std::uint64_t(file.size()) * 256 >= pictureBytes;
    const bool fills = runs ? mayCover
        : format.pixelOffset <= file.size()
            && std::uint64_t(format.rowBytes()) * std::uint64_t(format.height) <= file.size() - format.pixelOffset;
    // What the file leaves out is black, and so is fresh mapped memory: a
    // short file, or runs that skip most of the picture, then cost only
    // what they hold, however large the header says the picture is. A file
    // that fills its picture is written into reused memory instead, black
    // written only where its runs skip.
    PixelBuffer pixels(int(format.width), int(format.height),
                       fills ? PixelBuffer::Backing::Heap : PixelBuffer::Backing::Zeroed);
    // A short file that may cover most of its picture takes large pages for
    // speed: it costs at most 256 times its size.
    if (mayCover)
        pixels.preferLargePages();
    const PixelTarget target{pixels.data(), pixels.stride(), pixels.madeBlack()};
    if (runs)
        BmpRle::decodeWhole(file, format, target);  // one pass: the marks are for regions
    else
        BmpRows(format).decode(file, {0, 0, pixels.width(), pixels.height()}, target);
    return pixels;
}
