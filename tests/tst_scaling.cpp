// Kladdo on a scaled screen: the scale asked for in the environment is
// rounded to a whole factor, the window keeps its size in its own pixels,
// and each picture pixel is shown as a crisp block. Run by CTest at
// several scales (KLADDO_WANT_FACTOR is the whole factor expected).
#include "Application.h"
#include "MainWindow.h"
#include "PictureHistory.h"
#include "TColor.h"
#include "unit1.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>

class TestScaling : public QObject {
    Q_OBJECT

private slots:
    void windowIsEnlargedByAWholeFactor()
    {
        const std::unique_ptr<TForm1> window = showMainWindow();
        TForm1& form = *window;
        QCOMPARE(form.windowHandle()->devicePixelRatio(), qreal(qEnvironmentVariableIntValue("KLADDO_WANT_FACTOR")));
        QCOMPARE(form.centralWidget()->size(), QSize(379, 250));
        QCOMPARE(unit1History().current().Width(), 379);
    }

    // A compositor that scales (Wayland) gives the window positions in
    // fractions of a unit: the pointer on the right or bottom part of a
    // pixel's block is still on that pixel, although Qt rounds the
    // position on its way to the widget.
    void strokeStartsOnThePixelWhoseBlockThePointerIsOn()
    {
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
    Application::useWholeScaleFactors();
    Application application(argc, argv);
    TestScaling test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scaling.moc"
