#include "TestFiles.h"
#include "BmpFixture.h"
#include "Application.h"
#include "BmpReader.h"
#include "CommandLine.h"
#include "DrawingTools.h"
#include "PictureHistory.h"
#include "MainWindow.h"
#include "Restore.h"
#include "StorageWorker.h"
#include "SystemCalls.h"
#include "unit1.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAccessible>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFileDialog>
#include <QLabel>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>


namespace {

// Runs a menu command as the user does: "Bestand" clicked in the menu
// bar, then the command in the menu, so that an error takes the way to the
// error dialog that a user's does.
void choose(QAction* command)
{
    QMenuBar* bar = Form1->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(Form1->MenuItem1->menuAction()).center());
    QTRY_VERIFY(Form1->MenuItem1->isVisible());
    QTest::mouseClick(Form1->MenuItem1, Qt::LeftButton, Qt::NoModifier, Form1->MenuItem1->actionGeometry(command).center());
    QTRY_VERIFY(!Form1->MenuItem1->isVisible());
    // The command's error is shown once it has returned to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Runs `steps` on the real file dialog once it is up, and closes it if
// they left it open: a step that went wrong ends the dialog, not the test.
void whenDialogUp(const std::function<void(QFileDialog&)>& steps, int tries = 100)
{
    QTimer::singleShot(50, [steps, tries] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (tries > 0)
                whenDialogUp(steps, tries - 1);
            return;
        }
        steps(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
}

// Picks a type in the dialog's types box, as a click on it does.
void chooseType(QFileDialog& dialog, int index)
{
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    types->setCurrentIndex(index);
    emit types->activated(index);
}

// Types a name into the name box and presses Return.
void type(QFileDialog& dialog, const QString& name)
{
    auto* box = dialog.findChild<QLineEdit*>("fileNameEdit");
    box->setText(name);
    QTest::keyClick(box, Qt::Key_Return);
}

// The files the dialog lists in `folder`, sorted, once its listing is in.
QStringList listingOf(QFileDialog& dialog, const QString& folder)
{
    auto* model = dialog.findChild<QFileSystemModel*>();
    QDeadlineTimer deadline(30000);
    while (model->rowCount(model->index(folder)) == 0 && !deadline.hasExpired())
        QTest::qWait(10);
    QTest::qWait(50);
    QStringList names;
    const QModelIndex parent = model->index(folder);
    for (int row = 0; row < model->rowCount(parent); ++row)
        names << model->fileName(model->index(row, 0, parent));
    names.sort();
    return names;
}

// The item view of the dialog's list that is on screen: the list of names
// or the details, whichever the user chose last.
QAbstractItemView& listOnScreen(QFileDialog& dialog)
{
    auto* list = dialog.findChild<QAbstractItemView*>("listView");
    auto* details = dialog.findChild<QAbstractItemView*>("treeView");
    return details->isVisible() ? *details : *list;
}

// Where `name` is in the dialog's list on screen, in its viewport.
QPoint itemAt(QFileDialog& dialog, const QString& folder, const QString& name)
{
    auto* model = dialog.findChild<QFileSystemModel*>();
    QAbstractItemView& view = listOnScreen(dialog);
    auto* proxy = qobject_cast<QAbstractProxyModel*>(view.model());
    const QModelIndex index = model->index(QDir(folder).filePath(name));
    return view.visualRect(proxy ? proxy->mapFromSource(index) : index).center();
}

// Goes to another folder of the test's folder (the one above the start
// folder A, its subfolder B, or C visited before) the way named.
void walk(QFileDialog& dialog, const QString& way)
{
    const QString start = dialog.directory().absolutePath();
    const QString top = QFileInfo(start).absolutePath();
    QWidget* viewport = listOnScreen(dialog).viewport();
    const auto press = [&dialog](const char* name) {
        auto* button = dialog.findChild<QAbstractButton*>(name);
        QVERIFY2(button && button->isEnabled(), name);
        QTest::mouseClick(button, Qt::LeftButton);
    };
    if (way == "double-click a folder") {
        // A double-click is a click, then the second press: the view
        // takes only a double-click on the item pressed first.
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, itemAt(dialog, start, "B"));
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, itemAt(dialog, start, "B"));
    } else if (way == "select a folder, press its Open button") {
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, itemAt(dialog, start, "B"));
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        QAbstractButton* accept = buttons->buttons().first();
        QCOMPARE(accept->text().remove('&'), QString("Open"));
        QTest::mouseClick(accept, Qt::LeftButton);
    } else if (way == "Up") {
        press("toParentButton");
    } else if (way == "Back") {
        press("backButton");
    } else if (way == "side bar") {
        dialog.setSidebarUrls({QUrl::fromLocalFile(top)});
        auto* bar = dialog.findChild<QAbstractItemView*>("sidebar");
        QTest::mouseClick(bar->viewport(), Qt::LeftButton, Qt::NoModifier, bar->visualRect(bar->model()->index(0, 0)).center());
    } else if (way == "Look in") {
        auto* lookIn = dialog.findChild<QComboBox*>("lookInCombo");
        lookIn->showPopup();
        QAbstractItemView* items = lookIn->view();
        const int row = lookIn->findText(QDir::toNativeSeparators(top));
        QVERIFY2(row >= 0, qPrintable(top));
        QTest::mouseClick(items->viewport(), Qt::LeftButton, Qt::NoModifier, items->visualRect(items->model()->index(row, 0)).center());
    } else if (way == "folder typed and confirmed") {
        auto* box = dialog.findChild<QLineEdit*>("fileNameEdit");
        box->selectAll();
        QTest::keyClicks(box, "B");
        QTest::keyClick(box, Qt::Key_Return);
    } else {
        QFAIL(qPrintable("no such way: " + way));
    }
}

// The names of the folder's entries that were opened since the watch began
// (the folder itself is read to list it: that is no opening of a file).
class OpenWatch {
public:
    explicit OpenWatch(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { close(m_fd); }

    QStringList opened()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = read(m_fd, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && !m_names.contains(event->name))
                    m_names << QString::fromLocal8Bit(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        return m_names;
    }

private:
    int m_fd;
    QStringList m_names;
};

// A pipe with a writer waiting for a reader: opened by anyone, the writer
// goes on at once (and closes, so the reader is not kept waiting either).
struct WaitingPipe {
    QByteArray path;
    std::future<bool> opened;

    explicit WaitingPipe(const QString& name) : path(QFile::encodeName(name))
    {
        mkfifo(path.constData(), 0600);
        opened = std::async(std::launch::async, [path = path] {
            const int fd = open(path.constData(), O_WRONLY | O_CLOEXEC);
            close(fd);
            return fd >= 0;
        });
    }
    bool wasOpened() const { return opened.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }
    // Lets the writer go, if no one did.
    ~WaitingPipe()
    {
        const int reader = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        opened.wait();
        close(reader);
    }
};

// What a folder may hold besides files and folders, each of a kind that an
// opening would hang on or set off: pipes whose writers wait (one named as
// a picture, one reached through a link from another folder), a socket,
// and a device where the test may make one (as root).
struct SpecialFiles {
    std::vector<std::unique_ptr<WaitingPipe>> pipes;
    QStringList names{"pipe.bmp", "pipe", "link to a pipe.bmp", "socket.bmp"};
    int socketFd = -1;

    SpecialFiles(const QString& folder, const QString& elsewhere)
    {
        for (const char* name : {"pipe.bmp", "pipe"})
            pipes.push_back(std::make_unique<WaitingPipe>(folder + "/" + name));
        pipes.push_back(std::make_unique<WaitingPipe>(elsewhere + "/far.bmp"));
        QFile::link(elsewhere + "/far.bmp", folder + "/link to a pipe.bmp");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(folder + "/socket.bmp");
        std::memcpy(address.sun_path, socketPath.constData(), std::min<size_t>(socketPath.size(), sizeof address.sun_path - 1));
        socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (mknod(QFile::encodeName(folder + "/device.bmp").constData(), S_IFCHR | 0600, makedev(1, 3)) == 0)
            names << "device.bmp";
    }
    ~SpecialFiles() { close(socketFd); }

    // The pipes a reader opened.
    QStringList pipesOpened() const
    {
        QStringList opened;
        for (const auto& pipe : pipes)
            if (pipe->wasOpened())
                opened << QString::fromLocal8Bit(pipe->path);
        return opened;
    }
};

// A BMP file of this size, in one colour.
void writePicture(const QString& path, int width, int height, const QColor& color = QColor(200, 120, 40))
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    picture.save(path, "BMP");
}

// The picture a command line names, read as main() reads it.
std::string pictureGiven(QList<QByteArray> arguments)
{
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return commandline::read(int(arguments.size()), argv.data()).picture;
}

QImage shown(TForm1& form)
{
    return form.PaintBox1->grab().toImage();
}

// Holds the calling thread, in a read or write the seam stops, until `go`
// is set or 30 s have passed: storage that answers when the test says.
void holdUntil(const std::atomic<bool>& go)
{
    const QDeadlineTimer deadline(30000);
    while (!go && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    const PixelBuffer& pixels = std::as_const(*history.Bitmap[1]).pixels();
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
    // The hooks this test replaces, put back after each test function.
    std::optional<Restore<Application::ErrorDialog>> m_keepErrors;
    std::optional<Restore<TPictureDialog::Answer>> m_keepAnswers;
    QStringList m_errors;
    QString m_openAnswer;  // empty: cancel
    QString m_saveAnswer;

    QString m_startFolder = QDir::currentPath();

    QString path(const QString& name) const { return m_folder->filePath(name); }

    // Waits until what the worker reads behind a dialog is in.
    void settle()
    {
        QTRY_VERIFY(m_form->storage().idle());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    void click(QPoint at)
    {
        QTest::mouseClick(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, at);
    }

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_errors.clear();
        m_keepErrors.emplace(Application::errorDialog);
        m_keepAnswers.emplace(TPictureDialog::answer);
        Application::errorDialog = [this](const QString&, const QString& text) {
            m_errors << text.section("\n\n", 0, 0);
            return Application::Answer::Ok;
        };
        TPictureDialog::answer = [this](TPictureDialog& dialog) -> std::optional<QString> {
            const QString& answer = dynamic_cast<TOpenPictureDialog*>(&dialog) ? m_openAnswer : m_saveAnswer;
            return answer.isEmpty() ? std::nullopt : std::optional<QString>(answer);
        };
        // The dialogs take over parts of Qt's file dialog by name: a Qt
        // that renames them says so, and that fails the test.
        QTest::failOnWarning(QRegularExpression("TPictureDialog|No such (slot|signal)"));
        m_form = showMainWindow();
    }

    void cleanup()
    {
        QDir::setCurrent(m_startFolder);
        m_form.reset();
        m_keepAnswers.reset();
        m_keepErrors.reset();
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
        SKIP_WITHOUT_SUITE();
        QTest::addColumn<QString>("file");
        for (const char* file : {"g/pal8rle.bmp", "g/pal4.bmp", "g/rgb16-565.bmp", "g/pal8os2.bmp", "q/rgba32-1.bmp"})
            QTest::newRow(file) << suite + "/" + file;
    }

    void openThenSaveWritesTheSameBytes()
    {
        SKIP_WITHOUT_SUITE();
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
        SKIP_WITHOUT_SUITE();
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
        writePicture(path("big.bmp"), 500, 300, Qt::blue);
        m_openAnswer = path("big.bmp");
        choose(m_form->MenuItem2);
        click({10, 10});
        QCOMPARE(unit1History().current().Width(), 379);
        QCOMPARE(unit1History().current().Canvas.Pixels(378, 209), TColor(0xFF0000));
    }

    // The picture opened comes round as a new state ten presses on: it is
    // then the drawing area's size like every other state, so no stroke is
    // lost and the picture keeps its size; its file's bytes are gone by then.
    void openedPictureComesRoundAtTheAreasSize()
    {
        writePicture(path("big.bmp"), 500, 300, Qt::blue);
        m_openAnswer = path("big.bmp");
        choose(m_form->MenuItem2);
        const std::weak_ptr<const PixelSource> bytes = unit1History().Bitmap[1]->Canvas.source();
        QVERIFY(!bytes.expired());
        for (int stroke = 0; stroke < 12; ++stroke) {
            const int y = 10 + 15 * stroke;
            QTest::mousePress(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, {20, y});
            QTest::mouseMove(m_form->PaintBox1, {40, y});
            QTest::mouseRelease(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, {40, y});
            QCOMPARE(unit1History().current().Width(), 379);
            QCOMPARE(unit1History().current().Height(), 210);
        }
        QVERIFY(bytes.expired());
        m_saveAnswer = path("strokes.bmp");
        choose(m_form->MenuItem3);
        const PixelBuffer saved = decode(readFile(path("strokes.bmp")));
        QCOMPARE(saved.width(), 379);
        QCOMPARE(saved.height(), 210);
        for (int stroke = 0; stroke < 12; ++stroke)
            QVERIFY2(saved.row(10 + 15 * stroke)[30] == 0xFF000000, qPrintable(QString("stroke %1 is gone").arg(stroke + 1)));
        QCOMPARE(saved.row(5)[300], 0xFF0000FFu);  // the opened picture, cut to the area
    }

    // A command run without the menu, as a screen reader presses it: its
    // error is shown like any other, and nothing escapes into Qt's code.
    void commandPressedByAScreenReaderShowsItsError()
    {
        m_openAnswer = path("missing.bmp");
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(m_form->MenuItem1);
        QAccessibleInterface* open = nullptr;
        for (int child = 0; child < menu->childCount(); ++child)
            if (menu->child(child)->text(QAccessible::Name) == "Openen")
                open = menu->child(child);
        QVERIFY(open && open->actionInterface());
        open->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(m_errors, QStringList{QString("Unable to open file \"%1\".").arg(path("missing.bmp"))});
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

    // The menu goes on working after an error.
    void menuWorksAfterAnError()
    {
        m_openAnswer = path("missing.bmp");
        for (int round = 1; round <= 2; ++round) {
            choose(m_form->MenuItem2);
            QCOMPARE(m_errors.size(), round);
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
        writePicture(path("opened.bmp"), 127, 64);
        m_openAnswer = path("opened.bmp");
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
        QCOMPARE(m_form->OpenPictureDialog1->FileName(), path("opened.bmp"));
        QCOMPARE(m_form->SavePictureDialog1->FileName(), path("kept.bmp"));
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), (QStringList{"kept.bmp", "opened.bmp"}));
    }

    // The real dialog: it reopens in the folder of the last file with its
    // full path in the name box, the type chosen last selected, a preview
    // beside the list, and a typed name taken as it is.
    void realDialogRemembersAndPreviews()
    {
        TPictureDialog::answer = nullptr;
        TOpenPictureDialog& open = *m_form->OpenPictureDialog1;
        writePicture(path("first.bmp"), 127, 64);
        QString title;
        QString typeShown;
        whenDialogUp([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            typeShown = dialog.selectedNameFilter();
            chooseType(dialog, 3);
            dialog.setDirectory(m_folder->path());
            type(dialog, path("first.bmp"));
        });
        QVERIFY(open.Execute());
        QCOMPARE(title, QString("Open existing file"));
        QCOMPARE(typeShown, TPictureDialog::filterLabels().first());
        QCOMPARE(open.FileName(), path("first.bmp"));

        // Open reads no PNG, whatever its name: the preview shows none.
        QImage(30, 30, QImage::Format_RGB32).save(path("png.bmp"), "PNG");
        writePicture(path("second.bmp"), 90, 30);
        QString folderShown;
        QString nameShown;
        QList<int> previewWidths;  // at the start, then for each file clicked
        whenDialogUp([&](QFileDialog& dialog) {
            listingOf(dialog, m_folder->path());  // a person types once the list is in
            folderShown = dialog.directory().absolutePath();
            nameShown = dialog.findChild<QLineEdit*>("fileNameEdit")->text();
            typeShown = dialog.selectedNameFilter();
            auto* preview = dialog.findChild<QLabel*>("preview");
            settle();  // the preview is read behind the dialog
            previewWidths << preview->pixmap().width();
            for (const char* name : {"second.bmp", "png.bmp"}) {
                QTest::mouseClick(listOnScreen(dialog).viewport(), Qt::LeftButton, Qt::NoModifier,
                                  itemAt(dialog, m_folder->path(), name));
                settle();
                previewWidths << preview->pixmap().width();
            }
            dialog.findChild<QLineEdit*>("fileNameEdit")->setFocus();  // as typing there takes it
            type(dialog, path("not-there.bmp"));
        });
        QVERIFY(open.Execute());
        QCOMPARE(folderShown, m_folder->path());
        QCOMPARE(nameShown, path("first.bmp"));
        QCOMPARE(typeShown, QString("Bitmaps (*.bmp)"));
        QCOMPARE(previewWidths, (QList<int>{127, 90, 0}));
        QCOMPARE(open.FileName(), path("not-there.bmp"));  // need not exist

        whenDialogUp([](QFileDialog& dialog) { dialog.close(); });
        QVERIFY(!open.Execute());
        QCOMPARE(open.FileName(), path("not-there.bmp"));
    }

    // The name box starts with the last file's path, and from then on holds
    // what the user typed, in whatever folder the user goes to: typed, then
    // another folder, or another folder, then typed.
    void realDialogKeepsWhatTheUserTyped_data()
    {
        QTest::addColumn<bool>("typeFirst");
        QTest::newRow("typed, then another folder") << true;
        QTest::newRow("another folder, then typed") << false;
    }

    void realDialogKeepsWhatTheUserTyped()
    {
        QFETCH(bool, typeFirst);
        QVERIFY(QDir(m_folder->path()).mkpath("A/B"));
        const QString first = path("A/pic.bmp");
        m_saveAnswer = first;
        choose(m_form->MenuItem3);
        QVERIFY(QFileInfo::exists(first));
        const QByteArray before = readFile(first);
        click({50, 50});  // another picture, to tell the files apart

        TPictureDialog::answer = nullptr;
        QString startName;
        QString nameInB;
        whenDialogUp([&](QFileDialog& dialog) {
            listingOf(dialog, path("A"));
            auto* box = dialog.findChild<QLineEdit*>("fileNameEdit");
            startName = box->text();
            const auto typeName = [box] {
                box->selectAll();
                QTest::keyClicks(box, "pic.bmp");
            };
            if (typeFirst)
                typeName();
            dialog.setDirectory(path("A/B"));
            if (!typeFirst)
                typeName();
            QFile::copy(first, path("A/B/other.bmp"));  // B's listing has something to load
            listingOf(dialog, path("A/B"));
            nameInB = box->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        choose(m_form->MenuItem3);
        QCOMPARE(startName, first);
        QCOMPARE(nameInB, QString("pic.bmp"));
        QCOMPARE(m_form->SavePictureDialog1->FileName(), path("A/B/pic.bmp"));
        QVERIFY(QFileInfo::exists(path("A/B/pic.bmp")));
        QVERIFY(readFile(first) == before);
    }

    // The ways the dialog offers to go to another folder. Whichever the
    // user takes, an untouched whole path in the name box becomes the bare
    // name, and what is confirmed is in the folder on screen: the last
    // file, in the folder left, is never named again by the box.
    void realDialogTakesTheNameInTheFolderOnScreen_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("folder");  // where the way leads, in the test's folder
        QTest::addColumn<QString>("nameThere");
        const QList<std::array<QString, 3>> ways{
            {"double-click a folder", "A/B", "pic.bmp"},
            {"select a folder, press its Open button", "A/B", "pic.bmp"},
            {"Up", "", "pic.bmp"},
            {"Back", "C", "pic.bmp"},
            {"side bar", "", "pic.bmp"},
            {"Look in", "", "pic.bmp"},
            {"folder typed and confirmed", "A/B", "B"},
        };
        for (const bool saving : {false, true})
            for (const auto& [way, folder, nameThere] : ways)
                QTest::addRow("%s: %s", saving ? "save" : "open", qPrintable(way)) << saving << way << folder << nameThere;
    }

    void realDialogTakesTheNameInTheFolderOnScreen()
    {
        QFETCH(bool, saving);
        QFETCH(QString, way);
        QFETCH(QString, folder);
        QFETCH(QString, nameThere);
        TPictureDialog::answer = nullptr;
        QVERIFY(QDir(m_folder->path()).mkpath("A/B") && QDir(m_folder->path()).mkpath("C"));
        writePicture(path("A/pic.bmp"), 20, 10);
        writePicture(path("A/B/other.bmp"), 20, 10);
        TPictureDialog& other = saving ? static_cast<TPictureDialog&>(*m_form->OpenPictureDialog1) : *m_form->SavePictureDialog1;
        TPictureDialog& dialog = saving ? static_cast<TPictureDialog&>(*m_form->SavePictureDialog1) : *m_form->OpenPictureDialog1;
        // The other dialog was last in C: there is a folder to go back to.
        other.setFileName(path("C/x.bmp"));
        whenDialogUp([](QFileDialog& shown) { shown.reject(); });
        QVERIFY(!other.Execute());
        dialog.setFileName(path("A/pic.bmp"));

        QString startName;
        QString folderShown;
        QString nameShown;
        whenDialogUp([&](QFileDialog& shown) {
            listingOf(shown, path("A"));
            auto* box = shown.findChild<QLineEdit*>("fileNameEdit");
            startName = box->text();
            walk(shown, way);
            folderShown = shown.directory().absolutePath();
            nameShown = box->text();
            if (nameShown == nameThere && nameThere != "pic.bmp") {
                box->selectAll();
                QTest::keyClicks(box, "pic.bmp");
            }
            QTest::keyClick(box, Qt::Key_Return);
        });
        const bool confirmed = dialog.Execute();
        const QString there = QDir(path(folder)).absolutePath();
        QCOMPARE(startName, path("A/pic.bmp"));
        QCOMPARE(folderShown, there);
        QCOMPARE(nameShown, nameThere);
        QVERIFY(confirmed);
        QCOMPARE(dialog.FileName(), there + "/pic.bmp");
    }

    // The list shows what the type's masks match, whatever the case, and
    // "All files" shows every name, one without a dot too. A type picked
    // in a dialog that is then cancelled is not remembered.
    void realDialogListsByTheMasks()
    {
        TPictureDialog::answer = nullptr;
        TSavePictureDialog& save = *m_form->SavePictureDialog1;
        for (const char* name : {"plaatje", "LOUD.BMP", "quiet.bmp", "notes.txt"})
            writeFile(path(name), "x");
        QStringList bitmaps;
        QStringList all;
        whenDialogUp([&](QFileDialog& dialog) {
            dialog.setDirectory(m_folder->path());
            chooseType(dialog, 3);
            bitmaps = listingOf(dialog, m_folder->path());
            chooseType(dialog, 11);
            all = listingOf(dialog, m_folder->path());
            dialog.reject();
        });
        QVERIFY(!save.Execute());
        QCOMPARE(bitmaps, (QStringList{"LOUD.BMP", "quiet.bmp"}));
        QCOMPARE(all, (QStringList{"LOUD.BMP", "notes.txt", "plaatje", "quiet.bmp"}));

        QString typeShown;
        whenDialogUp([&](QFileDialog& dialog) {
            typeShown = dialog.selectedNameFilter();
            dialog.reject();
        });
        QVERIFY(!save.Execute());
        QCOMPARE(typeShown, TPictureDialog::filterLabels().first());
        QCOMPARE(save.selectedFilter(), TPictureDialog::filterLabels().first());
    }

    // Listing a folder opens none of its files: their types and icons come
    // from their names. Pipes whose writers wait stand for what an opening
    // would hang on (as root /proc/kmsg did), a device (made where the test
    // may) for what an opening can set off; the folder is watched for any
    // file opened while the dialog lists it in both views. Qt lists no
    // special file, but looks at each: their names typed into the box (the
    // completer, the list's selection) open nothing either.
    void realDialogOpensNoFileToListIt()
    {
        TPictureDialog::answer = nullptr;
        const QString folder = path("listed");
        QVERIFY(QDir().mkpath(folder + "/sub"));
        writePicture(folder + "/picture.bmp", 20, 10);
        for (const char* name : {"notes.txt", "plaatje", "empty.png"})
            writeFile(folder + "/" + name, name == QByteArray("empty.png") ? "" : "some text");
        QVERIFY(QDir().mkpath(path("elsewhere")));
        const SpecialFiles special(folder, path("elsewhere"));

        OpenWatch watch(folder);
        m_form->OpenPictureDialog1->setFileName(folder + "/none.bmp");
        QStringList listed;
        QStringList openedByListing;
        QStringList types;
        whenDialogUp([&](QFileDialog& dialog) {
            chooseType(dialog, 11);  // all files
            for (const QFileDialog::ViewMode view : {QFileDialog::Detail, QFileDialog::List, QFileDialog::Detail}) {
                dialog.setViewMode(view);
                listed = listingOf(dialog, folder);
            }
            auto* model = dialog.findChild<QFileSystemModel*>();
            for (const char* name : {"picture.bmp", "plaatje", "sub"})
                types << model->type(model->index(folder + "/" + name));
            openedByListing = watch.opened();
            auto* box = dialog.findChild<QLineEdit*>("fileNameEdit");
            box->setFocus();
            for (const QString& name : special.names) {
                box->clear();
                QTest::keyClicks(box, name);
                QTest::qWait(50);
            }
            dialog.reject();
        });
        QVERIFY(!m_form->OpenPictureDialog1->Execute());
        QCOMPARE(listed, (QStringList{"empty.png", "notes.txt", "picture.bmp", "plaatje", "sub"}));
        QCOMPARE(openedByListing, QStringList());
        QCOMPARE(types.size(), 3);
        QVERIFY2(types.at(0).contains("BMP", Qt::CaseInsensitive), qPrintable(types.at(0)));  // by its name
        QVERIFY2(!types.at(1).contains("text"), qPrintable(types.at(1)));  // not by the text it holds
        QCOMPARE(types.at(2), QString("Folder"));
        QCOMPARE(watch.opened(), QStringList());
        QCOMPARE(special.pipesOpened(), QStringList());
    }

    // A whole path typed key by key into the name box, as a person types
    // it, is taken by Return: the file, in the folder shown. Qt's own
    // dialog kept a folder of the way selected and turned Open off as the
    // name became whole, in these folders.
    void realDialogTakesAWholePathTypedKeyByKey_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::addColumn<QString>("folder");  // in the test's folder, or the BMP Suite's
        for (const bool saving : {false, true})
            for (const char* folder : {"a/b/g", "a/b/c/g", "a/b/c/d/g", "<suite>/g"})
                QTest::addRow("%s: %s", saving ? "save" : "open", folder) << saving << QString(folder);
    }

    void realDialogTakesAWholePathTypedKeyByKey()
    {
        QFETCH(bool, saving);
        QFETCH(QString, folder);
        if (folder.startsWith("<suite>")) {
            SKIP_WITHOUT_SUITE();
            folder.replace("<suite>", suite);
        } else {
            folder = path(folder);
            QVERIFY(QDir().mkpath(folder));
            for (const char* name : {"pal8.bmp", "pal1.bmp", "other.bmp"})
                writePicture(folder + "/" + name, 20, 10);
        }
        folder = QDir::cleanPath(folder);
        const QString file = folder + "/pal8.bmp";
        TPictureDialog::answer = nullptr;
        TPictureDialog& dialog = saving ? static_cast<TPictureDialog&>(*m_form->SavePictureDialog1) : *m_form->OpenPictureDialog1;
        dialog.setFileName(folder + "/x.bmp");
        QString offAt;  // what the box held where the confirm button was off
        bool shut = false;
        whenDialogUp([&](QFileDialog& shown) {
            listingOf(shown, folder);
            auto* box = shown.findChild<QLineEdit*>("fileNameEdit");
            QAbstractButton* confirm = shown.findChild<QDialogButtonBox*>("buttonBox")->buttons().first();
            box->setFocus();
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete);
            for (const QChar key : file) {
                QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
                if (!confirm->isEnabled())
                    offAt = box->text();
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            shut = QTest::qWaitFor([&] { return !shown.isVisible(); }, 30000);
        });
        const bool confirmed = dialog.Execute();
        QVERIFY2(confirmed && shut, qPrintable("not taken; the button was off at " + offAt));
        QCOMPARE(dialog.FileName(), file);
        // Off only where the box named the folder shown, which is no file.
        QVERIFY2(offAt.isEmpty() || QFileInfo(offAt).isDir(), qPrintable(offAt));
    }

    void saveDialogReplacesWithoutAskingAndAddsNoExtension()
    {
        TPictureDialog::answer = nullptr;
        writeFile(path("exists"), "old");
        QString title;
        whenDialogUp([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            dialog.setDirectory(m_folder->path());
            type(dialog, "exists");
        });
        choose(m_form->MenuItem3);
        QCOMPARE(title, QString("Save file as"));
        QTRY_COMPARE(QFileInfo(path("exists")).size(), qint64(54 + 210 * 1140));
        QCOMPARE(m_form->SavePictureDialog1->FileName(), path("exists"));
    }

    // `kladdo FILE`: the file is read as "Openen" reads it, once the window
    // is up; a relative name is taken from the current folder. An error is
    // shown over the window, which keeps its white picture.
    void startsWithTheFileGiven_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("a path") << "<folder>/sub/pal8.bmp" << "sub/pal8.bmp" << "";
        QTest::newRow("a relative path") << "sub/pal8.bmp" << "sub/pal8.bmp" << "";
        QTest::newRow("a missing file") << "missing.bmp" << "missing.bmp" << "Unable to open file \"%1\".";
        QTest::newRow("a PNG") << "picture.png" << "picture.png" << "Wrong image format.";
        QTest::newRow("a broken BMP") << "<folder>/bits.bmp" << "bits.bmp" << "Wrong bitmap bit count: 30000.";
    }

    void startsWithTheFileGiven()
    {
        QFETCH(QString, argument);
        QFETCH(QString, file);
        QFETCH(QString, message);
        makeUnreadableFiles(m_folder->path());
        QDir(m_folder->path()).mkdir("sub");
        writePicture(path("sub/pal8.bmp"), 127, 64);
        QDir::setCurrent(m_folder->path());
        const Snapshot before = snapshot(*m_form);

        const std::string picture = pictureGiven({"kladdo", argument.replace("<folder>", m_folder->path()).toUtf8()});
        QCOMPARE(picture, path(file).toStdString());
        m_form->openPictureLater(picture);
        QCOMPARE(unit1History().current().Width(), 379);  // not yet: the window comes first
        QCOMPARE(m_errors, QStringList());
        if (message.isEmpty()) {
            QTRY_COMPARE(unit1History().current().Width(), 127);
            QCOMPARE(unit1History().AantalBitmaps, 1);
            QCOMPARE(shown(*m_form).pixelColor(200, 100), m_form->palette().color(QPalette::Window));
        } else {
            QTRY_COMPARE(m_errors, QStringList{message.contains("%1") ? message.arg(path(file)) : message});
            QVERIFY(snapshot(*m_form) == before);
        }
        QCOMPARE(m_form->OpenPictureDialog1->FileName(), path(file));
        QCOMPARE(m_errors.size(), message.isEmpty() ? 0 : 1);
    }

    // After `kladdo FILE` the real open dialog starts in FILE's folder with
    // its path in the name box, as after a confirmed "Openen".
    void openDialogStartsAtTheFileGiven()
    {
        TPictureDialog::answer = nullptr;
        QDir(m_folder->path()).mkdir("sub");
        writePicture(path("sub/pal8.bmp"), 127, 64);
        m_form->openPictureLater(path("sub/pal8.bmp").toStdString());
        QTRY_COMPARE(unit1History().current().Width(), 127);
        QString folderShown;
        QString nameShown;
        whenDialogUp([&](QFileDialog& dialog) {
            listingOf(dialog, path("sub"));
            folderShown = dialog.directory().absolutePath();
            nameShown = dialog.findChild<QLineEdit*>("fileNameEdit")->text();
            dialog.reject();
        });
        QVERIFY(!m_form->OpenPictureDialog1->Execute());
        QCOMPARE(folderShown, path("sub"));
        QCOMPARE(nameShown, path("sub/pal8.bmp"));
    }

    // A name is the system's bytes, which need not be UTF-8 (a file named
    // in Latin-1): given on the command line or dropped, the very file is
    // read, and an error names it byte for byte, each byte that is no
    // UTF-8 as \xE9.
    void namesThatAreNoText_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("exists");
        QTest::newRow("command line") << "command line" << true;
        QTest::newRow("command line, missing") << "command line" << false;
        QTest::newRow("dropped") << "dropped" << true;
    }

    void namesThatAreNoText()
    {
        QFETCH(QString, way);
        QFETCH(bool, exists);
        const QByteArray folder = QFile::encodeName(m_folder->path());
        const QByteArray name = folder + "/caf\xe9.bmp";
        writePicture(path("cafe.bmp"), 127, 64);
        if (exists)
            QCOMPARE(rename(QFile::encodeName(path("cafe.bmp")).constData(), name.constData()), 0);
        if (way == "command line") {
            QDir::setCurrent(m_folder->path());
            const std::string picture = pictureGiven({"kladdo", "caf\xe9.bmp"});
            QCOMPARE(QByteArray::fromStdString(picture), name);
            m_form->openPictureLater(picture);
        } else {
            QMimeData data;
            data.setData("text/uri-list", "file://" + folder.toPercentEncoding("/") + "/caf%E9.bmp\r\n");
            const QPoint at = m_form->PaintBox1->mapTo(m_form.get(), QPoint(10, 10));
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_form->windowHandle(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_form->windowHandle(), &drop);
        }
        if (exists) {
            QTRY_COMPARE(unit1History().current().Width(), 127);
            QCOMPARE(m_errors, QStringList());
        } else {
            QTRY_COMPARE(m_errors, QStringList{QString("Unable to open file \"%1/caf\\xE9.bmp\".").arg(m_folder->path())});
        }
    }

    // A BMP file dropped on the window, also on the width field, opens as
    // "Openen" opens it; one that starts as a BMP but is broken is told as
    // "Openen" tells it. Anything else is refused and changes nothing.
    void drops_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::DropActions>("actions");
        QTest::addColumn<bool>("onWidthField");
        QTest::addColumn<QString>("outcome");  // "opened", "refused" or the error shown
        const Qt::DropActions copy = Qt::CopyAction | Qt::MoveAction;
        const QString bmp = "pal8.bmp";
        QTest::newRow("a BMP") << QStringList{bmp} << "" << copy << false << "opened";
        // As a Qt program dragging to another on X11 does.
        QTest::newRow("a BMP, no data at the drop") << QStringList{bmp, "<none at the drop>"} << "" << copy << false
                                                    << "opened";
        QTest::newRow("a BMP on the width field") << QStringList{bmp} << "" << copy << true << "opened";
        QTest::newRow("a broken BMP") << QStringList{"bits.bmp"} << "" << copy << false << "Wrong bitmap bit count: 30000.";
        QTest::newRow("a PNG") << QStringList{"picture.png"} << "" << copy << false << "refused";
        QTest::newRow("a BMP by another name") << QStringList{"pal8.png"} << "" << copy << false << "opened";
        QTest::newRow("a folder") << QStringList{"folder"} << "" << copy << false << "refused";
        QTest::newRow("a pipe") << QStringList{"pipe.bmp"} << "" << copy << false << "refused";
        QTest::newRow("a missing file") << QStringList{"missing.bmp"} << "" << copy << false << "refused";
        QTest::newRow("two BMPs") << QStringList{bmp, "pal8.png"} << "" << copy << false << "refused";
        QTest::newRow("a web address") << QStringList{"https://example.org/pal8.bmp"} << "" << copy << false << "refused";
        QTest::newRow("text") << QStringList{} << "5" << copy << false << "refused";
        QTest::newRow("text on the width field") << QStringList{} << "5" << copy << true << "refused";
        QTest::newRow("a BMP only to be moved") << QStringList{bmp} << "" << Qt::DropActions(Qt::MoveAction) << false << "refused";
    }

    void drops()
    {
        QFETCH(QStringList, urls);
        QFETCH(QString, text);
        QFETCH(Qt::DropActions, actions);
        QFETCH(bool, onWidthField);
        QFETCH(QString, outcome);
        makeUnreadableFiles(m_folder->path());
        writePicture(path("pal8.bmp"), 127, 64);
        writePicture(path("pal8.png"), 127, 64);
        QCOMPARE(mkfifo(qPrintable(path("pipe.bmp")), 0600), 0);
        click({40, 40});
        const Snapshot before = snapshot(*m_form);
        const bool dataAtDrop = !urls.removeOne("<none at the drop>");
        QMimeData data;
        QMimeData nothing;
        QList<QUrl> links;
        for (const QString& url : urls)
            links << (url.contains(':') ? QUrl(url) : QUrl::fromLocalFile(path(url)));
        if (!links.isEmpty())
            data.setUrls(links);
        if (!text.isEmpty())
            data.setText(text);

        // As the window system brings it: to the window, and on to the
        // widget under the pointer that takes drops.
        QWidget* target = onWidthField ? static_cast<QWidget*>(m_form->SpinEdit1) : m_form->PaintBox1;
        const QPoint at = target->mapTo(m_form.get(), target->rect().center());
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_form->windowHandle(), &enter);
        QDropEvent drop(at, actions, dataAtDrop ? &data : &nothing, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_form->windowHandle(), &drop);
        QCoreApplication::processEvents();

        if (outcome == "refused") {
            QVERIFY(!enter.isAccepted());
            QVERIFY(!drop.isAccepted());
            QCOMPARE(m_errors, QStringList());
            QVERIFY(snapshot(*m_form) == before);
            QCOMPARE(m_form->SpinEdit1->Value(), 1);
            QCOMPARE(m_form->OpenPictureDialog1->FileName(), QString());
            return;
        }
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        QCOMPARE(m_form->OpenPictureDialog1->FileName(), links.first().toLocalFile());
        if (outcome == "opened") {
            QTRY_COMPARE(unit1History().current().Width(), 127);
            QCOMPARE(unit1History().AantalBitmaps, 1);
            QCOMPARE(m_errors, QStringList());
        } else {
            QTRY_COMPARE(m_errors, QStringList{outcome});
            QVERIFY(snapshot(*m_form) == before);
        }
    }

    // A disk that fails past the part shown at the Open: the open goes
    // through; the window, made larger, shows black where nothing could
    // be read, and one error names the file, however often it is painted.
    void readErrorPastTheShownPartIsToldOnce()
    {
        writePicture(path("large.bmp"), 2000, 1500, Qt::blue);  // 9 MB: copied behind
        std::atomic<bool> failing{false};
        // The open's first read is made by the thread that opens the file;
        // any thread but that one and the window's copies behind.
        const std::thread::id window = std::this_thread::get_id();
        std::optional<std::thread::id> opener;
        syscalls::setInjector([&](syscalls::Call call) {
            if (call != syscalls::Call::Pread)
                return syscalls::Fault{};
            const std::thread::id self = std::this_thread::get_id();
            if (!opener)
                opener = self;
            return syscalls::Fault{failing || (self != window && self != *opener) ? EIO : 0};
        });
        const auto putBack = qScopeGuard([] { syscalls::setInjector(nullptr); });
        m_openAnswer = path("large.bmp");
        choose(m_form->MenuItem2);
        QCOMPARE(m_errors, QStringList());
        failing = true;
        m_form->resize(1400, 1000);
        for (int paint = 0; paint < 3; ++paint) {
            const QImage area = shown(*m_form);
            QCOMPARE(area.pixelColor(1300, 900), QColor(Qt::black));
            QCOMPARE(area.pixelColor(10, 10), QColor(Qt::blue));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        }
        QTRY_COMPARE(m_errors, QStringList{QString("Stream read error in \"%1\".").arg(path("large.bmp"))});
    }

    // The window made larger while a large file is still being copied:
    // the paint reads nothing itself; the part not yet read is white
    // until the worker has read it, and then shows, with no error. A new
    // state drawn meanwhile holds the picture's own pixels, as the part
    // it copies was read at the Open, even by a window smaller then.
    void partShownLaterIsReadOffTheWindowsThread()
    {
        writePicture(path("large.bmp"), 2000, 1500, Qt::blue);  // 9 MB: copied behind
        const std::thread::id window = std::this_thread::get_id();
        std::atomic<int> windowReads{0};
        std::atomic<bool> released{false};
        std::optional<std::thread::id> opener;
        std::mutex openerMutex;
        // Every read but the open's own waits until let go: the disk is
        // as slow as it gets.
        syscalls::setInjector([&](syscalls::Call call) {
            if (call != syscalls::Call::Pread)
                return syscalls::Fault{};
            const std::thread::id self = std::this_thread::get_id();
            if (self == window) {
                ++windowReads;
                return syscalls::Fault{};
            }
            {
                std::lock_guard lock(openerMutex);
                if (!opener)
                    opener = self;
                if (self == *opener && !released)
                    return syscalls::Fault{};
            }
            holdUntil(released);
            return syscalls::Fault{0, -1, 20000};  // then slow
        });
        const auto putBack = qScopeGuard([&] {
            released = true;
            syscalls::setInjector(nullptr);
        });
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        m_form->resize(120, 90);
        m_openAnswer = path("large.bmp");
        choose(m_form->MenuItem2);
        {
            std::lock_guard lock(openerMutex);
            opener = std::thread::id();  // the open is over: now every read waits
        }
        m_form->resize(1400, 1000);
        const QImage first = shown(*m_form);
        QCOMPARE(first.pixelColor(10, 10), QColor(Qt::blue));
        QCOMPARE(first.pixelColor(1300, 900), QColor(Qt::white));
        click({40, 40});  // a new state, copied from slot 1 while its copy waits
        QCOMPARE(unit1History().HuidigeBitmap, 2);
        QCOMPARE(unit1History().current().Canvas.Pixels(300, 200), TColor(0xFF0000));
        QCOMPARE(windowReads.load(), 0);
        QTest::mouseClick(m_form->SpeedButton7, Qt::LeftButton);  // Undo: slot 1 on screen again
        m_form->PaintBox1->installEventFilter(&counter);
        released = true;
        // The area fills in as it is read, painted band by band by the
        // window itself; then nothing more is asked for: the corner, grown
        // in steps past what is shown, is whole.
        QTRY_VERIFY_WITH_TIMEOUT(!unit1History().current().Canvas.awaiting() && m_form->storage().idle(), 60000);
        QVERIFY2(counter.paints >= 3, qPrintable(QString("painted %1 times as it was read").arg(counter.paints)));
        m_form->PaintBox1->removeEventFilter(&counter);
        QCOMPARE(shown(*m_form).pixelColor(1300, 900), QColor(Qt::blue));
        QCOMPARE(windowReads.load(), 0);
        QCOMPARE(m_errors, QStringList());
    }

    // A slow read: the window answers what comes meanwhile (a timer that
    // fires while the open runs); after half a second a progress dialog
    // over the window shows what is read, and its Cancel leaves slot 1 and
    // the history as they were, with no error.
    void slowOpenShowsProgressAndCancelChangesNothing()
    {
        writePicture(path("slow.bmp"), 1500, 1000, Qt::blue);  // 4.5 MB: read whole, in 18 runs
        click({40, 40});
        const Snapshot before = snapshot(*m_form);
        // Reads slowed, and those past the first run of the copy wait for
        // the Cancel, however late a busy machine lets the dialog come.
        std::atomic<bool> cancelled{false};
        std::atomic<int> reads{0};
        syscalls::setInjector([&](syscalls::Call call) {
            if (call == syscalls::Call::Pread && ++reads > 3)
                holdUntil(cancelled);
            return syscalls::Fault{0, -1, call == syscalls::Call::Pread ? 50000 : 0};
        });
        const auto putBack = qScopeGuard([&] {
            cancelled = true;
            syscalls::setInjector(nullptr);
        });
        int ticksWhileOpening = 0;
        QString title, label, button;
        bool fits = false;
        QPoint offCentre;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            ticksWhileOpening += m_form->storage().busy();
            QProgressDialog* dialog = m_form->storage().progressDialog();
            if (!dialog || !dialog->isVisible() || dialog->value() <= 0)
                return;
            watch.stop();
            title = dialog->windowTitle();
            label = dialog->labelText();
            auto* cancel = dialog->findChild<QPushButton*>();
            button = cancel->text();
            fits = dialog->screen()->availableGeometry().contains(dialog->frameGeometry());
            offCentre = dialog->frameGeometry().center() - m_form->frameGeometry().center();
            QTest::mouseClick(cancel, Qt::LeftButton);
            cancelled = true;
        });
        watch.start(20);
        m_openAnswer = path("slow.bmp");
        choose(m_form->MenuItem2);
        QVERIFY(ticksWhileOpening > 0);
        QCOMPARE(title, QString("Kladdo"));
        QVERIFY2(QRegularExpression("^Openen: slow.bmp\n[0-9],[0-9] van 4,5 MB$").match(label).hasMatch(), qPrintable(label));
        QCOMPARE(button, QString("Annuleren"));
        QVERIFY(fits);
        QVERIFY2(offCentre.manhattanLength() <= 4, qPrintable(QString("%1, %2").arg(offCentre.x()).arg(offCentre.y())));
        QCOMPARE(m_errors, QStringList());
        QVERIFY(snapshot(*m_form) == before);
        QVERIFY(!m_form->storage().progressDialog());
    }

    // A slow save cancelled: the old file stays as it was, byte for byte,
    // and no new file is left beside it.
    void cancelledSaveLeavesTheOldFile()
    {
        writePicture(path("big.bmp"), 1500, 1000, Qt::blue);  // saved unchanged: 18 writes
        m_openAnswer = path("big.bmp");
        choose(m_form->MenuItem2);
        writePicture(path("old.bmp"), 20, 10, Qt::red);
        const QByteArray old = readFile(path("old.bmp"));
        const auto listing = [this] {
            return QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        const QStringList files = listing();
        // The writes after the first wait for the Escape, however late a
        // busy machine lets the dialog come: the save is still under way.
        std::atomic<bool> escaped{false};
        std::atomic<int> writes{0};
        syscalls::setInjector([&](syscalls::Call call) {
            if (call == syscalls::Call::Write && ++writes > 1)
                holdUntil(escaped);
            return syscalls::Fault{};
        });
        const auto putBack = qScopeGuard([&] {
            escaped = true;
            syscalls::setInjector(nullptr);
        });
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            QProgressDialog* dialog = m_form->storage().progressDialog();
            if (!dialog || !dialog->isVisible() || dialog->value() <= 0)
                return;
            watch.stop();
            QVERIFY(dialog->labelText().startsWith("Opslaan: old.bmp\n"));
            QTest::keyClick(dialog, Qt::Key_Escape);  // the window's input waits, the dialog's does not
            escaped = true;
        });
        watch.start(20);
        m_saveAnswer = path("old.bmp");
        choose(m_form->MenuItem3);
        QVERIFY(!watch.isActive());  // the dialog showed, and was cancelled
        QCOMPARE(m_errors, QStringList());
        QVERIFY(readFile(path("old.bmp")) == old);
        QCOMPARE(listing(), files);
    }

    // The preview of a file on slow storage is read behind the dialog:
    // the dialog answers what comes meanwhile, and the preview comes after.
    void slowPreviewLeavesTheDialogFree()
    {
        TPictureDialog::answer = nullptr;
        writePicture(path("slow.bmp"), 100, 60);
        syscalls::setInjector([](syscalls::Call call) {
            return syscalls::Fault{0, -1, call == syscalls::Call::Pread ? 20000 : 0};
        });
        const auto putBack = qScopeGuard([] { syscalls::setInjector(nullptr); });
        bool answeredBeforeThePreview = false;
        int previewWidth = -1;
        whenDialogUp([&](QFileDialog& dialog) {
            dialog.setDirectory(m_folder->path());
            listingOf(dialog, m_folder->path());
            auto* preview = dialog.findChild<QLabel*>("preview");
            QTest::mouseClick(listOnScreen(dialog).viewport(), Qt::LeftButton, Qt::NoModifier,
                              itemAt(dialog, m_folder->path(), "slow.bmp"));
            QTimer::singleShot(0, [&] { answeredBeforeThePreview = preview->pixmap().isNull(); });
            QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap().isNull(), 30000);
            previewWidth = preview->pixmap().width();
        });
        QVERIFY(!m_form->OpenPictureDialog1->Execute());
        QVERIFY(answeredBeforeThePreview);
        QCOMPARE(previewWidth, 100);
    }

    // A name typed in full previews as a clicked one does; the file of the
    // picture opened is previewed from its copy, not read again.
    void typedNamePreviewsFromTheOpenedCopy()
    {
        writePicture(path("opened.bmp"), 1500, 1000);  // read whole: nothing reads it after
        m_openAnswer = path("opened.bmp");
        choose(m_form->MenuItem2);
        TPictureDialog::answer = nullptr;
        std::atomic<int> reads{0};
        syscalls::setInjector([&](syscalls::Call call) {
            reads += call == syscalls::Call::Pread || call == syscalls::Call::Read;
            return syscalls::Fault{};
        });
        const auto putBack = qScopeGuard([] { syscalls::setInjector(nullptr); });
        QList<int> previewWidths;  // at the start, then as typed
        whenDialogUp([&](QFileDialog& dialog) {
            listingOf(dialog, m_folder->path());
            auto* preview = dialog.findChild<QLabel*>("preview");
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            settle();
            previewWidths << preview->pixmap().width();
            name->setFocus();
            for (const char* typed : {"x", "opened.bmp"}) {
                name->selectAll();
                QTest::keyClicks(name, typed);
                settle();
                previewWidths << preview->pixmap().width();
            }
        });
        QVERIFY(!m_form->OpenPictureDialog1->Execute());
        QCOMPARE(previewWidths, (QList<int>{200, 0, 200}));
        QCOMPARE(reads.load(), 0);
    }

    // The program ends at once when the window is closed, also while a
    // large file is still being copied behind its picture: the copy stops
    // with it and touches nothing the program has freed meanwhile (the
    // test build's sanitizers would end the program with an error). Run as
    // a program of its own, which ends as Kladdo does.
    void endingWhileACopyRunsIsClean()
    {
        writePicture(path("large.bmp"), 2000, 1500, Qt::blue);  // 9 MB: copied behind
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KLADDO_END_WHILE_COPYING", path("large.bmp"));
        program.setProcessEnvironment(environment);
        program.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(program.waitForFinished(60000));
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, "the program was killed by a signal");
        QCOMPARE(program.exitCode(), 0);
    }

    // The window closed while a slow open or save runs, once its progress
    // dialog is up: the program ends without waiting for the command, its
    // worker stopped (the test build's sanitizers would end the program
    // with an error where anything it still used was freed), and a save
    // leaves no file behind, new or half-written. Run as a program of its
    // own, whose every read or write takes seconds: the whole command
    // would outlast the wait for it to end.
    void closingWhileACommandRunsEndsAtOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("open") << "open";
        QTest::newRow("save") << "save";
    }

    void closingWhileACommandRunsEndsAtOnce()
    {
        QFETCH(QString, command);
        writePicture(path("large.bmp"), 1500, 1000, Qt::blue);  // 18 runs of reads or writes
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KLADDO_CLOSE_WHILE", command);
        environment.insert("KLADDO_CLOSE_FOLDER", m_folder->path());
        program.setProcessEnvironment(environment);
        program.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(program.waitForFinished(60000));
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, "the program was killed by a signal");
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"large.bmp"});
    }

    // Memory running out while a picture is read: "Out of memory", and
    // nothing changes. Run in a child process with little memory.
    void openBeyondTheMemoryChangesNothing()
    {
        // Sparse: takes no disk, but a copy of it would not fit.
        writeFile(path("huge.bmp"), BmpFixture::headerOnly(30000, 30000));
        QVERIFY(QFile::resize(path("huge.bmp"), 54 + qint64(30000) * 90000));
        m_openAnswer = path("huge.bmp");
        click({40, 40});
        const Snapshot before = snapshot(*m_form);
        const QByteArray outcome = withMemoryLimit(std::uint64_t(256) << 20, [&] {
            choose(m_form->MenuItem2);
            return (m_errors.join('|') + (snapshot(*m_form) == before ? " unchanged" : " changed")).toUtf8();
        });
        QCOMPARE(outcome, QByteArray("Out of memory. unchanged"));
    }
};

// Kladdo opening a large file from a slow stick, closed as soon as the
// picture shows, while the rest is still being copied: the window goes,
// then the application, then the static history that holds the picture.
int endWhileCopying(int argc, char** argv, const QString& file)
{
    Application application(argc, argv);
    Application::errorDialog = [](const QString&, const QString&) -> Application::Answer { std::_Exit(3); };
    TPictureDialog::answer = [file](TPictureDialog&) { return std::optional<QString>(file); };
    syscalls::setInjector([](syscalls::Call call) {
        return syscalls::Fault{0, -1, call == syscalls::Call::Pread ? 20000 : 0};
    });
    const std::unique_ptr<TForm1> form = showMainWindow();
    choose(form->MenuItem2);
    return 0;
}

// Kladdo reading (or writing) a file as slowly as a failing disk does,
// closed once the progress dialog shows.
int closeWhileRunning(int argc, char** argv, const QString& command, const QString& folder)
{
    Application application(argc, argv);
    Application::errorDialog = [](const QString&, const QString&) -> Application::Answer { std::_Exit(3); };
    TPictureDialog::answer = [folder](TPictureDialog& dialog) {
        return std::optional<QString>(folder + (dynamic_cast<TOpenPictureDialog*>(&dialog) ? "/large.bmp" : "/saved.bmp"));
    };
    const std::unique_ptr<TForm1> form = showMainWindow();
    if (command == "save")
        choose(form->MenuItem2);
    syscalls::setInjector([](syscalls::Call call) {
        const bool slow = call == syscalls::Call::Pread || call == syscalls::Call::Write;
        return syscalls::Fault{0, -1, slow ? 4000000 : 0};
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // As the window manager asks it: a window a modal dialog blocks
        // would not close.
        if (form->storage().progressDialog() && form->storage().progressDialog()->isVisible())
            form->windowHandle()->close();
    });
    closer.start(20);
    QTimer::singleShot(0, [&] { choose(command == "save" ? form->MenuItem3 : form->MenuItem2); });
    return application.exec();
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("KLADDO_CLOSE_WHILE"))
        return closeWhileRunning(argc, argv, qEnvironmentVariable("KLADDO_CLOSE_WHILE"), qEnvironmentVariable("KLADDO_CLOSE_FOLDER"));
    if (qEnvironmentVariableIsSet("KLADDO_END_WHILE_COPYING"))
        return endWhileCopying(argc, argv, qEnvironmentVariable("KLADDO_END_WHILE_COPYING"));
    Application application(argc, argv);
    TestOpenAndSave test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_openandsave.moc"
