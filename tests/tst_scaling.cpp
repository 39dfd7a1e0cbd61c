// Kladdo on a scaled screen: the window, its controls and its text are at
// the scale asked for in the environment or by the screen's DPI, whole or
// not; the window keeps its size in its own units, each picture pixel is
// shown as a crisp block, and the pointer is on the pixel whose block it
// is on. Run by CTest at several scales (KLADDO_WANT_FACTOR is the factor
// expected; KLADDO_TEXT_AT_96, where set, a grab of the window at 96 DPI
// to measure the text against).
#include "Application.h"
#include "MainWindow.h"
#include "PictureHistory.h"
#include "TColor.h"
#include "unit1.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cmath>

namespace {

qreal wantFactor()
{
    return qEnvironmentVariable("KLADDO_WANT_FACTOR").toDouble();
}

// A picture in which every pixel has a colour of its own, so that a grab
// tells which picture pixel each screen pixel shows: red and green are
// the low bits of x and y, blue marks a picture pixel and holds the rest.
QRgb colourOf(int x, int y)
{
    return qRgb(x & 0xFF, y & 0xFF, 0x80 | (x >> 8) << 4 | (y >> 8));
}

QPoint pictureOf(QRgb colour)
{
    if (!(qBlue(colour) & 0x80) || qBlue(colour) & 0x4C)
        return {-1, -1};
    return {qRed(colour) | (qBlue(colour) >> 4 & 3) << 8, qGreen(colour) | (qBlue(colour) & 3) << 8};
}

// Whether the factor asked is whole: each picture pixel a k x k block.
bool screenblocksAreSquare()
{
    return wantFactor() == std::round(wantFactor());
}

QByteArray numberedBmp(int width, int height)
{
    const int stride = (width * 3 + 3) / 4 * 4;
    QByteArray pixels(qsizetype(stride) * height, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            char* at = pixels.data() + qsizetype(height - 1 - y) * stride + x * 3;
            const QRgb colour = colourOf(x, y);
            at[0] = char(qBlue(colour));
            at[1] = char(qGreen(colour));
            at[2] = char(qRed(colour));
        }
    QByteArray file(54, '\0');
    const auto put = [&](int at, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + i] = char(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, quint32(54 + pixels.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, quint32(width), 4);
    put(22, quint32(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, quint32(pixels.size()), 4);
    return file + pixels;
}

// The ink of the text in `area` of a grab, in screen pixels: the pixels
// clearly darker than the menu bar's face, antialiased edges included.
QRect inkOf(const QImage& grab, const QRect& area)
{
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(grab.pixel(x, y)) < 192)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// The screen pixels of a rectangle of a window's units, at a factor.
QRect onScreen(const QRect& units, qreal factor)
{
    return QRect(QPoint(int(std::ceil(units.left() * factor)), int(std::ceil(units.top() * factor))),
                 QPoint(int(std::floor((units.right() + 1) * factor)) - 1,
                        int(std::floor((units.bottom() + 1) * factor)) - 1));
}

}  // namespace

class TestScaling : public QObject {
    Q_OBJECT

private slots:
    // The window is at the factor asked, in the window system's pixels too,
    // with its layout and the picture's size as at 100 %.
    void windowIsAtTheScaleAsked()
    {
        const std::unique_ptr<TForm1> window = showMainWindow();
        TForm1& form = *window;
        const qreal factor = wantFactor();
        QVERIFY2(qFuzzyCompare(form.windowHandle()->devicePixelRatio(), factor),
                 qPrintable(QString("factor %1, want %2").arg(form.windowHandle()->devicePixelRatio()).arg(factor)));
        QCOMPARE(form.centralWidget()->size(), QSize(379, 250));
        QCOMPARE(unit1History().current().Width(), 379);
        const QSize shown = form.grab().size();
        QVERIFY2(std::abs(shown.width() - form.width() * factor) <= 1 && std::abs(shown.height() - form.height() * factor) <= 1,
                 qPrintable(QString("%1 x %2 on screen for %3 x %4 units").arg(shown.width()).arg(shown.height())
                                .arg(form.width()).arg(form.height())));
    }

    // Text is at the scale asked too, as other programs show it: the first
    // menu word's height against the same word at 96 DPI, within 10 %.
    void textIsAtTheScaleAsked()
    {
        if (!qEnvironmentVariableIsSet("KLADDO_TEXT_AT_96"))
            QSKIP("no grab at 96 DPI to measure against");
        const std::unique_ptr<TForm1> window = showMainWindow();
        TForm1& form = *window;
        const QImage at96(qEnvironmentVariable("KLADDO_TEXT_AT_96"));
        QVERIFY2(!at96.isNull(), "no grab at 96 DPI");
        const QRect word = form.menuBar()->actionGeometry(form.menuBar()->actions().first())
                               .translated(form.menuBar()->mapTo(&form, QPoint()));
        const qreal factor = wantFactor();
        const QRect want = inkOf(at96, word);
        const QRect have = inkOf(form.grab().toImage(), onScreen(word, factor));
        QVERIFY(!want.isEmpty());
        const qreal high = qreal(have.height()) / want.height(), wide = qreal(have.width()) / want.width();
        qInfo("text: %d x %d screen pixels, %d x %d at 96 DPI: %.2f x high, %.2f x wide, factor %.2f", have.width(),
              have.height(), want.width(), want.height(), high, wide, factor);
        QVERIFY2(std::abs(wide / factor - 1) <= 0.1 && std::abs(high / factor - 1) <= 0.1,
                 qPrintable(QString("text at %1 x %2, want %3 x").arg(wide).arg(high).arg(factor)));
    }

    // Each screen pixel of the drawing area shows one picture pixel,
    // unblended; the picture pixels are blocks of whole screen columns and
    // rows, 1 or 2 wide at a factor between 1 and 2 (k at a whole k), none
    // left out. A press anywhere on a block is on that block's pixel, at
    // either edge of the screen pixel, and what it draws is there.
    void pointerIsOnThePixelWhoseBlockItIsOn()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath("numbered.bmp");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(numberedBmp(379, 210)) > 0);
        }
        const std::unique_ptr<TForm1> window = showMainWindow();
        TForm1& form = *window;
        form.openPictureLater(file.toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(QColor(unit1History().current().Canvas.Pixels(300, 200)).rgb() ==
                                     qRgb(qBlue(colourOf(300, 200)), qGreen(colourOf(300, 200)), qRed(colourOf(300, 200))),
                                 20000);
        QTest::qWait(50);
        const qreal factor = wantFactor();
        const QImage shown = form.grab().toImage();
        const QRect area = onScreen(QRect(form.PaintBox1->mapTo(&form, QPoint()), QSize(379, 210)), factor);
        const int widest = int(std::ceil(factor)), narrowest = int(std::floor(factor));
        // Blocks: each screen column shows one picture column, each row one row.
        std::vector<int> columns, rows;
        for (int x = area.left(); x <= area.right(); ++x)
            columns.push_back(pictureOf(shown.pixel(x, area.top())).x());
        for (int y = area.top(); y <= area.bottom(); ++y)
            rows.push_back(pictureOf(shown.pixel(area.left(), y)).y());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (pictureOf(shown.pixel(x, y)) != QPoint(columns[std::size_t(x - area.left())], rows[std::size_t(y - area.top())]))
                    QFAIL(qPrintable(QString("screen (%1, %2) is %3, no block of a picture pixel")
                                         .arg(x).arg(y).arg(shown.pixel(x, y), 8, 16)));
        for (const std::vector<int>* line : {&columns, &rows}) {
            std::size_t run = 1;
            for (std::size_t i = 1; i < line->size(); ++i) {
                const int step = (*line)[i] - (*line)[i - 1];
                QVERIFY2(step == 0 || step == 1, qPrintable(QString("blocks %1 and %2 side by side").arg((*line)[i - 1]).arg((*line)[i])));
                if (step == 0) {
                    ++run;
                    continue;
                }
                // The first block may be cut by the area's edge.
                if (i != run)
                    QVERIFY2(int(run) >= narrowest && int(run) <= widest,
                             qPrintable(QString("block %1 is %2 screen pixels").arg((*line)[i - 1]).arg(run)));
                run = 1;
            }
        }
        // Presses on a run of screen pixels across several blocks, each at
        // the near and the far side of its screen pixel.
        QPoint reported;
        connect(form.PaintBox1, &TPaintBox::MouseDown, &form,
                [&](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) { reported = QPoint(x, y); });
        const auto send = [&](QEvent::Type type, QPointF inWindow) {
            const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, inWindow, inWindow, form.mapToGlobal(inWindow),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(form.windowHandle(), &event);
        };
        const QPoint start = area.topLeft() + QPoint(40, 30);
        for (int i = 0; i < 12; ++i)
            for (const qreal within : {0.02, 0.98}) {
                const QPoint pixel = start + QPoint(i, i / 2);
                const QPointF inWindow = (QPointF(pixel) + QPointF(within, within)) / factor;
                send(QEvent::MouseButtonPress, inWindow);
                send(QEvent::MouseButtonRelease, inWindow);
                const QPoint under = pictureOf(shown.pixel(pixel));
                QVERIFY2(reported == under, qPrintable(QString("a press on screen (%1, %2) + %3 is on (%4, %5), its block is (%6, %7)")
                                                           .arg(pixel.x()).arg(pixel.y()).arg(within)
                                                           .arg(reported.x()).arg(reported.y()).arg(under.x()).arg(under.y())));
            }
        // A stroke from the far corner of a screen pixel draws its block.
        const QPoint pixel = start + QPoint(20, 20);
        const QPointF from = (QPointF(pixel) + QPointF(0.98, 0.98)) / factor;
        send(QEvent::MouseButtonPress, from);
        send(QEvent::MouseMove, from + QPointF(30, 0));
        send(QEvent::MouseButtonRelease, from + QPointF(30, 0));
        const QPoint under = pictureOf(shown.pixel(pixel));
        QCOMPARE(unit1History().current().Canvas.Pixels(under.x(), under.y()), clBlack);
        QVERIFY(unit1History().current().Canvas.Pixels(under.x() - 1, under.y()) != clBlack);
        const QImage drawn = form.grab().toImage();
        QCOMPARE(drawn.pixel(pixel), qRgb(0, 0, 0));
    }

    // At a whole factor: a compositor that scales (Wayland) gives the window positions in
    // fractions of a unit: the pointer on the right or bottom part of a
    // pixel's block is still on that pixel, although Qt rounds the
    // position on its way to the widget.
    void strokeStartsOnThePixelWhoseBlockThePointerIsOn()
    {
        if (!screenblocksAreSquare())
            QSKIP("blocks of one width at whole factors only");
        const std::unique_ptr<TForm1> window = showMainWindow();
        TForm1& form = *window;
        const int factor = qEnvironmentVariableIntValue("KLADDO_WANT_FACTOR");
        const qreal last = qreal(factor - 1) / factor;  // the block's last screen pixel
        const QPointF area = form.PaintBox1->mapTo(&form, QPointF());
        const auto send = [&](QEvent::Type type, qreal x, qreal y) {
            const QPointF inWindow = area + QPointF(x + last, y + last);
            const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, inWindow, inWindow, form.mapToGlobal(inWindow),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(form.windowHandle(), &event);
        };
        send(QEvent::MouseButtonPress, 50, 20);
        send(QEvent::MouseMove, 60, 20);
        send(QEvent::MouseMove, 70, 20);
        send(QEvent::MouseButtonRelease, 70, 20);
        const TBitmap& picture = unit1History().current();
        for (const QPoint black : {QPoint(50, 20), QPoint(69, 20)})
            QVERIFY2(picture.Canvas.Pixels(black.x(), black.y()) == clBlack, qPrintable(QString("(%1, %2) is not drawn").arg(black.x()).arg(black.y())));
        for (const QPoint white : {QPoint(49, 20), QPoint(50, 19), QPoint(50, 21), QPoint(70, 20)})
            QVERIFY2(picture.Canvas.Pixels(white.x(), white.y()) == clWhite, qPrintable(QString("(%1, %2) is drawn").arg(white.x()).arg(white.y())));
    }

    void picturePixelsAreCrispBlocks()
    {
        if (!screenblocksAreSquare())
            QSKIP("blocks of one width at whole factors only");
        const std::unique_ptr<TForm1> window = showMainWindow();
        TForm1& form = *window;
        form.SpinEdit1->setValue(3);
        QTest::mousePress(form.PaintBox1, Qt::LeftButton, Qt::NoModifier, {10, 10});
        QTest::mouseMove(form.PaintBox1, {60, 37});
        QTest::mouseRelease(form.PaintBox1, Qt::LeftButton, Qt::NoModifier, {60, 37});
        const int factor = qEnvironmentVariableIntValue("KLADDO_WANT_FACTOR");
        const QImage shown = form.PaintBox1->grab().toImage();
        QCOMPARE(shown.size(), QSize(379, 210) * factor);
        const TBitmap& picture = unit1History().current();
        for (int y = 0; y < 210; ++y)
            for (int x = 0; x < 379; ++x) {
                const QRgb want = QColor(picture.Canvas.Pixels(x, y) & 0xFF, picture.Canvas.Pixels(x, y) >> 8 & 0xFF,
                                         picture.Canvas.Pixels(x, y) >> 16 & 0xFF).rgb();
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        if (shown.pixel(x * factor + dx, y * factor + dy) != want)
                            QFAIL(qPrintable(QString("screen (%1, %2) of pixel (%3, %4) is %5, want %6")
                                                 .arg(x * factor + dx).arg(y * factor + dy).arg(x).arg(y)
                                                 .arg(shown.pixel(x * factor + dx, y * factor + dy), 8, 16)
                                                 .arg(want, 8, 16)));
            }
    }

    // Windows open inside the screen's available area, also on a small
    // screen at a large scale: the main window at the form's position, and
    // dialogs no larger than the area.
    void windowsOpenInsideTheScreen_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("main window") << "main";
        QTest::newRow("file dialog") << "file";
        QTest::newRow("colour dialog") << "colour";
        QTest::newRow("error dialog") << "error";
    }

    void windowsOpenInsideTheScreen()
    {
        QFETCH(QString, window);
        const std::unique_ptr<TForm1> form = showMainWindow();
        std::unique_ptr<QWidget> dialog;
        if (window == "file") {
            auto* files = new QFileDialog(form.get(), "Save file as");
            files->setOption(QFileDialog::DontUseNativeDialog);
            dialog.reset(files);
        } else if (window == "colour") {
            auto* colours = new QColorDialog(form.get());
            colours->setOption(QColorDialog::DontUseNativeDialog);
            dialog.reset(colours);
        } else if (window == "error") {
            dialog = std::make_unique<QMessageBox>(QMessageBox::Critical, "kladdo",
                                                   "Bitmap too large (30000 x 30000).\n\nPress OK to ignore and risk "
                                                   "data corruption.\nPress Abort to kill the program.",
                                                   QMessageBox::Ok | QMessageBox::Abort, form.get());
        }
        QWidget& shown = dialog ? *dialog : *form;
        if (dialog) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        }
        const QRect area = shown.screen()->availableGeometry();
        QVERIFY2(area.contains(shown.frameGeometry()), qPrintable(QString("%1, %2 %3 x %4 is not inside %5 x %6")
                                                                   .arg(shown.frameGeometry().x()).arg(shown.frameGeometry().y())
                                                                   .arg(shown.frameGeometry().width()).arg(shown.frameGeometry().height())
                                                                   .arg(area.width()).arg(area.height())));
        // As large as its content needs: its layout still fits in it.
        QVERIFY(shown.width() >= shown.minimumSizeHint().width() && shown.height() >= shown.minimumSizeHint().height());
    }

    // Whatever sets the scale (the DPI the screen asks for, or a factor in
    // the environment), the window, text included, looks exactly as at
    // 96 DPI with the whole factor. Runs asking the same factor in other
    // ways compare their grab with the one KLADDO_GRAB_SAVE wrote.
    void windowLooksTheSameWhateverSetsTheScale()
    {
        const std::unique_ptr<TForm1> window = showMainWindow();
        const QImage shown = window->grab().toImage();
        if (qEnvironmentVariableIsSet("KLADDO_GRAB_SAVE"))
            QVERIFY(shown.save(qEnvironmentVariable("KLADDO_GRAB_SAVE")));
        if (!qEnvironmentVariableIsSet("KLADDO_GRAB_SAME_AS"))
            return;
        const QImage want(qEnvironmentVariable("KLADDO_GRAB_SAME_AS"));
        QVERIFY2(!want.isNull(), "no grab to compare with");
        QCOMPARE(shown.size(), want.size());
        const QImage have = shown.convertToFormat(want.format());
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (have.pixel(x, y) != want.pixel(x, y))
                    QFAIL(qPrintable(QString("screen (%1, %2) is %3, want %4")
                                         .arg(x).arg(y).arg(have.pixel(x, y), 8, 16).arg(want.pixel(x, y), 8, 16)));
    }
};

int main(int argc, char** argv)
{
    Application::useDesktopScale();
    Application application(argc, argv);
    TestScaling test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scaling.moc"
