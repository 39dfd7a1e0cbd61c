#pragma once

#include "PixelBuffer.h"

#include <cstdint>
#include <span>

// The pixel-level primitives behind the canvas. Every one clips to the
// buffer, so any coordinates are valid input; the work done is bounded by
// the visible part, not by how far outside the picture a shape reaches.
namespace raster {

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const Point&) const = default;
};

// Dotted strokes: `dash` pixels of the pen, then `dash` pixels of the
// background (or untouched, when the background is transparent).
struct Dots {
    int dash = 3;
    bool opaque = true;
    std::uint32_t background = 0;
};

// Coordinates are kept within +-2^24 (a line is cut back along its own
// direction), which leaves every product in 64 bits exact.
constexpr std::int64_t coordinateLimit = std::int64_t(1) << 24;
int clampCoordinate(std::int64_t value);

void fillRect(PixelBuffer& pixels, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
              std::uint32_t pixel);

// A one-pixel line that leaves out its end point. `phase` counts the pixels
// of a dotted stroke so far, so a pattern runs on across segments.
void thinLine(PixelBuffer& pixels, Point from, Point to, std::uint32_t pixel, const Dots* dots = nullptr,
              std::int64_t* phase = nullptr);

// A pen of `width` pixels swept from `from` to `to`, both ends round.
void wideLine(PixelBuffer& pixels, Point from, Point to, int width, std::uint32_t pixel);

// A dotted wide stroke along a chain of points: square dots `width` long.
void wideDottedPath(PixelBuffer& pixels, std::span<const Point> path, int width, std::uint32_t pixel, const Dots& dots);

// The one-pixel outline of [left, right) x [top, bottom), dotted or not.
void thinFrame(PixelBuffer& pixels, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
               std::uint32_t pixel, const Dots* dots);

// Cuts the line from `from` to `to` to the square of +-coordinateLimit.
// Returns false when nothing of it lies inside.
bool clipToLimit(double& x0, double& y0, double& x1, double& y1);

}  // namespace raster
