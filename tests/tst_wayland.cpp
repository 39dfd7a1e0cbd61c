// The real program on Wayland at 200 %: Kladdo on weston, which runs as a
// window of the test's own X server and takes its pointer from it. The
// compositor gives positions in halves of a unit; a stroke must start on
// the picture pixel whose 2 x 2 block the pointer is on, whichever quarter
// of the block it is on. The screen is read back from the X server.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class TestWayland : public QObject {
    Q_OBJECT

    static constexpr int factor = 2;
    QTemporaryDir m_runtime;  // the compositor's socket lives here
    QProcess m_weston;
    QProcess m_program;
    QPoint m_picture;  // the picture's top left corner on the screen

    static void xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.start("xdotool", arguments);
        tool.waitForFinished(20000);
    }

    static QImage screen()
    {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The picture's black frame: its top left block, with white inside.
    static std::optional<QPoint> pictureOn(const QImage& shot)
    {
        const auto black = [&](int x, int y) { return shot.pixel(x, y) == qRgb(0, 0, 0); };
        const auto white = [&](int x, int y) { return shot.pixel(x, y) == qRgb(255, 255, 255); };
        for (int y = 1; y + 20 < shot.height(); ++y)
            for (int x = 1; x + 20 < shot.width(); ++x)
                if (black(x, y) && !black(x - 1, y) && !black(x, y - 1) && black(x + 1, y + 1) && black(x + 2, y + 1)
                    && white(x + 2, y + 2) && white(x + 20, y + 20))
                    return QPoint(x, y);
        return std::nullopt;
    }

    // The screen pixel `offset` into the block of picture pixel (x, y).
    void moveTo(int x, int y, QPoint offset)
    {
        const QPoint at = m_picture + QPoint(x, y) * factor + offset;
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(100);
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("weston").isEmpty())
            QSKIP("no weston (make test installs it)");
        QVERIFY2(QGuiApplication::platformName() == "xcb", "run through scripts/with-xvfb, as ctest does");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_weston.setProcessEnvironment(environment);
        m_weston.start("weston", {"--backend=x11-backend.so", "--use-pixman", "--scale=" + QString::number(factor),
                                  "--width=600", "--height=450", "--socket=kladdo", "--idle-time=0"});
        QVERIFY(m_weston.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_runtime.filePath("kladdo")), 20000);

        environment.insert("WAYLAND_DISPLAY", "kladdo");
        environment.insert("QT_QPA_PLATFORM", "wayland");
        environment.insert("LSAN_OPTIONS", "detect_leaks=0");
        m_program.setProcessEnvironment(environment);
        m_program.start(KLADDO_BINARY, {});
        QVERIFY(m_program.waitForStarted());
        std::optional<QPoint> picture;
        for (int i = 0; i < 100 && !picture; ++i) {
            QTest::qWait(200);
            QVERIFY2(m_program.state() == QProcess::Running, "Kladdo ended: is qt6-wayland installed?");
            picture = pictureOn(screen());
        }
        QVERIFY2(picture, "the picture never came up on the screen");
        m_picture = *picture;
    }

    void cleanupTestCase()
    {
        m_program.kill();
        m_program.waitForFinished();
        m_weston.terminate();
        if (!m_weston.waitForFinished(5000))
            m_weston.kill();
    }

    void strokeStartsOnThePixelWhoseBlockThePointerIsOn_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<QPoint>("start");
        QTest::newRow("top left quarter") << QPoint(0, 0) << QPoint(20, 30);
        QTest::newRow("top right quarter") << QPoint(1, 0) << QPoint(50, 40);
        QTest::newRow("bottom left quarter") << QPoint(0, 1) << QPoint(80, 50);
        QTest::newRow("bottom right quarter") << QPoint(1, 1) << QPoint(110, 60);
    }

    void strokeStartsOnThePixelWhoseBlockThePointerIsOn()
    {
        QFETCH(QPoint, offset);
        QFETCH(QPoint, start);
        moveTo(start.x(), start.y(), offset);
        xdotool({"mousedown", "1"});
        QTest::qWait(100);
        moveTo(start.x() + 10, start.y(), offset);
        xdotool({"mouseup", "1"});
        xdotool({"mousemove", "0", "0"});  // the pointer's picture off the stroke
        const auto shown = [&](const QImage& shot, int dx, int dy) {
            const QPoint at = m_picture + (start + QPoint(dx, dy)) * factor;
            return shot.pixel(at) == qRgb(0, 0, 0);
        };
        QImage shot;
        for (int i = 0; i < 50; ++i) {  // until the compositor has shown the stroke
            shot = screen();
            if (shown(shot, 9, 0))
                break;
            QTest::qWait(100);
        }
        QVERIFY2(shown(shot, 0, 0) && shown(shot, 9, 0), "the stroke is not where the pointer was");
        QVERIFY2(!shown(shot, -1, 0) && !shown(shot, 0, -1) && !shown(shot, 0, 1) && !shown(shot, 10, 0),
                 "the stroke is a pixel off");
    }
};

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
