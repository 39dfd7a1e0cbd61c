/*
 * Checks mouse drawing by feeding press, drag and release points to an editor and comparing the
 * resulting pictures with character maps, where # is black, r red and a dot white. A press makes a
 * new state in the history, drags and the release draw into it, and undo steps back to the state
 * before. The pen belongs to the state as well, so tests that change its width or colour also
 * depend on which state is current. The last test leaves out the editor and measures what the
 * scratch picture costs in memory.
 */
#include "Editor.h"
#include "Memory.h"

#include <QFile>
#include <QTest>

// Qt Test runs the private slots one by one, and a slot ending in _data supplies the rows for its
// namesake. Each test builds its own objects, so state numbers and show counts start afresh and
// the order of the tests does not matter.
class TestDrawingTools : public QObject {
    Q_OBJECT
private slots:
    void lineFollowsTheMouse()
    {
        Editor editor;
        // A segment leaves out its end pixel, as GDI lines do. The corners at (6,2) and (6,5) are
        // filled because the next segment starts there, but nothing starts at (9,5), so row 5
        // stops at column 8.
        editor.stroke({{2, 2}, {6, 2}, {6, 5}, {9, 5}});
        EXPECT_PIXELS(editor.current(), {"############",
                                         "#..........#",
                                         "#.#####....#",
                                         "#.....#....#",
                                         "#.....#....#",
                                         "#.....###..#",
                                         "#..........#",
                                         "############"});
        QCOMPARE(editor.shows, 3);  // once per segment
        // The history starts at state 1 and the whole stroke adds one state, however many segments
        // it has. One undo therefore removes the complete line.
        QCOMPARE(editor.history.HuidigeBitmap, 2);
        QVERIFY(!editor.tools.MousePressed);
    }

    // The press alone takes the history from state 1 to 2, so a click costs one undo step. Both
    // pictures must equal the starting one: the new state because a stroke of no length sets no
    // pixel, the old one because drawing must not reach back into it.
    void clickWithoutMovingMakesAStateButNoMark()
    {
        for (const int mode : {0, 1}) {
            Editor editor;
            editor.tools.Mode = mode;
            const auto before = editor.pixels();
            editor.tools.press(5, 5);
            editor.tools.release(5, 5);
            QCOMPARE(editor.history.HuidigeBitmap, 2);
            QCOMPARE(editor.pixels(), before);
            editor.history.undo();
            QCOMPARE(editor.pixels(), before);
        }
    }

    // The release is tried in both modes, since either could draw a shape from a stale starting
    // point. The show count of 0 also rules out a needless repaint.
    void movesWithoutPressAndStrayReleasesDrawNothing()
    {
        Editor editor;
        const auto before = editor.pixels();
        editor.tools.drag(3, 3);
        editor.tools.drag(8, 6);
        editor.tools.release(8, 6);
        editor.tools.Mode = 1;
        editor.tools.release(2, 2);
        QCOMPARE(editor.pixels(), before);
        QCOMPARE(editor.history.HuidigeBitmap, 1);
        QCOMPARE(editor.shows, 0);
    }

    // Each move wipes the previous preview; the release draws the solid
    // rectangle in its place.
    void rectanglePreviewIsDottedAndReplacedAtRelease()
    {
        Editor editor(14, 8);
        editor.tools.selectRectangle();
        editor.tools.press(1, 1);
        editor.tools.drag(13, 7);
        // The far corner is exclusive: dragging from (1,1) to (13,7) puts the edges on columns 1
        // and 12 and rows 1 and 6. The dots run clockwise from the top left, three pixels on and
        // three off, without restarting at corners. The outline has 32 pixels, so the last run, up
        // the left edge, is cut to two.
        EXPECT_PIXELS(editor.current(), {"##############",
                                         "####...###...#",
                                         "##..........##",
                                         "##..........##",
                                         "#...........##",
                                         "#............#",
                                         "#.###...###..#",
                                         "##############"});
        // A smaller rectangle than before, so that remains of the first preview on column 12 or
        // row 6 would show up in the map.
        editor.tools.drag(5, 4);
        EXPECT_PIXELS(editor.current(), {"##############",
                                         "####.........#",
                                         "#............#",
                                         "####.........#",
                                         "#............#",
                                         "#............#",
                                         "#............#",
                                         "##############"});
        // The release point differs from the last drag, which proves that the final rectangle is
        // taken from the release: its edges end at column 5 and row 4, not at 4 and 3.
        editor.tools.release(6, 5);
        EXPECT_PIXELS(editor.current(), {"##############",
                                         "######.......#",
                                         "##...#.......#",
                                         "##...#.......#",
                                         "######.......#",
                                         "#............#",
                                         "#............#",
                                         "##############"});
        // The dotted style may last only as long as the preview; left in the pen, it would carry
        // over into later drawing.
        QCOMPARE(editor.current().Canvas.Pen.Style, TPenStyle::psSolid);
        // Two drags and the release show the picture once each; the press does not.
        QCOMPARE(editor.shows, 3);
    }

    // The rows name the same two corners, (2,2) and (9,6), in the four possible directions.
    // Whichever is pressed first, the edges must fall on columns 2 and 8 and rows 2 and 5.
    void rectangleCornersInEveryOrderDrawTheSame_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("releaseAt");
        QTest::newRow("down right") << QPoint(2, 2) << QPoint(9, 6);
        QTest::newRow("up left") << QPoint(9, 6) << QPoint(2, 2);
        QTest::newRow("down left") << QPoint(9, 2) << QPoint(2, 6);
        QTest::newRow("up right") << QPoint(2, 6) << QPoint(9, 2);
    }

    void rectangleCornersInEveryOrderDrawTheSame()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, releaseAt);
        Editor editor;
        editor.tools.selectRectangle();
        // The middle point makes a preview inside the final outline. Pressed at (9,6), for
        // example, it has its top edge on row 4, which must be blank again at the end.
        editor.stroke({press, {5, 4}, releaseAt});
        EXPECT_PIXELS(editor.current(), {"############",
                                         "#..........#",
                                         "#.#######..#",
                                         "#.#.....#..#",
                                         "#.#.....#..#",
                                         "#.#######..#",
                                         "#..........#",
                                         "############"});
    }

    void rectangleInsideCoversEarlierLines()
    {
        Editor editor;
        // Colours are in BGR order, so 0x0000FF is red, shown as r in the map, and 0xFF0000
        // further down is blue.
        editor.tools.setPenColor(0x0000FF);
        editor.stroke({{1, 3}, {11, 3}});
        editor.tools.setPenColor(clBlack);
        editor.tools.selectRectangle();
        // The rectangle is filled as well as outlined: on row 3 the red line survives in columns 1
        // to 2 and 8 to 10, while columns 4 to 6 turn white.
        editor.stroke({{3, 1}, {8, 6}});
        EXPECT_PIXELS(editor.current(), {"############",
                                         "#..#####...#",
                                         "#..#...#...#",
                                         "#rr#...#rrr#",
                                         "#..#...#...#",
                                         "#..#####...#",
                                         "#..........#",
                                         "############"});
    }

    void widthAndColourGoToTheCurrentPen()
    {
        Editor editor(40, 30);
        editor.stroke({{5, 5}, {35, 5}});
        // This changes the pen of state 2, left by the first stroke. The second stroke makes state
        // 3 with the same width, and state 1 keeps its width of 1.
        editor.tools.setPenWidth(5);
        editor.tools.setPenColor(0xFF0000);
        editor.stroke({{5, 15}, {35, 15}});
        int blueInColumn = 0;
        for (int y = 0; y < 30; ++y)
            blueInColumn += editor.current().Canvas.Pixels(20, y) == 0xFF0000;
        QCOMPARE(blueInColumn, 5);
        // Back past the state in which the width was changed: one pixel again.
        editor.history.undo();
        QCOMPARE(editor.current().Canvas.Pen.Width, 5);
        editor.history.undo();
        QCOMPARE(editor.current().Canvas.Pen.Width, 1);
        // Drawn from state 1 again, so the new state must take over that state's thin black pen,
        // not the wide blue one last in use. Row 14 would be covered by a width of 5.
        editor.stroke({{5, 15}, {35, 15}});
        QCOMPARE(editor.current().Canvas.Pixels(20, 14), clWhite);
        QCOMPARE(editor.current().Canvas.Pixels(20, 15), clBlack);
    }

    // Drags far outside draw what falls inside: the line's last stretch
    // ends at the release point; the rectangle's left edge runs through.
    void draggingFarOutsideIsClipped()
    {
        Editor line;
        line.tools.setPenWidth(25);
        line.stroke({{5, 4}, {-30000, 4}, {40000, -20000}, {-9000, 90000}, {6, 4}});
        QCOMPARE(line.current().Canvas.Pixels(6, 4), clBlack);

        Editor rectangle(40, 20);
        rectangle.tools.selectRectangle();
        // The corners that count are (20,10) and (-30000,40000). Whichever way they are ordered,
        // the right edge falls on column 19 and the top edge on row 10, while the left and bottom
        // edges lie outside the 40 by 20 picture.
        rectangle.stroke({{20, 10}, {-30000, 4}, {40000, -20000}, {-9000, 90000}, {-30000, 40000}});
        QCOMPARE(rectangle.current().Canvas.Pixels(19, 12), clBlack);  // its right edge
        QCOMPARE(rectangle.current().Canvas.Pixels(10, 10), clBlack);  // its top edge
        QCOMPARE(rectangle.current().Canvas.Pixels(10, 12), clWhite);  // inside
        QCOMPARE(rectangle.current().Canvas.Pixels(20, 12), clWhite);  // beyond it
    }

    // A picture opened from a file can be larger than the scratch picture,
    // but the state a press makes from it has the drawing area's size: the
    // scratch picture always covers it, and the preview leaves no trace.
    void scratchCoversAStateMadeFromALargerPicture()
    {
        Editor editor(10, 10);
        // Wider than the drawing area and the scratch margin together, so the opened picture
        // cannot fit in the scratch picture.
        const int wide = 10 + DrawingTools::scratchMargin + 20;
        TBitmap& opened = *editor.history.Bitmap[1];
        opened.SetSize(wide, 12);
        opened.Canvas.Brush.Color = 0x0000FF;
        opened.Canvas.Rectangle(0, 0, wide, 12);
        // Kept to show that the press goes on using the same scratch picture instead of making a
        // larger one.
        const TBitmap* scratch = editor.tools.BitmapKopie.get();
        editor.tools.selectRectangle();
        editor.tools.press(2, 2);
        QCOMPARE(editor.current().Width(), 10);
        QCOMPARE(editor.current().Height(), 10);
        QCOMPARE(editor.tools.BitmapKopie.get(), scratch);
        // The first drag ends far beyond the 10 pixel wide state, the second back inside it. Both
        // previews must be gone after the release, which leaves a rectangle of two by two pixels,
        // all of it outline.
        editor.tools.drag(wide - 2, 9);
        editor.tools.drag(8, 9);
        editor.tools.release(4, 4);
        EXPECT_PIXELS_AT(editor.current(), 0, 0, {"##########",
                                                  "#rrrrrrrrr",
                                                  "#r##rrrrrr",
                                                  "#r##rrrrrr",
                                                  "#rrrrrrrrr"});
    }

    void scratchPictureTakesLittleMemory()
    {
        PictureHistory history;
        history.create(379, 210);
        DrawingTools tools(history);
        // Taken after the history and tools exist, so that only the scratch picture counts towards
        // the growth.
        const std::uint64_t before = memory::residentBytes();
        tools.createScratch(379, 210);
        QCOMPARE(tools.BitmapKopie->Width(), 10379);
        QCOMPARE(tools.BitmapKopie->Height(), 10210);
        // The drawing area's frame has its bottom right corner at (378,209); beyond that lie 10000
        // more pixels each way.
        EXPECT_PIXELS_AT(*tools.BitmapKopie, 376, 207, {"..#", "..#", "###"});
        // 400 MiB in all, but only the framed corner is touched: a few rows
        // of pages, some more under the address sanitizer.
        const std::uint64_t grown = memory::residentBytes() - before;
        QVERIFY2(grown < 4 << 20, qPrintable(QString("resident memory grew by %1 KiB").arg(grown >> 10)));
    }
};

// No application object is created, as these tests need neither a window nor an event loop. The
// moc include has to follow the class, because Q_OBJECT is used in a .cpp file.
QTEST_APPLESS_MAIN(TestDrawingTools)
#include "tst_drawingtools.moc"
