/*
 * Checks the undo history of pictures without a window or a drawing area. A test creates a
 * history, draws on its current state, opens new states and steps back and forth, then compares
 * slot numbers, button flags and pixels. Pictures are turned into rows of text, so that whole
 * states can be kept aside and compared by value. HuidigeBitmap is the slot in use and
 * AantalBitmaps the number of states held; the tests follow both through pressing, undoing,
 * redoing and resetting.
 */
#include "PictureHistory.h"
#include "PixelText.h"

#include <QTest>

#include <set>

namespace {

// Marks state `number` by a pixel of its own, so states tell apart.
void mark(PictureHistory& history, int number)
{
    // With a pen 1 wide, LineTo leaves out its end point, so one pixel is set: number 10 gives (3,
    // 2). Numbers 0 to 10 stay inside the frame of a 12 x 4 picture; in a 6 x 4 one, 4 would
    // already fall on the right edge, x = 5.
    TCanvas& canvas = history.current().Canvas;
    canvas.MoveTo(1 + number % 8, 1 + number / 8);
    canvas.LineTo(2 + number % 8, 1 + number / 8);
}

// The rows are a copy, so drawing on the picture later leaves a recorded state as it was. Pictures
// of different sizes give different rows and never compare equal.
std::vector<std::string> pixelsOf(const TBitmap& picture)
{
    return pixeltext::textOf(picture, 0, 0, picture.Width(), picture.Height());
}

struct Buttons {
    bool undo;
    bool redo;
    bool operator==(const Buttons&) const = default;
};

// Both flags in one value, so a single QCOMPARE checks the pair. An expected Buttons{...} needs
// parentheses around it there, or the macro would split it at its comma.
Buttons buttons(const PictureHistory& history)
{
    return {history.undoEnabled(), history.redoEnabled()};
}

}  // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void createMakesTenFramedSlotsAndOneState()
    {
        PictureHistory history;
        history.create(6, 4);
        QCOMPARE(history.HuidigeBitmap, 1);
        QCOMPARE(history.AantalBitmaps, 1);
        QVERIFY(!history.undoEnabled());
        QVERIFY(!history.redoEnabled());
        // Slots count from 1, as HuidigeBitmap does, and slot 0 stays empty.
        QVERIFY(!history.Bitmap[0]);
        for (int slot = 1; slot <= 10; ++slot) {
            QCOMPARE(history.Bitmap[slot]->Width(), 6);
            EXPECT_PIXELS(*history.Bitmap[slot], {"######",
                                                  "#....#",
                                                  "#....#",
                                                  "######"});
        }
    }

    void newStateCopiesPictureAndPen()
    {
        PictureHistory history;
        history.create(6, 4);
        history.current().Canvas.Pen.Width = 7;
        history.current().Canvas.Pen.Color = 0x0000FF;
        history.current().Canvas.Brush.Color = 0x00FF00;
        // Fresh slots look alike: without a mark on state 1, the pixel comparison below would pass
        // even if nothing had been copied.
        mark(history, 0);
        history.openNewState();
        QCOMPARE(history.HuidigeBitmap, 2);
        QCOMPARE(history.AantalBitmaps, 2);
        QCOMPARE(buttons(history), (Buttons{true, false}));
        QCOMPARE(pixelsOf(history.current()), pixelsOf(*history.Bitmap[1]));
        QVERIFY(history.current().Canvas.Pen == history.Bitmap[1]->Canvas.Pen);
        QVERIFY(history.current().Canvas.Brush == history.Bitmap[1]->Canvas.Brush);
    }

    // Nine presses fill the ten slots; from the tenth on, each drops the
    // oldest state by moving the pictures, not their pixels.
    void fullHistoryDropsTheOldestState()
    {
        PictureHistory history;
        history.create(12, 4);
        std::vector<std::vector<std::string>> states{pixelsOf(history.current())};
        for (int press = 1; press <= 9; ++press) {
            history.openNewState();
            mark(history, press);
            states.push_back(pixelsOf(history.current()));
        }
        QCOMPARE(history.HuidigeBitmap, 10);
        QCOMPARE(history.AantalBitmaps, 10);

        // The addresses tell a moved picture from a copied one: after the tenth press the first
        // slot's bitmap must be in slot 10, and the second slot's in slot 1.
        const TBitmap* oldest = history.Bitmap[1].get();
        const TBitmap* second = history.Bitmap[2].get();
        history.openNewState();
        mark(history, 10);
        states.push_back(pixelsOf(history.current()));
        QCOMPARE(history.HuidigeBitmap, 10);
        QCOMPARE(history.AantalBitmaps, 10);
        QCOMPARE(history.Bitmap[10].get(), oldest);
        QCOMPARE(history.Bitmap[1].get(), second);

        // Nine steps back reach nine different earlier states; the start
        // picture is gone.
        std::set<std::vector<std::string>> seen{pixelsOf(history.current())};
        for (int step = 1; step <= 9; ++step) {
            history.undo();
            // Before the drop slot n held states[n - 1]; since then it holds states[n]. Step 1
            // reaches slot 9 and states[9], step 9 reaches slot 1 and states[1].
            QCOMPARE(pixelsOf(history.current()), states[std::size_t(10 - step)]);
            seen.insert(pixelsOf(history.current()));
        }
        QCOMPARE(seen.size(), std::size_t(10));
        QCOMPARE(history.HuidigeBitmap, 1);
        QCOMPARE(buttons(history), (Buttons{true, true}));
        history.undo();
        QCOMPARE(history.HuidigeBitmap, 1);
        QCOMPARE(pixelsOf(history.current()), states[1]);
    }

    // A button that can no longer act stays enabled until clicked again.
    void buttonsAreDisabledLazily()
    {
        PictureHistory history;
        history.create(6, 4);
        history.openNewState();
        history.undo();
        QCOMPARE(history.HuidigeBitmap, 1);
        QCOMPARE(buttons(history), (Buttons{true, true}));
        // Undo in slot 1 has nowhere to go: the slot stays, and this call is what switches the
        // undo button off.
        history.undo();
        QCOMPARE(history.HuidigeBitmap, 1);
        QCOMPARE(buttons(history), (Buttons{false, true}));
        history.redo();
        QCOMPARE(history.HuidigeBitmap, 2);
        QCOMPARE(buttons(history), (Buttons{true, true}));
        history.redo();
        QCOMPARE(history.HuidigeBitmap, 2);
        QCOMPARE(buttons(history), (Buttons{true, false}));
    }

    void pressAfterUndoDiscardsRedoStates()
    {
        PictureHistory history;
        history.create(6, 4);
        for (int press = 1; press <= 3; ++press) {
            history.openNewState();
            mark(history, press);
        }
        history.undo();
        history.undo();
        QCOMPARE(history.HuidigeBitmap, 2);
        // Slot 2 of 4 is current, so the new state takes slot 3 and the count falls from 4 to 3.
        // Redo is off at once here, not at the next click.
        history.openNewState();
        QCOMPARE(history.HuidigeBitmap, 3);
        QCOMPARE(history.AantalBitmaps, 3);
        QCOMPARE(buttons(history), (Buttons{true, false}));
        QCOMPARE(pixelsOf(history.current()), pixelsOf(*history.Bitmap[2]));
        history.redo();
        QCOMPARE(history.HuidigeBitmap, 3);
    }

    void undoBringsBackTheStoredPen()
    {
        PictureHistory history;
        history.create(6, 4);
        history.openNewState();
        history.current().Canvas.Pen.Width = 5;
        history.openNewState();
        QCOMPARE(history.current().Canvas.Pen.Width, 5);
        // State 1 has pen width 1, state 2 was set to 5 and state 3 copied that 5, so it takes two
        // steps back to see the 1 again.
        history.undo();
        history.undo();
        QCOMPARE(history.current().Canvas.Pen.Width, 1);
    }

    void resetLeavesOneState()
    {
        PictureHistory history;
        history.create(6, 4);
        history.openNewState();
        history.openNewState();
        history.undo();
        // Called in slot 2 of 3, with both buttons enabled; the reset disables both straight away.
        history.resetToOneState();
        QCOMPARE(history.HuidigeBitmap, 1);
        QCOMPARE(history.AantalBitmaps, 1);
        QCOMPARE(buttons(history), (Buttons{false, false}));
    }

    void showAndButtonChangesAreReported()
    {
        PictureHistory history;
        history.create(6, 4);
        std::vector<const TBitmap*> shown;
        int buttonChanges = 0;
        // Set after create(), so the records hold just what the calls below report.
        history.showPicture = [&](const TBitmap& picture) { shown.push_back(&picture); };
        history.buttonsChanged = [&] { ++buttonChanges; };
        history.openNewState();  // the area already shows this picture
        QVERIFY(shown.empty());
        QCOMPARE(buttonChanges, 1);
        history.undo();
        history.redo();
        // Already at the last state, this redo moves nothing, yet shows slot 2 again and disables
        // redo. That is the third button change, after undo enabled by the press and redo enabled
        // by the undo.
        history.redo();
        QCOMPARE(shown, (std::vector<const TBitmap*>{history.Bitmap[1].get(), history.Bitmap[2].get(),
                                                     history.Bitmap[2].get()}));
        QCOMPARE(buttonChanges, 3);
    }

    // After a picture of another size became slot 1, the next state is a
    // copy of it cut or padded to the next slot's own size.
    void newStateFromPictureOfAnotherSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QStringList>("want");
        QTest::newRow("larger, cut") << 8 << 5 << QStringList{"rrrrrr", "rrrrrr", "rrrrrr", "rrrrrr"};
        QTest::newRow("smaller, padded") << 3 << 2 << QStringList{"rrr...", "rrr...", "......", "......"};
    }

    void newStateFromPictureOfAnotherSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QStringList, want);
        PictureHistory history;
        history.create(6, 4);
        // Refers to the bitmap itself, not to slot 1, so it still names the loaded picture after
        // the slots have been shifted.
        TBitmap& first = *history.Bitmap[1];
        first.SetSize(width, height);
        first.Canvas.Brush.Color = 0x0000FF;
        // Without an outline the fill reaches the edges, so the whole picture is red, an r for
        // each pixel in the expected rows.
        first.Canvas.Pen.Style = TPenStyle::psClear;
        first.Canvas.Rectangle(0, 0, width, height);
        history.openNewState();
        QCOMPARE(history.current().Width(), 6);
        QCOMPARE(history.current().Height(), 4);
        std::vector<std::string> rows;
        for (const QString& row : want)
            rows.push_back(row.toStdString());
        EXPECT_PIXELS(history.current(), rows);

        // Ten presses on, the loaded picture comes round as the new state:
        // it too takes the history's size and a copy of the state before.
        for (int press = 2; press <= 10; ++press) {
            history.openNewState();
            QCOMPARE(history.current().Width(), 6);
            QCOMPARE(history.current().Height(), 4);
            EXPECT_PIXELS(history.current(), rows);
        }
        // Press 9 reaches slot 10; press 10 drops the oldest state and reuses its bitmap, the
        // loaded one, for the new state.
        QCOMPARE(&history.current(), &first);
    }
};

// Runs without an application object, so nothing tested here may depend on an event loop.
QTEST_APPLESS_MAIN(TestHistory)
#include "tst_history.moc"
