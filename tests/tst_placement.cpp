// Where the real program's windows land under a real window manager:
// Kladdo on its own X server with openbox, which frames and places windows
// after Qt has placed them, the windows measured with xdotool and xprop.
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
    // within five seconds.
    QString window(const QString& title, const QString& other = QString())
    {
        for (int i = 0; i < 50; ++i) {
            for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}).split('\n'))
                if (!id.isEmpty() && id != other && run("xdotool", {"getwindowname", id}) == title)
                    return id;
            QTest::qWait(100);
        }
        return QString();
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
        QTest::qWait(1000);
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
        QTest::qWait(1000);  // the window manager has placed them
        const QRect over = frameOf(main);
        const QRect box = frameOf(error);
        QVERIFY(over.isValid() && box.isValid());
        const QPoint offset = box.center() - over.center();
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
        QTest::qWait(1000);
        QString dialog;
        for (int attempt = 0; attempt < 5 && dialog.isEmpty(); ++attempt) {
            run("xdotool", {"mousemove", "--window", main, "45", "30", "click", "1"});  // "Bestand"
            QTest::qWait(500);
            run("xdotool", {"key", "Down", "Down", "Return"});  // "Opslaan"
            dialog = window("Save file as");
            if (dialog.isEmpty())
                run("xdotool", {"key", "Escape", "Escape"});
        }
        QVERIFY(!dialog.isEmpty());
        QTest::qWait(1000);
        const QStringList screen = run("xdotool", {"getdisplaygeometry"}).split(' ');
        const QRect frame = frameOf(dialog);
        QVERIFY(frame.isValid());
        QVERIFY2(frame.left() >= 0 && frame.right() < screen.value(0).toInt(),
                 qPrintable(QString("the frame spans x %1 to %2 on a screen %3 wide")
                                .arg(frame.left()).arg(frame.right()).arg(screen.value(0))));
    }

    // "Select Color" has a size of its own, which at 150 % is more than a
    // 1366 x 768 screen's height (and at 200 %, as 150 % was rounded to):
    // its frame lies on the screen all the same, OK and Cancel with it,
    // as its content scrolls. Run by CTest on such a screen too.
    void colourDialogFitsTheScreen()
    {
        start({}, "1.5");
        const QString main = window("Kladdo");
        QVERIFY(!main.isEmpty());
        QTest::qWait(1000);
        const QString geometry = run("xdotool", {"getwindowgeometry", "--shell", main});
        const double factor = geometry.section("WIDTH=", 1).section('\n', 0, 0).toInt() / 379.0;
        QString dialog;
        for (int attempt = 0; attempt < 5 && dialog.isEmpty(); ++attempt) {
            run("xdotool", {"mousemove", "--window", main, QString::number(qRound(92 * factor)),
                            QString::number(qRound(31 * factor)), "click", "1"});  // the colour button
            dialog = window("Select Color");
        }
        QVERIFY(!dialog.isEmpty());
        QTest::qWait(1000);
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
