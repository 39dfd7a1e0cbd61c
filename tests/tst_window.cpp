/*
 * Drives the drawing program's main window with made-up mouse, key and accessibility events and
 * checks what comes of them in the controls, in the pen and pixels of the current picture, and in
 * images grabbed from the widgets. Each test gets a window of its own from init() and gives it up
 * in cleanup(), while the picture history and the drawing tools are reached through unit1History()
 * and unit1Tools(), outside the window. The dialogs are replaceable functions, so a test can put
 * in an answer of its own, or a recorder, and needs nobody to click. Handler errors reach their
 * dialog from the event loop, which is why those tests wait for the result instead of reading it
 * at once.
 */
#include "Accessibility.h"
#include "Application.h"
#include "DrawingTools.h"
#include "Faces.h"
#include "Handlers.h"
#include "PictureHistory.h"
#include "MainWindow.h"
#include "Restore.h"
#include "unit1.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Set by main() before the first test runs, so it holds the handler that stood there before a test
// put in its own. The tests that need a true message box take it from here.
Application::ErrorDialog realErrorDialog;

// Counts the pixels of one colour in a row of the current picture.
int countInRow(int y, TColor color, int from = 0, int to = 379)
{
    // Each comparison adds 0 or 1. `to` is exclusive, so the defaults cover x = 0 to 378, the
    // whole width of a 379-pixel picture with the frame's left and right pixels: an otherwise
    // white row counts 2 in black. A caller that wants the inside only must narrow the range.
    int count = 0;
    for (int x = from; x < to; ++x)
        count += unit1History().current().Canvas.Pixels(x, y) == color;
    return count;
}

// The two flags are compared as a pair because they vary apart: Undo starts down but disabled,
// {true, false}, and is down and enabled, {true, true}, after the first stroke.
struct ButtonState {
    bool down;
    bool enabled;
    bool operator==(const ButtonState&) const = default;
};

ButtonState stateOf(const TSpeedButton* button)
{
    return {button->Down(), button->isEnabled()};
}

// The points are in the area's own coordinates and there must be at least one, since the first is
// read unchecked. The last point gets a move and then the release, so a stroke is already at its
// end when the button goes up. With one point it is a press and a release in place.
void drag(QWidget* area, Qt::MouseButton button, std::initializer_list<QPoint> points)
{
    QTest::mousePress(area, button, Qt::NoModifier, *points.begin());
    for (auto point = points.begin() + 1; point != points.end(); ++point)
        QTest::mouseMove(area, *point);
    QTest::mouseRelease(area, button, Qt::NoModifier, *(points.end() - 1));
}

// Select all and Delete come first, so the old digits can't mix with the new. The field goes
// through an empty state and then one state per key: "250" is seen as 2, 25 and 250. An empty text
// leaves the field empty, which widthField() uses.
void typeInto(TSpinEdit* field, const QString& text)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// A dark palette as a Qt desktop sets one (Fusion's standard dark colours).
QPalette darkPalette()
{
    // This constructor works out the remaining roles from the two colours; the calls below replace
    // those that matter here.
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x35, 0x35, 0x35));  // button, window
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, QColor(0xf0, 0xf0, 0xf0));
    // setColor() without a group sets the active, inactive and disabled colours alike. The
    // disabled ones must therefore be set after the general ones, or they would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x7f, 0x7f, 0x7f));
    dark.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return dark;
}

}  // namespace

// Qt Test runs the private slots in turn. A slot whose name ends in _data fills a table for its
// namesake, which then runs once per row, with init() and cleanup() around each run. A failed
// QVERIFY or QCOMPARE returns from the function it stands in, so whatever must be undone is left
// to destructors and not to the last lines of a test.
class TestWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> m_form;

private slots:
    // The tests count on starting afresh: they expect, for instance, that two strokes lead to
    // state 3, so the history must stand at state 1 whenever a new window comes up.
    void init()
    {
        m_form = showMainWindow();
    }

    // Runs after a failed test too. The global Form1 is cleared once the window is destroyed, so
    // that it can't hand the next test the address of a form that is gone.
    void cleanup()
    {
        m_form.reset();
        Form1 = nullptr;
    }

    // A connection made by name fails only at run time, with a warning and nothing else. The form
    // from init() was built before failOnWarning() was in force, so its warnings would go
    // unnoticed; a second one is built here under watch.
    void everyConnectionResolves()
    {
        QTest::failOnWarning(QRegularExpression("No such (slot|signal)|connect"));
        TForm1 form;
    }

    // The numbers hang together: the drawing area starts at y = 40 and is 210 high, which fills
    // the 250 of the central widget, and its 379 x 210 is the size of the first bitmap. Other
    // tests use these sizes as plain numbers, so a change here reaches them as well.
    void startsAsTheFormDeclares()
    {
        TForm1& form = *m_form;
        QCOMPARE(form.windowTitle(), QString("Kladdo"));
        QCOMPARE(form.centralWidget()->size(), QSize(379, 250));
        QCOMPARE(form.PaintBox1->geometry(), QRect(0, 40, 379, 210));
        QCOMPARE(stateOf(form.SpeedButton5), (ButtonState{true, true}));
        QCOMPARE(stateOf(form.SpeedButton6), (ButtonState{false, true}));
        QCOMPARE(stateOf(form.SpeedButton7), (ButtonState{true, false}));  // drawn disabled though down
        QCOMPARE(stateOf(form.SpeedButton8), (ButtonState{false, false}));
        QCOMPARE(form.SpeedButton6->geometry(), QRect(184, 8, 64, 22));
        QCOMPARE(form.SpinEdit1->Value(), 1);
        QCOMPARE(form.SpinEdit1->MaxValue(), 100);
        QCOMPARE(form.ColorButton1->ButtonColor(), clBlack);
        QCOMPARE(form.MenuItem1->title(), QString("Bestand"));
        QCOMPARE(form.MenuItem2->text(), QString("Openen"));
        QCOMPARE(form.MenuItem3->text(), QString("Opslaan"));
        QCOMPARE(QApplication::focusWidget(), form.SpinEdit1);
        const PictureHistory& history = unit1History();
        QCOMPARE(history.Bitmap[1]->Width(), 379);
        QCOMPARE(history.Bitmap[1]->Height(), 210);
        QCOMPARE(unit1Tools().BitmapKopie->Width(), 10379);
        QCOMPARE(unit1Tools().Mode, 0);
    }

    // Whatever font the desktop gives (the GTK theme's is larger than Qt's
    // own), the buttons keep the form's sizes and each caption is drawn
    // whole between the button's edges, smaller where it must be; the four
    // captions in one size, the one at which the tightest fits.
    void captionsFitTheFormsButtons_data()
    {
        // A positive scale multiplies the font's point size. A negative one asks for a size in
        // pixels instead, its absolute value times the height of the original font.
        QTest::addColumn<qreal>("scale");
        QTest::newRow("Qt's own font") << 1.0;
        QTest::newRow("a third larger") << 4.0 / 3;
        QTest::newRow("twice as large") << 2.0;
        QTest::newRow("in pixels, three times") << -3.0;
    }

    void captionsFitTheFormsButtons()
    {
        QFETCH(qreal, scale);
        const QFont original = QApplication::font();
        // The application's font outlives this test. The guard puts it back even when a check
        // below leaves the function early, so that later windows are not built with the enlarged
        // one.
        const auto restore = qScopeGuard([&] { QApplication::setFont(original); });
        QFont desktop = original;
        // A font sized in pixels reports a point size of -1, so a fitting method that only scaled
        // points would fail on that row. With a font 15 pixels high and a scale of -3, the size
        // asked for is 45 pixels.
        if (scale > 0)
            desktop.setPointSizeF(original.pointSizeF() * scale);
        else
            desktop.setPixelSize(qRound(QFontMetricsF(original).height() * -scale));
        QApplication::setFont(desktop);
        const TForm1 form;  // the desktop's font is there before the window
        const QFont shared = form.SpeedButton5->captionFont();
        bool allFit = true;
        const QList<std::pair<TSpeedButton*, QRect>> buttons{{form.SpeedButton5, {152, 8, 31, 22}},
                                                             {form.SpeedButton6, {184, 8, 64, 22}},
                                                             {form.SpeedButton7, {256, 8, 40, 22}},
                                                             {form.SpeedButton8, {296, 8, 47, 22}}};
        for (const auto& [button, geometry] : buttons) {
            const QString caption = button->Caption();
            QCOMPARE(button->geometry(), geometry);
            const QFont drawn = button->captionFont();
            QStyleOptionButton option;
            option.initFrom(button);
            // The room for a caption is what the style leaves inside the button's edges, not the
            // button's full width of, say, 31 pixels.
            const QRect content = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            const int room = content.width();
            QCOMPARE(button->font(), desktop);
            QVERIFY2(QFontMetricsF(drawn, button).horizontalAdvance(caption) <= room, qPrintable(caption));
            QCOMPARE(drawn, shared);
            // Asks about the desktop's font and not the one drawn, over all four buttons: a single
            // caption too wide for it makes this false for good, and the check after the loop then
            // expects a different font for the whole group.
            allFit = allFit && QFontMetricsF(desktop, button).horizontalAdvance(caption) <= room;
            // What is seen: the caption's ink, the pixels it changes. The
            // style clips a caption to the content, so one cut off reaches
            // both edges; a whole one stays clear of them, and is not
            // shrunk to nothing.
            const QImage with = button->grab().toImage();
            // The two images differ in the caption alone, so each pixel that differs is ink. The
            // caption goes back at once, before a check can leave the function and before the next
            // button is measured.
            button->setCaption(QString());
            const QImage without = button->grab().toImage();
            button->setCaption(caption);
            // These start beyond the opposite ends, so a caption that left no ink fails the last
            // condition below: for a button 31 wide, right - left stays -1 - 31 = -32, which is
            // not more than half the room.
            int left = with.width();
            int right = -1;
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x)
                    if (with.pixel(x, y) != without.pixel(x, y)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            QVERIFY2(left > content.left() && right < content.right() && right - left > room / 2,
                     qPrintable(QString("%1: ink from %2 to %3, content from %4 to %5")
                                    .arg(caption)
                                    .arg(left)
                                    .arg(right)
                                    .arg(content.left())
                                    .arg(content.right())));
        }
        if (allFit)
            QCOMPARE(shared, desktop);  // captions that fit keep the font
        else
            QVERIFY(shared != desktop);
    }

    // Pressing one tool lets the other up and sets Mode, 1 for SpeedButton6 and 0 for
    // SpeedButton5. The spy is never cleared, so the final count of 2 comes from the last two left
    // clicks alone. The width field keeps the keyboard focus through all of it.
    void toolButtonsFormOneGroup()
    {
        TForm1& form = *m_form;
        QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
        QCOMPARE(unit1Tools().Mode, 1);
        QVERIFY(form.SpeedButton6->Down());
        QVERIFY(!form.SpeedButton5->Down());
        // Other buttons, or a press released elsewhere, run nothing.
        QSignalSpy clicks(form.SpeedButton5, &TSpeedButton::Click);
        QTest::mouseClick(form.SpeedButton5, Qt::RightButton);
        QTest::mousePress(form.SpeedButton5, Qt::LeftButton);
        QTest::mouseRelease(form.SpeedButton5, Qt::LeftButton, Qt::NoModifier, QPoint(-5, -5));
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(unit1Tools().Mode, 1);
        QTest::mouseClick(form.SpeedButton5, Qt::LeftButton);
        QTest::mouseClick(form.SpeedButton5, Qt::LeftButton);  // down already: runs again
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(unit1Tools().Mode, 0);
        QVERIFY(form.SpeedButton5->Down());
        QCOMPARE(QApplication::focusWidget(), form.SpinEdit1);
    }

    // `penWidth` is the pen's width while the field still has the focus, `afterFocusLoss` the text
    // once it has lost it. Widths run from 1 to 100. Where the typed text holds no number, the
    // expected 7 is the width that widthField() types beforehand.
    void widthField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("penWidth");
        QTest::addColumn<QString>("afterFocusLoss");
        QTest::newRow("5") << "5" << 5 << "5";
        QTest::newRow("0 reads 1") << "0" << 1 << "1";
        QTest::newRow("250 reads 100") << "250" << 100 << "100";
        QTest::newRow("empty keeps the width") << "" << 7 << "7";
        QTest::newRow("a lone sign keeps it") << "-" << 7 << "7";
        QTest::newRow("letters are not taken") << "1x2" << 12 << "12";
        QTest::newRow("more digits than any integer") << "99999999999999999999999" << 100 << "100";
    }

    void widthField()
    {
        QFETCH(QString, typed);
        QFETCH(int, penWidth);
        QFETCH(QString, afterFocusLoss);
        TForm1& form = *m_form;
        // Gives the field a width other than its starting 1, so that "keeps the width" can be told
        // from "falls back to the start".
        typeInto(form.SpinEdit1, "7");
        typeInto(form.SpinEdit1, typed);
        // Read before the focus goes: the pen must already have the limited width, such as 100 for
        // "250", without waiting for the field to correct its text.
        QCOMPARE(unit1History().current().Canvas.Pen.Width, penWidth);
        QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), form.SpinEdit1);  // clicks leave it the focus
        form.SpinEdit1->clearFocus();
        QCOMPARE(form.SpinEdit1->text(), afterFocusLoss);
    }

    // A new form has width 1, the lower limit, so Down has nowhere to go and Change must not run.
    // Up makes it 2 and runs Change once. The same is then tried at the upper limit.
    void arrowStepsAtALimitRunNothing()
    {
        TForm1& form = *m_form;
        QSignalSpy changes(form.SpinEdit1, &TSpinEdit::Change);
        QTest::keyClick(form.SpinEdit1, Qt::Key_Down);
        QCOMPARE(changes.count(), 0);
        QTest::keyClick(form.SpinEdit1, Qt::Key_Up);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(unit1History().current().Canvas.Pen.Width, 2);
        typeInto(form.SpinEdit1, "100");
        // Typing "100" runs Change itself, so the spy is emptied to count the arrow key alone.
        changes.clear();
        QTest::keyClick(form.SpinEdit1, Qt::Key_Up);
        QCOMPARE(changes.count(), 0);
    }

    void colourButtonSetsThePen()
    {
        TForm1& form = *m_form;
        const Restore keep(TColorButton::colorDialog);
        QColor answer = QColor(255, 0, 0);
        int asked = 0;
        // Stands in for the colour dialog; an empty optional means cancelled. The pen starts
        // black, so the first click gets red. In a TColor red is the lowest byte, hence 0x0000FF
        // for QColor(255, 0, 0).
        TColorButton::colorDialog = [&](const QColor& current, QWidget*) -> std::optional<QColor> {
            ++asked;
            return current == answer ? std::optional<QColor>() : std::optional<QColor>(answer);
        };
        QSignalSpy changes(form.ColorButton1, &TColorButton::ColorChanged);
        QTest::mouseClick(form.ColorButton1, Qt::LeftButton);
        QCOMPARE(form.ColorButton1->ButtonColor(), TColor(0x0000FF));
        QCOMPARE(unit1History().current().Canvas.Pen.Color, TColor(0x0000FF));
        TColorButton::colorDialog = [&](const QColor& current, QWidget*) -> std::optional<QColor> { return current; };
        QTest::mouseClick(form.ColorButton1, Qt::LeftButton);  // OK with the same colour
        TColorButton::colorDialog = [&](const QColor&, QWidget*) -> std::optional<QColor> { return std::nullopt; };
        QTest::mouseClick(form.ColorButton1, Qt::LeftButton);  // cancelled
        QCOMPARE(changes.count(), 1);
        QCOMPARE(asked, 1);
    }

    void drawUndoAndRedoThroughTheWindow()
    {
        TForm1& form = *m_form;
        drag(form.PaintBox1, Qt::LeftButton, {{20, 30}, {60, 30}, {100, 30}});
        // The stroke from x = 20 to x = 100 colours 80 pixels, 20 to 99, as its end point is left
        // out. The other 2 are the frame's at x = 0 and x = 378.
        QCOMPARE(countInRow(30, clBlack), 2 + 80);  // the frame and the line
        QCOMPARE(stateOf(form.SpeedButton7), (ButtonState{true, true}));  // enabled, drawn down
        QCOMPARE(stateOf(form.SpeedButton8), (ButtonState{false, false}));

        QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
        // The rectangle spans the press and the last point, (200, 100) to (250, 150); the move
        // through (150, 60) must not count in the end. Row 120 crosses its left and right sides,
        // and counting x = 150 to 377 leaves out the frame's right edge at 378.
        drag(form.PaintBox1, Qt::RightButton, {{200, 100}, {150, 60}, {250, 150}});  // every button draws
        QCOMPARE(countInRow(120, clBlack, 150, 378), 2);  // its two sides
        QCOMPARE(unit1History().HuidigeBitmap, 3);

        QTest::mouseClick(form.SpeedButton7, Qt::LeftButton);
        QTest::mouseClick(form.SpeedButton7, Qt::LeftButton);
        // State 1 is the empty picture, 2 has the line and 3 the rectangle as well, so two undos
        // lead from 3 to 1. Undo is still enabled on arrival there; only a further click, which
        // finds nothing to go back to, disables it.
        QCOMPARE(unit1History().HuidigeBitmap, 1);
        QCOMPARE(countInRow(30, clBlack), 2);  // just the frame
        QCOMPARE(stateOf(form.SpeedButton7), (ButtonState{true, true}));
        QCOMPARE(stateOf(form.SpeedButton8), (ButtonState{false, true}));
        QTest::mouseClick(form.SpeedButton7, Qt::LeftButton);  // at the first state: only disables
        QCOMPARE(stateOf(form.SpeedButton7), (ButtonState{true, false}));

        QTest::mouseClick(form.SpeedButton8, Qt::LeftButton);
        QCOMPARE(unit1History().HuidigeBitmap, 2);
        QCOMPARE(stateOf(form.SpeedButton8), (ButtonState{true, true}));  // Redo down, Undo up
        QCOMPARE(stateOf(form.SpeedButton7), (ButtonState{false, true}));
        QCOMPARE(countInRow(30, clBlack), 2 + 80);
    }

    // What the drawing area shows: the picture at its top-left corner,
    // the window's background beyond it.
    void areaShowsThePictureThenTheBackground()
    {
        TForm1& form = *m_form;
        drag(form.PaintBox1, Qt::LeftButton, {{10, 10}, {30, 10}});
        form.resize(600, 400);
        // The layout may follow the resize only after some events have run, so the test waits
        // until the area is wider than the picture before it grabs it.
        QTRY_VERIFY(form.PaintBox1->width() > 379);
        const QImage shown = form.PaintBox1->grab().toImage();
        const QColor background = form.palette().color(QPalette::Window);
        QCOMPARE(shown.pixelColor(20, 10), QColor(Qt::black));
        QCOMPARE(shown.pixelColor(200, 100), QColor(Qt::white));
        QCOMPARE(shown.pixelColor(378, 100), QColor(Qt::black));  // the frame
        // Outside the 379 x 210 picture, first to its right (x = 450) and then below it (y = 250).
        // Coordinates are the area's own, so the panel's height doesn't enter into them.
        QCOMPARE(shown.pixelColor(450, 100), background);
        QCOMPARE(shown.pixelColor(100, 250), background);
        // Drawing beyond the picture changes nothing.
        PictureHistory& history = unit1History();
        // Both ends lie beyond the picture, and (470, 270), read below, is on the straight line
        // between them, 20 right of and 20 below the start. Ink or a grown picture would show
        // there.
        drag(form.PaintBox1, Qt::LeftButton, {{450, 250}, {500, 300}});
        QCOMPARE(history.current().Width(), 379);
        QCOMPARE(form.PaintBox1->grab().toImage().pixelColor(470, 270), background);
    }

    // A right-button drag released outside the area ends like any other:
    // moving over the area afterwards with no button held draws nothing.
    void releaseOutsideEndsThePress()
    {
        TForm1& form = *m_form;
        QTest::mousePress(form.PaintBox1, Qt::RightButton, Qt::NoModifier, {50, 50});
        QTest::mouseMove(form.PaintBox1, {80, 50});
        QTest::mouseRelease(form.PaintBox1, Qt::RightButton, Qt::NoModifier, {500, -30});
        QVERIFY(!unit1Tools().MousePressed);
        // Counted after the release, so that only the moves with no button held can make a
        // difference. The first stroke runs along row 50 and is kept out of row 120.
        const int before = countInRow(120, clBlack);
        QTest::mouseMove(form.PaintBox1, {80, 120});
        QTest::mouseMove(form.PaintBox1, {200, 120});
        QCOMPARE(countInRow(120, clBlack), before);
    }

    // What a screen reader is told of each control.
    void controlsAreSeenByScreenReaders()
    {
        TForm1& form = *m_form;
        struct Seen {
            QAccessible::Role role;
            QString name;
            bool checkable;
            bool checked;
            bool disabled;
            bool operator==(const Seen&) const = default;
        };
        const auto seen = [](QWidget* widget) {
            QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
            const QAccessible::State state = control->state();
            // The flags in QAccessible::State are one-bit integer fields; bool() converts them
            // openly, as braces don't allow a narrowing conversion.
            return Seen{control->role(), control->text(QAccessible::Name), bool(state.checkable), bool(state.checked),
                        bool(state.disabled)};
        };
        // Roles whose state screen readers speak: the buttons of a group
        // are its radio buttons, a button on its own a check box.
        QCOMPARE(seen(form.SpeedButton5), (Seen{QAccessible::RadioButton, "Lijn", true, true, false}));
        QCOMPARE(seen(form.SpeedButton6), (Seen{QAccessible::RadioButton, "Rechthoek", true, false, false}));
        // Undo and Redo are commands, their down state no state of theirs.
        QCOMPARE(seen(form.SpeedButton7), (Seen{QAccessible::Button, "Undo", false, false, true}));
        QCOMPARE(seen(form.SpeedButton8), (Seen{QAccessible::Button, "Redo", false, false, true}));
        // Worth asking because Undo is down at the start: its looks must not be told as a pressed
        // state. SpeedButton5, down as well, does tell it below.
        QVERIFY(!QAccessible::queryAccessibleInterface(form.SpeedButton7)->state().pressed);
        // Lives on the stack with the panel as its parent. It is destroyed first, at the end of
        // this function, and takes itself off the panel, which stays until cleanup(); the panel
        // thus never deletes it.
        TSpeedButton alone(form.Panel1);
        alone.setCaption("Los");
        alone.setDown(true);
        QCOMPARE(seen(&alone), (Seen{QAccessible::CheckBox, "Los", true, true, false}));
        QCOMPARE(seen(form.ColorButton1), (Seen{QAccessible::Button, "Kleur: zwart", false, false, false}));
        QCOMPARE(seen(form.SpinEdit1), (Seen{QAccessible::SpinBox, "Penbreedte", false, false, false}));
        QCOMPARE(seen(form.PaintBox1), (Seen{QAccessible::Graphic, "Tekening", false, false, false}));
        QCOMPARE(QAccessible::queryAccessibleInterface(form.Panel1)->role(), QAccessible::ToolBar);
        QVERIFY(QAccessible::queryAccessibleInterface(form.SpeedButton5)->state().pressed);

        QAccessibleInterface* color = QAccessible::queryAccessibleInterface(form.ColorButton1);
        QCOMPARE(color->text(QAccessible::Description), QString("rood 0, groen 0, blauw 0"));
        QAccessibleValueInterface* width = QAccessible::queryAccessibleInterface(form.SpinEdit1)->valueInterface();
        QVERIFY(width);
        QCOMPARE(width->currentValue().toInt(), 1);
        QCOMPARE(width->maximumValue().toInt(), 100);
    }

    // A name is given for an exact match only: 254, 0, 0 is one step from pure red and is still
    // said in numbers.
    void colorsAreSaidInWords_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("words");
        QTest::newRow("black") << QColor(0, 0, 0) << "zwart";
        QTest::newRow("white") << QColor(255, 255, 255) << "wit";
        QTest::newRow("grey") << QColor(128, 128, 128) << "grijs";
        QTest::newRow("one step off red") << QColor(254, 0, 0) << "rood 254, groen 0, blauw 0";
        QTest::newRow("no name") << QColor(12, 34, 56) << "rood 12, groen 34, blauw 56";
    }

    void colorsAreSaidInWords()
    {
        QFETCH(QColor, color);
        QFETCH(QString, words);
        QCOMPARE(colorInWords(color), words);
    }

    // Down, a tool's face stands out from an up one by 3:1 at least, its
    // caption legible (4.5:1); a disabled caption, down or up, stands out
    // from its face as far as the theme's own disabled text from its
    // background. Measured on the faces as drawn.
    void downFacesStandOut_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << QApplication::palette();
        QTest::newRow("dark") << darkPalette();
    }

    void downFacesStandOut()
    {
        QFETCH(QPalette, palette);
        const QPalette original = QApplication::palette();
        // Declared before the form and so destroyed after it: the application's palette goes back
        // once the form is gone, also when a check fails. The form is built after the palette is
        // set, so it has the right colours from the start.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
        QApplication::setPalette(palette);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage down = form.SpeedButton5->grab().toImage();
        const QImage up = form.SpeedButton6->grab().toImage();
        // The variable has the namespace's name. In front of :: only namespaces and types are
        // looked up, so faces:: still means the namespace in the lines below.
        const double faces = faces::contrast(faces::faceColor(down), faces::faceColor(up));
        QVERIFY2(faces >= 3, qPrintable(QString("down %1 against up %2: %3:1")
                                            .arg(faces::faceColor(down).name(), faces::faceColor(up).name())
                                            .arg(faces)));
        const double caption = faces::contrast(faces::inkColor(down), faces::faceColor(down));
        QVERIFY2(caption >= 4.5, qPrintable(QString("caption %1:1").arg(caption)));

        const double theme = faces::contrast(palette.color(QPalette::Disabled, QPalette::ButtonText),
                                             palette.color(QPalette::Disabled, QPalette::Button));
        for (TSpeedButton* disabled : {form.SpeedButton7, form.SpeedButton8}) {  // down, and up
            const QImage face = disabled->grab().toImage();
            const double seen = faces::contrast(faces::inkColor(face), faces::faceColor(face));
            // The allowance of 0.05 takes up small differences in the measured contrast: against a
            // theme's 3.00, a caption at 2.95 still passes and one at 2.94 doesn't.
            QVERIFY2(seen >= theme - 0.05, qPrintable(QString("%1: %2:1, the theme's %3:1")
                                                          .arg(disabled->Caption())
                                                          .arg(seen)
                                                          .arg(theme)));
        }
        const double disabledFaces = faces::contrast(faces::faceColor(form.SpeedButton7->grab().toImage()),
                                                     faces::faceColor(form.SpeedButton8->grab().toImage()));
        QVERIFY2(disabledFaces >= 3, qPrintable(QString("disabled down against up: %1:1").arg(disabledFaces)));
    }

    // A screen reader's press does what a completed left click does: the
    // group's rules and the handler once; nothing on a disabled button; the
    // keyboard focus stays in the width field.
    void pressActionsDoWhatAClickDoes()
    {
        TForm1& form = *m_form;
        // A failed check in here returns from the lambda only: the test is marked as failed but
        // goes on with its next line. The press must be the one action on offer, so that a reader
        // doesn't list others that do something else.
        const auto press = [](QWidget* widget) {
            QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(widget)->actionInterface();
            QVERIFY(actions);
            QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
            actions->doAction(QAccessibleActionInterface::pressAction());
        };
        QSignalSpy rectangles(form.SpeedButton6, &TSpeedButton::Click);
        QSignalSpy undos(form.SpeedButton7, &TSpeedButton::Click);
        press(form.SpeedButton6);
        QCOMPARE(rectangles.count(), 1);
        QCOMPARE(unit1Tools().Mode, 1);
        QVERIFY(form.SpeedButton6->Down());
        QVERIFY(!form.SpeedButton5->Down());
        QVERIFY(QAccessible::queryAccessibleInterface(form.SpeedButton6)->state().checked);
        QVERIFY(!QAccessible::queryAccessibleInterface(form.SpeedButton5)->state().checked);
        press(form.SpeedButton7);  // disabled
        QCOMPARE(undos.count(), 0);
        // The click makes state 2 and so enables Undo. The same press that did nothing just before
        // now runs the handler once and takes the history back to state 1.
        QTest::mouseClick(form.PaintBox1, Qt::LeftButton, Qt::NoModifier, {30, 30});
        press(form.SpeedButton7);
        QCOMPARE(undos.count(), 1);
        QCOMPARE(unit1History().HuidigeBitmap, 1);
        QCOMPARE(QApplication::focusWidget(), form.SpinEdit1);

        const Restore keep(TColorButton::colorDialog);
        int asked = 0;
        TColorButton::colorDialog = [&](const QColor&, QWidget*) -> std::optional<QColor> {
            ++asked;
            return QColor(Qt::red);
        };
        press(form.ColorButton1);
        // Waits, because the dialog may be asked for only after doAction() has returned.
        QTRY_COMPARE(asked, 1);
        QCOMPARE(unit1History().current().Canvas.Pen.Color, TColor(0x0000FF));
        QCOMPARE(QAccessible::queryAccessibleInterface(form.ColorButton1)->text(QAccessible::Description),
                 QString("rood 255, groen 0, blauw 0"));
    }

    // F10, or Alt pressed and let go on its own, drops "Bestand" down with
    // "Openen" chosen, wherever the keys were going; Down and Return run
    // "Opslaan"; Escape closes the menu. Each time the keys go back to the
    // width field, which keeps its digits and Up and Down, as does Alt with
    // another key.
    void keyboardOpensTheMenu_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("F10") << Qt::Key_F10;
        QTest::newRow("Alt") << Qt::Key_Alt;
    }

    void keyboardOpensTheMenu()
    {
        QFETCH(Qt::Key, key);
        TForm1& form = *m_form;
        const Restore keep(TPictureDialog::answer);
        QStringList asked;
        // Notes which dialog was asked for and answers as if it had been cancelled, so no file is
        // opened or written.
        TPictureDialog::answer = [&](TPictureDialog& dialog) -> std::optional<QString> {
            asked << dialog.title();
            return std::nullopt;
        };
        // The key goes to whatever widget has the focus, as a real one would, and the menu may
        // need some events before it is up. When it is, the focus must have moved to the menu bar;
        // the tests after each call check that it comes back.
        const auto open = [&] {
            QTest::keyClick(QApplication::focusWidget(), key);
            QTRY_VERIFY(form.MenuItem1->isVisible());
            QCOMPARE(form.MenuItem1->activeAction(), form.MenuItem2);
            QCOMPARE(QApplication::focusWidget(), form.MainMenu1);
        };
        open();
        QTest::keyClick(form.MenuItem1, Qt::Key_Escape);
        QTRY_VERIFY(!form.MenuItem1->isVisible());
        QCOMPARE(QApplication::focusWidget(), form.SpinEdit1);
        // Shows that the digits and the arrow both reach the field again: 7 typed, then Up, gives
        // 8.
        typeInto(form.SpinEdit1, "7");
        QTest::keyClick(form.SpinEdit1, Qt::Key_Up);
        QCOMPARE(form.SpinEdit1->Value(), 8);

        open();
        QTest::keyClick(form.MenuItem1, Qt::Key_Down);
        QTest::keyClick(form.MenuItem1, Qt::Key_Return);
        // The list must hold this title alone. Down has moved the choice from "Openen" to
        // "Opslaan", and the open dialog was never asked for.
        QTRY_COMPARE(asked, QStringList{"Save file as"});
        QTRY_VERIFY(!form.MenuItem1->isVisible());
        QCOMPARE(QApplication::focusWidget(), form.SpinEdit1);

        QTest::keyPress(form.SpinEdit1, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyClick(form.SpinEdit1, Qt::Key_X, Qt::AltModifier);
        QTest::keyRelease(form.SpinEdit1, Qt::Key_Alt);
        QTest::keyClick(form.SpinEdit1, Qt::Key_Down);
        // There is no event to wait for when nothing should happen, so a menu that opened late
        // gets 50 ms to show itself. The width going from 8 to 7 proves that Down went to the
        // field and not to a menu.
        QTest::qWait(50);
        QVERIFY(!form.MenuItem1->isVisible());
        QCOMPARE(form.SpinEdit1->Value(), 7);
    }

    // To a screen reader "Bestand" has the focus only while the keys go to
    // it, never beside the width field: not while the pointer passes over
    // it, nor while the menu a click opened is open; once the menu is
    // open, its chosen command has it.
    void menuTellsTheFocusOnlyWhenItHasIt()
    {
        TForm1& form = *m_form;
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(form.MainMenu1)->child(0);
        QAccessibleInterface* width = QAccessible::queryAccessibleInterface(form.SpinEdit1);
        QCOMPARE(menu->text(QAccessible::Name), QString("Bestand"));
        QCOMPARE(menu->role(), QAccessible::MenuItem);
        QCOMPARE(menu->child(0)->object(), form.MenuItem1);
        // Gathers both names, so that two controls claiming the focus at once, or neither, can be
        // told from just one.
        const auto focused = [&] {
            QStringList have;
            if (menu->state().focused)
                have << "Bestand";
            if (width->state().focused)
                have << "Penbreedte";
            return have;
        };
        const QPoint bestand = form.MainMenu1->actionGeometry(form.MenuItem1->menuAction()).center();
        // A move with no button held, sent straight to the menu bar: it lights the entry as a
        // passing pointer does, without opening it or taking the focus from the width field.
        QMouseEvent over(QEvent::MouseMove, bestand, form.MainMenu1->mapToGlobal(bestand), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(form.MainMenu1, &over);
        QCOMPARE(form.MainMenu1->activeAction(), form.MenuItem1->menuAction());  // lit
        QCOMPARE(focused(), QStringList{"Penbreedte"});
        QTest::mouseClick(form.MainMenu1, Qt::LeftButton, Qt::NoModifier, bestand);
        QTRY_VERIFY(form.MenuItem1->isVisible());
        QCOMPARE(focused(), QStringList{"Penbreedte"});
        // After a click it takes two Escapes: this one closes the menu and leaves the keys with
        // the menu bar, the next gives them back to the width field. A menu opened with F10 needs
        // only one, as checked further down.
        QTest::keyClick(form.MenuItem1, Qt::Key_Escape);  // Qt's way: the menu bar keeps the keys
        QTRY_VERIFY(!form.MenuItem1->isVisible());
        QCOMPARE(focused(), QStringList{"Bestand"});
        QTest::keyClick(form.MainMenu1, Qt::Key_Escape);
        QCOMPARE(focused(), QStringList{"Penbreedte"});

        QTest::keyClick(form.SpinEdit1, Qt::Key_F10);
        QTRY_VERIFY(form.MenuItem1->isVisible());
        // Neither the entry nor the field has it: while the menu is open, its first command does.
        QCOMPARE(focused(), QStringList());
        QVERIFY(QAccessible::queryAccessibleInterface(form.MenuItem1)->child(0)->state().focused);  // "Openen"
        QTest::keyClick(form.MenuItem1, Qt::Key_Escape);
        QCOMPARE(focused(), QStringList{"Penbreedte"});

        // A screen reader's "show menu" opens it as the keyboard does.
        menu->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(form.MenuItem1->isVisible());
        QCOMPARE(QApplication::focusWidget(), form.MainMenu1);
        // The same action closes the menu when it is open, and the focus returns to the width
        // field.
        menu->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(!form.MenuItem1->isVisible());
        QCOMPARE(QApplication::focusWidget(), form.SpinEdit1);
    }

    // An error raised in any control's handler ends that handler and is
    // shown; the control and the program go on. (Errors must not unwind
    // through Qt's code, which leaks when they do: the sanitizer sees it.)
    void handlerErrorsAreShown_data()
    {
        QTest::addColumn<QString>("control");
        for (const char* control : {"speed button", "width field", "colour button", "drawing area", "paint"})
            QTest::newRow(control) << control;
    }

    // Adds a handler that throws to one control's signal, sets that signal off, and checks that
    // the message arrives and that the picture can still be drawn on. The last branch, "paint",
    // throws std::bad_alloc, which has a wording of its own.
    void handlerErrorsAreShown()
    {
        QFETCH(QString, control);
        TForm1& form = *m_form;
        const Restore keepErrors(Application::errorDialog);
        const Restore keepColors(TColorButton::colorDialog);
        QStringList shown;
        Application::errorDialog = [&](const QString&, const QString& text) {
            // Keeps the message only: the text goes on after a blank line with the advice on what
            // to press. The message gets a full stop if it has none, so "Stream read error"
            // arrives as "Stream read error."
            shown << text.section("\n\n", 0, 0);
            return Application::Answer::Ok;
        };
        const auto fail = [] { throw std::runtime_error("Stream read error"); };
        TColorButton::colorDialog = [](const QColor&, QWidget*) -> std::optional<QColor> { return QColor(Qt::red); };
        QMetaObject::Connection failing;
        if (control == "speed button") {
            failing = connect(form.SpeedButton6, &TSpeedButton::Click, fail);
            QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
        } else if (control == "width field") {
            failing = connect(form.SpinEdit1, &TSpinEdit::Change, fail);
            QTest::keyClick(form.SpinEdit1, Qt::Key_Up);
        } else if (control == "colour button") {
            failing = connect(form.ColorButton1, &TColorButton::ColorChanged, fail);
            QTest::mouseClick(form.ColorButton1, Qt::LeftButton);
        } else if (control == "drawing area") {
            failing = connect(form.PaintBox1, &TPaintBox::MouseDown, fail);
            QTest::mouseClick(form.PaintBox1, Qt::LeftButton, Qt::NoModifier, {10, 10});
        } else {
            failing = connect(form.PaintBox1, &TPaintBox::Paint, [] { throw std::bad_alloc(); });
            form.PaintBox1->repaint();
        }
        // Must come before the wait and before the click below. Otherwise each further paint or
        // press would raise the error again, and the list would no longer hold exactly one
        // message.
        disconnect(failing);
        QTRY_COMPARE(shown, QStringList{control == "paint" ? "Out of memory." : "Stream read error."});
        // The program goes on: a press makes the next state.
        const int before = unit1History().HuidigeBitmap;
        // `before` is read and not taken to be 1, since in the "drawing area" case a click has
        // already gone to the picture.
        QTest::mouseClick(form.PaintBox1, Qt::LeftButton, Qt::NoModifier, {30, 30});
        QCOMPARE(unit1History().HuidigeBitmap, before + 1);
    }

    // An error in the paint handler is shown by the real dialog once the
    // paint has ended: a dialog inside it would run its event loop with the
    // painter still active, and a repaint meanwhile would be recursive.
    void paintErrorIsShownOnceThePaintHasEnded()
    {
        const Restore keepErrors(Application::errorDialog);
        Application::errorDialog = realErrorDialog;
        QTest::failOnWarning(QRegularExpression("[Rr]ecursive repaint"));
        int failures = 0;
        // Throws on the first paint alone and counts the later ones, so the dialog can be up while
        // the area is painted again. It holds a reference to a local variable and has to be
        // disconnected before the function ends.
        const QMetaObject::Connection failing = connect(m_form->PaintBox1, &TPaintBox::Paint, [&failures] {
            if (failures++ == 0)
                throw std::runtime_error("Stream read error");
        });
        std::optional<bool> painting;
        QString text;
        // A std::function, so that it can name itself: as long as no message box is up it calls
        // itself again in 10 ms. Once there is one, it notes whether the area is still being
        // painted, forces another paint under the open dialog, and closes the dialog with Escape.
        const std::function<void()> whenUp = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                QTimer::singleShot(10, whenUp);
                return;
            }
            painting = m_form->PaintBox1->paintingActive();
            text = box->text();
            m_form->PaintBox1->repaint();
            QTest::keyClick(box, Qt::Key_Escape);
        };
        // Set before the repaint that fails: the dialog holds up its caller until it is closed, so
        // the look at it has to be waiting already and runs from the dialog's own event loop.
        QTimer::singleShot(0, whenUp);
        m_form->PaintBox1->repaint();
        QTRY_VERIFY(painting.has_value());
        disconnect(failing);
        QCOMPARE(*painting, false);
        QVERIFY(text.startsWith("Stream read error.\n\n"));
        // One paint that threw and at least one from `whenUp`; the window system may ask for more,
        // so the count is a lower bound.
        QVERIFY(failures >= 2);  // painted again while the dialog was up
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    // Errors are shown one after the other, in the order they were raised.
    void errorsAreShownInTheirOrder()
    {
        const Restore keepErrors(Application::errorDialog);
        QStringList shown;
        // Only the first message raises another; if each did, the list would never end. "third" is
        // raised while "first" is on show but after "second", and so comes last.
        Application::errorDialog = [&](const QString&, const QString& text) {
            shown << text.section("\n\n", 0, 0);
            // Another one raised while this one is shown waits its turn.
            if (shown.size() == 1)
                runHandler([] { throw std::runtime_error("third"); });
            return Application::Answer::Ok;
        };
        runHandler([] { throw std::runtime_error("first"); });
        runHandler([] { throw std::runtime_error("second"); });
        QVERIFY(shown.isEmpty());  // not inside the handler
        QTRY_COMPARE(shown, (QStringList{"first.", "second.", "third."}));
    }

    // The history outlives a form: a form made and gone leaves nothing
    // behind that another one would call.
    void formsComeAndGo()
    {
        {
            // A form hooks itself into the history when it is made, taking the place of the one
            // from init(), and unhooks when it is destroyed. After this block the history calls no
            // form at all, although m_form is still there.
            TForm1 second;
            second.show();
            QVERIFY(QTest::qWaitForWindowExposed(&second));
            QVERIFY(unit1History().showPicture);
        }
        QVERIFY(!unit1History().showPicture);  // nothing left that calls the form gone
        QVERIFY(!unit1History().buttonsChanged);
        // Run by hand to hook m_form in again. The click then proves it: Undo can only become
        // enabled if the history reaches this form's buttons.
        m_form->FormCreate();
        QTest::mouseClick(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, {10, 10});
        QVERIFY(m_form->SpeedButton7->isEnabled());  // the history reaches this form again
        {
            TForm1 third;
        }
        QVERIFY(!unit1History().showPicture);
        QVERIFY(!unit1History().buttonsChanged);
        // With both callbacks empty, these calls must get by without a window to show anything in.
        unit1History().showCurrentPicture();
        unit1History().undo();
    }

    void errorDialogShowsTheMessageAndGoesOn()
    {
        const Restore keep(Application::errorDialog);
        QString title;
        QString text;
        Application::errorDialog = [&](const QString& shownTitle, const QString& shownText) {
            title = shownTitle;
            text = shownText;
            return Application::Answer::Ok;
        };
        // Thrown straight from a timer's event and not through runHandler(), so it is the
        // Application that has to catch it. The timer fires once the wait below runs the event
        // loop.
        QTimer::singleShot(0, [] { throw std::runtime_error("Unable to open file \"/nowhere\""); });
        QTRY_VERIFY(!text.isEmpty());
        QCOMPARE(title, QString("tst_window"));  // the program file's name
        QCOMPARE(text, QString("Unable to open file \"/nowhere\".\n\nPress OK to ignore and risk data corruption.\n"
                               "Press Abort to kill the program."));
        // The program goes on: the next event is handled as usual.
        drag(m_form->PaintBox1, Qt::LeftButton, {{20, 30}, {60, 30}});
        QCOMPARE(countInRow(30, clBlack), 2 + 40);
        text.clear();
        // This message has its full stop already and must not get a second one. `text` was emptied
        // above, so that the wait can't end on the earlier message.
        QTimer::singleShot(0, [] { throw std::runtime_error("Ends in a full stop."); });
        QTRY_VERIFY(!text.isEmpty());
        QVERIFY(text.startsWith("Ends in a full stop.\n\n"));
    }

    void abortEndsTheProgramWithZero()
    {
        const pid_t child = fork();
        if (child == 0) {
            Application::errorDialog = [](const QString&, const QString&) { return Application::Answer::Abort; };
            Application::showError("Stream write error");
            // Should showError() return after all, the child ends here with 3, which the parent
            // can tell from the expected 0, and doesn't go on to run the remaining tests a second
            // time.
            _exit(3);  // not reached
        }
        int status = 0;
        waitpid(child, &status, 0);
        // The exit status means something only if the child ended by exiting and not by a signal,
        // so this is checked first.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // The real dialog: its icon, buttons and owner, the main window, so
    // that it opens centred over it, active or not.
    void theRealDialogHasItsButtons()
    {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QStringList captions;
        QString defaultButton;
        QString escapeButton;
        QWidget* owner = nullptr;
        QPoint offCentre;
        // The dialog doesn't return until it is closed, so this is queued before it opens and runs
        // while it is up. All that is checked later is copied out here. If no box is found the
        // values keep their starting state, and NoIcon, for one, fails the comparison.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            icon = box->icon();
            title = box->windowTitle();
            for (QAbstractButton* button : box->buttons())
                captions << button->text();
            defaultButton = box->defaultButton()->text();
            escapeButton = box->escapeButton()->text();
            owner = box->parentWidget();
            offCentre = box->frameGeometry().center() - m_form->frameGeometry().center();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        m_form->activateWindow();
        QCOMPARE(realErrorDialog("kladdo", "text"), Application::Answer::Ok);
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(title, QString("kladdo"));
        // The order of the buttons depends on the platform's style, so they are compared sorted;
        // "&" comes before "A".
        captions.sort();
        QCOMPARE(captions, (QStringList{"&OK", "Abort"}));
        QCOMPARE(defaultButton, QString("&OK"));
        QCOMPARE(escapeButton, QString("&OK"));
        QCOMPARE(owner, m_form.get());
        // Halving odd sizes can put a centre off by a pixel each way: an offset of (1, 1) adds up
        // to 2 and passes, (2, 1) doesn't.
        QVERIFY2(offCentre.manhattanLength() <= 2, qPrintable(QString("%1, %2").arg(offCentre.x()).arg(offCentre.y())));
    }
};

// The Application has to exist before the first window, and its error dialog is copied before the
// tests start to replace it. The result is Qt Test's count of failures, so 0 means that all
// passed.
int main(int argc, char** argv)
{
    Application application(argc, argv);
    realErrorDialog = Application::errorDialog;
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window.moc"
