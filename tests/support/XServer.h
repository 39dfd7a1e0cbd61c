#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <functional>

// Waiting on the test's own X server for what a test needs to have
// happened, however busy the machine is: each wait is for a condition,
// asked again and again until it holds or a generous deadline passes.
namespace xserver {

// Whether `condition` came to hold within `seconds`; the event loop runs
// meanwhile.
inline bool waitUntil(const std::function<bool()>& condition, int seconds = 30)
{
    const QDeadlineTimer deadline(seconds * 1000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Whether a window manager has taken over the screen of DISPLAY: one names
// itself on the root window (_NET_SUPPORTING_WM_CHECK) once it has, and
// from then on frames every window that is mapped.
inline bool windowManagerRuns(const QString& display = qEnvironmentVariable("DISPLAY"))
{
    QProcess xprop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    xprop.setProcessEnvironment(environment);
    xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    xprop.waitForFinished(20000);
    return xprop.readAllStandardOutput().contains("window id #");
}

}  // namespace xserver
