#pragma once

#include <cstdint>

// A colour as the program passes it around: $00BBGGRR, red in the low byte.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0xFFFFFFFF;  // no colour: a pixel outside the picture

// Pictures store 0xFFRRGGBB words, the layout Qt paints without converting
// (fresh mapped memory no one has written reads 0: black as well).
constexpr std::uint32_t pixelFromColor(TColor color)
{
    return 0xFF000000u | (color & 0xFFu) << 16 | (color & 0xFF00u) | (color >> 16 & 0xFFu);
}

constexpr TColor colorFromPixel(std::uint32_t pixel)
{
    return (pixel & 0xFFu) << 16 | (pixel & 0xFF00u) | (pixel >> 16 & 0xFFu);
}
