#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>

// Does on a thread of its own, on another processor, what the first frame
// waits for and the main thread need not do itself, while Qt connects to
// the window system: reads the system's font configuration (fontconfig's
// files and caches), which the first text needs and which took 3 to 4 ms
// of a start-up of 23 on the main thread; then, once the application
// exists, connects to the session bus, on which the accessibility bridge
// made with the first control waits (about 1 ms), and makes Qt's list of
// the fonts installed. Qt finds all done; nothing else changes. Where no
// thread can be had, Qt does all itself, as it did.
class WarmUp {
public:
    WarmUp();
    ~WarmUp();  // finish()
    WarmUp(const WarmUp&) = delete;
    WarmUp& operator=(const WarmUp&) = delete;

    // The application exists: the thread goes on to what needs it, the
    // session bus and the font list.
    void applicationMade();

    // Waits until the font configuration is read: before the first text,
    // so that Qt does not read it a second time meanwhile.
    void waitForFonts();

    // Waits until the thread has ended; one not told of the application
    // ends without touching Qt. Before the application goes.
    void finish();

private:
    static void* run(void* self);

    pthread_t m_thread{};
    bool m_running = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_fontsRead = false;
    bool m_applicationMade = false;
    bool m_connectBus = false;
    bool m_finishing = false;
};
