// The real program in a real window: Kladdo on its own X server, driven by
// mouse and keyboard through xdotool, its saved files read back pixel by
// pixel.
#include "TestFiles.h"
#include "BmpFixture.h"
#include "BmpReader.h"
#include "TColor.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <unistd.h>

class TestEndToEnd : public QObject {
    Q_OBJECT

    QProcess m_program;
    QString m_display;
    QString m_window;
    int m_menu = 0;  // height of the menu bar
    int m_width = 0;  // of the window, in screen pixels
    QTemporaryDir m_folder;

    QString xdotool(const QStringList& arguments)
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", arguments);
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // Points of the drawing area, which lies below the menu and the tool strip.
    void moveTo(int x, int y) { xdotool({"mousemove", "--window", m_window, QString::number(x), QString::number(m_menu + 40 + y)}); }

    void stroke(std::initializer_list<QPoint> points)
    {
        moveTo(points.begin()->x(), points.begin()->y());
        xdotool({"mousedown", "1"});
        for (auto point = points.begin() + 1; point != points.end(); ++point) {
            moveTo(point->x(), point->y());
            QTest::qWait(20);
        }
        xdotool({"mouseup", "1"});
        QTest::qWait(50);
    }

    void clickStrip(int x, int y)
    {
        xdotool({"mousemove", "--window", m_window, QString::number(x), QString::number(m_menu + y), "click", "1"});
        QTest::qWait(50);
    }

    QString windowNow(const QString& title)
    {
        return xdotool({"search", "--name", "^" + title + "$"}).split('\n').first();
    }

    // The first window whose title is exactly `title`, waiting up to
    // `seconds` for it; empty if none came.
    QString windowTitled(const QString& title, int seconds = 30)
    {
        QString found;
        xserver::waitUntil([&] {
            found = windowNow(title);
            return !found.isEmpty();
        }, seconds);
        return found;
    }

    // The program's windows that are shown, menus included.
    int shownWindows()
    {
        const QString ids = xdotool({"search", "--onlyvisible", "--pid", QString::number(m_program.processId())});
        return int(ids.split('\n', Qt::SkipEmptyParts).size());
    }

    // "Bestand", then the command's place in the menu: the dialog's window,
    // or nothing. The keys go once the menu shows; a click the window was
    // not ready for is made again.
    QString openDialog(int place, const QString& dialogTitle)
    {
        QString dialog;
        const int before = shownWindows();
        xserver::waitUntil([&] {
            xdotool({"mousemove", "--window", m_window, "15", QString::number(m_menu / 2), "click", "1"});
            if (xserver::waitUntil([&] { return shownWindows() > before; }, 5)) {
                for (int i = 0; i < place; ++i)
                    xdotool({"key", "Down"});
                xdotool({"key", "Return"});
                // A file dialog of the sanitizer build on a busy core may
                // take seconds to come: it is waited for before the keys
                // that would close it are sent to try again.
                dialog = windowTitled(dialogTitle, 30);
            }
            if (dialog.isEmpty())
                xdotool({"key", "Escape", "Escape"});
            return !dialog.isEmpty();
        }, 90);
        return dialog;
    }

    // A dialog's width once it has stopped growing to fit its list, which
    // it does as the folder's entries, and then their types, come in.
    int settledWidth(const QString& dialog)
    {
        int width = -1;
        int last = -2;
        xserver::waitUntil([&] {
            last = std::exchange(width, xdotool({"getwindowgeometry", "--shell", dialog}).section("WIDTH=", 1).section('\n', 0, 0).toInt());
            QTest::qWait(300);  // unchanged for this long: at rest
            return width > 0 && width == last;
        });
        return width;
    }

    // "Bestand", then the command's place in the menu, then the file name
    // typed into the dialog that comes up. The keys go once the menu
    // shows; a click the window was not ready for is made again.
    void command(int place, const QString& dialogTitle, const QString& fileName)
    {
        const QString dialog = openDialog(place, dialogTitle);
        QVERIFY2(!dialog.isEmpty(), qPrintable("no dialog " + dialogTitle));
        xdotool({"windowfocus", "--sync", dialog});
        QVERIFY(xserver::waitUntil([&] { return xdotool({"getwindowfocus"}) == dialog; }));
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "5", fileName});
        // The name box completes an existing file's name in a popup, which
        // may take the first Return; the next one is the dialog's.
        for (int attempt = 0; attempt < 3 && !windowNow(dialogTitle).isEmpty(); ++attempt) {
            xdotool({"key", "Return"});
            xserver::waitUntil([&] { return windowNow(dialogTitle).isEmpty(); }, attempt < 2 ? 5 : 30);
        }
        QVERIFY2(windowNow(dialogTitle).isEmpty(), qPrintable("the dialog stayed: " + dialogTitle));
    }

    // Starts Kladdo with these variables set, on a screen of this factor,
    // and finds its window and the height of its menu bar, in screen pixels.
    void startProgram(const QStringList& variables = {}, qreal factor = 1)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("LSAN_OPTIONS", "detect_leaks=0");
        for (const QString& variable : variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        m_program.setProcessEnvironment(environment);
        m_program.start(KLADDO_BINARY, {});
        QVERIFY(m_program.waitForStarted());
        m_window = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Kladdo$"}).split('\n').first();
        QVERIFY(!m_window.isEmpty());
        // Shown at the form's size: 379 units wide, at the factor.
        QString geometry;
        xserver::waitUntil([&] {
            geometry = xdotool({"getwindowgeometry", "--shell", m_window});
            const int width = geometry.section("WIDTH=", 1).section('\n', 0, 0).toInt();
            return width > 0 && std::abs(width - 379 * factor) <= 1;
        });
        m_width = geometry.section("WIDTH=", 1).section('\n', 0, 0).toInt();
        const int height = geometry.section("HEIGHT=", 1).section('\n', 0, 0).toInt();
        m_menu = height - qRound(250 * factor);
        QVERIFY2(std::abs(m_width - 379 * factor) <= 1 && m_menu > 10 * factor && m_menu < 60 * factor, qPrintable(geometry));
    }

    void stopProgram()
    {
        m_program.kill();
        m_program.waitForFinished();
    }

private slots:
    // The X server is the test's own, started by scripts/with-xvfb.
    void initTestCase()
    {
        m_display = qEnvironmentVariable("DISPLAY");
        QVERIFY2(!m_display.isEmpty(), "no X server: run through scripts/with-xvfb, as ctest does");
        QVERIFY(!xdotool({"getdisplaygeometry"}).isEmpty());
        startProgram();
    }

    void cleanupTestCase()
    {
        stopProgram();
    }

    void drawSaveOpenAndSaveAgain()
    {
        stroke({{50, 50}, {100, 50}, {150, 50}});  // a line
        clickStrip(216, 19);                        // "Rechthoek"
        stroke({{150, 80}, {220, 120}, {300, 160}});
        const QString drawn = m_folder.filePath("drawn.bmp");
        command(2, "Save file as", drawn);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(drawn).size() == 54 + 210 * 1140, 10000);

        const QByteArray bytes = readFile(drawn);
        const PixelBuffer pixels =
            BmpReader::decode({reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())});
        QCOMPARE(pixels.width(), 379);
        QCOMPARE(pixels.height(), 210);
        const auto at = [&](int x, int y) { return colorFromPixel(pixels.row(y)[x]); };
        QCOMPARE(at(0, 0), clBlack);     // the frame
        QCOMPARE(at(378, 209), clBlack);
        QCOMPARE(at(50, 50), clBlack);   // the line
        QCOMPARE(at(120, 50), clBlack);
        QCOMPARE(at(149, 50), clBlack);
        QCOMPARE(at(50, 51), clWhite);
        QCOMPARE(at(150, 80), clBlack);  // the rectangle's corners, right and bottom edges left out
        QCOMPARE(at(299, 159), clBlack);
        QCOMPARE(at(300, 160), clWhite);
        QCOMPARE(at(220, 120), clWhite);  // its inside, where the preview passed
        QCOMPARE(at(225, 80), clBlack);

        // A file the program did not write, opened and saved at once: the
        // very bytes it was read from, run-length coding and all.
        const QString original = m_folder.filePath("theirs.bmp");
        BmpFixture theirs;
        theirs.width = 4;
        theirs.bitCount = 8;
        theirs.compression = 1;  // RLE8
        theirs.colorsUsed = 2;
        theirs.palette = {0x00FF0000, 0x000000FF};
        theirs.pixels = QByteArray::fromHex("0401" "0000" "0400" "0001");  // 4 x 1, end of row, 4 x 0, end
        writeFile(original, theirs.bytes());
        command(1, "Open existing file", original);
        const QString again = m_folder.filePath("again.bmp");
        command(2, "Save file as", again);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(again), 10000);
        QCOMPARE(readFile(again), readFile(original));
        QCOMPARE(m_program.state(), QProcess::Running);
    }

    // The program keeps nothing between runs: with a home and a settings
    // folder of their own, both file dialogs opened and cancelled (one
    // after going to another folder and to the list view) and the colour
    // dialog given a custom colour and cancelled leave both folders as
    // they were. Qt's dialogs would have written QtProject.conf there.
    void keepsNoStateBetweenRuns()
    {
        stopProgram();
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath("config"));
        const QString config = home.filePath("config");
        // Started in a folder holding a large BMP (sparse: it takes no
        // room), which the first dialog lists.
        QTemporaryDir start;
        QFile large(start.filePath("red.bmp"));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.write(BmpFixture::headerOnly(4000, 3000)) > 0 && large.resize(36000054));
        large.close();
        m_program.setWorkingDirectory(start.path());
        startProgram({"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config, "XDG_CACHE_HOME=" + m_folder.filePath("cache")});
        m_program.setWorkingDirectory(QString());
        const auto closed = [&](const QString& title) {
            return xserver::waitUntil([&] { return windowNow(title).isEmpty(); });
        };
        // The first Escape may close a popup of the dialog's instead (the
        // name box's completer, which shows once the folder typed is
        // listed: on a busy machine, after the keys were sent): it is
        // pressed again for as long as the dialog stays.
        const auto escapedFrom = [&](const QString& title) {
            for (int press = 0; press < 10; ++press) {
                if (xserver::waitUntil([&] { return windowNow(title).isEmpty(); }, 3))
                    return true;
                xdotool({"key", "Escape"});
            }
            return false;
        };
        // The first Open dialog of a run, with no widths kept from an
        // earlier one, is as wide as the second: every column whole.
        int widths[2] = {};
        for (int& width : widths) {
            const QString dialog = openDialog(1, "Open existing file");
            QVERIFY(!dialog.isEmpty());
            width = settledWidth(dialog);
            xdotool({"key", "Escape"});
            QVERIFY(closed("Open existing file"));
        }
        QVERIFY2(widths[0] >= widths[1], qPrintable(QString("first %1, then %2 pixels wide").arg(widths[0]).arg(widths[1])));
        // Keys reach a dialog in the order they were pressed: the list view
        // is chosen before Escape closes it.
        for (const auto& [place, title] : {std::pair{1, "Open existing file"}, std::pair{2, "Save file as"}}) {
            const QString dialog = openDialog(place, title);
            QVERIFY2(!dialog.isEmpty(), title);
            xdotool({"windowfocus", "--sync", dialog});
            xdotool({"type", "--delay", "5", m_folder.path() + "\n"});
            xdotool({"key", "ctrl+l", "Escape", "Escape"});
            QVERIFY2(escapedFrom(title), title);
        }
        clickStrip(100, 19);  // the colour button
        const QString colours = windowTitled("Select Color");
        QVERIFY(!colours.isEmpty());
        xdotool({"windowfocus", "--sync", colours});
        xdotool({"key", "alt+a", "Escape"});  // "Add to Custom Colors", then away
        QVERIFY(closed("Select Color"));
        QCOMPARE(m_program.state(), QProcess::Running);
        stopProgram();
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        QCOMPARE(QDir(config).entryList(all), QStringList());
        QCOMPARE(QDir(home.path()).entryList(all), QStringList{"config"});
        startProgram();
    }

    // On a scaled screen the window is at the factor asked, and a stroke
    // starts on the picture pixel whose block the pointer is on, also on
    // the block's last screen column and row. At a factor that is not whole
    // the blocks are 1 or 2 screen pixels wide, each screen pixel showing
    // the pixel its centre lies in.
    void drawsWhereThePointerIsOnAScaledScreen_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("200 %") << "2";
        QTest::newRow("125 %") << "1.25";
        QTest::newRow("150 %") << "1.5";
        QTest::newRow("175 %") << "1.75";
    }

    void drawsWhereThePointerIsOnAScaledScreen()
    {
        QFETCH(QString, scale);
        const qreal factor = scale.toDouble();
        stopProgram();
        startProgram({"QT_SCREEN_SCALE_FACTORS=" + scale}, factor);
        // The picture's corner in the window's units, then on the screen.
        const int menu = qRound((m_menu + qRound(250 * factor)) / factor) - 250;
        const qreal top = (menu + 40) * factor;
        const auto last = [&](int unit, qreal origin) { return int(std::ceil((unit + 1) * factor + origin - 0.5)) - 1; };
        const auto at = [&](int x, int y) {
            xdotool({"mousemove", "--window", m_window, QString::number(last(x, 0)), QString::number(last(y, top))});
            QTest::qWait(20);
        };
        at(50, 20);
        xdotool({"mousedown", "1"});
        at(60, 20);
        at(70, 20);
        xdotool({"mouseup", "1"});
        QTest::qWait(50);
        const QString saved = m_folder.filePath("scaled.bmp");
        command(2, "Save file as", saved);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(saved).size() == 54 + 210 * 1140, 10000);
        const PixelBuffer pixels = decode(readFile(saved));
        const auto pixel = [&](int x, int y) { return colorFromPixel(pixels.row(y)[x]); };
        QCOMPARE(pixel(50, 20), clBlack);
        QCOMPARE(pixel(69, 20), clBlack);
        QCOMPARE(pixel(49, 20), clWhite);
        QCOMPARE(pixel(70, 20), clWhite);
        QCOMPARE(pixel(50, 19), clWhite);
        QCOMPARE(pixel(50, 21), clWhite);
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
