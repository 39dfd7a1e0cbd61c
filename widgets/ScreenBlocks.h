#pragma once

#include <QtGlobal>

#include <cmath>

// Which screen pixels show which of a widget's units, at a factor that is
// not whole. At 1.25 four units take five screen pixels, so the blocks
// cannot all be as wide: each screen pixel shows the unit its centre lies
// in, which makes every block 1 or 2 screen pixels wide (at factors up to
// 2; 2 or 3 up to 3), each of one colour, edges sharp. Drawing and the
// pointer both go by this, so the pointer is on the unit whose block it is
// on. At a whole factor k every block is k x k screen pixels. Screen pixels
// are counted from the paint device's corner; `origin` is where the
// widget's corner lies among them, as Qt places it (fractions included).
namespace screenblocks {

inline bool isWhole(qreal factor)
{
    return factor == std::round(factor);
}

// The unit shown on screen pixel `pixel`. A centre exactly on the border
// of two blocks belongs to the later one; the small allowance keeps that
// so where the factor is not exact in binary (1.1, 1.35).
inline int unitAt(int pixel, qreal origin, qreal factor)
{
    return int(std::floor((pixel + 0.5 - origin) / factor + 1e-9));
}

// The first screen pixel of `unit`'s block.
inline int firstPixelOf(int unit, qreal origin, qreal factor)
{
    int pixel = int(std::floor(unit * factor + origin));
    while (unitAt(pixel - 1, origin, factor) >= unit)
        --pixel;
    while (unitAt(pixel, origin, factor) < unit)
        ++pixel;
    return pixel;
}

}  // namespace screenblocks
