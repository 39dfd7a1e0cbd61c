/*
 * Tests the bitmap decoder on the pictures of a suite on disk and on files put together in memory.
 * Qt Test first runs a slot ending in _data, which fills a table, and then the slot of the same
 * name once for each row of it. Expected pixels come from reference images laid over white, from
 * colours written out by hand, from the rounding formula, or from a decode of the whole picture.
 * Decoded pixels are compared without their top byte. outcome() turns a decode into text, so that
 * pictures and refusals can share one column.
 */
#include "TestFiles.h"
#include "BmpError.h"
#include "BmpFixture.h"
#include "BmpReader.h"
#include "TColor.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <bit>
#include <cmath>

#include <span>

using Kind = BmpError::Kind;
// Makes the error kind known to Qt's meta-type system, through which the "kind" column of
// refusals_data() hands it on to refusals().
Q_DECLARE_METATYPE(Kind)

namespace {

// The reference picture as this program shows it: laid over white where it
// has alpha, rounded to the nearest value.
QImage referenceOverWhite(const QString& name)
{
    // A reference that cannot be loaded gives a null image: the loops below do not run, and
    // difference() then reports its size as 0 x 0.
    QImage image(suite + "/reference/" + name);
    // This format holds 32 bits a pixel with colours not yet multiplied by alpha. The cast to QRgb
    // needs the first, the blending formula the second.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            // Dividing by 255.0 keeps the fraction for lround. With alpha 128, a channel of 0
            // becomes 255 * 127 / 255 = 127 and a channel of 255 stays 255.
            const auto over = [alpha](int channel) {
                return int(std::lround((channel * alpha + 255 * (255 - alpha)) / 255.0));
            };
            // qRgb sets alpha to 255, so the result is opaque and blending it a second time would
            // change nothing.
            row[x] = qRgb(over(qRed(row[x])), over(qGreen(row[x])), over(qBlue(row[x])));
        }
    }
    return image;
}

// The top byte of a pixel is unused: memory a file leaves untouched reads
// 0x00000000, black as much as 0xFF000000 is.
constexpr std::uint32_t opaque = 0xFF000000u;

// "" when equal, else where and how the first difference shows.
QString difference(const PixelBuffer& have, const QImage& want)
{
    // Sizes have to agree before the loops run, because they read `want` at the coordinates of
    // `have`.
    if (have.width() != want.width() || have.height() != want.height())
        return QString("size %1 x %2, want %3 x %4").arg(have.width()).arg(have.height()).arg(want.width()).arg(want.height());
    int count = 0;
    QString first;
    for (int y = 0; y < have.height(); ++y)
        for (int x = 0; x < have.width(); ++x) {
            // Both sides get the same top byte, so that just the 24 colour bits decide.
            const QRgb wanted = want.pixel(x, y) | opaque;
            if ((have.row(y)[x] | opaque) != wanted) {
                // The count goes on past the first difference, but the text is made once: a wholly
                // wrong picture gives one short message instead of thousands.
                if (count++ == 0)
                    first = QString("(%1, %2) is %3, want %4").arg(x).arg(y).arg(have.row(y)[x] | opaque, 8, 16).arg(wanted, 8, 16);
            }
        }
    return count ? QString("%1 pixels differ, first %2").arg(count).arg(first) : QString();
}

// What the reader made of a file: a picture, or the message it gave.
QString outcome(const QByteArray& file)
{
    // Only a BmpError becomes text. An exception of another type passes through and fails the
    // test, so that it cannot be mistaken for a message of the reader.
    try {
        const PixelBuffer pixels = decode(file);
        return QString("picture %1 x %2").arg(pixels.width()).arg(pixels.height());
    } catch (const BmpError& error) {
        return QString::fromUtf8(error.what());
    }
}

// Maps a file's path inside the suite, such as "g/name.bmp", to the name of its reference picture.
// Both come from the tab-separated index, as fields 0 and 11.
QHash<QString, QString> referenceNames()
{
    QHash<QString, QString> names;
    const QList<QByteArray> lines = readFile(suite + "/index.tsv").split('\n');
    // The first line holds no file, so it is left out.
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> fields = line.split('\t');
        // Field 11 exists only from twelve fields on. The empty line after the last newline splits
        // into a single field and is passed over here.
        if (fields.size() > 11)
            names[QString::fromUtf8(fields[0])] = QString::fromUtf8(fields[11]);
    }
    return names;
}

// Builds a byte stream from plain integers. Taking int spares the callers a cast for values above
// 127: 200 is stored as the byte 0xC8.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (const int value : values)
        result.append(char(value));
    return result;
}

// The parameter type turns a plain number into a TColor, which has red in its lowest byte, while
// the pixel that comes back has red above green and blue.
std::uint32_t pixel(TColor color)
{
    return pixelFromColor(color);
}

// Lists the pixels row by row from the top, so that pixel (x, y) is element y * width + x. The top
// byte is set in each, which lets untouched memory (0) compare equal to `black`.
std::vector<std::uint32_t> pixelsOf(const PixelBuffer& buffer)
{
    std::vector<std::uint32_t> result;
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width(); ++x)
            result.push_back(buffer.row(y)[x] | opaque);
    return result;
}

// An 8-bit RLE file of `width` x `height` over a 4-colour palette.
BmpFixture rle8(int width, int height, QByteArray stream)
{
    BmpFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.bitCount = 8;
    fixture.compression = 1;
    // Entries are written as 0xRRGGBB: in the streams below index 0 is black, 1 red, 2 green and 3
    // blue.
    fixture.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    fixture.pixels = std::move(stream);
    return fixture;
}

// Expected values in the form pixelsOf() gives them, top byte set. They are pixels, not TColor
// values, whose byte order is the reverse.
constexpr std::uint32_t red = 0xFFFF0000u;
constexpr std::uint32_t green = 0xFF00FF00u;
constexpr std::uint32_t blue = 0xFF0000FFu;
constexpr std::uint32_t black = 0xFF000000u;

}  // namespace

// The slots share no state, so they can run alone or in another order. Those marked with
// SKIP_WITHOUT_SUITE depend on the suite's folder; the others bring their own bytes or cope with
// the folder being absent.
class TestBmpReader : public QObject {
    Q_OBJECT
private slots:
    void goodFilesDecodeToTheirReference_data()
    {
        SKIP_WITHOUT_SUITE();
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reference");
        const auto names = referenceNames();
        // The folder is listed instead of naming its files, so a new file is tested without a
        // change here. One that the index does not know gets an empty reference name, and the size
        // check in difference() then fails it.
        for (const QString& file : QDir(suite + "/g").entryList({"*.bmp"}, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(file)) << "g/" + file << names.value("g/" + file);
    }

    void goodFilesDecodeToTheirReference()
    {
        SKIP_WITHOUT_SUITE();
        QFETCH(QString, file);
        QFETCH(QString, reference);
        const PixelBuffer pixels = decode(readFile(suite + "/" + file));
        const QString differs = difference(pixels, referenceOverWhite(reference));
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }

    // Unusual files: each decodes, to the reference where one fits, or is
    // refused with a message that says why.
    void questionableFiles_data()
    {
        SKIP_WITHOUT_SUITE();
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("want");       // the outcome
        QTest::addColumn<QString>("reference");  // pixels to match, if any
        // An empty reference means that the outcome alone is checked. That is the case for refused
        // files, which have no pixels, and for pictures whose colours are not expected to match a
        // reference.
        const auto row = [](const char* file, const char* want, const char* reference = "") {
            QTest::newRow(file) << QString("q/") + file << QString(want) << QString(reference);
        };
        row("pal1huffmsb.bmp", "Bitmap with unsupported compression (Huffman)");
        row("pal1p1.bmp", "picture 127 x 64", "pal1p1.png");
        row("pal2.bmp", "Wrong bitmap bit count: 2");
        row("pal2color.bmp", "Wrong bitmap bit count: 2");
        row("pal4rlecut.bmp", "picture 127 x 64", "pal4rlecut-b.png");
        row("pal4rletrns.bmp", "picture 127 x 64", "pal4rletrns-b.png");
        // The rows that name pal8.png hold the same picture under different headers, palettes or
        // packings, so one reference serves them all.
        row("pal8offs.bmp", "picture 127 x 64", "pal8.png");
        row("pal8os2-hs.bmp", "picture 127 x 64", "pal8.png");
        row("pal8os2-sz.bmp", "picture 127 x 64", "pal8.png");
        row("pal8os2sp.bmp", "picture 127 x 64", "pal8.png");
        row("pal8os2v2-16.bmp", "picture 127 x 64", "pal8.png");
        row("pal8os2v2-40sz.bmp", "picture 127 x 64", "pal8.png");
        row("pal8os2v2-sz.bmp", "picture 127 x 64", "pal8.png");
        row("pal8os2v2.bmp", "picture 127 x 64", "pal8.png");
        row("pal8oversizepal.bmp", "picture 127 x 64", "pal8.png");
        row("pal8rlecut.bmp", "picture 127 x 64", "pal8rlecut-b.png");
        row("pal8rletrns.bmp", "picture 127 x 64", "pal8rletrns-b.png");
        row("rgb16-231.bmp", "picture 127 x 64", "rgb16-231.png");
        row("rgb16-3103.bmp", "picture 127 x 64", "rgb16-3103.png");
        row("rgb16faketrns.bmp", "picture 127 x 64", "rgb16.png");
        // The message speaks of the bit count, not of the compression: here the count of 0 is what
        // the file is refused for.
        row("rgb24jpeg.bmp", "Wrong bitmap bit count: 0");
        row("rgb24largepal.bmp", "picture 127 x 64", "rgb24.png");
        row("rgb24lprof.bmp", "picture 127 x 64", "rgb24.png");
        row("rgb24png.bmp", "Bitmap with unknown compression (5)");
        row("rgb24prof.bmp", "picture 127 x 64", "rgb24.png");
        row("rgb24prof2.bmp", "picture 127 x 64");  // colours as stored: no colour management
        row("rgb24rle24.bmp", "picture 127 x 64", "pal8.png");
        row("rgb32-111110.bmp", "picture 127 x 64");  // 11-bit channels round away from the 8-bit reference
        row("rgb32-7187.bmp", "picture 127 x 64", "rgb32-7187.png");
        row("rgb32-xbgr.bmp", "picture 127 x 64", "rgb24.png");
        row("rgb32fakealpha.bmp", "picture 127 x 64", "rgb24.png");
        row("rgb32h52.bmp", "picture 127 x 64", "rgb24.png");
        row("rgba16-1924.bmp", "picture 127 x 64", "rgba16-1924.png");
        row("rgba16-4444.bmp", "picture 127 x 64", "rgba16-4444.png");
        row("rgba16-5551.bmp", "picture 127 x 64", "rgba16-5551.png");
        row("rgba32-1.bmp", "picture 127 x 64", "rgba32.png");
        row("rgba32-1010102.bmp", "picture 127 x 64", "rgba32-1010102.png");
        row("rgba32-2.bmp", "picture 127 x 64", "rgba32.png");
        row("rgba32-61754.bmp", "picture 127 x 64", "rgba32-61754.png");
        row("rgba32-81284.bmp", "picture 127 x 64", "rgba32-81284.png");
        row("rgba32abf.bmp", "Bitmap with unknown compression (6)");
        row("rgba32h56.bmp", "picture 127 x 64", "rgba32.png");
        row("rgba64.bmp", "Wrong bitmap bit count: 64");
    }

    void questionableFiles()
    {
        SKIP_WITHOUT_SUITE();
        QFETCH(QString, file);
        QFETCH(QString, want);
        QFETCH(QString, reference);
        const QByteArray bytes = readFile(suite + "/" + file);
        // This has to come first: a mismatch ends the test here, so the decode below runs on a
        // file that has just given the wanted outcome. It decodes again because outcome() keeps no
        // more than the size.
        QCOMPARE(outcome(bytes), want);
        if (!reference.isEmpty()) {
            const QString differs = difference(decode(bytes), referenceOverWhite(reference));
            QVERIFY2(differs.isEmpty(), qPrintable(differs));
        }
    }

    // Invalid files: a picture or a clear message, never a crash (the test
    // build checks every access).
    void badFiles_data()
    {
        SKIP_WITHOUT_SUITE();
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("want");
        // Paths are given with their folder, unlike in questionableFiles_data(), because the last
        // row lies in another one.
        const auto row = [](const char* file, const char* want) {
            QTest::newRow(file) << QString(file) << QString(want);
        };
        row("b/badbitcount.bmp", "Wrong bitmap bit count: 30000");
        // For a damaged file, "picture" checks the size and that decoding comes to an end. What
        // the pixels hold is left open.
        row("b/badbitssize.bmp", "picture 127 x 64");
        row("b/baddens1.bmp", "picture 127 x 64");
        row("b/baddens2.bmp", "picture 127 x 64");
        row("b/badfilesize.bmp", "picture 127 x 64");
        row("b/badheadersize.bmp", "picture 127 x 64");
        row("b/badpalettesize.bmp", "picture 127 x 64");
        row("b/badplanes.bmp", "picture 127 x 64");
        row("b/badrle.bmp", "picture 127 x 64");
        row("b/badrle4.bmp", "picture 127 x 64");
        row("b/badrle4bis.bmp", "picture 127 x 64");
        row("b/badrle4ter.bmp", "picture 127 x 64");
        row("b/badrlebis.bmp", "picture 127 x 64");
        row("b/badrleter.bmp", "picture 127 x 64");
        // A negative width is refused, while a negative height is valid and means rows stored from
        // the top down.
        row("b/badwidth.bmp", "Bitmap with invalid size (-127 x 64)");
        row("b/pal8badindex.bmp", "picture 127 x 64");
        // At 4 bytes a pixel this would take 24 000 000 000 000 bytes, so the size has to be
        // refused before memory is asked for.
        row("b/reallybig.bmp", "Bitmap too large (3000000 x 2000000)");
        row("b/rgb16-880.bmp", "picture 127 x 64");
        row("b/rletopdown.bmp", "picture 127 x 64");  // RLE must be bottom-up; read top-down all the same
        row("b/shortfile.bmp", "picture 127 x 64");
        row("x/ba-bm.bmp", "Wrong image format");
    }

    void badFiles()
    {
        SKIP_WITHOUT_SUITE();
        QFETCH(QString, file);
        QFETCH(QString, want);
        QCOMPARE(outcome(readFile(suite + "/" + file)), want);
    }

    // Every file that ever troubled the reader (the fuzzer's finds) and
    // every bad or questionable file of the suite, new ones included: a
    // picture or one of the reader's messages, never a crash or a stray
    // exception (the test build checks every access).
    void everyTroublesomeFileGivesAPictureOrAMessage_data()
    {
        QTest::addColumn<QString>("path");
        // There is no skip here: without the suite its two folders list no files, and the
        // regression files are still run.
        const QStringList folders{QStringLiteral(KLADDO_REGRESSIONS), suite + "/b", suite + "/q"};
        for (const QString& folder : folders)
            for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
                QTest::newRow(qPrintable(QDir(folder).dirName() + "/" + file.fileName())) << file.filePath();
        // Fails when the regression folder is empty or its path is wrong. Without this check the
        // test would pass having tried none of those files.
        QVERIFY(QDir(QStringLiteral(KLADDO_REGRESSIONS)).entryList(QDir::Files).size() > 0);
    }

    void everyTroublesomeFileGivesAPictureOrAMessage()
    {
        QFETCH(QString, path);
        // The text itself does not matter, so a new file needs no expected value. An error with an
        // empty message fails, and an exception other than BmpError is not caught by outcome().
        const QString result = outcome(readFile(path));
        QVERIFY2(!result.isEmpty(), "no picture and no message");
    }

    // Every refusal, with the message the user sees.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::addColumn<Kind>("kind");
        // Builds a file with one thing wrong. The fixture starts as 2 x 2 pixels of 24 bits, whose
        // rows of 6 bytes are padded to 8, so the 16 zero bytes are its complete pixels and
        // `change` is the reason for the refusal.
        const auto fixture = [](auto change) {
            BmpFixture bmp;
            bmp.pixels = QByteArray(16, '\0');
            change(bmp);
            return bmp.bytes();
        };
        QTest::newRow("PNG signature") << QByteArray("\x89PNG\r\n\x1a\n", 8) << "Wrong image format" << Kind::BadFile;
        // Too short for the two letters of the signature, so it counts as a wrong format and not
        // as a read error.
        QTest::newRow("one byte") << QByteArray("B") << "Wrong image format" << Kind::BadFile;
        QTest::newRow("lower-case bm") << QByteArray("bm").append(60, '\0') << "Wrong image format" << Kind::BadFile;
        // Two letters and ten bytes make 12, two short of the 14-byte file header.
        QTest::newRow("file header cut") << QByteArray("BM").append(10, '\0') << "Stream read error" << Kind::BadFile;
        // 40 bytes hold the 14-byte file header and the first 26 bytes of the info header.
        QTest::newRow("info header cut") << fixture([](BmpFixture&) {}).left(40) << "Stream read error" << Kind::BadFile;
        // Byte 14 is the lowest byte of the little-endian header size. Turning 28 00 00 00 into 05
        // 00 00 00 changes the size from 40 to 5 and leaves the remaining bytes as they were.
        QTest::newRow("header size 5") << fixture([](BmpFixture& b) { b.headerSize = 40; }).replace(14, 1, "\x05")
                                        << "Bitmap with invalid header size (5)" << Kind::BadFile;
        QTest::newRow("compression 7") << fixture([](BmpFixture& b) { b.compression = 7; })
                                       << "Bitmap with unknown compression (7)" << Kind::Unsupported;
        // What compression 3 means depends on the bit count: Huffman with 1 bit, bit fields
        // otherwise, as the next row shows with 8 bits.
        QTest::newRow("huffman") << fixture([](BmpFixture& b) { b.bitCount = 1; b.compression = 3; })
                                 << "Bitmap with unsupported compression (Huffman)" << Kind::Unsupported;
        QTest::newRow("8-bit bit fields") << fixture([](BmpFixture& b) { b.bitCount = 8; b.compression = 3; })
                                          << "Bitmap with wrong combination of bit count (8) and compression (Bitfield)"
                                          << Kind::Unsupported;
        QTest::newRow("16-bit RLE") << fixture([](BmpFixture& b) { b.bitCount = 16; b.compression = 1; })
                                    << "Bitmap with wrong combination of bit count (16) and compression (RLE)"
                                    << Kind::Unsupported;
        // Run-length coding has to fit the depth: compression 2 packs 4-bit indices, so it is
        // refused for 1 bit.
        QTest::newRow("1-bit RLE4") << fixture([](BmpFixture& b) { b.bitCount = 1; b.compression = 2; })
                                    << "Bitmap with wrong combination of bit count (1) and compression (RLE)"
                                    << Kind::Unsupported;
        QTest::newRow("24-bit JPEG") << fixture([](BmpFixture& b) { b.compression = 4; })
                                     << "Bitmap with wrong combination of bit count (24) and compression (Jpeg)"
                                     << Kind::Unsupported;
        QTest::newRow("2 bits") << fixture([](BmpFixture& b) { b.bitCount = 2; }) << "Wrong bitmap bit count: 2"
                                << Kind::Unsupported;
        QTest::newRow("width 0") << fixture([](BmpFixture& b) { b.width = 0; }) << "Bitmap with invalid size (0 x 2)"
                                 << Kind::BadFile;
        QTest::newRow("height 0") << fixture([](BmpFixture& b) { b.height = 0; }) << "Bitmap with invalid size (2 x 0)"
                                  << Kind::BadFile;
        // Negative heights are turned round to get the number of rows, but 2147483648 does not fit
        // a signed 32-bit integer, so this one has no positive counterpart.
        QTest::newRow("most negative height") << fixture([](BmpFixture& b) { b.height = INT32_MIN; })
                                              << "Bitmap with invalid size (2 x -2147483648)" << Kind::BadFile;
        // 65536 x 65536 x 4 bytes wraps 32 bits to 0.
        QTest::newRow("size wraps 32 bits") << fixture([](BmpFixture& b) { b.width = 65536; b.height = 65536; b.bitCount = 32; })
                                            << "Bitmap too large (65536 x 65536)" << Kind::Unsupported;
        QTest::newRow("side too long") << fixture([](BmpFixture& b) { b.width = 1 << 25; b.height = 1; })
                                       << "Bitmap too large (33554432 x 1)" << Kind::Unsupported;
    }

    void refusals()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFETCH(Kind, kind);
        try {
            // QFAIL is reached only when decode() returns. It records the failure and leaves the
            // test, so the checks in the handler belong to refusals alone.
            decode(file);
            QFAIL("accepted a file it should refuse");
        } catch (const BmpError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
            // The kind is checked apart from the message, because it separates broken files from
            // valid ones that the reader does not support.
            QCOMPARE(error.kind(), kind);
        }
    }

    // No bytes at all give a picture of 0 x 0 and no error, whereas a single byte is refused as a
    // wrong format.
    void emptyFileIsAnEmptyPicture()
    {
        const PixelBuffer pixels = decode(QByteArray());
        QCOMPARE(pixels.width(), 0);
        QCOMPARE(pixels.height(), 0);
    }

    // Files that lie about themselves still give a sensible picture.
    void hostileFilesGiveSensiblePictures_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<std::vector<std::uint32_t>>("want");  // rows top to bottom
        // One fixture is changed from row to row. That works because bytes() writes the file out
        // at once; where old settings would get in the way, a new fixture is assigned first.
        BmpFixture bmp;

        // Stream rows go from the bottom up. 2, 1 puts two reds in the bottom row and leaves its
        // third pixel black, 0, 0 ends the row, 3, 2 fills the top row with green and 0, 1 ends
        // the picture.
        bmp = rle8(3, 2, bytes({2, 1, 0, 0, 3, 2, 0, 1}));
        QTest::newRow("RLE runs longer than the row") << bmp.bytes() << std::vector{green, green, green, red, red, black};

        // After one red pixel, 0, 2, 200, 0 moves 200 columns right and no rows up. The blue run
        // that follows lands outside and is dropped, and the row above starts again at column 0
        // with green.
        bmp = rle8(3, 2, bytes({1, 1, 0, 2, 200, 0, 1, 3, 0, 0, 1, 2, 0, 1}));
        QTest::newRow("RLE delta past the edge") << bmp.bytes() << std::vector{green, black, black, red, black, black};

        // The red row fills the only row there is; the green and blue ones would lie above the
        // picture and are left out.
        bmp = rle8(2, 1, bytes({2, 1, 0, 0, 2, 2, 0, 0, 2, 3, 0, 1}));
        QTest::newRow("more RLE rows than the height") << bmp.bytes() << std::vector{red, red};

        // 0, 5 announces five literal indices, and a zero pads the odd count to an even number of
        // bytes. Two indices fit the row, and the reader still has to step over the rest to find
        // the end mark.
        bmp = rle8(2, 1, bytes({0, 5, 1, 2, 3, 1, 2, 0, 0, 1}));
        QTest::newRow("absolute run longer than the row") << bmp.bytes() << std::vector{red, green};

        // Seven indices are announced and one is there: that one is shown and the second pixel
        // stays black.
        bmp = rle8(2, 1, bytes({0, 7, 1}));
        QTest::newRow("absolute run cut by the end of file") << bmp.bytes() << std::vector{red, black};

        // The bytes stop after the bottom row, with no end mark. The row above was not reached and
        // stays black.
        bmp = rle8(2, 2, bytes({2, 3}));
        QTest::newRow("RLE without end") << bmp.bytes() << std::vector{black, black, blue, blue};

        bmp = BmpFixture{};
        bmp.width = 1;
        bmp.height = 1;
        bmp.bitCount = 32;
        bmp.compression = 3;
        // The masks are red, green and blue. Red spans all 32 bits, where a maximum worked out as
        // (1 << bits) - 1 would not fit 32-bit arithmetic, and green has no bits and must give 0
        // without a division by zero.
        bmp.masks = {0xFFFFFFFF, 0, 0x000000FF};
        bmp.pixels = BmpFixture::le32(0xFFFFFFFF);
        QTest::newRow("full 32-bit mask, zero mask") << bmp.bytes() << std::vector{0xFFFF00FFu};

        // Red shares no bit with the pixel value and gives 0. Green is 65280 * 255 / 65535 =
        // 254.01, rounded to 0xFE, and blue is 255 * 255 / 65535 = 0.99, rounded to 1.
        bmp.masks = {0x00FF00FF, 0x0000FFFF, 0x00FFFF00};
        bmp.pixels = BmpFixture::le32(0x0000FF00);
        // Each channel on its own: green 0xFF00 of 0xFFFF, blue 0xFF of 0xFFFF.
        QTest::newRow("overlapping masks") << bmp.bytes() << std::vector{0xFF00FE01u};

        bmp = BmpFixture{};
        bmp.width = 2;
        bmp.height = 1;
        bmp.bitCount = 8;
        // With two colours declared, index 200 has no entry and shows black. The two zeros after
        // the indices pad the row to 4 bytes.
        bmp.colorsUsed = 2;
        bmp.palette = {0x0000FF, 0x00FF00};
        bmp.pixels = bytes({1, 200, 0, 0});
        QTest::newRow("index beyond the palette") << bmp.bytes() << std::vector{green, black};

        bmp.colorsUsed = 1000;
        bmp.palette = {0x0000FF, 0x00FF00};
        bmp.pixels = bytes({1, 0, 0, 0});
        // Right after the 14-byte file header, the 40-byte info header and two palette entries of
        // 4 bytes. The pixels are found by this offset although 1000 colours are declared, and the
        // indices 1 and 0 show green and blue.
        bmp.pixelOffset = 14 + 40 + 8;
        QTest::newRow("colour count beyond 2^bits") << bmp.bytes() << std::vector{green, blue};

        bmp = BmpFixture{};
        bmp.width = 2;
        bmp.height = 1;
        bmp.bitCount = 8;
        bmp.palette = {0x0000FF};
        bmp.pixels = QByteArray();
        // What is left is the two headers and one palette entry, with no pixel bytes behind them,
        // so both pixels stay black.
        QTest::newRow("palette beyond the end of file") << bmp.bytes().left(14 + 40 + 4) << std::vector{black, black};

        bmp = BmpFixture{};
        bmp.width = 1;
        bmp.height = 2;
        // One row of 24-bit pixels: blue 0, green 0, red 255 and a padding byte. The picture has
        // two rows, so the second one is missing from the file.
        bmp.pixels = bytes({0, 0, 255, 0});
        bmp.pixelOffset = 1 << 30;
        QTest::newRow("pixels beyond the end of file") << bmp.bytes() << std::vector{black, black};

        // With -1 in place of the far offset the one stored row is found. It is the bottom one, so
        // red comes last in the list and the missing row above is black.
        bmp.pixelOffset = -1;
        QTest::newRow("pixels cut short") << bmp.bytes() << std::vector{black, red};

        // The same bytes with a negative height: the stored row is now the top one, and black
        // follows.
        bmp.height = -2;
        QTest::newRow("top-down") << bmp.bytes() << std::vector{red, black};

        bmp = BmpFixture{};
        bmp.width = 2;
        bmp.height = 1;
        bmp.bitCount = 4;
        bmp.compression = 2;
        bmp.palette = {0x0000FF, 0x00FF00, 0xFF0000};
        // 0, 3 announces three 4-bit indices, held in two bytes as 1, 2 and 0; two bytes need no
        // padding. The row takes the first two, green and red, and drops the third.
        bmp.pixels = bytes({0, 3, 0x12, 0x00, 0, 1});
        QTest::newRow("RLE4 literal longer than the row") << bmp.bytes() << std::vector{green, red};
    }

    void hostileFilesGiveSensiblePictures()
    {
        QFETCH(QByteArray, file);
        QFETCH(std::vector<std::uint32_t>, want);
        QCOMPARE(pixelsOf(decode(file)), want);
    }

    // Any region decoded on its own, into memory that holds anything or
    // into fresh black memory, is that part of the whole picture: for every
    // file the suite has and for run-length streams whose rows lie past
    // the stream's marks, moved over, cut short or shown top-down.
    void regionsAreWhatTheWholeGives_data()
    {
        QTest::addColumn<QByteArray>("file");
        if (QDir(suite).exists())
            for (const QString folder : {"g", "q"})
                for (const QFileInfo& file : QDir(suite + "/" + folder).entryInfoList({"*.bmp"}, QDir::Files))
                    if (outcome(readFile(file.filePath())).startsWith("picture"))
                        QTest::newRow(qPrintable(folder + "/" + file.fileName())) << readFile(file.filePath());
        QByteArray stream;
        // A stream row takes 4 to 10 of the 23 columns. Nine rows in ten end with 0, 0 and go up
        // one row, the tenth moves up three without going back to column 0: 90 + 10 * 3 = 120 rows
        // used, ten of the 130 left black.
        for (int row = 0; row < 100; ++row) {
            // Rows of runs and literals, a move over three rows now and then.
            stream += bytes({std::uint8_t(1 + row % 7), std::uint8_t(row % 3), 0, 3, 1, 2, std::uint8_t(row % 3), 0});
            stream += row % 10 == 5 ? bytes({0, 2, std::uint8_t(1 + row % 4), 3}) : bytes({0, 0});
        }
        BmpFixture tall = rle8(23, 130, stream + bytes({0, 1}));
        QTest::newRow("tall RLE8") << tall.bytes();
        // The stream stays the same and only the sign of the height changes, so the rows have to
        // come out in reverse order.
        tall.height = -130;
        QTest::newRow("tall RLE8, top-down") << tall.bytes();
        // The stream has 1020 bytes, so this keeps 510: the first 50 stream rows, which reach 45 +
        // 5 * 3 = 60 picture rows up. The other 70 have no data.
        QTest::newRow("tall RLE8, cut short") << rle8(23, 130, stream.left(stream.size() / 2)).bytes();
        tall = rle8(23, 130, stream);
        // Read as RLE4 the same bytes mean something else: 0, 3 takes just the bytes 1, 2, so the
        // two that follow become a command of their own, an end of row where they are 0, 0.
        tall.bitCount = 4;
        tall.compression = 2;
        QTest::newRow("tall RLE4") << tall.bytes();
        // Large enough that whole rows are put together in a buffer and
        // written out around the cache; short rows leave gaps to blacken.
        QByteArray wide;
        for (int row = 0; row < 2900; ++row) {
            for (int i = 0; i < 20; ++i)
                wide += bytes({1 + (row + i * 37) % 200, (row + i) % 4});
            wide += bytes({0, 5, 1, 2, 3, 1, 2, 0});
            // 290 moves of two rows and 2610 row ends climb 3190 rows, more than the height of
            // 2900, so the end of the stream falls outside the picture.
            wide += row % 10 == 5 ? bytes({0, 2, row % 50, 2}) : bytes({0, 0});
        }
        BmpFixture large = rle8(2900, 2900, wide);
        QTest::newRow("large RLE8") << large.bytes();
        large.bitCount = 4;
        large.compression = 2;
        QTest::newRow("large RLE4") << large.bytes();
        BmpFixture cut;
        cut.width = 37;
        cut.height = 20;
        cut.bitCount = 1;
        cut.palette = {0xFF0000, 0x00FF00};
        // A row of 37 bits takes 5 bytes, padded to 8. The data holds eleven rows and 3 bytes, or
        // 24 pixels, of the twelfth, so the cut lies inside a row. 0x5B is 01011011, which reads
        // differently in reverse.
        cut.pixels = QByteArray(8 * 11 + 3, '\x5B');
        QTest::newRow("1 bit, cut short") << cut.bytes();
    }

    void regionsAreWhatTheWholeGives()
    {
        QFETCH(QByteArray, file);
        // The span does not own the bytes. It stays valid because `file` outlives it and is not
        // changed.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.constData()),
                                                  std::size_t(file.size()));
        // The whole picture serves as the expected value here, so this test shows that the two
        // ways of decoding agree, not that the colours are right.
        const PixelBuffer whole = BmpReader::decode(bytes);
        const BmpReader reader(bytes, BmpFormat::read(bytes, BmpReader::maxPixels));
        const int width = whole.width();
        const int height = whole.height();
        // Left, top, right and bottom, the last two exclusive: everything, a small corner, a part
        // from the middle and the last pixel alone. For 127 x 64 the third is columns 42 to 95 and
        // rows 21 to 51.
        std::vector<PixelRegion> regions{
            {0, 0, width, height},
            {0, 0, std::min(width, 5), std::min(height, 3)},
            {width / 3, height / 3, width - width / 4, height - height / 5},
            {width - 1, height - 1, width, height},
        };
        // Each row of a stream alone, so that one starts at every mark the
        // stream has, from columns inside a byte too.
        for (int y = 0; y < height && reader.format().encoding == BmpFormat::Encoding::Rle; ++y)
            regions.push_back({std::min(y % 3, width - 1), y, width, y + 1});
        for (const PixelRegion& region : regions) {
            // A picture of size 0 has nothing to decode or compare.
            if (region.empty())
                continue;
            // In the first round the memory holds 0x12345678, so a pixel the reader fails to write
            // shows up. In the second it is zero and `fresh` says so, which lets black pixels be
            // left unwritten.
            for (const bool fresh : {false, true}) {
                std::vector<std::uint32_t> pixels(std::size_t(region.width()) * std::size_t(region.height()),
                                                  fresh ? 0u : 0x12345678u);
                // The pointer is where the region's own top-left pixel goes, not the picture's,
                // and the region's width is the distance from one row to the next.
                reader.decode(bytes, region, {pixels.data(), region.width(), fresh});
                for (int y = region.top; y < region.bottom; ++y)
                    for (int x = region.left; x < region.right; ++x) {
                        // The buffer starts at the region's corner, so its left and top are taken
                        // off before indexing.
                        const std::uint32_t have = pixels[std::size_t((y - region.top) * region.width() + x - region.left)];
                        if ((have | opaque) != (whole.row(y)[x] | opaque))
                            QFAIL(qPrintable(QString("region (%1, %2)-(%3, %4)%5: (%6, %7) is %8, want %9")
                                                 .arg(region.left).arg(region.top).arg(region.right).arg(region.bottom)
                                                 .arg(fresh ? " in black memory" : "").arg(x).arg(y)
                                                 .arg(have, 8, 16).arg(whole.row(y)[x], 8, 16)));
                    }
            }
        }
    }

    void sixteenBitChannelsAreRounded()
    {
        BmpFixture bmp;
        bmp.width = 3;
        bmp.height = 1;
        bmp.bitCount = 16;
        // x555: 31 is 255, 16 is round(16 * 255 / 31) = 132, 1 is 8.
        bmp.pixels = BmpFixture::le32(uint32_t(31 << 10 | 16 << 5 | 1) | uint32_t(1 << 10) << 16) + bytes({0, 0, 0, 0});
        // The first two pixels share one 32-bit word, the left one in its low half. The third is
        // zero, and so are the two bytes that pad the row from 6 to 8.
        QCOMPARE(pixelsOf(decode(bmp.bytes())), (std::vector{0xFFFF8408u, 0xFF080000u, black}));
        QCOMPARE(pixel(0x0884FF), 0xFFFF8408u);
    }

    // Every 16-bit value, so that both the eight-at-a-time path (short
    // channels, no alpha) and the looked-up one give each channel as
    // round(v * 255 / max).
    void sixteenBitValuesAreRoundedEverywhere_data()
    {
        // Masks are in the order red, green, blue, alpha, and a last entry of 0 means no alpha.
        QTest::addColumn<QList<quint32>>("masks");
        QTest::newRow("565") << QList<quint32>{0xF800, 0x07E0, 0x001F, 0};
        QTest::newRow("555") << QList<quint32>{0x7C00, 0x03E0, 0x001F, 0};
        QTest::newRow("1-8-7, blue low") << QList<quint32>{0x8000, 0x7F80, 0x007F, 0};
        QTest::newRow("2-3-1, gaps between") << QList<quint32>{0xC000, 0x0700, 0x0001, 0};
        // Red has 10 bits, so its maximum is 1023 and it has to be scaled down to 8 bits, where
        // the shorter channels are scaled up.
        QTest::newRow("10-bit red") << QList<quint32>{0xFFC0, 0x0038, 0x0007, 0};
        QTest::newRow("4444 with alpha") << QList<quint32>{0x0F00, 0x00F0, 0x000F, 0xF000};
    }

    void sixteenBitValuesAreRoundedEverywhere()
    {
        QFETCH(QList<quint32>, masks);
        BmpFixture bmp;
        // 40 bytes of plain header and four masks of 4 bytes make 56, so the alpha mask has its
        // place inside the header.
        bmp.headerSize = 56;
        bmp.width = 257;  // rows start at every alignment
        bmp.height = 256;
        bmp.bitCount = 16;
        bmp.compression = 3;
        bmp.masks = {masks[0], masks[1], masks[2], masks[3]};
        // Rows are padded to a multiple of 4 bytes: 514 become 516.
        const int rowBytes = (bmp.width * 2 + 3) / 4 * 4;
        bmp.pixels = QByteArray(rowBytes * bmp.height, '\0');
        // Numbers the pixels row by row. 257 * 256 = 65792 pixels cover all 65536 values, and the
        // last 256 pixels start over at 0.
        const auto valueAt = [&](int x, int y) { return std::uint32_t(y * bmp.width + x) & 0xFFFF; };
        for (int y = 0; y < bmp.height; ++y)
            for (int x = 0; x < bmp.width; ++x) {
                // Rows are stored from the bottom up, so y = 0 goes to the last one, at byte 255 *
                // 516 = 131580.
                const int at = (bmp.height - 1 - y) * rowBytes + 2 * x;
                // The low byte comes first, as everywhere in the format.
                bmp.pixels[at] = char(valueAt(x, y));
                bmp.pixels[at + 1] = char(valueAt(x, y) >> 8);
            }
        // Works out the expected channel apart from the reader. For mask 0x07E0 the shift is 5 and
        // the maximum 63, so a field of 32 gives 32 * 255 / 63 = 129.52, rounded to 130.
        const auto scale = [](std::uint32_t value, std::uint32_t mask) {
            // An empty mask has 32 trailing zeros; shifting a 32-bit value that far is undefined,
            // and the maximum would be 0 as a divisor.
            if (mask == 0)
                return std::uint32_t(0);
            const int shift = std::countr_zero(mask);
            const std::uint64_t max = mask >> shift;
            return std::uint32_t(std::lround(double((value & mask) >> shift) * 255.0 / double(max)));
        };
        const PixelBuffer pixels = decode(bmp.bytes());
        for (int y = 0; y < bmp.height; ++y)
            for (int x = 0; x < bmp.width; ++x) {
                const std::uint32_t value = valueAt(x, y);
                std::uint32_t red = scale(value, masks[0]), green = scale(value, masks[1]), blue = scale(value, masks[2]);
                // Channels are widened to 8 bits first and blended over white afterwards, with a
                // rounding at both steps. For 0x8000 in the 4444 row alpha is 136 and each colour
                // comes to 255 - 136 = 119.
                if (masks[3] != 0) {
                    const std::uint32_t alpha = scale(value, masks[3]);
                    const auto over = [alpha](std::uint32_t channel) {
                        return std::uint32_t(std::lround((channel * alpha + 255.0 * (255 - alpha)) / 255.0));
                    };
                    red = over(red), green = over(green), blue = over(blue);
                }
                const std::uint32_t want = opaque | red << 16 | green << 8 | blue;
                if ((pixels.row(y)[x] | opaque) != want)
                    QFAIL(qPrintable(QString("value %1 at (%2, %3) is %4, want %5")
                                         .arg(value, 4, 16).arg(x).arg(y).arg(pixels.row(y)[x] | opaque, 8, 16).arg(want, 8, 16)));
            }
    }

    // Every palette index, from every column a row can start a run of 64
    // lookups at, up to rows too short for one.
    void paletteIndicesGiveTheirColours()
    {
        BmpFixture bmp;
        bmp.width = 300;
        bmp.height = 70;
        bmp.bitCount = 8;
        for (std::uint32_t i = 0; i < 256; ++i)
            bmp.palette.push_back((i * 0x9E3779B1u) >> 8);
        const int rowBytes = (bmp.width + 3) / 4 * 4;
        bmp.pixels = QByteArray(rowBytes * bmp.height, '\0');
        // 7 is odd, so 256 neighbouring columns give each index once, and a row of 300 pixels
        // holds them all. The step of 13 makes rows start with different indices.
        const auto indexAt = [](int x, int y) { return (x * 7 + y * 13) & 255; };
        for (int y = 0; y < bmp.height; ++y)
            for (int x = 0; x < bmp.width; ++x)
                bmp.pixels[(bmp.height - 1 - y) * rowBytes + x] = char(indexAt(x, y));
        const QByteArray bytes = bmp.bytes();
        const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                 std::size_t(bytes.size()));
        const BmpReader reader(span, BmpFormat::read(span, BmpReader::maxPixels));
        // The widths that remain go from 300 down to 1. From column 200, 100 pixels are left: one
        // run of 64 and 36 over.
        for (const int left : {0, 1, 5, 16, 63, 64, 200, 299}) {
            const PixelRegion region{left, 0, bmp.width, bmp.height};
            // Three spare pixels a row leave room for starting one pixel into the buffer, so the
            // last row still ends inside it.
            std::vector<std::uint32_t> pixels(std::size_t(region.width() + 3) * std::size_t(region.height()));
            // A stride one off a multiple of 4, so that rows start at every alignment.
            reader.decode(span, region, {pixels.data() + 1, region.width() + 3, false});
            for (int y = 0; y < region.height(); ++y)
                for (int x = region.left; x < region.right; ++x) {
                    const std::uint32_t have = pixels[1 + std::size_t(y) * std::size_t(region.width() + 3) + std::size_t(x - left)];
                    const std::uint32_t want = opaque | bmp.palette[std::size_t(indexAt(x, y))];
                    if ((have | opaque) != want)
                        QFAIL(qPrintable(QString("from column %1: (%2, %3) is %4, want %5")
                                             .arg(left).arg(x).arg(y).arg(have, 8, 16).arg(want, 8, 16)));
                }
        }
    }

    void alphaIsLaidOverWhite()
    {
        BmpFixture bmp;
        bmp.headerSize = 56;
        bmp.width = 2;
        bmp.height = 1;
        bmp.bitCount = 32;
        bmp.compression = 3;
        bmp.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        // The second pixel has alpha 128: red stays 255, while green and blue become 127, or 0x7F.
        bmp.pixels = BmpFixture::le32(0x00000000) + BmpFixture::le32(0x80FF0000);
        // Transparent is white; half-covered red is pink.
        QCOMPARE(pixelsOf(decode(bmp.bytes())), (std::vector{0xFFFFFFFFu, 0xFFFF7F7Fu}));
        // Without a declared alpha mask the fourth byte means nothing.
        bmp.headerSize = 40;
        // The pixel bytes stay the same and just the masks go, so a change in the result comes
        // from the header alone.
        bmp.compression = 0;
        bmp.masks.clear();
        QCOMPARE(pixelsOf(decode(bmp.bytes())), (std::vector{black, red}));
    }
};

// These tests need no application object. The generated file included below holds the meta-object
// code of the class; it has to be included here because the class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestBmpReader)
#include "tst_bmpreader.moc"
