#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The program's command line as a user meets it, from the built program:
// the answers it gives on the terminal, and the window it does not open.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void answersOnTheTerminal_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");  // patterns
        QTest::addColumn<QString>("errors");
        const QString usage = "^Usage: \\S*kladdo \\[options\\] \\[FILE\\]\\n(.*\\n)*  FILE +A BMP picture to start with";
        const QString version = "^kladdo " KLADDO_VERSION "\\n$";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "^$";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << "^$";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "^$";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << "^$";
        QTest::newRow("--version with a file") << QStringList{"x.bmp", "--version"} << 0 << version << "^$";
        QTest::newRow("an unknown option") << QStringList{"--colour"} << 1 << "^$" << "Unknown option 'colour'";
        QTest::newRow("two files") << QStringList{"a.bmp", "b.bmp"} << 1 << "^$" << "one FILE at most";
        // Qt's own options go to Qt, "-reverse" whole: not taken for -v.
        QTest::newRow("Qt's options") << QStringList{"-reverse", "-style", "fusion", "a.bmp", "b.bmp"} << 1 << "^$"
                                      << "one FILE at most";
    }

    // Help and version need no display at all: asked for on a machine with
    // none, they still answer. The wrong uses are told once Qt has taken its
    // own options, on the headless platform.
    void answersOnTheTerminal()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("QT_QPA_PLATFORM", exitCode == 0 ? "xcb" : "offscreen");
        QProcess kladdo;
        QVERIFY(answered(kladdo, environment, arguments));
        const QString said = QString::fromUtf8(kladdo.readAllStandardOutput());
        const QString complained = QString::fromUtf8(kladdo.readAllStandardError());
        QCOMPARE(kladdo.exitStatus(), QProcess::NormalExit);
        QVERIFY2(kladdo.exitCode() == exitCode, qPrintable(QString("exit code %1, want %2; said:\n%3\ncomplained:\n%4")
                                                                .arg(kladdo.exitCode()).arg(exitCode).arg(said, complained)));
        QVERIFY2(QRegularExpression(output).match(said).hasMatch(), qPrintable("said:\n" + said));
        QVERIFY2(QRegularExpression(errors).match(complained).hasMatch(), qPrintable("complained:\n" + complained));
    }

    // Qt's words on the terminal are in the user's language where Qt has
    // them (its Dutch translation is installed with the program's
    // dependencies), the program's own stay English; in a language Qt
    // lacks, all is English.
    void answersInTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");  // patterns
        QTest::addColumn<QString>("errors");
        const QString dutchUsage = "^Gebruik: \\S*kladdo \\[opties\\] \\[FILE\\]\\n(.*\\n)*Opties:\\n"
                                   "  -h, --help +Help tonen over de opties(.*\\n)*Argumenten:\\n  FILE +A BMP picture";
        QTest::newRow("Dutch --help") << "nl_NL.UTF-8" << QStringList{"--help"} << dutchUsage << "^$";
        QTest::newRow("Dutch --help-all") << "nl_NL.UTF-8" << QStringList{"--help-all"} << dutchUsage << "^$";
        QTest::newRow("Dutch, an unknown option") << "nl_NL.UTF-8" << QStringList{"--colour"} << "^$"
                                                  << "Onbekende optie: 'colour'";
        QTest::newRow("Dutch, a missing value") << "nl_NL.UTF-8" << QStringList{"-style"} << "^$"
                                                << "Ontbrekende waarde na '-style'";
        QTest::newRow("untranslated --help") << "tlh_XX.UTF-8" << QStringList{"--help"}
                                             << "^Usage: \\S*kladdo \\[options\\] \\[FILE\\]\\n(.*\\n)*  -h, --help +Displays help"
                                             << "^$";
    }

    void answersInTheUsersLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("LANG", language);
        environment.insert("LC_ALL", language);
        environment.remove("LANGUAGE");
        const QTemporaryDir runtime;  // --help-all makes an application, which wants one
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        QProcess kladdo;
        QVERIFY(answered(kladdo, environment, arguments));
        const QString said = QString::fromUtf8(kladdo.readAllStandardOutput());
        const QString complained = QString::fromUtf8(kladdo.readAllStandardError());
        QVERIFY2(QRegularExpression(output).match(said).hasMatch(), qPrintable("said:\n" + said));
        QVERIFY2(QRegularExpression(errors).match(complained).hasMatch(), qPrintable("complained:\n" + complained));
    }

    // The window takes the DPI of the X server Qt is told to use, -display
    // before $DISPLAY, when -platform (before $QT_QPA_PLATFORM) is X11's.
    // Run on an X server of its own at 120 DPI, the window must be the same
    // size, its menu bar included, however the server is named.
    void takesTheDpiOfTheServerQtIsGiven_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("display");  // $DISPLAY set
        QTest::newRow("-display") << QStringList{"-display", "<display>"} << "xcb" << false;
        QTest::newRow("-platform xcb -display") << QStringList{"-platform", "xcb", "-display", "<display>"}
                                                << "offscreen" << false;
    }

    void takesTheDpiOfTheServerQtIsGiven()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(bool, display);
        const QString server = qEnvironmentVariable("DISPLAY");
        if (server.isEmpty())
            QSKIP("needs an X server at 120 DPI: ctest runs it so");
        const QString want = windowSize({}, "xcb", true);
        QVERIFY2(!want.isEmpty(), "no window on $DISPLAY");
        arguments.replaceInStrings("<display>", server);
        QCOMPARE(windowSize(arguments, platform, display), want);
    }

private:
    // Runs Kladdo so, until it has answered; false where it went on to
    // start its window.
    static bool answered(QProcess& kladdo, const QProcessEnvironment& environment, const QStringList& arguments)
    {
        kladdo.setProcessEnvironment(environment);
        kladdo.start(KLADDO_BINARY, arguments);
        if (kladdo.waitForFinished(30000))
            return true;
        kladdo.kill();
        kladdo.waitForFinished();
        qWarning("still running after 30 seconds: it started its window");
        return false;
    }

    // The size of Kladdo's window, started so, on the test's X server.
    static QString windowSize(const QStringList& arguments, const QString& platform, bool display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString server = environment.value("DISPLAY");
        if (!display)
            environment.remove("DISPLAY");
        environment.insert("QT_QPA_PLATFORM", platform);
        environment.insert("LSAN_OPTIONS", "detect_leaks=0");
        QProcess kladdo;
        kladdo.setProcessEnvironment(environment);
        kladdo.start(KLADDO_BINARY, arguments);
        QProcess search;
        search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Kladdo$", "getwindowgeometry"});
        const bool found = search.waitForFinished(20000);
        // Settled: the same size in three looks a tenth of a second apart.
        const auto sizeNow = [] {
            QProcess size;
            size.start("xdotool", {"search", "--onlyvisible", "--name", "^Kladdo$", "getwindowgeometry", "--shell"});
            size.waitForFinished(20000);
            return QString::fromUtf8(size.readAllStandardOutput());
        };
        QString geometry = sizeNow();
        const QDeadlineTimer deadline(30000);
        for (int same = 0; found && same < 2 && !deadline.hasExpired();) {
            QTest::qWait(100);
            const QString now = sizeNow();
            same = now == geometry && now.contains("WIDTH=") ? same + 1 : 0;
            geometry = now;
        }
        kladdo.kill();
        kladdo.waitForFinished();
        return found ? geometry.section("WIDTH=", 1).section('\n', 0, 0) + " x "
                           + geometry.section("HEIGHT=", 1).section('\n', 0, 0)
                     : QString();
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
