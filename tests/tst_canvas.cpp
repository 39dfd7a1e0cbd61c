/*
 * Draws on small bitmaps and compares the result pixel by pixel, mostly with pictures written as
 * text: one character a pixel, "." for white, "#" for black and r, g, b for the colours. Lines,
 * rectangles and copies are tried first in plain cases, then with coordinates far outside the
 * picture. Two further groups deal with the memory under the pixels: that each backing is given
 * back, and that mappings reserve what they may use. Most drawing tests lean on the default pen
 * and brush, which the first test pins down.
 */
#include "Memory.h"
#include "PixelText.h"
#include "TBitmap.h"

#include <QFile>
#include <QTest>

#include <climits>
#include <optional>
#include <utility>

// Lets a backing travel through Qt's meta-type system as a test column.
Q_DECLARE_METATYPE(PixelBuffer::Backing)

namespace {

// A white picture of the given size, drawn with the canvas's defaults.
void blank(TBitmap& picture, int width, int height)
{
    picture.SetSize(width, height);
    // With the default pen the rectangle would get a black frame. A clear one leaves just the
    // white brush, which covers the picture to its edges.
    picture.Canvas.Pen.Style = TPenStyle::psClear;
    picture.Canvas.Rectangle(0, 0, width, height);
    // Puts the default style back, so that a test draws with a solid pen unless it asks for
    // another.
    picture.Canvas.Pen.Style = TPenStyle::psSolid;
}

// Counts matching pixels from top to bottom; a comparison adds 1 when it holds. TColor has red in
// its lowest byte, so 0x0000FF in the calls below is red.
int countColumn(const TBitmap& picture, int x, TColor color)
{
    int count = 0;
    for (int y = 0; y < picture.Height(); ++y)
        count += picture.Canvas.Pixels(x, y) == color;
    return count;
}

int countRow(const TBitmap& picture, int y, TColor color)
{
    int count = 0;
    for (int x = 0; x < picture.Width(); ++x)
        count += picture.Canvas.Pixels(x, y) == color;
    return count;
}

// The VmFlags line of the mapping that holds `address`.
QByteArray mappingFlags(const void* address)
{
    QFile maps("/proc/self/smaps");
    // A failure comes back as text without the "VmFlags:" prefix, so the caller's check fails and
    // prints the reason.
    if (!maps.open(QIODevice::ReadOnly))
        return "no /proc/self/smaps";
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    // The list is a header line for each mapping, followed by its attributes. It is read until a
    // line comes back empty, since files under /proc report no useful size; a blank line would
    // still hold its newline.
    for (QByteArray line; !(line = maps.readLine()).isEmpty();) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype blank = line.indexOf(' ');
        bool startOk = false;
        bool endOk = false;
        // A header starts with "start-end " in hexadecimal. Attribute lines such as "VmFlags: rd
        // wr" have no dash before the first blank, or do not parse as two numbers.
        if (dash > 0 && blank > dash) {
            const auto start = line.left(dash).toULongLong(&startOk, 16);
            const auto end = line.mid(dash + 1, blank - dash - 1).toULongLong(&endOk, 16);
            if (startOk && endOk) {
                // The end address is the first one past the mapping. The answer holds for the
                // attribute lines that follow, until the next header sets it again.
                inside = start <= at && at < end;
                continue;
            }
        }
        if (inside && line.startsWith("VmFlags:"))
            return line.trimmed();
    }
    return "no mapping holds the pixels";
}

}  // namespace

// Each test makes its own bitmaps, so no pen, brush or position is carried from one to the next.
class TestCanvas : public QObject {
    Q_OBJECT
private slots:
    void newCanvasHasTheDefaults()
    {
        TBitmap picture;
        const TCanvas& canvas = picture.Canvas;
        QCOMPARE(canvas.Pen.Color, clBlack);
        QCOMPARE(canvas.Pen.Width, 1);
        QCOMPARE(canvas.Pen.Style, TPenStyle::psSolid);
        QCOMPARE(canvas.Pen.Mode, TPenMode::pmCopy);
        QVERIFY(canvas.Pen.Cosmetic);
        QCOMPARE(canvas.Pen.JoinStyle, TPenJoinStyle::pjsRound);
        QCOMPARE(canvas.Pen.EndCap, TPenEndCap::pecRound);
        QCOMPARE(canvas.Brush.Color, clWhite);
        QCOMPARE(canvas.Brush.Style, TBrushStyle::bsSolid);
        QCOMPARE(canvas.PenPos, (TPoint{0, 0}));
    }

    void assignCopiesEverySetting()
    {
        TBitmap from;
        // Colour, width, style, the cosmetic flag, join and cap all differ from the defaults, so
        // one that Assign left behind would show in the comparison.
        from.Canvas.Pen = {0x123456, 7, TPenStyle::psDot, TPenMode::pmCopy, false, TPenJoinStyle::pjsMiter,
                           TPenEndCap::pecFlat, {4, 2}};
        from.Canvas.Brush = {0x654321, TBrushStyle::bsClear, std::make_shared<TBitmap>()};
        TBitmap to;
        to.Canvas.Pen.Assign(from.Canvas.Pen);
        to.Canvas.Brush.Assign(from.Canvas.Brush);
        QVERIFY(to.Canvas.Pen == from.Canvas.Pen);
        QVERIFY(to.Canvas.Brush == from.Canvas.Brush);
    }

    void resizeKeepsSharedPixels()
    {
        TBitmap picture;
        pixeltext::fill(picture, {"r.", ".g"});
        // The size goes from 2 x 2 to 3 x 1: the pixels both sizes share stay, the lower row is
        // lost and the new column comes out black.
        picture.SetSize(3, 1);
        EXPECT_PIXELS(picture, {"r.#"});
        QCOMPARE(picture.Canvas.Pen.Width, 1);  // the canvas survives
    }

    void rectangleFramesWithPenFillsWithBrush()
    {
        TBitmap picture;
        pixeltext::fill(picture, {"rrrrrr", "rrrrrr", "rrrrrr", "rrrrrr"});
        // The right and bottom coordinates are exclusive: the frame takes columns 0 to 4 and rows
        // 0 to 2, and the red at column 5 and row 3 stays.
        picture.Canvas.Rectangle(0, 0, 5, 3);
        EXPECT_PIXELS(picture, {"#####r",
                                "#...#r",
                                "#####r",
                                "rrrrrr"});
    }

    void rectangleCornersInAnyOrder_data()
    {
        QTest::addColumn<QPoint>("first");
        QTest::addColumn<QPoint>("second");
        QTest::newRow("top-left to bottom-right") << QPoint(1, 1) << QPoint(7, 5);
        QTest::newRow("bottom-right to top-left") << QPoint(7, 5) << QPoint(1, 1);
        QTest::newRow("top-right to bottom-left") << QPoint(7, 1) << QPoint(1, 5);
        QTest::newRow("bottom-left to top-right") << QPoint(1, 5) << QPoint(7, 1);
    }

    void rectangleCornersInAnyOrder()
    {
        QFETCH(QPoint, first);
        QFETCH(QPoint, second);
        // A wide pen is centred on the edge, so swapped corners could shift it. Both widths are
        // therefore compared with the same rectangle given from top-left to bottom-right.
        for (const int width : {1, 3}) {
            TBitmap picture;
            blank(picture, 9, 7);
            picture.Canvas.Pen.Width = width;
            picture.Canvas.Rectangle(first.x(), first.y(), second.x(), second.y());
            TBitmap reference;
            blank(reference, 9, 7);
            reference.Canvas.Pen.Width = width;
            reference.Canvas.Rectangle(1, 1, 7, 5);
            QCOMPARE(pixeltext::textOf(picture, 0, 0, 9, 7), pixeltext::textOf(reference, 0, 0, 9, 7));
        }
        // The loop shows that all orders agree; this picture shows that what they agree on is
        // right, with columns 1 to 6 and rows 1 to 4 framed.
        TBitmap picture;
        blank(picture, 9, 7);
        picture.Canvas.Rectangle(first.x(), first.y(), second.x(), second.y());
        EXPECT_PIXELS(picture, {".........",
                                ".######..",
                                ".#....#..",
                                ".#....#..",
                                ".######..",
                                ".........",
                                "........."});
    }

    void emptyRectangleDrawsNothing()
    {
        TBitmap picture;
        blank(picture, 4, 4);
        picture.Canvas.Pen.Width = 5;
        // The first rectangle has neither width nor height, the second is two wide with no height.
        // The pen is 5 wide, so a stroke round either would be plain to see.
        picture.Canvas.Rectangle(2, 2, 2, 2);
        picture.Canvas.Rectangle(1, 1, 3, 1);
        EXPECT_PIXELS(picture, {"....", "....", "....", "...."});
    }

    void thinLineLeavesOutItsEndPoint()
    {
        TBitmap picture;
        blank(picture, 8, 4);
        picture.Canvas.MoveTo(1, 1);
        // Columns 1 to 5 are painted and column 6 is left for the next segment.
        picture.Canvas.LineTo(6, 1);
        EXPECT_PIXELS(picture, {"........",
                                ".#####..",
                                "........",
                                "........"});
        // The next segment starts on the left-out point and covers it.
        picture.Canvas.LineTo(6, 3);
        EXPECT_PIXELS(picture, {"........",
                                ".######.",
                                "......#.",
                                "........"});
        // The position is the end point that was asked for, although a thin line does not paint
        // it.
        QCOMPARE(picture.Canvas.PenPos, (TPoint{6, 3}));
    }

    void thinDiagonalIsOnePixelPerStep()
    {
        TBitmap picture;
        blank(picture, 9, 4);
        picture.Canvas.MoveTo(0, 0);
        // Each column takes the row nearest to x * 3 / 8. Column 4 lies at exactly 1.5 and goes to
        // row 2, column 7 at 2.625 goes to row 3, and the end point at column 8 is left out.
        picture.Canvas.LineTo(8, 3);
        EXPECT_PIXELS(picture, {"##.......",
                                "..##.....",
                                "....###..",
                                ".......#."});
    }

    void wideLineCrossSection_data()
    {
        QTest::addColumn<int>("width");
        for (const int width : {2, 5, 25, 100})
            QTest::addRow("%d pixels", width) << width;
    }

    // Straight across, the line is exactly as thick as the pen; past each
    // end the round cap reaches out half the width and narrows.
    void wideLineCrossSection()
    {
        QFETCH(int, width);
        TBitmap picture;
        blank(picture, 400, 300);
        picture.Canvas.Pen.Color = 0x0000FF;
        picture.Canvas.Pen.Width = width;
        picture.Canvas.MoveTo(100, 150);
        picture.Canvas.LineTo(300, 150);
        QCOMPARE(countColumn(picture, 200, 0x0000FF), width);
        // The two caps together add one pen width: with 5 pixels the row runs from column 98 to
        // 302, which is 205.
        QCOMPARE(countRow(picture, 150, 0x0000FF), 200 + width);
        QCOMPARE(countColumn(picture, 300, 0x0000FF), width);  // the end point is drawn
        // The last column the cap reaches. The division rounds down, so an even pen reaches one
        // pixel less to the right than to the left: 25 ends at 312, 100 at 349.
        const int capEnd = 300 + (width - 1) / 2;
        QVERIFY(countColumn(picture, capEnd, 0x0000FF) > 0);
        if (width > 2)  // two pixels across make a square end
            QVERIFY(countColumn(picture, capEnd, 0x0000FF) < width);
        QCOMPARE(countColumn(picture, capEnd + 1, 0x0000FF), 0);
    }

    void fivePixelLineHasRoundEnds()
    {
        TBitmap picture;
        blank(picture, 12, 7);
        picture.Canvas.Pen.Width = 5;
        picture.Canvas.MoveTo(3, 3);
        // Ten columns, 5 of length and 5 for the caps, starting two to the left of the first
        // point. At this width rounding takes one pixel off each corner.
        picture.Canvas.LineTo(8, 3);
        EXPECT_PIXELS(picture, {"............",
                                "..########..",
                                ".##########.",
                                ".##########.",
                                ".##########.",
                                "..########..",
                                "............"});
    }

    void twentyFivePixelDotIsRound()
    {
        TBitmap picture;
        blank(picture, 40, 40);
        picture.Canvas.Pen.Width = 25;
        picture.Canvas.MoveTo(20, 20);
        // A line of no length still draws a dot with a wide pen, here over columns and rows 8 to
        // 32.
        picture.Canvas.LineTo(20, 20);
        QCOMPARE(countRow(picture, 20, clBlack), 25);
        QCOMPARE(countColumn(picture, 20, clBlack), 25);
        // A square would reach its corners; the round dot stays within 12.5.
        QCOMPARE(picture.Canvas.Pixels(8, 8), clWhite);
        // 9 pixels off the centre both ways is 12.73 away, just outside the radius of 12.5. The
        // next check, 8 off, is 11.31 away and inside.
        QCOMPARE(picture.Canvas.Pixels(11, 11), clWhite);
        QCOMPARE(picture.Canvas.Pixels(12, 12), clBlack);
        // Rows of the dot, top to bottom, are symmetric.
        for (int y = 8; y <= 32; ++y)
            QCOMPARE(countRow(picture, y, clBlack), countRow(picture, 40 - y, clBlack));
    }

    void dottedFrameHasWhiteGaps()
    {
        TBitmap picture;
        pixeltext::fill(picture, {"rrrrrrrrrrrr", "rrrrrrrrrrrr", "rrrrrrrrrrrr", "rrrrrrrrrrrr"});
        picture.Canvas.Pen.Style = TPenStyle::psDot;
        // Three pixels on and three off. The frame has 24 pixels, four full periods. The top row
        // ends with one gap pixel, the right side holds the other two, and the next dot starts in
        // the bottom-right corner. Gaps are painted white over the red.
        picture.Canvas.Rectangle(0, 0, 10, 4);
        // The dots run on clockwise round the corners.
        EXPECT_PIXELS(picture, {"###...###.rr",
                                "..........rr",
                                "..........rr",
                                ".###...###rr"});
    }

    void wideDottedFrameShowsDots()
    {
        TBitmap picture;
        blank(picture, 60, 40);
        picture.Canvas.Pen.Width = 4;
        picture.Canvas.Pen.Style = TPenStyle::psDot;
        picture.Canvas.Rectangle(5, 5, 55, 35);
        int changes = 0;
        // The scan keeps between the corners, where the pen of the side edges would blur the
        // pattern. It asks for eight changes and not for exact dot lengths.
        for (int x = 6; x < 54; ++x)
            changes += picture.Canvas.Pixels(x, 5) != picture.Canvas.Pixels(x + 1, 5);
        QVERIFY2(changes >= 8, "the top edge should alternate between dots and gaps");
        QCOMPARE(picture.Canvas.Pixels(30, 20), clWhite);
    }

    void copyRectCopiesOneToOne()
    {
        TBitmap picture;
        pixeltext::fill(picture, {"##....", "##...."});
        picture.Canvas.CopyRect(Rect(3, 0, 5, 2), picture.Canvas, Rect(0, 0, 2, 2));
        EXPECT_PIXELS(picture, {"##.##.", "##.##."});
    }

    void copyRectClipsAndPadsWithWhite()
    {
        TBitmap source;
        pixeltext::fill(source, {"rg", "bg"});
        TBitmap target;
        pixeltext::fill(target, {"####", "####", "####"});
        // Both rectangles have the same origin, so pixels keep their coordinates. Column -1 is cut
        // off, column 2 and row 2 lie outside the source and turn white, and column 3 lies outside
        // the rectangle and stays black.
        target.Canvas.CopyRect(Rect(-1, 0, 3, 3), source.Canvas, Rect(-1, 0, 3, 3));
        EXPECT_PIXELS(target, {"rg.#",
                               "bg.#",
                               "...#"});
        const auto before = pixeltext::textOf(target, 0, 0, 4, 3);
        // A rectangle without width and one wholly outside the target must both leave the picture
        // as it is.
        target.Canvas.CopyRect(Rect(1, 1, 1, 3), source.Canvas, Rect(0, 0, 0, 2));
        target.Canvas.CopyRect(Rect(9, 9, 12, 12), source.Canvas, Rect(0, 0, 3, 3));
        QCOMPARE(pixeltext::textOf(target, 0, 0, 4, 3), before);
    }

    // Far and extreme coordinates draw exactly what falls in the picture:
    // `inside` must come out black, `outside` stay white.
    void coordinatesFarOutsideAreClipped_data()
    {
        QTest::addColumn<QString>("shape");
        // Built from two points, so that right() and bottom() give the second one back unchanged.
        // The width of such a rectangle is not asked for, since it would not fit an int at the
        // extremes.
        QTest::addColumn<QRect>("ends");  // x1, y1 as left/top, x2, y2 as right/bottom
        QTest::addColumn<int>("width");   // negative: dotted
        QTest::addColumn<QPoint>("inside");
        QTest::addColumn<QPoint>("outside");
        QTest::newRow("line, thin, thousands beyond") << "line" << QRect(QPoint(-5000, 10), QPoint(9000, 10)) << 1
                                                      << QPoint(29, 10) << QPoint(5, 9);
        // (29, 0) is 29 / 1.414 = 20.5 pixels from the diagonal, beyond the 12.5 the pen reaches.
        QTest::newRow("line, wide, thousands beyond") << "line" << QRect(QPoint(-5000, -5000), QPoint(9000, 9000))
                                                      << 25 << QPoint(10, 10) << QPoint(29, 0);
        QTest::newRow("line, thin, int extremes") << "line" << QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MAX, INT_MAX))
                                                  << 1 << QPoint(7, 7) << QPoint(8, 7);
        // 100 pixels around row 15 cover all 20 rows, so there is no white pixel to name; a point
        // of (-1, -1) stands for no check.
        QTest::newRow("line, wide, int extremes") << "line" << QRect(QPoint(INT_MAX, 15), QPoint(INT_MIN, 15)) << 100
                                                  << QPoint(0, 0) << QPoint(-1, -1);
        // Whether a given column is dot or gap depends on how the pattern runs from the far end,
        // so no black pixel is named. (5, 12) is 9 rows from the line, more than half the pen.
        QTest::newRow("line, dotted wide, extremes") << "line" << QRect(QPoint(INT_MIN, 3), QPoint(INT_MAX, 3)) << -7
                                                     << QPoint(-1, -1) << QPoint(5, 12);
        QTest::newRow("line, fully outside") << "line" << QRect(QPoint(-900, -900), QPoint(-800, -100)) << 5
                                             << QPoint(-1, -1) << QPoint(0, 0);
        QTest::newRow("rectangle, left edge inside") << "rectangle" << QRect(QPoint(5, INT_MIN), QPoint(INT_MAX, INT_MAX))
                                                     << 1 << QPoint(5, 19) << QPoint(6, 10);
        // The pen covers rows 8 to 12 around the edge at 10, so row 12 is black and row 7 white.
        QTest::newRow("rectangle, wide, top edge inside") << "rectangle" << QRect(QPoint(-9000, 10), QPoint(9000, 9000))
                                                          << 5 << QPoint(0, 12) << QPoint(3, 7);
        QTest::newRow("rectangle, around everything") << "rectangle" << QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MAX, INT_MAX))
                                                      << 100 << QPoint(-1, -1) << QPoint(15, 10);
    }

    void coordinatesFarOutsideAreClipped()
    {
        QFETCH(QString, shape);
        QFETCH(QRect, ends);
        QFETCH(int, width);
        QFETCH(QPoint, inside);
        QFETCH(QPoint, outside);
        TBitmap picture;
        blank(picture, 30, 20);
        // The sign only marks a dotted pen; the width is the value without it.
        picture.Canvas.Pen.Width = std::abs(width);
        if (width < 0)
            picture.Canvas.Pen.Style = TPenStyle::psDot;
        if (shape == "line") {
            picture.Canvas.MoveTo(ends.left(), ends.top());
            picture.Canvas.LineTo(ends.right(), ends.bottom());
        } else {
            picture.Canvas.Rectangle(ends.left(), ends.top(), ends.right(), ends.bottom());
        }
        QCOMPARE(picture.Width(), 30);
        if (inside.x() >= 0)
            QCOMPARE(picture.Canvas.Pixels(inside.x(), inside.y()), clBlack);
        if (outside.x() >= 0)
            QCOMPARE(picture.Canvas.Pixels(outside.x(), outside.y()), clWhite);
    }

    // Copies from or to far outside: what lies outside the target is not
    // written, and what the source does not cover comes out white.
    void copiesFarOutsideAreClipped()
    {
        // The extremes are halved so that far + 50 still fits an int.
        for (const int far : {-5000, 40000, INT_MIN / 2, INT_MAX / 2}) {
            TBitmap picture;
            pixeltext::fill(picture, {"r#", "gb"});
            // The target lies outside, so nothing may change. The next copy turns this round: its
            // target covers the picture and its source lies outside, which makes all four pixels
            // white.
            picture.Canvas.CopyRect(Rect(far, far, far + 50, far + 50), picture.Canvas, Rect(0, 0, 50, 50));
            QCOMPARE(pixeltext::textOf(picture, 0, 0, 2, 2), (std::vector<std::string>{"r#", "gb"}));
            picture.Canvas.CopyRect(Rect(0, 0, 50, 50), picture.Canvas, Rect(far, far, far + 50, far + 50));
            QCOMPARE(pixeltext::textOf(picture, 0, 0, 2, 2), (std::vector<std::string>{"..", ".."}));
        }
    }

    // Every kind of memory a caller may ask for, small and large: written
    // at both ends, copied, moved and freed the way it was taken. The
    // sanitizer sees a leak or a wrong free of malloc's memory; mappings it
    // does not see, so what is mapped is counted: a large buffer not given
    // back leaves 36 MB more.
    void everyBackingIsFreedAsItWasTaken_data()
    {
        QTest::addColumn<PixelBuffer::Backing>("backing");
        QTest::addColumn<int>("height");
        using Backing = PixelBuffer::Backing;
        for (const auto& [name, backing] : {std::pair{"heap", Backing::Heap}, std::pair{"sparse", Backing::Sparse},
                                            std::pair{"zeroed", Backing::Zeroed}, std::pair{"shareable", Backing::Shareable}}) {
            QTest::addRow("%s, small", name) << backing << 3;
            // 3000 * 3000 pixels of 4 bytes are 36 000 000 bytes; the small case has 36 000.
            QTest::addRow("%s, large", name) << backing << 3000;  // 36 MB: huge pages
        }
    }

    void everyBackingIsFreedAsItWasTaken()
    {
        QFETCH(PixelBuffer::Backing, backing);
        QFETCH(int, height);
        {
            PixelBuffer pixels(3000, height, backing);
            // Heap memory makes no promise about its first contents. The other backings say that
            // they start black, and the last pixel is read before anything is written to check it.
            if (backing != PixelBuffer::Backing::Heap) {
                QVERIFY(pixels.madeBlack());
                QCOMPARE(pixels.row(height - 1)[2999], 0u);
            }
            pixels.row(0)[0] = 0xFF123456;
            pixels.row(height - 1)[2999] = 0xFF654321;
            // The copy is taken before the move and checked after it, so it must not depend on the
            // object it was made from.
            const PixelBuffer copy = pixels.copyOnWrite();
            PixelBuffer moved = std::move(pixels);
            QCOMPARE(copy.row(0)[0], 0xFF123456u);
            QCOMPARE(copy.row(height - 1)[2999], 0xFF654321u);
            QCOMPARE(moved.row(height - 1)[2999], 0xFF654321u);
            // Assigning a small buffer makes `moved` give up the large one, while `copy` still
            // holds its pixels.
            moved = PixelBuffer(2, 2, backing);
            QCOMPARE(moved.width(), 2);
        }
        if (height < 3000 || backing == PixelBuffer::Backing::Heap)
            return;
        // The mapped buffers alone, made, copied where the copy is mapped
        // too, moved and replaced: the sanitizer holds freed heap memory
        // back a while, which would count here.
        const std::uint64_t mappedBefore = memory::mappedBytes();
        {
            PixelBuffer pixels(3000, height, backing);
            pixels.row(height - 1)[2999] = 0xFF654321;
            // Stays empty for the backings whose copy is not counted here; an optional holds no
            // buffer until one is assigned.
            std::optional<PixelBuffer> copy;
            if (backing == PixelBuffer::Backing::Shareable)
                copy = pixels.copyOnWrite();
            PixelBuffer moved = std::move(pixels);
            moved = PixelBuffer(2, 2, backing);
        }
        // Unsigned subtraction would wrap if less were mapped now than before. Taking the smaller
        // value gives 0 then: 100 MiB before and 90 after leave 90 - 90.
        const std::uint64_t left = memory::mappedBytes() - std::min(mappedBefore, memory::mappedBytes());
        // 4 MiB leaves room for small mappings made along the way and is still far below the 34
        // MiB of one large buffer that was not given back.
        QVERIFY2(left < (std::uint64_t(4) << 20), qPrintable(QString("%1 MiB still mapped").arg(left >> 20)));
    }

    // Mapped pixels are counted against the memory there is: a picture
    // beyond it is refused when it is made ("Out of memory"), not granted
    // and paid for with the program killed once it is written.
    void mappedPixelsAreCountedAgainstMemory()
    {
        for (const auto backing : {PixelBuffer::Backing::Sparse, PixelBuffer::Backing::Zeroed}) {
            const PixelBuffer pixels(1000, 1000, backing);
            const QByteArray flags = mappingFlags(pixels.data());
            // Has to come before the next check: an error text from mappingFlags() has no "nr" in
            // it either and would pass there.
            QVERIFY2(flags.startsWith("VmFlags:"), flags.constData());
            // The line is split so that the flag is compared as a whole word and not found inside
            // another.
            QVERIFY2(!flags.split(' ').contains("nr"), flags.constData());  // "nr": swap space not reserved
        }
    }

    void lineThroughFarPointsKeepsItsDirection()
    {
        TBitmap picture;
        blank(picture, 20, 20);
        picture.Canvas.MoveTo(-100000000, -100000000);
        // The ends are 200 000 000 apart each way, so products of two such distances reach 4 *
        // 10^16, far beyond 32 bits. Cutting the line to the picture must not shift it by even one
        // pixel.
        picture.Canvas.LineTo(100000000, 100000000);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(picture.Canvas.Pixels(i, i), clBlack);
        // The diagonal alone could also be black under a line that came out too thick; one black
        // pixel in the row rules that out.
        QCOMPARE(countRow(picture, 10, clBlack), 1);
    }
};

// Runs without an application object, which drawing into these bitmaps does not need.
QTEST_APPLESS_MAIN(TestCanvas)
#include "tst_canvas.moc"
