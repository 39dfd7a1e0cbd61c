#pragma once

// What a button's face shows, measured on its pixels as WCAG measures
// contrast: the face's own colour (the median of its inner pixels, which
// a caption of a few strokes does not move) and the caption's ink (the
// inner pixel farthest from the face).
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace faces {

inline double luminance(const QColor& color)
{
    const auto linear = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

inline double contrast(const QColor& one, const QColor& other)
{
    const double a = luminance(one);
    const double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Inside the frame: three pixels in from each edge.
inline std::vector<QColor> inner(const QImage& face)
{
    std::vector<QColor> pixels;
    for (int y = 3; y < face.height() - 3; ++y)
        for (int x = 3; x < face.width() - 3; ++x)
            pixels.push_back(face.pixelColor(x, y));
    return pixels;
}

inline QColor faceColor(const QImage& face)
{
    std::vector<QColor> pixels = inner(face);
    std::nth_element(pixels.begin(), pixels.begin() + pixels.size() / 2, pixels.end(),
                     [](const QColor& a, const QColor& b) { return luminance(a) < luminance(b); });
    return pixels[pixels.size() / 2];
}

inline QColor inkColor(const QImage& face)
{
    const QColor background = faceColor(face);
    const std::vector<QColor> pixels = inner(face);
    return *std::max_element(pixels.begin(), pixels.end(), [&](const QColor& a, const QColor& b) {
        return contrast(a, background) < contrast(b, background);
    });
}

}  // namespace faces
