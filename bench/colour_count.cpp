// Counts the pixels of some colours in a rectangle of the X server's
// screen, as it shows now. bench/throttled-open uses it to check from
// outside that no byte another program wrote into an opened file shows in
// the picture: that program writes a colour the picture does not have.
//
//   colour_count X Y WIDTH HEIGHT RRGGBB...
//
// The rectangle is in root window coordinates and is cut to the screen.
// Prints "RRGGBB COUNT" for each colour, then "pixels TOTAL".
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: colour_count X Y WIDTH HEIGHT RRGGBB...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "colour_count: cannot open the display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    const int left = std::max(0, std::atoi(argv[1]));
    const int top = std::max(0, std::atoi(argv[2]));
    const int right = std::min(DisplayWidth(display, screen), std::atoi(argv[1]) + std::atoi(argv[3]));
    const int bottom = std::min(DisplayHeight(display, screen), std::atoi(argv[2]) + std::atoi(argv[4]));
    std::vector<unsigned long> colours;
    for (int arg = 5; arg < argc; ++arg)
        colours.push_back(std::strtoul(argv[arg], nullptr, 16));
    std::vector<long long> counts(colours.size());
    long long total = 0;

    // In strips, so that no one request asks the server for hundreds of
    // megabytes at once.
    constexpr int stripRows = 256;
    for (int y = top; y < bottom; y += stripRows) {
        const int rows = std::min(stripRows, bottom - y);
        if (right <= left)
            break;
        XImage* image = XGetImage(display, DefaultRootWindow(display), left, y, unsigned(right - left),
                                  unsigned(rows), AllPlanes, ZPixmap);
        if (!image) {
            std::fprintf(stderr, "colour_count: cannot read the screen at row %d\n", y);
            return 1;
        }
        for (int row = 0; row < rows; ++row)
            for (int x = 0; x < right - left; ++x) {
                // A TrueColor visual of depth 24 keeps red, green and blue in bytes.
                const unsigned long pixel = XGetPixel(image, x, row) & 0xffffff;
                for (std::size_t index = 0; index < colours.size(); ++index)
                    counts[index] += pixel == colours[index];
            }
        total += (long long)rows * (right - left);
        XDestroyImage(image);
    }
    for (std::size_t index = 0; index < colours.size(); ++index)
        std::printf("%06lx %lld\n", colours[index], counts[index]);
    std::printf("pixels %lld\n", total);
    XCloseDisplay(display);
    return 0;
}
