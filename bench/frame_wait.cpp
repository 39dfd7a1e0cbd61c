// Starts a program on the X server and waits for its first painted frame,
// seen from outside, the same way for any program: bench/startup times
// Kladdo against other paint programs with it.
//
//   frame_wait [--timeout SECONDS] PROGRAM [ARGUMENT...]
//
// Prints "painted NANOSECONDS", the time from just before the exec to the
// first moment the program's main window (its first top-level window of
// at least 100 x 100 pixels) shows two colours or more, then ends the
// program. A window is one colour before it is painted: the root window is
// made one colour first, and a server that fills a window with its
// background colour fills it with one. The X server reports each drawing
// (the DAMAGE extension), and the window is looked at after each. Exits 1
// on a timeout or when the program ends first.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// True when the window shows at least two colours: it has been painted.
bool painted(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool two = false;
    for (int y = 0; y < image->height && !two; ++y)
        for (int x = 0; x < image->width && !two; ++x)
            two = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return two;
}

void stop(pid_t child)
{
    kill(child, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            return;
        usleep(20000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    double timeoutSeconds = 20;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--timeout") == 0) {
        timeoutSeconds = std::atof(argv[arg + 1]);
        arg += 2;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: frame_wait [--timeout SECONDS] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    int damageEvent = 0, damageError = 0;
    if (!display || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "frame_wait: no display with the DAMAGE extension\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
    XClearWindow(display, root);
    XSelectInput(display, root, SubstructureNotifyMask);
    // Drawing into any window shows on the root: one report each time the
    // damage becomes non-empty, emptied again after each look.
    const Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    XSync(display, False);
    XDamageSubtract(display, damage, None, None);
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
    }

    const long long started = nowNanoseconds();
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[arg], argv + arg);
        _exit(127);
    }

    Window main = 0;
    const long long deadline = started + (long long)(timeoutSeconds * 1e9);
    while (nowNanoseconds() < deadline) {
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "frame_wait: %s ended before its first frame\n", argv[arg]);
            return 1;
        }
        if (!XPending(display)) {
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !main && !event.xmap.override_redirect) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, event.xmap.window, &attributes) && attributes.width >= 100
                && attributes.height >= 100)
                main = event.xmap.window;
        }
        if (event.type != damageEvent + XDamageNotify && event.type != MapNotify)
            continue;
        const long long seen = nowNanoseconds();
        XDamageSubtract(display, damage, None, None);
        if (main && painted(display, main)) {
            std::printf("painted %lld\n", seen - started);
            std::fflush(stdout);
            stop(child);
            return 0;
        }
    }
    std::fprintf(stderr, "frame_wait: no frame from %s within %.0f s\n", argv[arg], timeoutSeconds);
    stop(child);
    return 1;
}
