// Where the real program's windows land under a real window manager:
// Kladdo on its own X server with openbox, which frames and places windows
// after Qt has placed them, the windows measured with xdotool and xprop.
#include "XServer.h"

#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

class TestPlacement : public QObject {
    Q_OBJECT

    QString m_display;
    QProcess m_windowManager;
    QProcess m_program;
    QTemporaryDir m_folder;

    QString run(const QString& tool, const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        process.waitForFinished(20000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // The first visible window titled exactly `title` (xdotool matches
    // titles whatever their case), other than `not`; empty if none came
    // within `seconds`.
    QString window(const QString& title, const QString& other = QString(), int seconds = 30)
    {
        QString found;
        xserver::waitUntil([&] {
            for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}).split('\n'))
                if (!id.isEmpty() && id != other && run("xdotool", {"getwindowname", id}) == title)
                    found = id;
            return !found.isEmpty();
        }, seconds);
        return found;
    }

    // The window's frame once it has come to rest: framed, and the same
    // in three looks a fifth of a second apart. Invalid if it never did.
    QRect settledFrameOf(const QString& id)
    {
        QRect frame;
        int same = 0;
        xserver::waitUntil([&] {
            const QRect now = frameOf(id);
            same = now.isValid() && now == frame ? same + 1 : 0;
            frame = now;
            if (same < 2)
                QTest::qWait(200);
            return same >= 2;
        });
        return same >= 2 ? frame : QRect();
    }

    // The windows of the program that are shown, menus included.
    int shownWindows()
    {
        const QString ids = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(m_program.processId())});
        return int(ids.split('\n', Qt::SkipEmptyParts).size());
    }

    // The window's frame on screen, as the window manager drew it.
    QRect frameOf(const QString& id)
    {
        const QString geometry = run("xdotool", {"getwindowgeometry", "--shell", id});
        const auto value = [&geometry](const char* name) {
            return geometry.section(QString(name) + "=", 1).section('\n', 0, 0).toInt();
        };
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const QStringList extents = run("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}).section("= ", 1).split(", ");
        if (extents.size() != 4)
            return QRect();
        return QRect(value("X") - extents[0].toInt(), value("Y") - extents[2].toInt(),
                     value("WIDTH") + extents[0].toInt() + extents[1].toInt(),
                     value("HEIGHT") + extents[2].toInt() + extents[3].toInt());
    }

    void start(const QStringList& arguments, const QString& factor)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_SCREEN_SCALE_FACTORS", factor);
        environment.insert("LSAN_OPTIONS", "detect_leaks=0");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        m_program.setProcessEnvironment(environment);
        m_program.start(KLADDO_BINARY, arguments);
        QVERIFY(m_program.waitForStarted());
    }

private slots:
    // The X server is the test's own, started by scripts/with-xvfb; the
    // window manager is started here.
    void initTestCase()
    {
        m_display = qEnvironmentVariable("DISPLAY");
        QVERIFY2(!m_display.isEmpty(), "no X server: run through scripts/with-xvfb, as ctest does");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.start("openbox", {});
        QVERIFY2(m_windowManager.waitForStarted(), "no openbox: make test installs it");
        QVERIFY2(xserver::waitUntil([this] { return xserver::windowManagerRuns(m_display); }), "openbox did not take over the screen");
    }

    void cleanupTestCase()
    {
        m_windowManager.terminate();
        m_windowManager.waitForFinished();
    }

    void cleanup()
    {
        m_program.kill();
        m_program.waitForFinished();
    }

    // Started with a file that is not there, Kladdo tells so at once, in
    // its error dialog centred over the main window, frame over frame,
    // within a scaled pixel.
    void errorAtTheStartIsCentred_data()
    {
        QTest::addColumn<int>("factor");
        QTest::newRow("100 %") << 1;
        QTest::newRow("300 %") << 3;
    }

    void errorAtTheStartIsCentred()
    {
        QFETCH(int, factor);
        start({m_folder.filePath("missing.bmp")}, QString::number(factor));
        const QString main = window("Kladdo");
        const QString error = window("kladdo", main);
        QVERIFY(!main.isEmpty() && !error.isEmpty());
        // Framed and placed by the window manager, the dialog then centred
        // by the program: the frames come to rest centre over centre.
        QRect over, box;
        QPoint offset;
        xserver::waitUntil([&] {
            over = frameOf(main);
            box = frameOf(error);
            offset = box.center() - over.center();
            return over.isValid() && box.isValid() && qAbs(offset.x()) <= factor && qAbs(offset.y()) <= factor;
        });
        QVERIFY(over.isValid() && box.isValid());
        QVERIFY2(qAbs(offset.x()) <= factor && qAbs(offset.y()) <= factor,
                 qPrintable(QString("the error's frame centre is %1, %2 off the window's").arg(offset.x()).arg(offset.y())));
    }

    // The save dialog is as large as a small screen at 300 % allows, and
    // its frame no wider than the screen.
    void saveDialogFitsASmallScreen()
    {
        start({}, "3");
        const QString main = window("Kladdo");
        QVERIFY(!main.isEmpty());
        QVERIFY(xserver::waitUntil([&] { return frameOf(main).isValid(); }));  // framed, so it takes clicks
        // The menu is opened with a click, and the keys sent once it shows;
        // a click the window was not ready for is made again.
        QString dialog;
        const int before = shownWindows();
        xserver::waitUntil([&] {
            run("xdotool", {"mousemove", "--window", main, "45", "30", "click", "1"});  // "Bestand"
            if (xserver::waitUntil([&] { return shownWindows() > before; }, 5)) {
                run("xdotool", {"key", "Down", "Down", "Return"});  // "Opslaan"
                dialog = window("Save file as", QString(), 5);
            }
            if (dialog.isEmpty())
                run("xdotool", {"key", "Escape", "Escape"});
            return !dialog.isEmpty();
        }, 90);
        QVERIFY(!dialog.isEmpty());
        const QStringList screen = run("xdotool", {"getdisplaygeometry"}).split(' ');
        const QRect frame = settledFrameOf(dialog);
        QVERIFY(frame.isValid());
        QVERIFY2(frame.left() >= 0 && frame.right() < screen.value(0).toInt(),
                 qPrintable(QString("the frame spans x %1 to %2 on a screen %3 wide")
                                .arg(frame.left()).arg(frame.right()).arg(screen.value(0))));
    }

    // "Select Color" has a size of its own, which at 150 % is more than a
    // 1366 x 768 screen's height: its frame lies on the screen all the same, OK and Cancel with it,
    // as its content scrolls. Run by CTest on such a screen too.
    void colourDialogFitsTheScreen()
    {
        start({}, "1.5");
        const QString main = window("Kladdo");
        QVERIFY(!main.isEmpty());
        QVERIFY(settledFrameOf(main).isValid());
        const QString geometry = run("xdotool", {"getwindowgeometry", "--shell", main});
        const double factor = geometry.section("WIDTH=", 1).section('\n', 0, 0).toInt() / 379.0;
        QString dialog;
        for (int attempt = 0; attempt < 5 && dialog.isEmpty(); ++attempt) {
            run("xdotool", {"mousemove", "--window", main, QString::number(qRound(92 * factor)),
                            QString::number(qRound(31 * factor)), "click", "1"});  // the colour button
            dialog = window("Select Color");
        }
        QVERIFY(!dialog.isEmpty());
        QVERIFY(settledFrameOf(dialog).isValid());  // placed, fitted and framed
        const QStringList screen = run("xdotool", {"getdisplaygeometry"}).split(' ');
        // Where the window is, from the X server itself (xdotool counts a
        // framed window's offset in its frame twice).
        const QString info = run("xwininfo", {"-id", dialog});
        const auto value = [&info](const char* name) { return info.section(name, 1).section('\n', 0, 0).trimmed().toInt(); };
        const QStringList extents = run("xprop", {"-id", dialog, "_NET_FRAME_EXTENTS"}).section("= ", 1).split(", ");
        QCOMPARE(extents.size(), 4);
        const QRect frame(value("Absolute upper-left X:") - extents[0].toInt(), value("Absolute upper-left Y:") - extents[2].toInt(),
                          value("Width:") + extents[0].toInt() + extents[1].toInt(),
                          value("Height:") + extents[2].toInt() + extents[3].toInt());
        QVERIFY2(QRect(0, 0, screen.value(0).toInt(), screen.value(1).toInt()).contains(frame),
                 qPrintable(QString("the frame is %1 x %2 at %3, %4 on a screen %5 x %6 (factor %7)")
                                .arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y())
                                .arg(screen.value(0), screen.value(1)).arg(factor)));
        run("xdotool", {"key", "--window", dialog, "Escape"});
    }
};

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
