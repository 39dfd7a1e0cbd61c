/*
 * Turns small pictures into rows of characters and back, so that a test can state its pixels as
 * text. One direction writes the characters' colours into a bitmap; the other reads a region
 * through the canvas. The comparison macros read a region as large as the wanted text, match it
 * character by character and, on a mismatch, fail with both texts printed.
 */
#pragma once

#include "TBitmap.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <initializer_list>
#include <string>
#include <vector>

// Pictures written as text, one character a pixel: '.' white, '#' black,
// 'r' red, 'g' green, 'b' blue, '?' any colour.
namespace pixeltext {

inline char charFor(TColor color)
{
    switch (color) {
    case clWhite: return '.';
    case clBlack: return '#';
    case 0x0000FF: return 'r';
    case 0x00FF00: return 'g';
    case 0xFF0000: return 'b';
    // Any other colour, clNone included, becomes '*', which only a wanted '?' or '*' matches.
    default: return '*';
    }
}

inline TColor colorFor(char c)
{
    switch (c) {
    case '#': return clBlack;
    case 'r': return 0x0000FF;
    case 'g': return 0x00FF00;
    case 'b': return 0xFF0000;
    // Takes '.', but also '?' and '*', so text with a '*' does not give back the colour it was
    // read from.
    default: return clWhite;
    }
}

inline std::vector<std::string> textOf(const TBitmap& picture, int left, int top, int width, int height)
{
    std::vector<std::string> rows;
    for (int y = top; y < top + height; ++y) {
        std::string row;
        for (int x = left; x < left + width; ++x)
            row += charFor(picture.Canvas.Pixels(x, y));
        rows.push_back(row);
    }
    return rows;
}

inline void fill(TBitmap& picture, std::initializer_list<std::string> rows)
{
    // The first row sets the width, so there must be one, and no later row may be longer.
    picture.SetSize(int(rows.begin()->size()), int(rows.size()));
    int y = 0;
    for (const std::string& row : rows) {
        // An 'r' is the colour 0x0000FF and is stored as the word 0xFFFF0000.
        for (int x = 0; x < int(row.size()); ++x)
            picture.pixels().row(y)[x] = pixelFromColor(colorFor(row[std::size_t(x)]));
        ++y;
    }
}

inline bool matches(const std::vector<std::string>& have, const std::vector<std::string>& want)
{
    if (have.size() != want.size())
        return false;
    for (std::size_t y = 0; y < have.size(); ++y) {
        if (have[y].size() != want[y].size())
            return false;
        for (std::size_t x = 0; x < have[y].size(); ++x)
            if (want[y][x] != '?' && want[y][x] != have[y][x])
                return false;
    }
    return true;
}

inline QString sideBySide(const std::vector<std::string>& have, const std::vector<std::string>& want)
{
    QStringList lines{QStringLiteral("have | want")};
    // Goes on to the longer text's end, so surplus rows show against an empty side.
    for (std::size_t y = 0; y < std::max(have.size(), want.size()); ++y)
        lines << QString::fromStdString((y < have.size() ? have[y] : "") + " | " + (y < want.size() ? want[y] : ""));
    return lines.join('\n');
}

}  // namespace pixeltext

// Compares the picture's pixels from (left, top) with rows of text; on a
// mismatch prints both side by side.
#define EXPECT_PIXELS_AT(picture, left, top, ...)                                                          \
    do {                                                                                                   \
        const std::vector<std::string> want_ = __VA_ARGS__;                                                \
        const auto have_ = pixeltext::textOf(picture, left, top, int(want_[0].size()), int(want_.size())); \
        if (!pixeltext::matches(have_, want_))                                                             \
            QFAIL(qPrintable("pixels differ\n" + pixeltext::sideBySide(have_, want_)));                   \
    } while (false)

// The rows are variadic because the commas in a braced list would split it into several arguments.
// The picture's size is not checked: {"#.", ".#"} compares just the top left 2 x 2 pixels.
#define EXPECT_PIXELS(picture, ...) EXPECT_PIXELS_AT(picture, 0, 0, __VA_ARGS__)
