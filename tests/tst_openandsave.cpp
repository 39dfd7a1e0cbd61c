#include "TestFiles.h"
#include "Application.h"
#include "BmpReader.h"
#include "DrawingTools.h"
#include "PictureHistory.h"
#include "unit1.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>


namespace {

// Runs a menu command as the user's click does: from the event loop, so
// that an error reaches the error dialog.
void choose(QAction* command)
{
    bool done = false;
    QTimer::singleShot(0, command, [command, &done] {
        done = true;
        command->trigger();
    });
    QTRY_VERIFY(done);
    QCoreApplication::processEvents();
}

QImage shown(TForm1& form)
{
    return form.PaintBox1->grab().toImage();
}

struct Snapshot {
    std::vector<std::uint32_t> slot1;
    int current;
    int count;
    bool undo;
    bool redo;
    QImage area;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(TForm1& form)
{
    const PictureHistory& history = unit1History();
    const PixelBuffer& pixels = history.Bitmap[1]->pixels();
    std::vector<std::uint32_t> slot1;
    for (int y = 0; y < pixels.height(); ++y)
        slot1.insert(slot1.end(), pixels.row(y), pixels.row(y) + pixels.width());
    return {slot1, history.HuidigeBitmap, history.AantalBitmaps, form.SpeedButton7->isEnabled(),
            form.SpeedButton8->isEnabled(), shown(form)};
}

}  // namespace

class TestOpenAndSave : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<QTemporaryDir> m_folder;
    QStringList m_errors;
    QString m_openAnswer;  // empty: cancel
    QString m_saveAnswer;

    QString path(const QString& name) const { return m_folder->filePath(name); }

    void click(QPoint at)
    {
        QTest::mouseClick(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, at);
    }

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_errors.clear();
        Application::errorDialog = [this](const QString&, const QString& text) {
            m_errors << text.section("\n\n", 0, 0);
            return Application::Answer::Ok;
        };
        TPictureDialog::answer = [this](TPictureDialog& dialog) -> std::optional<QString> {
            const QString& answer = dynamic_cast<TOpenPictureDialog*>(&dialog) ? m_openAnswer : m_saveAnswer;
            return answer.isEmpty() ? std::nullopt : std::optional<QString>(answer);
        };
        m_form = std::make_unique<TForm1>();
        Form1 = m_form.get();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanup()
    {
        m_form.reset();
        TPictureDialog::answer = nullptr;
    }

    void dialogsOfferTheTwelveTypes()
    {
        const QStringList labels = TPictureDialog::filterLabels();
        QCOMPARE(labels.size(), 12);
        QCOMPARE(labels.first(), QString("Graphic (*.png;*.xpm;*.bmp;*.cur;*.ico;*.icns;*.jpeg;*.jpg;*.jpe;*.jfif;*.tif;"
                                         "*.tiff;*.gif;*.pbm;*.pgm;*.ppm)"));
        QCOMPARE(labels[3], QString("Bitmaps (*.bmp)"));
        QCOMPARE(labels[7], QString("Joint Picture Expert Group (*.jpeg;*.jpg;*.jpe;*.jfif)"));
        QCOMPARE(labels.last(), QString("All files (*.*)"));
        QCOMPARE(m_form->OpenPictureDialog1->title(), QString("Open existing file"));
        QCOMPARE(m_form->SavePictureDialog1->title(), QString("Save file as"));
        QCOMPARE(m_form->OpenPictureDialog1->selectedFilter(), labels.first());
    }

    void openThenSaveWritesTheSameBytes_data()
    {
        QTest::addColumn<QString>("file");
        for (const char* file : {"g/pal8rle.bmp", "g/pal4.bmp", "g/rgb16-565.bmp", "g/pal8os2.bmp", "q/rgba32-1.bmp"})
            QTest::newRow(file) << suite + "/" + file;
    }

    void openThenSaveWritesTheSameBytes()
    {
        QFETCH(QString, file);
        m_openAnswer = file;
        m_saveAnswer = path("copy.png");
        choose(m_form->MenuItem2);
        choose(m_form->MenuItem3);
        QCOMPARE(m_errors, QStringList());
        QVERIFY(readFile(path("copy.png")) == readFile(file));
    }

    // Open resets to one state; the first press makes state 2 from the
    // loaded picture, padded (or cut) to the drawing area's size.
    void openedPictureStartsAOneStateHistory()
    {
        QTest::mouseClick(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, {5, 5});
        m_openAnswer = suite + "/g/pal8.bmp";
        choose(m_form->MenuItem2);
        const PictureHistory& history = unit1History();
        QCOMPARE(history.HuidigeBitmap, 1);
        QCOMPARE(history.AantalBitmaps, 1);
        QVERIFY(!m_form->SpeedButton7->isEnabled());
        QVERIFY(!m_form->SpeedButton8->isEnabled());
        QCOMPARE(history.current().Width(), 127);
        QCOMPARE(shown(*m_form).pixelColor(200, 100), m_form->palette().color(QPalette::Window));

        click({300, 150});  // a click: a new state, no mark
        m_saveAnswer = path("clicked.bmp");
        choose(m_form->MenuItem3);
        const PixelBuffer saved = decode(readFile(path("clicked.bmp")));
        const PixelBuffer loaded = decode(readFile(suite + "/g/pal8.bmp"));
        QCOMPARE(saved.width(), 379);
        QCOMPARE(saved.height(), 210);
        for (int y = 0; y < 210; ++y)
            for (int x = 0; x < 379; ++x) {
                const std::uint32_t want = x < 127 && y < 64 ? loaded.row(y)[x] : 0xFFFFFFFF;
                if (saved.row(y)[x] != want)
                    QFAIL(qPrintable(QString("(%1, %2) is %3, want %4").arg(x).arg(y).arg(saved.row(y)[x], 0, 16).arg(want, 0, 16)));
            }
        QCOMPARE(int(readFile(path("clicked.bmp"))[28]), 24);
    }

    void largerPictureIsCutToTheArea()
    {
        QImage big(500, 300, QImage::Format_RGB32);
        big.fill(Qt::blue);
        big.save(path("big.bmp"), "BMP");
        m_openAnswer = path("big.bmp");
        choose(m_form->MenuItem2);
        click({10, 10});
        QCOMPARE(unit1History().current().Width(), 379);
        QCOMPARE(unit1History().current().Canvas.Pixels(378, 209), TColor(0xFF0000));
    }

    // A file that cannot be read changes nothing: not slot 1, not the
    // history, not the buttons, not what the drawing area shows.
    void failedOpenChangesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("a PNG") << "picture.png" << "Wrong image format.";
        QTest::newRow("missing") << "missing.bmp" << "Unable to open file \"%1/missing.bmp\".";
        QTest::newRow("a folder") << "folder" << "Unable to open file \"%1/folder\".";
        QTest::newRow("bad bit count") << "bits.bmp" << "Wrong bitmap bit count: 30000.";
    }

    void failedOpenChangesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        makeUnreadableFiles(m_folder->path());
        QTest::mousePress(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, {10, 10});
        QTest::mouseMove(m_form->PaintBox1, {90, 60});
        QTest::mouseRelease(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, {90, 60});
        QTest::mouseClick(m_form->SpeedButton7, Qt::LeftButton);  // slot 1 current
        const Snapshot before = snapshot(*m_form);

        m_openAnswer = path(name);
        choose(m_form->MenuItem2);
        QCOMPARE(m_errors, QStringList{message.contains("%1") ? message.arg(m_folder->path()) : message});
        QVERIFY(snapshot(*m_form) == before);
        QCOMPARE(m_form->OpenPictureDialog1->FileName(), path(name));
    }

    // An error unwinds through Qt's menu code: the menu must go on working.
    void menuWorksAfterAnError()
    {
        m_openAnswer = path("missing.bmp");
        for (int round = 1; round <= 2; ++round) {
            QMenuBar* bar = m_form->menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                              bar->actionGeometry(m_form->MenuItem1->menuAction()).center());
            QTRY_VERIFY(m_form->MenuItem1->isVisible());
            QTest::mouseClick(m_form->MenuItem1, Qt::LeftButton, Qt::NoModifier,
                              m_form->MenuItem1->actionGeometry(m_form->MenuItem2).center());
            QTRY_COMPARE(m_errors.size(), round);
        }
    }

    void failedSavesKeepTheOldFile()
    {
        m_saveAnswer = path("no/such/folder/x.bmp");
        choose(m_form->MenuItem3);
        QCOMPARE(m_errors, QStringList{QString("Unable to create file \"%1\".").arg(path("no/such/folder/x.bmp"))});

        m_errors.clear();
        writeFile(path("old.bmp"), "the old picture");
        m_saveAnswer = path("old.bmp");
        withDiskFullAfter(1000, [&] { choose(m_form->MenuItem3); });
        QCOMPARE(m_errors, QStringList{"Stream write error."});
        QCOMPARE(readFile(path("old.bmp")), QByteArray("the old picture"));
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.bmp"});
    }

    void cancelledDialogsChangeNothing()
    {
        m_openAnswer = suite + "/g/pal8.bmp";
        choose(m_form->MenuItem2);
        m_saveAnswer = path("kept.bmp");
        choose(m_form->MenuItem3);
        click({200, 100});
        const Snapshot before = snapshot(*m_form);
        m_openAnswer.clear();
        m_saveAnswer.clear();
        choose(m_form->MenuItem2);
        choose(m_form->MenuItem3);
        QVERIFY(snapshot(*m_form) == before);
        QCOMPARE(m_form->OpenPictureDialog1->FileName(), QFileInfo(suite + "/g/pal8.bmp").absoluteFilePath());
        QCOMPARE(m_form->SavePictureDialog1->FileName(), path("kept.bmp"));
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{"kept.bmp"});
    }

    // The real dialog: it reopens in the folder of the last file with its
    // full path in the name box, the type chosen last selected, a preview
    // beside the list, and a typed name taken as it is.
    void realDialogRemembersAndPreviews()
    {
        TPictureDialog::answer = nullptr;
        TOpenPictureDialog& open = *m_form->OpenPictureDialog1;
        QFile::copy(suite + "/g/pal8.bmp", path("first.bmp"));
        QString title;
        QString typeShown;
        QTimer::singleShot(100, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            title = dialog->windowTitle();
            typeShown = dialog->selectedNameFilter();
            dialog->findChild<QComboBox*>("fileTypeCombo")->setCurrentIndex(3);
            emit dialog->findChild<QComboBox*>("fileTypeCombo")->activated(3);
            dialog->setDirectory(m_folder->path());
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path("first.bmp"));
            QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
        });
        QVERIFY(open.Execute());
        QCOMPARE(title, QString("Open existing file"));
        QCOMPARE(typeShown, TPictureDialog::filterLabels().first());
        QCOMPARE(open.FileName(), path("first.bmp"));

        QString folderShown;
        QString nameShown;
        bool previewed = false;
        QTimer::singleShot(100, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // Typing goes in once the folder's listing is in, as a person would.
            const QFileSystemModel* model = dialog->findChild<QFileSystemModel*>();
            QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(model->index(m_folder->path())) > 0, 5000);
            QCoreApplication::processEvents();
            folderShown = dialog->directory().absolutePath();
            nameShown = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            typeShown = dialog->selectedNameFilter();
            emit dialog->currentChanged(path("first.bmp"));
            auto* preview = dialog->findChild<QLabel*>("preview");
            previewed = preview && preview->pixmap().width() == 127;
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path("not-there.bmp"));
            QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
        });
        QVERIFY(open.Execute());
        QCOMPARE(folderShown, m_folder->path());
        QCOMPARE(nameShown, path("first.bmp"));
        QCOMPARE(typeShown, QString("Bitmaps (*.bmp)"));
        QVERIFY(previewed);
        QCOMPARE(open.FileName(), path("not-there.bmp"));  // need not exist

        QTimer::singleShot(100, [] { QApplication::activeModalWidget()->close(); });
        QVERIFY(!open.Execute());
        QCOMPARE(open.FileName(), path("not-there.bmp"));
    }

    void saveDialogReplacesWithoutAskingAndAddsNoExtension()
    {
        TPictureDialog::answer = nullptr;
        writeFile(path("exists"), "old");
        QTimer::singleShot(100, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QString("Save file as"));
            dialog->setDirectory(m_folder->path());
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("exists");
            QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
        });
        choose(m_form->MenuItem3);
        QTRY_COMPARE(QFileInfo(path("exists")).size(), qint64(54 + 210 * 1140));
        QCOMPARE(m_form->SavePictureDialog1->FileName(), path("exists"));
    }
};

int main(int argc, char** argv)
{
    Application application(argc, argv);
    TestOpenAndSave test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_openandsave.moc"
