// The real program on two monitors of different scale, as on a laptop at
// 100 % beside a 4K screen at 200 %: one X server split by RandR into
// LAPTOP (1600 x 900, factor 1) and, right of it, BIG (3200 x 1800, factor
// 2), with openbox to move the windows. Moved from one to the other, the
// window and its dialogs take the monitor's factor and keep their layout;
// wherever the window lies, also across the border, the pointer draws on
// the picture pixel whose block it is on. The screen is read back from the
// X server.
#include "XServer.h"

#include <QImage>
#include <QProcess>
#include <QRegion>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace {

constexpr int border = 1600;  // where LAPTOP ends and BIG begins, in screen pixels
const QRect laptop(0, 0, 1600, 900);
const QRect big(1600, 0, 3200, 1800);

// A stroke's pixels: one row of the picture, columns [from, to).
struct Segment {
    int row, from, to;
};

}  // namespace

class TestTwoMonitors : public QObject {
    Q_OBJECT

    xcb_connection_t* m_x = nullptr;
    QProcess m_windowManager;
    QProcess m_program;
    QString m_window;
    int m_menu = 0;  // the menu bar's height, in the window's own units
    QImage m_form1, m_form2, m_dialog2;  // how the form and colour dialog look at 100 % and 200 %

    static QString run(const QString& program, const QStringList& arguments)
    {
        QProcess tool;
        tool.start(program, arguments);
        tool.waitForFinished(60000);  // a search waits for the window: the program may start slowly
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    static QString xdotool(const QStringList& arguments) { return run("xdotool", arguments); }

    // A window's inside, without the window manager's frame, in screen pixels.
    QRect geometryOf(const QString& window) const
    {
        const xcb_window_t id = window.toUInt();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        auto* corner = xcb_translate_coordinates_reply(m_x, xcb_translate_coordinates(m_x, id, root, 0, 0), nullptr);
        auto* size = xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, id), nullptr);
        const QRect geometry = corner && size ? QRect(corner->dst_x, corner->dst_y, size->width, size->height) : QRect();
        std::free(corner);
        std::free(size);
        return geometry;
    }

    QImage grab(const QRect& area) const
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        auto* reply = xcb_get_image_reply(m_x, xcb_get_image(m_x, XCB_IMAGE_FORMAT_Z_PIXMAP, root, area.x(), area.y(),
                                                            area.width(), area.height(), ~0u), nullptr);
        if (!reply)
            return {};
        QImage image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4,
                              QImage::Format_RGB32).copy();
        std::free(reply);
        return image;
    }

    // Moves the window (its frame's corner) and waits until it has settled
    // at `size`, at most half a minute; its inside then, drawn.
    QRect moveWindow(const QString& window, QPoint to, QSize size)
    {
        xdotool({"windowmove", "--sync", window, QString::number(to.x()), QString::number(to.y())});
        xserver::waitUntil([&] { return geometryOf(window).size() == size; });
        // The pointer is taken off the window, which may have come to lie
        // under it: a control it hovers over looks otherwise.
        xdotool({"mousemove", "4790", "1790"});
        settledGrab(window);
        return geometryOf(window);
    }

    // How the window looks once it has come to rest: the same in three
    // grabs a fifth of a second apart, but for a blinking text cursor.
    QImage settledGrab(const QString& window)
    {
        QImage last;
        int same = 0;
        xserver::waitUntil([&] {
            const QImage now = grab(geometryOf(window));
            same = !now.isNull() && !last.isNull() && differenceOf(now, last, "").isEmpty() ? same + 1 : 0;
            last = now;
            if (same < 2)
                QTest::qWait(200);
            return same >= 2;
        });
        return last;
    }

    // The window keeps its place and size: no flicker between two
    // monitors' factors.
    void expectSettled(const QString& window)
    {
        const QRect first = geometryOf(window);
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(100);
            const QRect now = geometryOf(window);
            QVERIFY2(now == first, qPrintable(QString("the window went from %1 x %2 at %3 to %4 x %5 at %6")
                                                  .arg(first.width()).arg(first.height()).arg(first.x())
                                                  .arg(now.width()).arg(now.height()).arg(now.x())));
        }
    }

    // The same picture, but for a text cursor that may blink in one: at
    // most a thin upright strip differs.
    static QString differenceOf(const QImage& have, const QImage& want, const char* what)
    {
        if (have.size() != want.size())
            return QString("%1: %2 x %3, want %4 x %5").arg(what).arg(have.width()).arg(have.height())
                .arg(want.width()).arg(want.height());
        QRect differs;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (have.pixel(x, y) != want.pixel(x, y))
                    differs |= QRect(x, y, 1, 1);
        if (differs.isEmpty() || (differs.width() <= 4 && differs.height() <= 60))
            return {};
        return QString("%1 looks otherwise from (%2, %3) to (%4, %5)").arg(what)
            .arg(differs.left()).arg(differs.top()).arg(differs.right()).arg(differs.bottom());
    }

    static void expectLooksLike(const QImage& have, const QImage& want, const char* what)
    {
        const QString difference = differenceOf(have, want, what);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void startProgram(const QString& factors)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_SCREEN_SCALE_FACTORS", factors);
        environment.insert("LANG", "C");
        environment.insert("LC_ALL", "C");
        environment.insert("LSAN_OPTIONS", "detect_leaks=0");
        m_program.setProcessEnvironment(environment);
        m_program.start(KLADDO_BINARY, {});
        QVERIFY(m_program.waitForStarted());
        m_window = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Kladdo$"}).split('\n').first();
        QVERIFY(!m_window.isEmpty());
        settledGrab(m_window);
    }

    void stopProgram()
    {
        m_program.kill();
        m_program.waitForFinished();
    }

    // Opens the colour dialog with the colour button, which lies in the
    // tool strip at (64, 6), 75 x 26 units.
    QString openColourDialog(int factor)
    {
        const QRect form = geometryOf(m_window);
        const QPoint button = form.topLeft() + QPoint(64 + 37, m_menu + 6 + 13) * factor;
        // Clicked, and the pointer taken off before the dialog comes up
        // over the window, where it could hover over one of its buttons.
        xdotool({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1", "mousemove",
                 "4790", "1790"});
        QString dialog;
        xserver::waitUntil([&] {
            dialog = xdotool({"search", "--onlyvisible", "--name", "^Select Colou?r$"}).split('\n').first();
            return !dialog.isEmpty();
        });
        if (!dialog.isEmpty())
            settledGrab(dialog);
        return dialog;
    }

    void closeDialog(const QString& dialog)
    {
        xdotool({"windowfocus", "--sync", dialog});
        xdotool({"key", "Escape"});
        xserver::waitUntil([&] { return !geometryOf(dialog).isValid(); });
    }

    // The picture's top left corner on the screen.
    QPoint pictureCorner(const QRect& form, int factor) const
    {
        return form.topLeft() + QPoint(0, (m_menu + 40) * factor);
    }

    // Whether the screen shows the picture as drawn: its frame and the
    // pixels given. Waits up to twenty seconds for it; what is wrong, if not.
    QString pictureShown(const QRect& form, int factor, const QList<Segment>& drawn)
    {
        const QPoint corner = pictureCorner(form, factor);
        const auto want = [&](int x, int y) {
            if (x == 0 || y == 0 || x == 378 || y == 209)
                return true;
            for (const Segment& segment : drawn)
                if (y == segment.row && x >= segment.from && x < segment.to)
                    return true;
            return false;
        };
        QString wrong;
        const QDeadlineTimer deadline(20000);
        while (true) {
            const QImage shown = grab(QRect(corner, QSize(379, 210) * factor));
            wrong.clear();
            for (int y = 0; y < 210 && wrong.isEmpty(); ++y)
                for (int x = 0; x < 379 && wrong.isEmpty(); ++x) {
                    const bool black = shown.pixel(x * factor, y * factor) == qRgb(0, 0, 0);
                    if (black != want(x, y))
                        wrong = QString("picture pixel (%1, %2) is %3, want %4")
                                    .arg(x).arg(y).arg(black ? "black" : "white").arg(want(x, y) ? "black" : "white");
                }
            if (wrong.isEmpty() || deadline.hasExpired())
                return wrong;
            QTest::qWait(100);
        }
    }

    // A line through these screen points must cover one row of the
    // picture, from the pixel under the first to the one before the pixel
    // under the last, and nothing else. Undone afterwards ("Undo" lies in
    // the tool strip at (256, 8), 40 x 22 units), so that a stroke gone
    // wrong leaves nothing behind for the next.
    void expectStroke(const QRect& form, int factor, const QList<QPoint>& points)
    {
        const QPoint corner = pictureCorner(form, factor);
        const auto pixel = [&](QPoint at) {
            return QPoint(int(std::floor((at.x() - corner.x()) / double(factor))),
                          int(std::floor((at.y() - corner.y()) / double(factor))));
        };
        xdotool({"mousemove", QString::number(points.first().x()), QString::number(points.first().y())});
        QTest::qWait(50);
        xdotool({"mousedown", "1"});
        for (qsizetype i = 1; i < points.size(); ++i) {
            xdotool({"mousemove", QString::number(points[i].x()), QString::number(points[i].y())});
            QTest::qWait(20);
        }
        xdotool({"mouseup", "1"});
        xdotool({"mousemove", "5", "5"});  // the pointer's picture off the window
        const QString wrong =
            pictureShown(form, factor, {{pixel(points.first()).y(), pixel(points.first()).x(), pixel(points.last()).x()}});
        const QPoint undo = form.topLeft() + QPoint(256 + 20, m_menu + 8 + 11) * factor;
        xdotool({"mousemove", QString::number(undo.x()), QString::number(undo.y()), "click", "1"});
        xdotool({"mousemove", "5", "5"});
        QVERIFY2(wrong.isEmpty(), qPrintable(QString("stroke from screen (%1, %2): %3")
                                                 .arg(points.first().x()).arg(points.first().y()).arg(wrong)));
        QVERIFY2(pictureShown(form, factor, {}).isEmpty(), "Undo took the stroke away");
    }

private slots:
    // The X server is the test's own, started by scripts/with-xvfb; the
    // monitors and the window manager are put on it here, and taken away
    // at the end.
    void initTestCase()
    {
        for (const char* tool : {"xrandr", "xdotool", "openbox"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString("no %1 (make test installs it)").arg(tool)));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "no X server: run through scripts/with-xvfb, as ctest does");
        m_x = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(m_x));
        // The X server sets up its own monitor at its first RandR request,
        // which may drop one made before: made until both are there.
        xserver::waitUntil([] {
            run("xrandr", {"--setmonitor", "LAPTOP", "1600/340x900/190+0+0", "screen"});
            run("xrandr", {"--setmonitor", "BIG", "3200/700x1800/390+1600+0", "none"});
            const QString monitors = run("xrandr", {"--listmonitors"});
            return monitors.contains("LAPTOP 1600/340x900/190+0+0") && monitors.contains("BIG 3200/700x1800/390+1600+0");
        });
        QVERIFY2(run("xrandr", {"--listmonitors"}).contains(QRegularExpression("Monitors: 2\\b")), "no two monitors");
        m_windowManager.start("openbox", {});
        QVERIFY(m_windowManager.waitForStarted());
        QVERIFY2(xserver::waitUntil([] { return xserver::windowManagerRuns(); }), "openbox did not take over the screen");

        // How the form and the colour dialog look at 200 % from the start.
        startProgram("LAPTOP=2;BIG=2");
        if (QTest::currentTestFailed())
            return;
        const QRect form = geometryOf(m_window);
        m_menu = form.height() / 2 - 250;
        m_form2 = grab(form);
        const QString dialog = openColourDialog(2);
        QVERIFY2(!dialog.isEmpty(), "no colour dialog");
        m_dialog2 = grab(geometryOf(dialog));
        closeDialog(dialog);
        stopProgram();

        startProgram("LAPTOP=1;BIG=2");
        const QRect first = moveWindow(m_window, {100, 200}, QSize(379, 250 + m_menu));
        QCOMPARE(first.size(), QSize(379, 250 + m_menu));
        m_form1 = grab(first);
    }

    void cleanupTestCase()
    {
        stopProgram();
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(5000))
            m_windowManager.kill();
        run("xrandr", {"--delmonitor", "LAPTOP"});
        run("xrandr", {"--delmonitor", "BIG"});
        if (m_x)
            xcb_disconnect(m_x);
    }

    // Moved to BIG the window doubles in screen pixels and looks as it
    // does when it starts at 200 %; moved back it is as it was. Placed on
    // the border it settles at the factor of the monitor its centre is
    // on; placed where twice its size would hang off the desktop, it is
    // moved in.
    void windowTakesTheFactorOfItsMonitor_data()
    {
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("factor");
        QTest::newRow("LAPTOP to BIG") << QPoint(2000, 200) << 2;
        QTest::newRow("BIG to LAPTOP") << QPoint(100, 200) << 1;
        QTest::newRow("centre just over the border") << QPoint(border - 189, 200) << 2;
        QTest::newRow("centre just back over the border") << QPoint(border - 379 - 5, 200) << 1;
        QTest::newRow("near BIG's right edge") << QPoint(4800 - 500, 200) << 2;
        QTest::newRow("back on LAPTOP") << QPoint(100, 200) << 1;
    }

    void windowTakesTheFactorOfItsMonitor()
    {
        QFETCH(QPoint, to);
        QFETCH(int, factor);
        const QSize size = QSize(379, 250 + m_menu) * factor;
        const QRect form = moveWindow(m_window, to, size);
        QCOMPARE(form.size(), size);
        expectSettled(m_window);
        QVERIFY2(QRegion(form).subtracted(QRegion(laptop) + big).isEmpty(), "the window hangs off the desktop");
        expectLooksLike(grab(form), factor == 2 ? m_form2 : m_form1, "the form");
        QCOMPARE(m_program.state(), QProcess::Running);
    }

    // Dragged by its title bar, as a user moves it, it does the same once
    // let go.
    void windowDraggedByItsTitleBar()
    {
        const QSize size(379, 250 + m_menu);
        for (const int factor : {2, 1}) {
            const QRect form = geometryOf(m_window);
            const QPoint title = form.topLeft() + QPoint(100, -8);
            const int distance = factor == 2 ? 2000 : -2000;
            xdotool({"mousemove", QString::number(title.x()), QString::number(title.y())});
            xdotool({"mousedown", "1"});
            for (int step = 1; step <= 40; ++step) {
                xdotool({"mousemove", QString::number(title.x() + distance * step / 40), QString::number(title.y())});
                QTest::qWait(20);
            }
            xdotool({"mouseup", "1"});
            xserver::waitUntil([&] { return geometryOf(m_window).size() == size * factor; });
            QCOMPARE(geometryOf(m_window).size(), size * factor);
            expectSettled(m_window);
            expectLooksLike(settledGrab(m_window), factor == 2 ? m_form2 : m_form1, "the dragged form");
        }
    }

    // The colour dialog, opened on LAPTOP, does the same.
    void dialogTakesTheFactorOfItsMonitor()
    {
        const QString dialog = openColourDialog(1);
        QVERIFY2(!dialog.isEmpty(), "no colour dialog");
        const QRect opened = geometryOf(dialog);
        const QImage atFirst = grab(opened);
        QCOMPARE(opened.size() * 2, m_dialog2.size());
        const QRect moved = moveWindow(dialog, {2000, 200}, opened.size() * 2);
        expectLooksLike(grab(moved), m_dialog2, "the colour dialog on BIG");
        const QRect back = moveWindow(dialog, {300, 100}, opened.size());
        expectLooksLike(grab(back), atFirst, "the colour dialog back on LAPTOP");
        closeDialog(dialog);
    }

    // Strokes of ten pixels to the right, each from a point in another
    // quarter of a 2 x 2 block, or at 100 % at odd and even screen
    // coordinates, on each monitor and on either side of the border while
    // the window straddles it; and, while it straddles, a stroke across the
    // border in steps of 3 screen pixels. The whole picture is checked
    // after each stroke: nothing else may be drawn. Each row starts where
    // the one before left the window.
    void drawsOnThePixelUnderThePointer_data()
    {
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("factor");
        QTest::newRow("on LAPTOP") << QPoint(100, 200) << 1;
        QTest::newRow("straddling at 100 %") << QPoint(border - 250, 200) << 1;
        QTest::newRow("on BIG") << QPoint(2000, 200) << 2;
        QTest::newRow("straddling at 200 %") << QPoint(border - 370, 200) << 2;
    }

    void drawsOnThePixelUnderThePointer()
    {
        QFETCH(QPoint, to);
        QFETCH(int, factor);
        const QRect form = moveWindow(m_window, to, QSize(379, 250 + m_menu) * factor);
        QCOMPARE(form.size(), QSize(379, 250 + m_menu) * factor);
        const QPoint corner = pictureCorner(form, factor);
        const QRect picture(corner, QSize(379, 210) * factor);
        // Columns to start at: on each monitor the window is on, clear of
        // the border by more than a stroke.
        QList<int> starts;
        if (picture.left() < border)
            starts.append(std::min(picture.left() + 100 * factor, border - 40 * factor));
        if (picture.right() >= border)
            starts.append(std::max(picture.left() + 100 * factor, border + 20 * factor));
        for (const int start : std::as_const(starts))
            for (const QPoint quarter : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                // At 200 % the quarter of the block; at 100 % odd or even.
                QPoint at(start, corner.y() + 30 * factor);
                at += factor == 2 ? quarter : QPoint((at.x() + quarter.x()) % 2, (at.y() + quarter.y()) % 2);
                expectStroke(form, factor, {at, at + QPoint(10 * factor, 0)});
                if (QTest::currentTestFailed())
                    return;
            }
        if (starts.size() < 2)
            return;
        QList<QPoint> across{{border - 1, corner.y() + 60 * factor}};
        for (int step = 1; step <= 12; ++step)
            across.append(across.first() + QPoint(3 * step, 0));
        expectStroke(form, factor, across);
    }
};

QTEST_GUILESS_MAIN(TestTwoMonitors)
#include "tst_twomonitors.moc"
