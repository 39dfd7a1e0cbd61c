#include "FontWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <initializer_list>

#include <sched.h>
#include <sys/resource.h>

namespace {

void* readConfiguration(void*)
{
    FcInit();
    return nullptr;
}

// Under a limit on its memory (ulimit -v, -d) a second thread gets no heap
// of its own: the C library then maps each of fontconfig's thousands of
// small blocks on its own, runs out, and fontconfig does not check. The
// main thread reads the configuration there, as it always did.
bool memoryLimited()
{
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY)
            return true;
    }
    return false;
}

}  // namespace

FontWarmUp::FontWarmUp()
{
    if (memoryLimited())
        return;
    // On a processor other than the one the main thread runs on: a new
    // thread often starts on its creator's, and the two then take turns
    // there until the scheduler moves one, which cost the main thread about
    // what the thread saved it. With one processor there is nothing to win.
    cpu_set_t others;
    CPU_ZERO(&others);
    const bool placed = sched_getaffinity(0, sizeof others, &others) == 0;
    if (placed) {
        const int current = sched_getcpu();
        if (current >= 0 && current < CPU_SETSIZE)
            CPU_CLR(current, &others);
        if (CPU_COUNT(&others) == 0)
            return;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    // A small stack, not the 8 MB a thread takes by default.
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    if (placed)
        pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
    m_running = pthread_create(&m_thread, &attributes, readConfiguration, nullptr) == 0;
    pthread_attr_destroy(&attributes);
}

FontWarmUp::~FontWarmUp()
{
    wait();
}

void FontWarmUp::wait()
{
    if (m_running)
        pthread_join(m_thread, nullptr);
    m_running = false;
}
