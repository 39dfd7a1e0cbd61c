#include "TCanvas.h"

#include "Raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cassert>
#include <cstring>

namespace {

// Widths past what any picture needs would only overflow the arithmetic.
constexpr int maxPenWidth = 1 << 16;

int penWidth(const TPen& pen)
{
    return std::clamp(pen.Width, 1, maxPenWidth);
}

// A one-pixel dotted pen makes dots of three pixels; a wider one square dots
// as long as the pen is wide. A solid brush gives the gaps its colour.
raster::Dots dotsFor(const TPen& pen, const TBrush& brush)
{
    const int width = penWidth(pen);
    return {width == 1 ? 3 : width, brush.Style == TBrushStyle::bsSolid, pixelFromColor(brush.Color)};
}

bool draws(const TPen& pen)
{
    return pen.Style != TPenStyle::psClear;
}

bool dotted(const TPen& pen)
{
    return pen.Style == TPenStyle::psDot || pen.Style == TPenStyle::psDash || pen.Style == TPenStyle::psDashDot
           || pen.Style == TPenStyle::psDashDotDot;
}

}  // namespace

void TCanvas::MoveTo(int X, int Y)
{
    PenPos = {X, Y};
}

void TCanvas::LineTo(int X, int Y)
{
    const TPoint from = PenPos;
    PenPos = {X, Y};
    if (!draws(Pen))
        return;
    markChanged();
    double x0 = from.X, y0 = from.Y, x1 = X, y1 = Y;
    if (!raster::clipToLimit(x0, y0, x1, y1))
        return;
    const raster::Point a{std::llround(x0), std::llround(y0)};
    const raster::Point b{std::llround(x1), std::llround(y1)};
    const std::uint32_t pixel = pixelFromColor(Pen.Color);
    const int width = penWidth(Pen);
    if (width == 1 && dotted(Pen)) {
        const raster::Dots dots = dotsFor(Pen, Brush);
        raster::thinLine(*m_pixels, a, b, pixel, &dots);
    } else if (width == 1) {
        raster::thinLine(*m_pixels, a, b, pixel);
    } else if (dotted(Pen)) {
        const std::array path{a, b};
        raster::wideDottedPath(*m_pixels, path, width, pixel, dotsFor(Pen, Brush));
    } else {
        raster::wideLine(*m_pixels, a, b, width, pixel);
    }
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2)
{
    markChanged();
    const int left = raster::clampCoordinate(std::min(X1, X2));
    const int right = raster::clampCoordinate(std::max(X1, X2));
    const int top = raster::clampCoordinate(std::min(Y1, Y2));
    const int bottom = raster::clampCoordinate(std::max(Y1, Y2));
    if (left == right || top == bottom)
        return;
    if (Brush.Style == TBrushStyle::bsSolid)
        raster::fillRect(*m_pixels, left, top, right, bottom, pixelFromColor(Brush.Color));
    if (!draws(Pen))
        return;

    const std::uint32_t pixel = pixelFromColor(Pen.Color);
    const int width = penWidth(Pen);
    const raster::Dots dots = dotsFor(Pen, Brush);
    if (width == 1) {
        raster::thinFrame(*m_pixels, left, top, right, bottom, pixel, dotted(Pen) ? &dots : nullptr);
        return;
    }
    // A wide pen is centred on the outline through the outermost pixels,
    // with round joins at the corners.
    const std::array<raster::Point, 5> path{{
        {left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}, {left, top}}};
    if (dotted(Pen)) {
        raster::wideDottedPath(*m_pixels, path, width, pixel, dots);
        return;
    }
    for (std::size_t i = 1; i < path.size(); ++i)
        raster::wideLine(*m_pixels, path[i - 1], path[i], width, pixel);
}

namespace {

// Which columns of a copy `width` wide, by offset within it, land inside
// the target picture (visible) and, of those, take pixels from inside the
// source picture (source); the others become white.
struct CopyColumns {
    std::int64_t visibleLo;
    std::int64_t visibleHi;
    std::int64_t sourceLo;
    std::int64_t sourceHi;
};

CopyColumns columnsOf(std::int64_t width, int destLeft, int targetWidth, int sourceLeft, int sourceWidth)
{
    CopyColumns columns{};
    columns.visibleLo = std::max<std::int64_t>(0, -std::int64_t(destLeft));
    columns.visibleHi = std::min<std::int64_t>(width, std::int64_t(targetWidth) - destLeft);
    columns.sourceLo = std::clamp<std::int64_t>(-std::int64_t(sourceLeft), columns.visibleLo, columns.visibleHi);
    columns.sourceHi =
        std::clamp<std::int64_t>(std::int64_t(sourceWidth) - sourceLeft, columns.sourceLo, columns.visibleHi);
    return columns;
}

// One row of a copy: `target` is where offset visibleLo lands, `origin`
// the source pixel at offset sourceLo, or null where no source pixel is
// taken; a row outside the source picture is white all along.
void copyRow(std::uint32_t* target, const std::uint32_t* origin, const CopyColumns& columns, bool rowOutside)
{
    const std::uint32_t white = pixelFromColor(clWhite);
    const std::int64_t lo = columns.visibleLo;
    if (rowOutside) {
        std::fill(target, target + (columns.visibleHi - lo), white);
        return;
    }
    std::fill(target, target + (columns.sourceLo - lo), white);
    if (origin)
        std::memmove(target + (columns.sourceLo - lo), origin, std::size_t(columns.sourceHi - columns.sourceLo) * 4);
    std::fill(target + (columns.sourceHi - lo), target + (columns.visibleHi - lo), white);
}

// Whole rows of two different pictures of one width, as every copy of a
// whole picture is: one block, which memcpy moves fastest.
bool isOneBlock(const PixelBuffer& to, const PixelBuffer& from, const TRect& dest, const TRect& sourceRect,
                std::int64_t width, std::int64_t height)
{
    return &to != &from && dest.Left == 0 && sourceRect.Left == 0 && width == to.width() && width == from.width()
        && to.stride() == width && from.stride() == width && dest.Top >= 0 && sourceRect.Top >= 0
        && dest.Top + height <= to.height() && sourceRect.Top + height <= from.height();
}

}  // namespace

void TCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect)
{
    // 64-bit: the edges may lie anywhere in the int range.
    const auto extent = [](int from, int to) { return std::int64_t(to) - from; };
    assert(extent(dest.Left, dest.Right) == extent(sourceRect.Left, sourceRect.Right));
    assert(extent(dest.Top, dest.Bottom) == extent(sourceRect.Top, sourceRect.Bottom));
    const std::int64_t width = std::min(extent(dest.Left, dest.Right), extent(sourceRect.Left, sourceRect.Right));
    const std::int64_t height = std::min(extent(dest.Top, dest.Bottom), extent(sourceRect.Top, sourceRect.Bottom));
    if (width <= 0 || height <= 0)
        return;
    markChanged();
    PixelBuffer& to = *m_pixels;
    const CopyColumns columns = columnsOf(width, dest.Left, to.width(), sourceRect.Left, source.width());
    if (columns.visibleLo >= columns.visibleHi)
        return;
    // Only the source's pixels the copy reads need to be there.
    const PixelBuffer& from = source.pixelsCovering(
        int(sourceRect.Left + columns.sourceHi),
        int(std::clamp<std::int64_t>(std::int64_t(sourceRect.Top) + height, 0, source.height())));
    if (isOneBlock(to, from, dest, sourceRect, width, height)) {
        std::memcpy(to.row(dest.Top), from.row(sourceRect.Top), std::size_t(width * height) * 4);
        return;
    }
    const auto copy = [&](std::int64_t row) {
        const std::int64_t y = dest.Top + row;
        const std::int64_t sourceY = sourceRect.Top + row;
        if (y < 0 || y >= to.height())
            return;
        // Offsets summed first: only the pixels they reach are in the pictures.
        const bool outside = sourceY < 0 || sourceY >= source.height();
        const bool inside = !outside && columns.sourceLo < columns.sourceHi;
        copyRow(to.row(int(y)) + (dest.Left + columns.visibleLo),
                inside ? from.row(int(sourceY)) + (sourceRect.Left + columns.sourceLo) : nullptr, columns, outside);
    };
    // Within one picture, rows are taken before they are overwritten.
    if (&to == &from && dest.Top > sourceRect.Top) {
        for (std::int64_t row = height - 1; row >= 0; --row)
            copy(row);
    } else {
        for (std::int64_t row = 0; row < height; ++row)
            copy(row);
    }
}

TColor TCanvas::Pixels(int X, int Y) const
{
    if (X < 0 || Y < 0 || X >= width() || Y >= height())
        return clNone;
    if (m_opened)
        return colorFromPixel(m_opened->pixel(X, Y));
    return colorFromPixel(m_pixels->row(Y)[X]);
}

void TCanvas::setOpened(std::unique_ptr<LazyPicture> opened)
{
    *m_pixels = PixelBuffer();
    m_opened = std::move(opened);
}

const PixelBuffer& TCanvas::pixels() const
{
    return m_opened ? m_opened->covering(width(), height()) : *m_pixels;
}

const PixelBuffer& TCanvas::pixelsCovering(int right, int bottom) const
{
    return m_opened ? m_opened->covering(right, bottom) : *m_pixels;
}

const PixelBuffer& TCanvas::pixelsShown(int right, int bottom) const
{
    return m_opened ? m_opened->shown(right, bottom) : *m_pixels;
}

// Drawing on the opened picture itself (the program never does) decodes
// the whole of it into the pixels drawn on.
void TCanvas::markChanged()
{
    if (m_opened) {
        *m_pixels = m_opened->takeWhole();
        m_opened.reset();
    }
}

void TCanvas::pixelsReplaced()
{
    m_opened.reset();
}
