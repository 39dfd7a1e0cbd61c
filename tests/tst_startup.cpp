// The real program started under a limit on its address space (ulimit -v):
// one a bare Qt Widgets window starts under, with room to spare, must do
// for Kladdo too. Run from the Release build, the package's: the test
// build's sanitizer takes terabytes of address space.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    // A bare Qt window (bench/startup_bare: a main window, a menu bar, two
    // widgets) needs 79.7 MB of address space on the headless platform and
    // 102 MB on X11; the limits are the round figures above those. Kladdo
    // once took 460 MB for the rectangle tool's scratch picture at start,
    // and aborted (std::bad_alloc) under any limit below about 530 MB.
    void startsUnderTheLimitOfABareWindow_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<quint64>("limitKib");
        QTest::newRow("headless, 100000 KiB") << "offscreen" << quint64(100000);
        QTest::newRow("X11, 131072 KiB") << "xcb" << quint64(131072);
    }

    void startsUnderTheLimitOfABareWindow()
    {
        QFETCH(QString, platform);
        QFETCH(quint64, limitKib);
        if (!QFile::exists(KLADDO_RELEASE_BINARY))
            QSKIP("no Release build at " KLADDO_RELEASE_BINARY ": make test makes it (make package)");
        if (platform == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server: ctest runs it on one");
        if (platform != "xcb" && !QFile("/proc/self/syscall").open(QIODevice::ReadOnly))
            QSKIP("/proc/PID/syscall cannot be read here");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", platform);
        QProcess kladdo;
        kladdo.setProcessEnvironment(environment);
        kladdo.setChildProcessModifier([limitKib] {
            const rlimit limit{limitKib * 1024, limitKib * 1024};
            setrlimit(RLIMIT_AS, &limit);
        });
        kladdo.start(KLADDO_RELEASE_BINARY, {});
        QVERIFY2(kladdo.waitForStarted(20000), qPrintable(kladdo.errorString()));
        const bool started = platform == "xcb" ? windowShown(kladdo) : idlesInItsEventLoop(kladdo);
        const bool running = kladdo.state() == QProcess::Running;
        kladdo.kill();
        kladdo.waitForFinished(20000);
        const QString complained = QString::fromUtf8(kladdo.readAllStandardError());
        QVERIFY2(running, qPrintable(QString("ended under %1 KiB, exit status %2, code %3; complained:\n%4")
                                         .arg(limitKib).arg(kladdo.exitStatus()).arg(kladdo.exitCode()).arg(complained)));
        QVERIFY2(started, qPrintable("not started within 30 seconds; complained:\n" + complained));
        QVERIFY2(!complained.contains("Out of memory") && !complained.contains("bad_alloc"), qPrintable(complained));
    }

private:
    // On X11: its main window, titled "Kladdo" (the error dialog is titled
    // "kladdo"), is shown.
    static bool windowShown(QProcess& kladdo)
    {
        QProcess search;
        search.start("xdotool", {"search", "--sync", "--onlyvisible", "--pid", QString::number(kladdo.processId()),
                                 "--name", "^Kladdo$"});
        const bool found = search.waitForFinished(30000) && search.exitCode() == 0;
        if (!found)
            search.kill();
        return found;
    }

    // Headless, where no window can be seen: its main thread waits in
    // poll(), as its event loop does, and nothing before it does. (Its error
    // dialog would wait so too: the X11 row tells the two apart.)
    static bool idlesInItsEventLoop(QProcess& kladdo)
    {
        QFile syscall(QString("/proc/%1/syscall").arg(kladdo.processId()));
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && kladdo.state() == QProcess::Running) {
            QByteArray call;
            if (syscall.open(QIODevice::ReadOnly))
                call = syscall.readAll().split(' ').value(0);
            syscall.close();
            if (call == "7" || call == "271")  // poll, ppoll
                return true;
            QTest::qWait(5);
        }
        return false;
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
