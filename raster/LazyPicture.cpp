#include "LazyPicture.h"

#include "TColor.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

LazyPicture::Reporter& reporter()
{
    static LazyPicture::Reporter instance;
    return instance;
}

// A corner grows in steps, so that a window made larger a few pixels at a
// time does not decode it again at every step.
constexpr int cornerStep = 256;

int grownTo(int needed, int decoded, int whole)
{
    if (needed <= decoded)
        return decoded;
    return int(std::min<std::int64_t>((std::int64_t(needed) + cornerStep - 1) / cornerStep * cornerStep, whole));
}

// Rows decoded at once: a piece of the file that cannot be read blackens
// its band, not the whole part asked for.
constexpr int bandRows = 16;

// What was decoded so far, into the top-left of a larger buffer. A corner
// may be no pixels wide and still have rows: it has no memory then.
void copyCorner(const PixelBuffer& from, PixelBuffer& to)
{
    if (from.width() == 0)
        return;
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to.row(y), from.row(y), std::size_t(from.width()) * 4);
}

}  // namespace

void LazyPicture::setReporter(Reporter newReporter)
{
    reporter() = std::move(newReporter);
}

LazyPicture::LazyPicture(std::shared_ptr<const PixelSource> source) : m_source(std::move(source)) {}

void LazyPicture::prepare(int right, int bottom)
{
    grow(std::clamp(right, 0, width()), std::clamp(bottom, 0, height()), true);
}

const PixelBuffer& LazyPicture::covering(int right, int bottom)
{
    right = std::clamp(right, 0, width());
    bottom = std::clamp(bottom, 0, height());
    if (right > m_corner.width() || bottom > m_corner.height())
        grow(grownTo(right, m_corner.width(), width()), grownTo(bottom, m_corner.height(), height()), false);
    return m_corner;
}

// Fresh mapped memory reads as black, so what the file leaves out costs
// nothing. A corner that is shown is written whole and is at most the
// screen's size: it takes 2 MiB pages. What was decoded before is kept,
// so no part of the file is read twice.
void LazyPicture::grow(int right, int bottom, bool strict)
{
    right = std::max(right, m_corner.width());
    bottom = std::max(bottom, m_corner.height());
    if (right == m_corner.width() && bottom == m_corner.height())
        return;
    PixelBuffer corner(right, bottom, PixelBuffer::Backing::Zeroed);
    corner.preferLargePages();
    const int oldWidth = m_corner.width();
    const int oldHeight = m_corner.height();
    copyCorner(m_corner, corner);
    decodeInBands({oldWidth, 0, right, oldHeight}, corner, strict);
    decodeInBands({0, oldHeight, right, bottom}, corner, strict);
    m_corner = std::move(corner);
}

void LazyPicture::decodeInBands(const PixelRegion& region, PixelBuffer& into, bool strict)
{
    if (region.empty())
        return;
    if (strict) {
        m_source->decode(region, {into.row(region.top) + region.left, into.stride(), into.madeBlack()});
        return;
    }
    for (int top = region.top; top < region.bottom; top += bandRows) {
        const PixelRegion band{region.left, top, region.right, std::min(region.bottom, top + bandRows)};
        std::uint32_t* const origin = into.row(band.top) + band.left;
        try {
            m_source->decode(band, {origin, into.stride(), into.madeBlack()});
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            for (int y = 0; y < band.height(); ++y)
                std::fill(origin + y * into.stride(), origin + y * into.stride() + band.width(), pixelFromColor(clBlack));
            failed(std::current_exception());
        }
    }
}

void LazyPicture::failed(std::exception_ptr error)
{
    if (m_failureTold)
        return;
    m_failureTold = true;
    if (reporter())
        reporter()(error);
}

std::uint32_t LazyPicture::pixel(int x, int y)
{
    if (x < m_corner.width() && y < m_corner.height())
        return m_corner.row(y)[x];
    std::uint32_t pixel = pixelFromColor(clBlack);
    try {
        m_source->decode({x, y, x + 1, y + 1}, {&pixel, 1, false});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        pixel = pixelFromColor(clBlack);
        failed(std::current_exception());
    }
    return pixel;
}

// The whole picture keeps small pages: a short file's huge picture costs
// what it holds.
PixelBuffer LazyPicture::takeWhole()
{
    if (m_corner.width() < width() || m_corner.height() < height()) {
        PixelBuffer whole(width(), height(), PixelBuffer::Backing::Zeroed);
        copyCorner(m_corner, whole);
        decodeInBands({m_corner.width(), 0, width(), m_corner.height()}, whole, false);
        decodeInBands({0, m_corner.height(), width(), height()}, whole, false);
        m_corner = std::move(whole);
    }
    return std::move(m_corner);
}
