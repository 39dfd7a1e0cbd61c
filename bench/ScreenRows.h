#pragma once

// Reads a rectangle of the X server's screen, as it shows now, for the
// tools bench/throttled-open looks at the window with from outside.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// The rectangle X Y WIDTH HEIGHT of `place` (four arguments, in root
// window coordinates), cut to the screen: `size` is told its width and
// height, then `row` each of its rows, top first, as 0xRRGGBB pixels. It
// is read in strips, so that no one request asks the server for hundreds
// of megabytes at once. Returns the tool's exit code: 0, 1 where the
// screen could not be read, 2 where there is no display.
inline int readScreenRows(const char* tool, char** place, const std::function<void(int width, int height)>& size,
                          const std::function<void(const std::vector<unsigned long>& pixels)>& row)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open the display\n", tool);
        return 2;
    }
    const int screen = DefaultScreen(display);
    const int left = std::max(0, std::atoi(place[0]));
    const int top = std::max(0, std::atoi(place[1]));
    const int right = std::min(DisplayWidth(display, screen), std::atoi(place[0]) + std::atoi(place[2]));
    const int bottom = std::min(DisplayHeight(display, screen), std::atoi(place[1]) + std::atoi(place[3]));
    const int width = std::max(0, right - left);
    const int height = std::max(0, bottom - top);
    size(width, height);
    std::vector<unsigned long> pixels(static_cast<std::size_t>(width));
    constexpr int stripRows = 256;
    for (int y = top; y < bottom && width > 0; y += stripRows) {
        const int rows = std::min(stripRows, bottom - y);
        XImage* image = XGetImage(display, DefaultRootWindow(display), left, y, unsigned(width), unsigned(rows),
                                  AllPlanes, ZPixmap);
        if (!image) {
            std::fprintf(stderr, "%s: cannot read the screen at row %d\n", tool, y);
            XCloseDisplay(display);
            return 1;
        }
        for (int line = 0; line < rows; ++line) {
            // A TrueColor visual of depth 24 keeps red, green and blue in bytes.
            for (int x = 0; x < width; ++x)
                pixels[std::size_t(x)] = XGetPixel(image, x, line) & 0xffffff;
            row(pixels);
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return 0;
}
