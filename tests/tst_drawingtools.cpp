/*
 * Feeds mouse positions to the drawing tools without a window and compares the resulting pictures
 * with ones written as text, in which # is black, . is white and r is red. A press makes a new
 * history state; the drags and the release then draw on that state, which the tests read back as
 * the editor's current picture. New pictures carry a one-pixel black frame, so the expected texts
 * include it. Every test builds its own editor or history, so none depends on what an earlier one
 * left behind.
 */
#include "Editor.h"
#include "Memory.h"

#include <QFile>
#include <QTest>

class TestDrawingTools : public QObject {
    Q_OBJECT
private slots:
    void lineFollowsTheMouse()
    {
        Editor editor;
        // Each segment leaves out its end point, which the next segment then draws as its start.
        // The corners (6, 2) and (6, 5) are therefore black, while the last point, (9, 5), stays
        // white: the bottom stretch covers columns 6 to 8.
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
        QCOMPARE(editor.history.HuidigeBitmap, 2);
        QVERIFY(!editor.tools.MousePressed);
    }

    void clickWithoutMovingMakesAStateButNoMark()
    {
        // Both modes must act alike here: the press alone adds the state, and a release on the
        // same point covers no pixels. Undoing then steps between two equal pictures.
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

    void movesWithoutPressAndStrayReleasesDrawNothing()
    {
        Editor editor;
        const auto before = editor.pixels();
        editor.tools.drag(3, 3);
        editor.tools.drag(8, 6);
        editor.tools.release(8, 6);
        // The release is tried again in the other mode, since each mode could draw on release by
        // its own path. A position still at 1 shows that no state was made either.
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
        // The dots run clockwise from (1, 1), three pixels on and three off, without restarting at
        // corners. The top edge has columns 1-3 and 7-9 on and ends with 10-12 off, so the right
        // edge begins with rows 2-4 on. Column 13 and row 7 are left out of the rectangle, which
        // ends at column 12 and row 6.
        EXPECT_PIXELS(editor.current(), {"##############",
                                         "####...###...#",
                                         "##..........##",
                                         "##..........##",
                                         "#...........##",
                                         "#............#",
                                         "#.###...###..#",
                                         "##############"});
        editor.tools.drag(5, 4);
        // The smaller preview has only 10 edge pixels. Anything left at column 12 or row 6 would
        // mean the earlier, larger preview was not wiped.
        EXPECT_PIXELS(editor.current(), {"##############",
                                         "####.........#",
                                         "#............#",
                                         "####.........#",
                                         "#............#",
                                         "#............#",
                                         "#............#",
                                         "##############"});
        editor.tools.release(6, 5);
        EXPECT_PIXELS(editor.current(), {"##############",
                                         "######.......#",
                                         "##...#.......#",
                                         "##...#.......#",
                                         "######.......#",
                                         "#............#",
                                         "#............#",
                                         "##############"});
        // The dotted style must not outlast the preview, or later strokes with this pen would be
        // dotted too.
        QCOMPARE(editor.current().Canvas.Pen.Style, TPenStyle::psSolid);
        // Two drags and the release each show the picture once; the press shows nothing.
        QCOMPARE(editor.shows, 3);
    }

    // Qt Test calls this before the test of the same name and runs that test once per row. The
    // column names and types must match the QFETCH lines there.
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
        // The middle point makes a preview of another size and, for some rows, in another
        // direction, so its dots must be gone at the end. Whichever corner is pressed, the larger
        // coordinates are left out: columns 2 to 8 and rows 2 to 5 are drawn.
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
        // Colours hold red in the lowest byte, so 0x0000FF is red and 0xFF0000, used further on,
        // is blue.
        editor.tools.setPenColor(0x0000FF);
        editor.stroke({{1, 3}, {11, 3}});
        editor.tools.setPenColor(clBlack);
        editor.tools.selectRectangle();
        editor.stroke({{3, 1}, {8, 6}});
        // The red line ran from column 1 to 10. The rectangle's white filling replaces it in
        // columns 4 to 6, and its edges in columns 3 and 7.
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
        editor.tools.setPenWidth(5);
        editor.tools.setPenColor(0xFF0000);
        editor.stroke({{5, 15}, {35, 15}});
        // Counting down column 20, halfway along the line, measures its thickness away from the
        // ends. The first line is black and does not count.
        int blueInColumn = 0;
        for (int y = 0; y < 30; ++y)
            blueInColumn += editor.current().Canvas.Pixels(20, y) == 0xFF0000;
        QCOMPARE(blueInColumn, 5);
        // Back past the state in which the width was changed: one pixel again.
        editor.history.undo();
        // Every state keeps its own pen. The width was set while state 2 was current, so state 2
        // has 5 and state 3 took it over; state 1, reached by the next undo, still has 1.
        QCOMPARE(editor.current().Canvas.Pen.Width, 5);
        editor.history.undo();
        QCOMPARE(editor.current().Canvas.Pen.Width, 1);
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
        // The release lies down and to the left, which makes the pressed point the top right
        // corner. Only the top edge, row 10, and the right edge, column 19, fall inside the 40 x
        // 20 picture.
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
        // Wider than the drawing area and the scratch picture's margin together, by 20 pixels.
        const int wide = 10 + DrawingTools::scratchMargin + 20;
        TBitmap& opened = *editor.history.Bitmap[1];
        opened.SetSize(wide, 12);
        opened.Canvas.Brush.Color = 0x0000FF;
        opened.Canvas.Rectangle(0, 0, wide, 12);
        // Kept only to compare addresses: the press must go on using the same scratch picture, not
        // make another.
        const TBitmap* scratch = editor.tools.BitmapKopie.get();
        editor.tools.selectRectangle();
        editor.tools.press(2, 2);
        QCOMPARE(editor.current().Width(), 10);
        QCOMPARE(editor.current().Height(), 10);
        QCOMPARE(editor.tools.BitmapKopie.get(), scratch);
        editor.tools.drag(wide - 2, 9);
        editor.tools.drag(8, 9);
        editor.tools.release(4, 4);
        // The new state is the top left 10 x 10 of the opened picture, so the frame shows only at
        // the top and left. The final rectangle is 2 x 2, all edge and no inside.
        EXPECT_PIXELS_AT(editor.current(), 0, 0, {"##########",
                                                  "#rrrrrrrrr",
                                                  "#r##rrrrrr",
                                                  "#r##rrrrrr",
                                                  "#rrrrrrrrr"});
    }

    // The scratch picture reaches 10000 pixels beyond the drawing area each
    // way, but holds, and takes address space for, only the corner a
    // picture drawn on covers: the whole reach, 400 MiB, made the program
    // fail to start under an address-space limit (ulimit -v).
    void scratchPictureTakesMemoryForWhatItHolds()
    {
        PictureHistory history;
        history.create(379, 210);
        DrawingTools tools(history);
        // Measured after the history and the tools exist, so that the growth is that of
        // createScratch alone.
        const std::uint64_t mapped = memory::mappedBytes();
        tools.createScratch(379, 210);
        QCOMPARE(tools.scratchWidth(), 10379);
        QCOMPARE(tools.scratchHeight(), 10210);
        QCOMPARE(tools.BitmapKopie->Width(), 379);
        QCOMPARE(tools.BitmapKopie->Height(), 210);
        // The last three columns and rows, 376-378 and 207-209, show the scratch picture framed at
        // the size it holds, not at its reach.
        EXPECT_PIXELS_AT(*tools.BitmapKopie, 376, 207, {"..#", "..#", "###"});
        const std::uint64_t grown = memory::mappedBytes() - mapped;
        // The shift binds before the comparison, so the limit is 4 MiB. At four bytes a pixel, 379
        // x 210 takes about 311 KiB, well below it.
        QVERIFY2(grown < 4 << 20, qPrintable(QString("address space grew by %1 KiB").arg(grown >> 10)));
    }

    // Where the current picture is larger than the area the scratch picture
    // was made for, it grows to cover it, within its reach: the picture's
    // pixels survive the preview as with the whole reach at hand.
    void scratchPictureGrowsToCoverTheCurrentPicture()
    {
        Editor editor(4, 3);
        editor.history.create(30, 20);
        editor.current().Canvas.Brush.Color = 0x0000FF;
        editor.current().Canvas.Rectangle(0, 0, 30, 20);
        // The press hands the brush on to the new state. Left red, it would fill the rectangle and
        // hide its inside in the last check.
        editor.current().Canvas.Brush.Color = clWhite;
        editor.tools.selectRectangle();
        // The preview reaches from (24, 14) back to (2, 2), far beyond the 4 x 3 area, and must
        // give back the red pixels around (2, 2). The release leaves columns 24 to 27 and rows 14
        // to 17.
        editor.stroke({{24, 14}, {2, 2}, {28, 18}});
        QCOMPARE(editor.tools.BitmapKopie->Width(), 30);
        QCOMPARE(editor.tools.BitmapKopie->Height(), 20);
        EXPECT_PIXELS_AT(editor.current(), 0, 0, {"######", "#rrrrr", "#rrrrr"});
        EXPECT_PIXELS_AT(editor.current(), 22, 12, {"rrrrrr",
                                                    "rrrrrr",
                                                    "rr####",
                                                    "rr#..#",
                                                    "rr#..#",
                                                    "rr####",
                                                    "rrrrrr"});
    }
};

// Runs the tests without creating an application object, so nothing here may rely on one.
QTEST_APPLESS_MAIN(TestDrawingTools)
#include "tst_drawingtools.moc"
