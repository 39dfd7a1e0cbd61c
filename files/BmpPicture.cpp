/*
 * Serves the pixels of a BMP file on demand. The constructor reads the headers and builds the
 * reader; later calls ask it which bytes lie under a region, then fetch, decode or test those.
 * Without a reader, as for an empty file, sizes are zero and region calls do nothing or report
 * ready.
 */
#include "BmpPicture.h"

#include <algorithm>

BmpPicture::BmpPicture(std::shared_ptr<const FileCopy> bytes, std::optional<BmpFormat> format, FileProgress* progress)
    : m_bytes(std::move(bytes))
{
    const std::uint64_t size = m_bytes->size();
    if (size == 0)
        return;
    const std::span<const std::uint8_t> start = m_bytes->with(0, 18).first(std::size_t(std::min<std::uint64_t>(size, 18)));
    // A 40-byte info header gives 14 + 40 + 12 + 1024 = 1090 bytes, or the whole file if that is
    // shorter.
    std::span<const std::uint8_t> file = m_bytes->with(0, BmpFormat::headerBytes(start, size));
    if (!format)
        format = BmpFormat::read(file, BmpReader::maxPixels);
    // The reader walks a run-length stream once to note its row marks, so the headers alone are
    // not enough.
    if (format->encoding == BmpFormat::Encoding::Rle)
        file = m_bytes->with(0, m_bytes->prefixSize(), progress);
    m_reader.emplace(file, *format);
}

int BmpPicture::width() const
{
    return m_reader ? int(m_reader->format().width) : 0;
}

int BmpPicture::height() const
{
    return m_reader ? int(m_reader->format().height) : 0;
}

void BmpPicture::decode(const PixelRegion& region, const PixelTarget& target) const
{
    if (!m_reader || region.empty())
        return;
    // For a run-length picture this is the whole file, whatever the region.
    const auto [from, to] = m_reader->bytesUnder(region, m_bytes->size());
    m_reader->decode(m_bytes->with(from, to), region, target);
}

std::uint64_t BmpPicture::byteCount() const
{
    return m_bytes->size();
}

void BmpPicture::forEachStretch(const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& use) const
{
    m_bytes->forEachStretch(use);
}

void BmpPicture::forEachStretch(const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& use,
                                FileProgress* progress) const
{
    m_bytes->forEachStretch(use, progress);
}

bool BmpPicture::ready(const PixelRegion& region) const
{
    if (!m_reader || region.empty())
        return true;
    const auto [from, to] = m_reader->bytesUnder(region, m_bytes->size());
    return m_bytes->settled(from, to);
}

void BmpPicture::readUnder(const PixelRegion& region, FileProgress* progress) const
{
    if (!m_reader || region.empty())
        return;
    // The same range that decode asks for.
    const auto [from, to] = m_reader->bytesUnder(region, m_bytes->size());
    m_bytes->with(from, to, progress);
}
