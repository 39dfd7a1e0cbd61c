#include "WarmUp.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

#include <initializer_list>

#include <sched.h>
#include <sys/resource.h>

namespace {

// Under a limit on its memory (ulimit -v, -d) a second thread gets no heap
// of its own: the C library then maps each of fontconfig's thousands of
// small blocks on its own, runs out, and fontconfig does not check. The
// main thread does all there, as it always did.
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

WarmUp::WarmUp()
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
    m_running = pthread_create(&m_thread, &attributes, run, this) == 0;
    pthread_attr_destroy(&attributes);
}

WarmUp::~WarmUp()
{
    finish();
}

void WarmUp::finish()
{
    if (!m_running)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_changed.notify_all();
    pthread_join(m_thread, nullptr);
    m_running = false;
}

void WarmUp::applicationMade()
{
    // Qt's accessibility bridge, and so its connection to the session bus,
    // is on X11 and Wayland only: on the headless platform there is none.
    // Where the session names no bus, the D-Bus library launches one,
    // forking the program, which is safe only while its other threads hold
    // nothing: there the bridge does it, as before, while the main thread
    // waits for it.
    const QString platform = QGuiApplication::platformName();
    const bool bridged = (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))
        && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    {
        const std::lock_guard lock(m_mutex);
        m_applicationMade = true;
        m_connectBus = bridged;
    }
    m_changed.notify_all();
}

void WarmUp::waitForFonts()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_running || m_fontsRead; });
}

void* WarmUp::run(void* self)
{
    auto& warmUp = *static_cast<WarmUp*>(self);
    FcInit();
    std::unique_lock lock(warmUp.m_mutex);
    warmUp.m_fontsRead = true;
    warmUp.m_changed.notify_all();
    warmUp.m_changed.wait(lock, [&] { return warmUp.m_applicationMade || warmUp.m_finishing; });
    if (!warmUp.m_applicationMade)
        return nullptr;
    const bool connectBus = warmUp.m_connectBus;
    lock.unlock();
    // Made in Qt's own D-Bus thread; its messages reach the application's
    // objects once the event loop runs, as when the bridge makes it.
    if (connectBus)
        QDBusConnection::sessionBus();
    // Qt's list of the fonts installed, which the first text needs: made
    // here while the main thread sets up the accessibility bridge.
    QFontDatabase::families();
    return nullptr;
}
