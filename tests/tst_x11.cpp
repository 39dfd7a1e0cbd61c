// The window on a real X server under a real window manager (openbox,
// started here), where Qt shows a window it uncovers or restores from the
// copy it keeps of it, and where keys come as the X server sends them. The
// screen is read back from the X server.
#include "Application.h"
#include "Faces.h"
#include "MainWindow.h"
#include "PictureHistory.h"
#include "Restore.h"
#include "unit1.h"
#include "XServer.h"

#include <QAccessible>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

void xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start("xdotool", arguments);
    tool.waitForFinished(20000);
}

// What the screen shows at these points of a widget.
QColor onScreen(const QWidget& widget, QPoint at)
{
    const QPoint global = widget.mapToGlobal(at);
    return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

// A 24-bit BMP of this size in one colour.
void writePicture(const QString& path, int width, int height, QColor color)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    QVERIFY(picture.save(path, "BMP"));
}

// What screen readers are told, as the platform's bridge would be: events
// by kind, the control they are of, and what it then says of itself.
struct Heard {
    QAccessible::Event type;
    QObject* object;
    QAccessible::Role role;
    QString name;
    bool disabled;
    bool checked;
};

std::vector<Heard> heardEvents;

void hear(QAccessibleEvent* event)
{
    QAccessibleInterface* control = event->accessibleInterface();
    if (!control)
        return;
    heardEvents.push_back({event->type(), event->object(), control->role(), control->text(QAccessible::Name),
                           bool(control->state().disabled), bool(control->state().checked)});
}

// The messages shown as notifications since the last call.
QStringList announced()
{
    QStringList messages;
    for (const Heard& heard : heardEvents)
        if (heard.type == QAccessible::ObjectShow && heard.role == QAccessible::Notification)
            messages << heard.name;
    return messages;
}

bool heardOf(QObject* object, QAccessible::Event type)
{
    return std::any_of(heardEvents.begin(), heardEvents.end(),
                       [&](const Heard& heard) { return heard.object == object && heard.type == type; });
}


void drag(QWidget* area, Qt::MouseButton button, std::initializer_list<QPoint> points)
{
    QTest::mousePress(area, button, Qt::NoModifier, *points.begin());
    for (auto point = points.begin() + 1; point != points.end(); ++point)
        QTest::mouseMove(area, *point);
    QTest::mouseRelease(area, button, Qt::NoModifier, *(points.end() - 1));
}

// A control as the screen shows it.
QImage onScreen(const QWidget& widget)
{
    const QPoint global = widget.mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, global.x(), global.y(), widget.width(), widget.height())
        .toImage();
}

// Counts the paint events of a widget that reach a point: redraws of the
// whole area, which the window system asks for when it likes (a dialog
// gone from over the window, a theme's settings come in late), as against
// the show of a picture, which repaints only the picture's rectangle.
class PaintsAt : public QObject {
public:
    PaintsAt(QWidget& widget, QPoint at) : m_at(at) { widget.installEventFilter(this); }
    int count = 0;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && static_cast<QPaintEvent*>(event)->region().contains(m_at))
            ++count;
        return false;
    }

private:
    QPoint m_at;
};

}  // namespace

class TestX11 : public QObject {
    Q_OBJECT

    QProcess m_windowManager;
    std::unique_ptr<TForm1> m_form;
    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == "xcb", "run through scripts/with-xvfb, as ctest does");
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            QSKIP("no openbox (make test installs it)");
        m_windowManager.start("openbox", {"--sm-disable"});
        QVERIFY(m_windowManager.waitForStarted());
        QVERIFY2(xserver::waitUntil([] { return xserver::windowManagerRuns(); }), "openbox did not take over the screen");
    }

    void cleanupTestCase()
    {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(5000))
            m_windowManager.kill();
    }

    void init()
    {
        m_form = showMainWindow();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        // Framed by the window manager.
        QTRY_VERIFY_WITH_TIMEOUT(m_form->frameGeometry().top() < m_form->geometry().top(), 10000);
    }

    void cleanup()
    {
        m_form.reset();
        Form1 = nullptr;
    }

    // A picture larger than the window, opened into an enlarged window,
    // then drawn on: the new state is 379 x 210, and only its rectangle is
    // shown anew, so the rest of the opened picture stays on the screen.
    // Restored after being minimised, or uncovered after another window lay
    // over it, the window shows the whole area as the paint handler draws
    // it: the picture, and beyond it the window's background.
    void restoredAndUncoveredAreasAreRedrawn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("minimised and restored") << "restore";
        QTest::newRow("covered and uncovered") << "uncover";
    }

    void restoredAndUncoveredAreasAreRedrawn()
    {
        QFETCH(QString, how);
        TForm1& form = *m_form;
        const QString picture = m_folder.filePath("large.bmp");
        writePicture(picture, 1000, 800, Qt::red);
        form.resize(800, 600);
        QTRY_VERIFY(form.PaintBox1->width() > 700 && form.PaintBox1->height() > 450);
        form.openPictureLater(picture.toStdString());
        QTRY_COMPARE(unit1History().current().Width(), 1000);
        const QPoint beyond(600, 400);  // beyond 379 x 210, inside the area
        QTRY_COMPARE(onScreen(*form.PaintBox1, beyond), QColor(Qt::red));
        const PaintsAt redraws(*form.PaintBox1, beyond);
        QTest::mouseClick(form.PaintBox1, Qt::LeftButton, Qt::NoModifier, {20, 20});
        QCOMPARE(unit1History().current().Width(), 379);
        QTest::qWait(200);
        // Of no state, until the next redraw; one the window system asked
        // for meanwhile (on a slow machine, late) shows the background.
        if (redraws.count == 0)
            QCOMPARE(onScreen(*form.PaintBox1, beyond), QColor(Qt::red));
        else
            QCOMPARE(onScreen(*form.PaintBox1, beyond), form.palette().color(QPalette::Window));

        if (how == "restore") {
            form.showMinimized();
            QTRY_VERIFY_WITH_TIMEOUT(!form.windowHandle()->isExposed(), 5000);
            form.showNormal();
            form.activateWindow();
        } else {
            QWidget cover;
            cover.setWindowTitle("cover");
            QPalette blue = cover.palette();
            blue.setColor(QPalette::Window, Qt::blue);
            cover.setPalette(blue);
            cover.setAutoFillBackground(true);
            cover.setGeometry(form.geometry());
            cover.show();
            QVERIFY(QTest::qWaitForWindowExposed(&cover));
            QTRY_COMPARE(onScreen(*form.PaintBox1, beyond), QColor(Qt::blue));
            QTRY_COMPARE(onScreen(*form.PaintBox1, {100, 100}), QColor(Qt::blue));
        }
        QTRY_VERIFY_WITH_TIMEOUT(form.windowHandle()->isExposed(), 5000);
        const QColor background = form.palette().color(QPalette::Window);
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(*form.PaintBox1, {100, 100}), QColor(Qt::red), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(*form.PaintBox1, beyond), background, 5000);
        QCOMPARE(onScreen(*form.PaintBox1, {378, 100}), QColor(Qt::red));   // the new state's pixels
        QCOMPARE(onScreen(*form.PaintBox1, {379, 100}), background);
        QCOMPARE(onScreen(*form.PaintBox1, {100, 209}), QColor(Qt::red));
        QCOMPARE(onScreen(*form.PaintBox1, {100, 210}), background);
    }

    // A change away from the focus is told as it happens: the tools and
    // Undo and Redo as their states change, with a notification of what
    // changed (the one change a screen reader speaks away from the focus),
    // the colour by its name. The focus stays in the width field.
    void changesAreHeardAsTheyHappen()
    {
        TForm1& form = *m_form;
        heardEvents.clear();
        if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            QSKIP("no accessibility bus (run as \"tst_x11 heard\", on a session bus of its own)");
        const auto restore = qScopeGuard([] { QAccessible::installUpdateHandler(nullptr); });
        QAccessible::installUpdateHandler(hear);
        QAccessibleInterface* undo = QAccessible::queryAccessibleInterface(form.SpeedButton7);

        QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
        QVERIFY(heardOf(form.SpeedButton6, QAccessible::StateChanged));
        QVERIFY(heardOf(form.SpeedButton5, QAccessible::StateChanged));
        QTRY_COMPARE(announced(), QStringList{"Rechthoek gekozen"});
        heardEvents.clear();
        QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);  // down already: nothing changed
        QTest::qWait(50);
        QCOMPARE(announced(), QStringList());

        drag(form.PaintBox1, Qt::LeftButton, {{20, 20}, {40, 40}});
        QVERIFY(heardOf(form.SpeedButton7, QAccessible::StateChanged));
        QVERIFY(!undo->state().disabled);
        QTRY_COMPARE(announced(), QStringList{"Undo beschikbaar"});
        heardEvents.clear();
        QTest::mouseClick(form.SpeedButton7, Qt::LeftButton);
        QTRY_COMPARE(announced(), QStringList{"Redo beschikbaar"});
        heardEvents.clear();
        QTest::mouseClick(form.SpeedButton7, Qt::LeftButton);  // at slot 1
        QTRY_COMPARE(announced(), QStringList{"Undo niet beschikbaar"});
        QVERIFY(undo->state().disabled);
        heardEvents.clear();
        drag(form.PaintBox1, Qt::LeftButton, {{20, 60}, {40, 60}});  // both change in one press
        QTRY_COMPARE(announced(), QStringList{"Undo beschikbaar, Redo niet beschikbaar"});

        const Restore keep(TColorButton::colorDialog);
        TColorButton::colorDialog = [](const QColor&, QWidget*) -> std::optional<QColor> { return QColor(Qt::red); };
        heardEvents.clear();
        QTest::mouseClick(form.ColorButton1, Qt::LeftButton);
        QVERIFY(heardOf(form.ColorButton1, QAccessible::NameChanged));
        QCOMPARE(QAccessible::queryAccessibleInterface(form.ColorButton1)->text(QAccessible::Name),
                 QString("Kleur: rood"));
        QTRY_COMPARE(announced(), QStringList{"Kleur: rood"});
        QCOMPARE(QApplication::focusWidget(), form.SpinEdit1);
    }

    // On the screen, in the theme the desktop gives (Qt's own, GTK's light,
    // dark and high-contrast ones): a tool that is down stands out from one
    // that is up by 3:1, and a high-contrast theme is followed, black on
    // white or white on black.
    void facesFollowTheTheme()
    {
        TForm1& form = *m_form;
        QTRY_VERIFY_WITH_TIMEOUT(form.windowHandle()->isExposed(), 5000);
        QTest::qWait(200);
        const QColor down = faces::faceColor(onScreen(*form.SpeedButton5));
        const QColor up = faces::faceColor(onScreen(*form.SpeedButton6));
        const double ratio = faces::contrast(down, up);
        qInfo("%s: down %s, up %s, %.2f:1", qPrintable(qEnvironmentVariable("GTK_THEME", "default")),
              qPrintable(down.name()), qPrintable(up.name()), ratio);
        QVERIFY2(ratio >= 3, qPrintable(QString("%1:1").arg(ratio)));
        // Undo down and Redo up, both disabled: their captions as the
        // theme's disabled text on its background.
        const QPalette palette = form.SpeedButton7->palette();
        const double own = faces::contrast(palette.color(QPalette::Disabled, QPalette::ButtonText),
                                           palette.color(QPalette::Disabled, QPalette::Button));
        for (TSpeedButton* disabled : {form.SpeedButton7, form.SpeedButton8}) {
            const QImage face = onScreen(*disabled);
            const double caption = faces::contrast(faces::inkColor(face), faces::faceColor(face));
            qInfo("%s disabled: %.2f:1, the theme's %.2f:1", qPrintable(disabled->Caption()), caption, own);
            QVERIFY2(caption >= own - 0.05, qPrintable(disabled->Caption()));
        }
        const QString theme = qEnvironmentVariable("GTK_THEME");
        const QColor background = onScreen(*form.Panel1, {form.Panel1->width() - 6, form.Panel1->height() / 2});
        if (theme == "HighContrast")
            QCOMPARE(background, QColor(Qt::white));
        else if (theme == "HighContrastInverse")
            QCOMPARE(background, QColor(Qt::black));
        else if (theme.endsWith(":dark"))
            QVERIFY2(faces::luminance(background) < 0.1, qPrintable(background.name()));
    }

    // The keys as the X server sends them: F10, or Alt pressed and let go
    // alone, opens "Bestand" with "Openen" chosen; Escape closes it; the
    // digits and Up and Down go on to the width field. The pointer over
    // "Bestand" does not give it the focus for a screen reader.
    void keysOpenTheMenu_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("F10") << "F10";
        QTest::newRow("Alt") << "alt";
    }

    void keysOpenTheMenu()
    {
        QFETCH(QString, key);
        TForm1& form = *m_form;
        const QPoint bestand = form.MainMenu1->mapToGlobal(
            form.MainMenu1->actionGeometry(form.MenuItem1->menuAction()).center());
        const QPoint inside = form.mapToGlobal(form.rect().center());
        xdotool({"mousemove", QString::number(inside.x()), QString::number(inside.y())});
        QTest::qWait(100);
        xdotool({"mousemove", QString::number(bestand.x()), QString::number(bestand.y())});
        QTRY_COMPARE(form.MainMenu1->activeAction(), form.MenuItem1->menuAction());  // lit
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(form.MainMenu1)->child(0);
        QVERIFY(!menu->state().focused);
        QVERIFY(QAccessible::queryAccessibleInterface(form.SpinEdit1)->state().focused);
        xdotool({"mousemove", "0", "0"});

        xdotool({"key", key});
        QTRY_VERIFY_WITH_TIMEOUT(form.MenuItem1->isVisible(), 5000);
        QCOMPARE(form.MenuItem1->activeAction(), form.MenuItem2);
        xdotool({"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!form.MenuItem1->isVisible(), 5000);
        QTRY_COMPARE(QApplication::focusWidget(), form.SpinEdit1);
        xdotool({"key", "Up", "Up"});
        QTRY_COMPARE(form.SpinEdit1->Value(), 3);
        xdotool({"key", "ctrl+a", "4", "2"});
        QTRY_COMPARE(form.SpinEdit1->Value(), 42);
        QVERIFY(!form.MenuItem1->isVisible());
    }
};

int main(int argc, char** argv)
{
    Application application(argc, argv);
    TestX11 test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_x11.moc"
