// Waits until a pixel on the X server shows a colour, and prints the
// wall-clock time (CLOCK_REALTIME, as `date +%s%N`) at which it first did.
// bench/open-peers uses it to see a picture arrive on screen in programs it
// cannot look inside.
//
//   pixel_wait [--window ID] [--timeout SECONDS] X Y RRGGBB
//
// X and Y are in the root window, or in window ID. It prints "watching
// RRGGBB" (the colour there now) once it has looked the first time, so a
// caller knows when to act, then "seen NANOSECONDS". Exits 1 on a timeout,
// with the colour it last saw on standard error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The pixel as 0xRRGGBB, or -1 when it cannot be read (the window is gone
// or unmapped, or the point is outside it).
long colourAt(Display* display, Window window, int x, int y)
{
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // A TrueColor visual of depth 24 keeps red, green and blue in bytes.
    return long(pixel & 0xffffff);
}

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: pixel_wait [--window ID] [--timeout SECONDS] X Y RRGGBB\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    Window window = 0;
    double timeoutSeconds = 20;
    int arg = 1;
    for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        if (std::strcmp(argv[arg], "--window") == 0)
            window = std::strtoul(argv[arg + 1], nullptr, 0);
        else if (std::strcmp(argv[arg], "--timeout") == 0)
            timeoutSeconds = std::atof(argv[arg + 1]);
        else
            usage();
    }
    if (argc - arg != 3)
        usage();
    const int x = std::atoi(argv[arg]);
    const int y = std::atoi(argv[arg + 1]);
    const long wanted = std::strtol(argv[arg + 2], nullptr, 16);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "pixel_wait: cannot open the display\n");
        return 2;
    }
    if (!window)
        window = DefaultRootWindow(display);
    // A window being unmapped while we look makes XGetImage fail with
    // BadMatch: that is "not there yet", not a reason to stop.
    XSetErrorHandler(ignoreErrors);

    const long long deadline = nowNanoseconds() + (long long)(timeoutSeconds * 1e9);
    long colour = colourAt(display, window, x, y);
    std::printf("watching %06lx\n", colour < 0 ? 0 : colour);
    std::fflush(stdout);
    const timespec pause{0, 1000000};
    for (;;) {
        if (colour == wanted) {
            std::printf("seen %lld\n", nowNanoseconds());
            return 0;
        }
        if (nowNanoseconds() > deadline) {
            std::fprintf(stderr, "pixel_wait: (%d, %d) still %06lx after %g s\n", x, y, colour, timeoutSeconds);
            return 1;
        }
        nanosleep(&pause, nullptr);
        colour = colourAt(display, window, x, y);
    }
}
