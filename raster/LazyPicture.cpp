#include "LazyPicture.h"

#include "TColor.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A corner grows in steps, so that a window made larger a few pixels at a
// time does not decode it again at every step.
constexpr int cornerStep = 256;

int grownTo(int needed, int decoded, int whole)
{
    if (needed <= decoded)
        return decoded;
    return int(std::min<std::int64_t>((std::int64_t(needed) + cornerStep - 1) / cornerStep * cornerStep, whole));
}

// What was decoded so far, into the top-left of a larger buffer. A corner
// may be no pixels wide and still have rows: it has no memory then.
void copyCorner(const PixelBuffer& from, PixelBuffer& to)
{
    if (from.width() == 0)
        return;
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to.row(y), from.row(y), std::size_t(from.width()) * 4);
}

void fillBand(PixelBuffer& into, const PixelRegion& band, std::uint32_t pixel)
{
    for (int y = band.top; y < band.bottom; ++y)
        std::fill(into.row(y) + band.left, into.row(y) + band.right, pixel);
}

}  // namespace

LazyPicture::LazyPicture(std::shared_ptr<const PixelSource> source) : m_source(std::move(source)) {}

void LazyPicture::prepare(int right, int bottom)
{
    grow(std::clamp(right, 0, width()), std::clamp(bottom, 0, height()), Decode::Strictly);
}

const PixelBuffer& LazyPicture::covering(int right, int bottom)
{
    reach(right, bottom, Decode::Banded);
    return m_corner;
}

const PixelBuffer& LazyPicture::shown(int right, int bottom)
{
    reach(right, bottom, Decode::Shown);
    if (!m_awaited.empty()) {
        PixelRegion all = m_awaited.front();
        for (const PixelRegion& band : m_awaited)
            all = {std::min(all.left, band.left), std::min(all.top, band.top), std::max(all.right, band.right),
                   std::max(all.bottom, band.bottom)};
        m_listener.wanted(all);
    }
    return m_corner;
}

// The corner decoded at least left of `right` and above `bottom`, within
// the picture: what was still awaited there first, then what it grows by.
void LazyPicture::reach(int right, int bottom, Decode how)
{
    right = std::clamp(right, 0, width());
    bottom = std::clamp(bottom, 0, height());
    decodeAwaited(how, right, bottom);
    if (right > m_corner.width() || bottom > m_corner.height())
        grow(grownTo(right, m_corner.width(), width()), grownTo(bottom, m_corner.height(), height()), how);
}

// Fresh mapped memory reads as black, so what the file leaves out costs
// nothing. A corner that is shown is written whole and is at most the
// screen's size: it takes 2 MiB pages. What was decoded before is kept,
// so no part of the file is read twice.
void LazyPicture::grow(int right, int bottom, Decode how)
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
    decodeInBands({oldWidth, 0, right, oldHeight}, corner, how);
    decodeInBands({0, oldHeight, right, bottom}, corner, how);
    m_corner = std::move(corner);
}

void LazyPicture::decodeInBands(const PixelRegion& region, PixelBuffer& into, Decode how)
{
    if (region.empty())
        return;
    if (how == Decode::Strictly) {
        m_source->decode(region, {into.row(region.top) + region.left, into.stride(), into.madeBlack()});
        return;
    }
    for (int top = region.top; top < region.bottom; top += bandRows) {
        const PixelRegion band{region.left, top, region.right, std::min(region.bottom, top + bandRows)};
        if (how == Decode::Shown && m_listener.wanted && !m_source->ready(band)) {
            fillBand(into, band, pixelFromColor(clWhite));
            m_awaited.push_back(band);
        } else {
            decodeBand(band, into);
        }
    }
}

void LazyPicture::decodeBand(const PixelRegion& band, PixelBuffer& into)
{
    try {
        m_source->decode(band, {into.row(band.top) + band.left, into.stride(), into.madeBlack()});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        fillBand(into, band, pixelFromColor(clBlack));
        failed(std::current_exception());
    }
}

// The bands still white: for the screen, all whose bytes have come
// meanwhile (the corner grows in steps, so some may lie beyond what is
// shown now); else those that reach into the corner left of `right` and
// above `bottom`, waiting for their bytes here.
void LazyPicture::decodeAwaited(Decode how, int right, int bottom)
{
    std::erase_if(m_awaited, [&](const PixelRegion& band) {
        if (how == Decode::Shown ? !m_source->ready(band) : band.left >= right || band.top >= bottom)
            return false;
        decodeBand(band, m_corner);
        return true;
    });
}

void LazyPicture::failed(std::exception_ptr error)
{
    if (m_failureTold)
        return;
    m_failureTold = true;
    if (m_listener.failed)
        m_listener.failed(error);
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
    decodeAwaited(Decode::Banded, width(), height());
    if (m_corner.width() < width() || m_corner.height() < height()) {
        PixelBuffer whole(width(), height(), PixelBuffer::Backing::Zeroed);
        copyCorner(m_corner, whole);
        decodeInBands({m_corner.width(), 0, width(), m_corner.height()}, whole, Decode::Banded);
        decodeInBands({0, m_corner.height(), width(), height()}, whole, Decode::Banded);
        m_corner = std::move(whole);
    }
    return std::move(m_corner);
}
