// Asks a window whether its program still answers, as a window manager
// does before it offers to end a program that hangs: a _NET_WM_PING client
// message every INTERVAL milliseconds (50 unless told), which the program
// answers from its event loop by sending it back to the root window. A
// program whose event loop waits on storage answers late, all at once,
// when it is back. bench/throttled-open reads the longest wait from what
// this prints.
//
//   ping_wait [--interval MS] WINDOW
//
// Prints "ping SEQUENCE SENT" as each ping leaves, "answer SEQUENCE SENT
// ANSWERED" as its answer comes, and, once it is told to end (SIGTERM,
// SIGINT) or the window is gone, "pending SEQUENCE SENT" for every ping
// not answered and "end NOW". Times are wall-clock microseconds
// (CLOCK_REALTIME, as bash's EPOCHREALTIME). The window must list
// _NET_WM_PING in its WM_PROTOCOLS, or no answer will ever come.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace {

volatile std::sig_atomic_t ended = 0;
bool windowGone = false;

void endOnSignal(int)
{
    ended = 1;
}

long long nowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

int noteErrors(Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        windowGone = true;
    return 0;
}

bool listsPing(Display* display, Window window, Atom ping)
{
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display, window, &protocols, &count))
        return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || protocols[i] == ping;
    XFree(protocols);
    return found;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: ping_wait [--interval MS] WINDOW\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    long intervalMs = 50;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--interval") == 0) {
        intervalMs = std::strtol(argv[arg + 1], nullptr, 10);
        arg += 2;
    }
    if (arg + 1 != argc || intervalMs <= 0)
        usage();
    const Window window = std::strtoul(argv[arg], nullptr, 0);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "ping_wait: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(noteErrors);
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    if (!listsPing(display, window, ping)) {
        std::fprintf(stderr, "ping_wait: window 0x%lx does not answer _NET_WM_PING\n", window);
        return 1;
    }
    // The answers go to the root window for the window manager, with
    // structure or substructure notifications as the event mask (programs
    // differ): a client that selects both there sees them too.
    XWindowAttributes rootAttributes{};
    XGetWindowAttributes(display, root, &rootAttributes);
    XSelectInput(display, root, rootAttributes.your_event_mask | StructureNotifyMask | SubstructureNotifyMask);

    struct sigaction action{};
    action.sa_handler = endOnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Small sequence numbers stand in for the timestamp a window manager
    // would send: they cannot be mistaken for its own pings, which carry
    // server times.
    std::map<long, long long> pending;
    long sequence = 0;
    long long nextPing = nowMicroseconds();
    const int fd = ConnectionNumber(display);
    while (!ended && !windowGone) {
        const long long now = nowMicroseconds();
        if (now >= nextPing) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(ping);
            event.xclient.data.l[1] = ++sequence;
            event.xclient.data.l[2] = long(window);
            XSendEvent(display, window, False, NoEventMask, &event);
            XSync(display, False);
            if (windowGone)
                break;
            pending[sequence] = now;
            std::printf("ping %ld %lld\n", sequence, now);
            nextPing += intervalMs * 1000;
            if (nextPing < now)
                nextPing = now + intervalMs * 1000;  // this process was held up itself
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != protocols
                || Atom(event.xclient.data.l[0]) != ping || Window(event.xclient.data.l[2]) != window)
                continue;
            const auto found = pending.find(event.xclient.data.l[1]);
            if (found == pending.end())
                continue;
            std::printf("answer %ld %lld %lld\n", found->first, found->second, nowMicroseconds());
            pending.erase(found);
        }
        const long long wait = nextPing - nowMicroseconds();
        if (wait > 0) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval timeout{time_t(wait / 1000000), suseconds_t(wait % 1000000)};
            select(fd + 1, &readable, nullptr, nullptr, &timeout);
        }
    }
    for (const auto& [number, sent] : pending)
        std::printf("pending %ld %lld\n", number, sent);
    std::printf("end %lld\n", nowMicroseconds());
    XCloseDisplay(display);
    return 0;
}
