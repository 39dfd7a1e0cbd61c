// The real program on Wayland, at 200 % or, with WESTON_SCALE=1, at 100 %:
// Kladdo on weston, which runs as a window of the test's own X server and
// takes its pointer from it. The compositor gives positions in halves of a
// unit at 200 %; a stroke must start on the picture pixel whose 2 x 2 block
// the pointer is on, whichever quarter of the block it is on. Each move
// shows the picture as it is: the last move of a stroke is on the screen
// with no event after it. The screen is read back from the X server, where
// weston draws the pointer into its window.
#include <QDir>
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

    const int m_factor = qEnvironmentVariableIsSet("WESTON_SCALE") ? qEnvironmentVariableIntValue("WESTON_SCALE") : 2;
    QProcess m_weston;
    QProcess m_program;
    QPoint m_picture;  // the picture's top left corner on the screen

    static bool xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.start("xdotool", arguments);
        return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    static QImage screen(const QRect& area = QRect(0, 0, -1, -1))
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The picture's black frame: its top left block, with white inside.
    std::optional<QPoint> pictureOn(const QImage& shot) const
    {
        const int k = m_factor;
        const auto black = [&](int x, int y) { return shot.pixel(x, y) == qRgb(0, 0, 0); };
        const auto white = [&](int x, int y) { return shot.pixel(x, y) == qRgb(255, 255, 255); };
        for (int y = 1; y + 20 < shot.height(); ++y)
            for (int x = 1; x + 20 < shot.width(); ++x)
                if (black(x, y) && !black(x - 1, y) && !black(x, y - 1) && black(x + k - 1, y + k - 1)
                    && black(x + k, y) && black(x, y + k) && white(x + k, y + k) && white(x + 20, y + 20))
                    return QPoint(x, y);
        return std::nullopt;
    }

    // The screen pixel `offset` into the block of picture pixel `at`.
    QPoint onScreen(QPoint at, QPoint offset = {}) const { return m_picture + at * m_factor + offset; }

    bool moveTo(QPoint at, QPoint offset = {}) const
    {
        const QPoint to = onScreen(at, offset);
        return xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())});
    }

    // Whether weston draws its pointer at picture pixel `at`, in the white:
    // the pointer's picture has black in it, right below its tip.
    bool pointerShownAt(QPoint at) const
    {
        const QImage shot = screen(QRect(onScreen(at), QSize(8, 8) * m_factor));
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == qRgb(0, 0, 0))
                    return true;
        return false;
    }

    // A white place of the picture that no stroke of the test comes near.
    static constexpr QPoint aside{250, 150};

    // The pointer on the picture away from the strokes, and weston knows it:
    // it draws the pointer there. Until then, weston's own picture of it
    // may cover a stroke's end, and the part of the screen where it was may
    // still show what lay there before.
    void pointerAside()
    {
        QVERIFY(moveTo(aside));
        QTRY_VERIFY2_WITH_TIMEOUT(pointerShownAt(aside), "weston never showed the pointer where it was", 20000);
    }

    // A row of picture pixels from `from` as long as `length`: whether each
    // is black on the screen.
    QString row(QPoint from, int length) const
    {
        const QImage shot = screen(QRect(onScreen(from), QSize(length, 1) * m_factor));
        QString blacks;
        for (int i = 0; i < length; ++i)
            blacks += shot.pixel(i * m_factor, 0) == qRgb(0, 0, 0) ? '#' : '.';
        return blacks;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("weston").isEmpty())
            QSKIP("no weston (make test installs it)");
        QVERIFY2(QGuiApplication::platformName() == "xcb", "run through scripts/with-xvfb, as ctest does");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        m_weston.setProcessEnvironment(environment);
        m_weston.start("weston", {"--backend=x11-backend.so", "--use-pixman", "--scale=" + QString::number(m_factor),
                                  "--width=600", "--height=450", "--socket=kladdo", "--idle-time=0"});
        QVERIFY(m_weston.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("kladdo")),
                                 60000);

        environment.insert("WAYLAND_DISPLAY", "kladdo");
        environment.insert("QT_QPA_PLATFORM", "wayland");
        environment.insert("LSAN_OPTIONS", "detect_leaks=0");
        m_program.setProcessEnvironment(environment);
        m_program.start(KLADDO_BINARY, {});
        QVERIFY(m_program.waitForStarted());
        std::optional<QPoint> picture;
        QTRY_VERIFY2_WITH_TIMEOUT(m_program.state() != QProcess::Running || (picture = pictureOn(screen())),
                                  "the picture never came up on the screen", 60000);
        QVERIFY2(m_program.state() == QProcess::Running, "Kladdo ended: is qt6-wayland installed?");
        m_picture = *picture;

        // Weston's X backend learns where the pointer is when it enters its
        // window; moves before that are taken from wherever weston thought
        // it was. So the pointer leaves the window (for the far corner of
        // the X screen, which is larger) and comes in.
        const QPoint outside = QGuiApplication::primaryScreen()->geometry().bottomRight();
        QVERIFY(xdotool({"mousemove", QString::number(outside.x()), QString::number(outside.y())}));
        pointerAside();
    }

    void cleanupTestCase()
    {
        m_program.kill();
        m_program.waitForFinished();
        m_weston.terminate();
        if (!m_weston.waitForFinished(20000))
            m_weston.kill();
    }

    void strokeIsWhereThePointerWasAtOnce_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<QPoint>("start");
        const int last = m_factor - 1;
        if (m_factor == 1) {
            QTest::newRow("whole pixels") << QPoint(0, 0) << QPoint(20, 30);
            return;
        }
        QTest::newRow("top left quarter") << QPoint(0, 0) << QPoint(20, 30);
        QTest::newRow("top right quarter") << QPoint(last, 0) << QPoint(50, 40);
        QTest::newRow("bottom left quarter") << QPoint(0, last) << QPoint(80, 50);
        QTest::newRow("bottom right quarter") << QPoint(last, last) << QPoint(110, 60);
    }

    // A short move, then a long one: each is on the screen with nothing
    // after it, but for the last pixels before the pointer, which weston's
    // picture of the pointer covers. With the pointer aside, the whole
    // stroke is there, from the press to the pixel before the release.
    void strokeIsWhereThePointerWasAtOnce()
    {
        QFETCH(QPoint, offset);
        QFETCH(QPoint, start);
        const int length = 15;
        QVERIFY(moveTo(start, offset));
        QVERIFY(xdotool({"mousedown", "1"}));
        QVERIFY(moveTo(start + QPoint(4, 0), offset));
        QTRY_COMPARE_WITH_TIMEOUT(row(start, 3), QString("###"), 20000);
        QVERIFY(moveTo(start + QPoint(length, 0), offset));
        // Within a tenth of a second: the width field's text cursor blinks
        // every half second, and its repaint would bring a move left behind
        // to the screen. The move is there within 50 ms on one core shared
        // with busy loops, or with twice as many busy loops as cores.
        QTRY_COMPARE_WITH_TIMEOUT(row(start + QPoint(3, 0), length - 5), QString(length - 5, '#'), 100);
        QVERIFY(xdotool({"mouseup", "1"}));
        pointerAside();
        QCOMPARE(row(start - QPoint(1, 0), length + 2), "." + QString(length, '#') + ".");
        QCOMPARE(row(start - QPoint(1, 1), length + 2), QString(length + 2, '.'));
        QCOMPARE(row(start - QPoint(1, -1), length + 2), QString(length + 2, '.'));
    }
};

// The test and the programs it starts keep whatever they write in folders
// of their own, set before Qt or fontconfig read them: the compositor's
// socket, caches, settings.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(name).toLower());
        if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, ownerOnly))
            return 1;
        qputenv(name, folder.toLocal8Bit());
    }
    QGuiApplication app(argc, argv);
    TestWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
