#include "Raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace raster {
namespace {

using i64 = std::int64_t;
using i128 = __int128;

i64 floorDiv(i64 a, i64 b)  // b > 0
{
    const i64 quotient = a / b;
    return (a % b != 0 && a < 0) ? quotient - 1 : quotient;
}

i64 ceilDiv(i64 a, i64 b)  // b > 0
{
    return -floorDiv(-a, b);
}

i64 isqrt(i128 value)
{
    if (value <= 0)
        return 0;
    i64 root = i64(std::sqrt(double(value)));
    while (i128(root) * root > value)
        --root;
    while (i128(root + 1) * (root + 1) <= value)
        ++root;
    return root;
}

// A closed range of pixel columns or rows; empty when lo > hi.
struct Range {
    i64 lo = 1;
    i64 hi = 0;
    bool empty() const { return lo > hi; }
};

constexpr Range everything{std::numeric_limits<i64>::min() / 4, std::numeric_limits<i64>::max() / 4};

Range intersect(Range a, Range b)
{
    return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

Range hull(Range a, Range b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

// The integers x with lo <= factor * (2x + offset) <= hi.
Range solveLinear(i64 factor, i64 offset, i64 lo, i64 hi)
{
    if (factor == 0)
        return (lo <= 0 && 0 <= hi) ? everything : Range{};
    if (factor < 0) {
        factor = -factor;
        std::swap(lo, hi);
        lo = -lo;
        hi = -hi;
    }
    const i64 uLo = ceilDiv(lo, factor);
    const i64 uHi = floorDiv(hi, factor);
    return {ceilDiv(uLo - offset, 2), floorDiv(uHi - offset, 2)};
}

// Shapes are worked out on a grid of half pixels, where pixel (x, y) has its
// centre at (2x + 1, 2y + 1). A pen of odd width is centred on a pixel centre
// and one of even width on a pixel corner, so a width-w pen covers exactly w
// pixels across, and a pixel centre can never lie exactly on the edge of a
// disc: no rounding ties, so the same shape always gives the same pixels.
Point onHalfGrid(Point point, int width)
{
    const i64 odd = width & 1;
    return {2 * point.x + odd, 2 * point.y + odd};
}

// All pixel centres within `radius` (half pixels) of the segment a-b: a
// "capsule" when the ends are round, a plain band when they are flat.
class Sweep {
public:
    Sweep(Point a, Point b, i64 radius, bool roundEnds)
        : m_a(a), m_b(b), m_radius(radius), m_roundEnds(roundEnds),
          m_dx(b.x - a.x), m_dy(b.y - a.y), m_length2(m_dx * m_dx + m_dy * m_dy),
          m_reach(isqrt(i128(radius) * radius * m_length2))
    {
    }

    Range rows() const
    {
        const i64 top = std::min(m_a.y, m_b.y) - m_radius;
        const i64 bottom = std::max(m_a.y, m_b.y) + m_radius;
        return {ceilDiv(top - 1, 2), floorDiv(bottom - 1, 2)};
    }

    Range columns(i64 row) const
    {
        const i64 centreY = 2 * row + 1;
        Range span = band(centreY);
        if (m_roundEnds)
            span = hull(span, hull(disc(m_a, centreY), disc(m_b, centreY)));
        return span;
    }

private:
    Range disc(Point centre, i64 centreY) const
    {
        const i64 dv = centreY - centre.y;
        const i64 left = m_radius * m_radius - dv * dv;
        if (left < 0)
            return {};
        const i64 half = isqrt(left);
        return {ceilDiv(centre.x - half - 1, 2), floorDiv(centre.x + half - 1, 2)};
    }

    // With u the pixel centre's x minus a.x and v its y minus a.y: the
    // projection onto the segment lies within it, 0 <= d.(u, v) <= |d|^2, and
    // the distance from the segment's line is at most the radius,
    // |d x (u, v)| <= radius * |d|. Both are linear in u; the second is exact
    // because the cross product is whole, so comparing it with the whole
    // part of radius * |d| is the same as comparing it with the root itself.
    Range band(i64 centreY) const
    {
        if (m_length2 == 0)
            return {};
        const i64 v = centreY - m_a.y;
        const i64 offset = 1 - m_a.x;
        const Range along = solveLinear(m_dx, offset, -m_dy * v, m_length2 - m_dy * v);
        const Range across = solveLinear(m_dy, offset, m_dx * v - m_reach, m_dx * v + m_reach);
        return intersect(along, across);
    }

    Point m_a, m_b;
    i64 m_radius;
    bool m_roundEnds;
    i64 m_dx, m_dy, m_length2, m_reach;
};

void fillSweep(PixelBuffer& pixels, const Sweep& sweep, std::uint32_t pixel)
{
    const Range rows = intersect(sweep.rows(), {0, pixels.height() - 1});
    const Range visible{0, pixels.width() - 1};
    for (i64 y = rows.lo; y <= rows.hi; ++y) {
        const Range span = intersect(sweep.columns(y), visible);
        if (!span.empty())
            std::fill(pixels.row(int(y)) + span.lo, pixels.row(int(y)) + span.hi + 1, pixel);
    }
}

bool isDot(const Dots& dots, i64 index)
{
    return index / dots.dash % 2 == 0;
}

void plot(PixelBuffer& pixels, i64 x, i64 y, std::uint32_t pixel, const Dots* dots, i64 index)
{
    if (x < 0 || y < 0 || x >= pixels.width() || y >= pixels.height())
        return;
    if (!dots || isDot(*dots, index))
        pixels.row(int(y))[x] = pixel;
    else if (dots->opaque)
        pixels.row(int(y))[x] = dots->background;
}

// The part [tLo, tHi] of the segment a-b (as fractions of it) that lies in
// the box; false when none does. Liang and Barsky's clipping.
bool clipSegment(double x0, double y0, double x1, double y1, double left, double top, double right, double bottom,
                 double& tLo, double& tHi)
{
    tLo = 0;
    tHi = 1;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
    for (int edge = 0; edge < 4; ++edge) {
        if (p[edge] == 0) {
            if (q[edge] < 0)
                return false;
            continue;
        }
        const double t = q[edge] / p[edge];
        if (p[edge] < 0)
            tLo = std::max(tLo, t);
        else
            tHi = std::min(tHi, t);
    }
    return tLo <= tHi;
}

}  // namespace

int clampCoordinate(std::int64_t value)
{
    return int(std::clamp(value, -coordinateLimit, coordinateLimit));
}

bool clipToLimit(double& x0, double& y0, double& x1, double& y1)
{
    const double limit = double(coordinateLimit);
    double tLo = 0;
    double tHi = 1;
    if (!clipSegment(x0, y0, x1, y1, -limit, -limit, limit, limit, tLo, tHi))
        return false;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    if (tHi < 1) {
        x1 = x0 + dx * tHi;
        y1 = y0 + dy * tHi;
    }
    if (tLo > 0) {
        x0 += dx * tLo;
        y0 += dy * tLo;
    }
    return true;
}

void fillRect(PixelBuffer& pixels, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
              std::uint32_t pixel)
{
    left = std::max<i64>(left, 0);
    top = std::max<i64>(top, 0);
    right = std::min<i64>(right, pixels.width());
    bottom = std::min<i64>(bottom, pixels.height());
    if (left >= right)
        return;
    for (i64 y = top; y < bottom; ++y)
        std::fill(pixels.row(int(y)) + left, pixels.row(int(y)) + right, pixel);
}

namespace {

// A line seen along its major axis, the one it moves along fastest: it
// takes `major` steps of `majorStep` and rises `minor` along the other axis.
struct MajorAxis {
    bool xMajor;
    i64 major;
    i64 minor;
    i64 majorStep;
    i64 minorStep;
    i64 majorStart;
    i64 minorStart;
};

MajorAxis majorAxisOf(Point from, Point to)
{
    const i64 dx = to.x - from.x;
    const i64 dy = to.y - from.y;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    return {xMajor,
            xMajor ? std::llabs(dx) : std::llabs(dy),
            xMajor ? std::llabs(dy) : std::llabs(dx),
            (xMajor ? dx : dy) < 0 ? -1 : 1,
            (xMajor ? dy : dx) < 0 ? -1 : 1,
            xMajor ? from.x : from.y,
            xMajor ? from.y : from.x};
}

// The steps i whose majorStart + majorStep * i lies inside [0, limit).
Range stepsWithin(const MajorAxis& axis, i64 limit)
{
    const Range steps{0, axis.major - 1};
    if (axis.majorStep > 0)
        return intersect(steps, {-axis.majorStart, limit - 1 - axis.majorStart});
    return intersect(steps, {axis.majorStart - limit + 1, axis.majorStart});
}

}  // namespace

// Bresenham's line, with each pixel's row worked out from its column (or the
// other way round), so that only the visible columns are walked however far
// away the ends lie. The end point itself is left out.
void thinLine(PixelBuffer& pixels, Point from, Point to, std::uint32_t pixel, const Dots* dots, std::int64_t* phase)
{
    const MajorAxis axis = majorAxisOf(from, to);
    const i64 startPhase = phase ? *phase : 0;
    if (phase)
        *phase += axis.major;
    if (axis.major == 0)
        return;
    const Range steps = stepsWithin(axis, axis.xMajor ? pixels.width() : pixels.height());
    if (steps.empty())
        return;

    // The minor offset at step i is the nearest whole number to
    // i * minor / major, halves rounded up: floor((2 minor i + major) / 2 major).
    const i64 denominator = 2 * axis.major;
    const i64 numerator = 2 * axis.minor * steps.lo + axis.major;
    i64 offset = floorDiv(numerator, denominator);
    i64 remainder = numerator - offset * denominator;
    for (i64 i = steps.lo; i <= steps.hi; ++i) {
        const i64 majorAt = axis.majorStart + axis.majorStep * i;
        const i64 minorAt = axis.minorStart + axis.minorStep * offset;
        if (axis.xMajor)
            plot(pixels, majorAt, minorAt, pixel, dots, startPhase + i);
        else
            plot(pixels, minorAt, majorAt, pixel, dots, startPhase + i);
        remainder += 2 * axis.minor;
        if (remainder >= denominator) {
            remainder -= denominator;
            ++offset;
        }
    }
}

void wideLine(PixelBuffer& pixels, Point from, Point to, int width, std::uint32_t pixel)
{
    fillSweep(pixels, Sweep(onHalfGrid(from, width), onHalfGrid(to, width), width, true), pixel);
}

void wideDottedPath(PixelBuffer& pixels, std::span<const Point> path, int width, std::uint32_t pixel, const Dots& dots)
{
    if (dots.opaque) {
        for (std::size_t i = 1; i < path.size(); ++i)
            wideLine(pixels, path[i - 1], path[i], width, dots.background);
    }
    const double dash = dots.dash;
    double walked = 0;  // length of the path before the current segment
    for (std::size_t i = 1; i < path.size(); ++i) {
        const Point a = onHalfGrid(path[i - 1], width);
        const Point b = onHalfGrid(path[i], width);
        const double dx = double(b.x - a.x);
        const double dy = double(b.y - a.y);
        const double length = std::hypot(dx, dy) / 2;
        // Only the dots near the picture are walked.
        double tLo = 0;
        double tHi = 1;
        const double margin = 2.0 * width + 2;
        if (length > 0
            && clipSegment(double(a.x), double(a.y), double(b.x), double(b.y), -margin, -margin,
                           2.0 * pixels.width() + margin, 2.0 * pixels.height() + margin, tLo, tHi)) {
            const double firstDot = std::floor((walked + tLo * length) / (2 * dash)) * 2 * dash;
            for (double start = firstDot; start < walked + tHi * length; start += 2 * dash) {
                const double from = std::max(start - walked, 0.0) / length;
                const double to = std::min(start + dash - walked, length) / length;
                if (to <= from)
                    continue;
                const Point dotFrom{a.x + std::llround(dx * from), a.y + std::llround(dy * from)};
                const Point dotTo{a.x + std::llround(dx * to), a.y + std::llround(dy * to)};
                fillSweep(pixels, Sweep(dotFrom, dotTo, width, false), pixel);
            }
        }
        walked += length;
    }
}

void thinFrame(PixelBuffer& pixels, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
               std::uint32_t pixel, const Dots* dots)
{
    if (left >= right || top >= bottom)
        return;
    const i64 lastX = right - 1;
    const i64 lastY = bottom - 1;
    if (!dots) {
        fillRect(pixels, left, top, right, top + 1, pixel);
        fillRect(pixels, left, lastY, right, bottom, pixel);
        fillRect(pixels, left, top, left + 1, bottom, pixel);
        fillRect(pixels, lastX, top, right, bottom, pixel);
        return;
    }
    // Clockwise from the top-left corner, each pixel once; `index` counts
    // along the outline so the dots run on round the corners.
    const i64 width = right - left;
    const i64 height = bottom - top;
    const Range columns = intersect({left, lastX}, {0, pixels.width() - 1});
    const Range rows = intersect({top, lastY}, {0, pixels.height() - 1});
    for (i64 x = columns.lo; x <= columns.hi; ++x)
        plot(pixels, x, top, pixel, dots, x - left);
    for (i64 y = std::max(rows.lo, top + 1); y <= rows.hi; ++y)
        plot(pixels, lastX, y, pixel, dots, width + (y - top - 1));
    if (height > 1) {
        for (i64 x = std::min(columns.hi, lastX - 1); x >= columns.lo; --x)
            plot(pixels, x, lastY, pixel, dots, width + height - 1 + (lastX - 1 - x));
    }
    if (width > 1) {
        for (i64 y = std::min(rows.hi, lastY - 1); y >= std::max(rows.lo, top + 1); --y)
            plot(pixels, left, y, pixel, dots, 2 * width + height - 2 + (lastY - 1 - y));
    }
}

}  // namespace raster
