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

void TCanvas::markChanged()
{
    static std::uint64_t lastStamp = 0;
    m_stamp = ++lastStamp;
}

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
    const PixelBuffer& from = *source.m_pixels;

    // Offsets within the rectangle: what lands inside this picture, and the
    // part of that whose source lies inside the source picture.
    const std::int64_t visibleLo = std::max<std::int64_t>(0, -std::int64_t(dest.Left));
    const std::int64_t visibleHi = std::min<std::int64_t>(width, std::int64_t(to.width()) - dest.Left);
    if (visibleLo >= visibleHi)
        return;
    const std::int64_t sourceLo = std::clamp<std::int64_t>(-std::int64_t(sourceRect.Left), visibleLo, visibleHi);
    const std::int64_t sourceHi =
        std::clamp<std::int64_t>(std::int64_t(from.width()) - sourceRect.Left, sourceLo, visibleHi);
    const std::uint32_t white = pixelFromColor(clWhite);

    const auto copyRow = [&](std::int64_t row) {
        const std::int64_t y = dest.Top + row;
        if (y < 0 || y >= to.height())
            return;
        std::uint32_t* target = to.row(int(y)) + dest.Left + visibleLo;  // offsets from visibleLo on
        const std::int64_t sourceY = sourceRect.Top + row;
        if (sourceY < 0 || sourceY >= from.height()) {
            std::fill(target, target + (visibleHi - visibleLo), white);
            return;
        }
        std::fill(target, target + (sourceLo - visibleLo), white);
        if (sourceLo < sourceHi) {
            const std::uint32_t* origin = from.row(int(sourceY)) + sourceRect.Left + sourceLo;
            std::memmove(target + (sourceLo - visibleLo), origin, std::size_t(sourceHi - sourceLo) * 4);
        }
        std::fill(target + (sourceHi - visibleLo), target + (visibleHi - visibleLo), white);
    };
    // Whole rows of two different pictures of one width, as every copy of a
    // whole picture is: one block, which memcpy moves fastest.
    const std::int64_t rowsLo = std::max<std::int64_t>({0, -std::int64_t(dest.Top), -std::int64_t(sourceRect.Top)});
    const std::int64_t rowsHi = std::min<std::int64_t>(
        {height, std::int64_t(to.height()) - dest.Top, std::int64_t(from.height()) - sourceRect.Top});
    if (&to != &from && dest.Left == 0 && sourceRect.Left == 0 && width == to.width() && width == from.width()
        && to.stride() == width && from.stride() == width && rowsLo == 0 && rowsHi == height) {
        std::memcpy(to.row(dest.Top), from.row(sourceRect.Top), std::size_t(width * height) * 4);
        return;
    }
    // Within one picture, rows are taken before they are overwritten.
    if (&to == &from && dest.Top > sourceRect.Top) {
        for (std::int64_t row = height - 1; row >= 0; --row)
            copyRow(row);
    } else {
        for (std::int64_t row = 0; row < height; ++row)
            copyRow(row);
    }
}

TColor TCanvas::Pixels(int X, int Y) const
{
    if (X < 0 || Y < 0 || X >= m_pixels->width() || Y >= m_pixels->height())
        return clNone;
    return colorFromPixel(m_pixels->row(Y)[X]);
}
