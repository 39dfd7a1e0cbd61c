#pragma once

#include <pthread.h>

// Reads the system's font configuration (fontconfig's files and caches) on a
// thread of its own, while Qt connects to the window system: the first text
// the window lays out needs it, and reading it there, on the one thread,
// took 3 to 4 ms of a start-up of 23. Qt finds it read; nothing else
// changes. Where no thread can be had, Qt reads it itself, as it did.
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Waits until the configuration is read: before the first text, so that
    // Qt does not read it a second time meanwhile.
    void wait();

private:
    pthread_t m_thread{};
    bool m_running = false;
};
