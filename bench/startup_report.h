#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <ctime>

// Watches a widget for its first paint: prints the wall-clock time of it,
// then, once the program has idled half a second, its resident memory, and
// quits. The bench script compares the time with when it started us.
class StartupReport : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool painted = event->type() == QEvent::Paint;
        const bool result = QObject::eventFilter(watched, event);
        if (painted && !m_seen) {
            m_seen = true;
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::printf("painted %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            QTimer::singleShot(500, [] {
                QFile status("/proc/self/status");
                status.open(QIODevice::ReadOnly);
                for (const QByteArray& line : status.readAll().split('\n'))
                    if (line.startsWith("VmRSS:"))
                        std::printf("rss %s\n", line.mid(6).trimmed().constData());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return result;
    }

private:
    bool m_seen = false;
};
