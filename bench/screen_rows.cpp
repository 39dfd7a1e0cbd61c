// Writes a rectangle of the X server's screen, as it shows now, to
// standard output: a line "WIDTH HEIGHT", then the rows top first, each
// pixel as red, green and blue bytes. bench/throttled-open compares what
// the window shows with the file it opened, pixel by pixel.
//
//   screen_rows X Y WIDTH HEIGHT
//
// The rectangle is in root window coordinates and is cut to the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: screen_rows X Y WIDTH HEIGHT\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "screen_rows: cannot open the display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    const int left = std::max(0, std::atoi(argv[1]));
    const int top = std::max(0, std::atoi(argv[2]));
    const int right = std::min(DisplayWidth(display, screen), std::atoi(argv[1]) + std::atoi(argv[3]));
    const int bottom = std::min(DisplayHeight(display, screen), std::atoi(argv[2]) + std::atoi(argv[4]));
    const int width = std::max(0, right - left);
    const int height = std::max(0, bottom - top);
    std::printf("%d %d\n", width, height);
    std::vector<unsigned char> line(std::size_t(width) * 3);
    // In strips, so that no one request asks the server for hundreds of
    // megabytes at once.
    constexpr int stripRows = 256;
    for (int y = top; y < bottom && width > 0; y += stripRows) {
        const int rows = std::min(stripRows, bottom - y);
        XImage* image = XGetImage(display, DefaultRootWindow(display), left, y, unsigned(width), unsigned(rows),
                                  AllPlanes, ZPixmap);
        if (!image) {
            std::fprintf(stderr, "screen_rows: cannot read the screen at row %d\n", y);
            return 1;
        }
        for (int row = 0; row < rows; ++row) {
            for (int x = 0; x < width; ++x) {
                // A TrueColor visual of depth 24 keeps red, green and blue in bytes.
                const unsigned long pixel = XGetPixel(image, x, row);
                line[3 * x] = (pixel >> 16) & 0xff;
                line[3 * x + 1] = (pixel >> 8) & 0xff;
                line[3 * x + 2] = pixel & 0xff;
            }
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
