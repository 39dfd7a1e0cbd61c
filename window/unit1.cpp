#include "unit1.h"

#include "BmpReader.h"
#include "DrawingTools.h"
#include "Handlers.h"
#include "LazyPicture.h"
#include "PictureFile.h"
#include "PictureHistory.h"
#include "StorageWorker.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <utility>

TForm1* Form1 = nullptr;

namespace {

// The busy cursor while a file is read or written, however that ends.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

std::string localPath(const QString& fileName)
{
    return QFile::encodeName(fileName).toStdString();
}

// What the progress dialog of a command says: "Openen: large.bmp".
QString captionOf(const char* command, const std::string& fileName)
{
    return QString::fromLatin1(command) + QStringLiteral(": ")
        + QFileInfo(QFile::decodeName(QByteArray::fromStdString(fileName))).fileName();
}

// The preview's side, as the dialog shows it: twice that is enough to
// scale down from smoothly.
constexpr int previewSide = 400;

QImage imageOf(const PixelBuffer& pixels)
{
    if (pixels.width() == 0 || pixels.height() == 0)
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), pixels.width(), pixels.height(),
                  qsizetype(pixels.stride()) * 4, QImage::Format_RGB32)
        .copy();
}

// The BMP file a drag brings, or an empty string: one local file, offered
// to be copied. Its name is read from the drag's own bytes, where it is
// percent-encoded as it is on disk: a name that is no UTF-8 stays as it is.
std::string draggedPicture(const QDropEvent& event)
{
    if (!(event.possibleActions() & Qt::CopyAction))
        return {};
    QList<QByteArray> addresses;
    for (const QByteArray& line : event.mimeData()->data(QStringLiteral("text/uri-list")).split('\n')) {
        const QByteArray address = line.trimmed();
        if (!address.isEmpty() && !address.startsWith('#'))
            addresses << address;
    }
    if (addresses.size() != 1)
        return {};
    const QUrl url = QUrl::fromEncoded(addresses.first(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")
        || !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
        return {};
    const std::string fileName = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    return StartsAsPicture(fileName) ? fileName : std::string();
}

// Takes a drag or drop as a copy, or refuses it. Only a copy: a file
// manager that offers to move the file keeps it where it is.
void answerDrop(QDropEvent& event, bool take)
{
    if (!take) {
        event.ignore();
        return;
    }
    event.setDropAction(Qt::CopyAction);
    event.accept();
}

// State that lives for the whole run, shared by the handlers.
PictureHistory History;       // the slots Bitmap, HuidigeBitmap, AantalBitmaps
DrawingTools Tools{History};  // Mode, MousePressed, XStart, YStart, BitmapKopie
const TForm1* HistoryForm = nullptr;  // the form the history's callbacks show on
}  // namespace

PictureHistory& unit1History()
{
    return History;
}

DrawingTools& unit1Tools()
{
    return Tools;
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), OpenPictureDialog1(new TOpenPictureDialog(this)), SavePictureDialog1(new TSavePictureDialog(this))
{
    setupUi(this);
    // Undo and Redo are commands: which of the two was clicked last, their
    // group's down state, means nothing to the user.
    SpeedButton7->setHeardAsCommand(true);
    SpeedButton8->setHeardAsCommand(true);
    m_storage = std::make_unique<StorageWorker>(this);
    OpenPictureDialog1->previewReader = [this](const QString& fileName, TOpenPictureDialog::PreviewShown shown) {
        previewOf(fileName, std::move(shown));
    };
    // Every drop goes to the window: no control of its takes one itself.
    setAcceptDrops(true);
    // The form gives the window's size with its menu bar; the client area
    // below it is to be 379 x 250 whatever height the style gives the menu.
    resize(379, 250 + menuBar()->sizeHint().height());
    move(276, 167);
    // Settle the layout now: the history takes the drawing area's size.
    layout()->activate();
    SpinEdit1->setFocus();
    FormCreate();
}

// The history outlives the form: the callbacks into this form go with it.
// Whatever still reads or writes a file for it is stopped as it goes.
TForm1::~TForm1()
{
    m_storage.reset();
    if (HistoryForm != this)
        return;
    History.showPicture = nullptr;
    History.buttonsChanged = nullptr;
    HistoryForm = nullptr;
}

void TForm1::FormCreate()
{
    // Made whole before it is kept: where memory runs out, what was had is
    // given back, for the dialog that tells it.
    PictureHistory history;
    history.create(PaintBox1->width(), PaintBox1->height());
    History = std::move(history);
    Tools.Mode = 0;
    Tools.MousePressed = false;
    Tools.XStart = 0;
    Tools.YStart = 0;
    Tools.createScratch(PaintBox1->width(), PaintBox1->height());
    History.showPicture = [this](const TBitmap& picture) {
        PaintBox1->Canvas.CopyRect(R(picture), picture.Canvas, R(picture));
    };
    History.buttonsChanged = [this] {
        SpeedButton7->setEnabled(History.undoEnabled());
        SpeedButton8->setEnabled(History.redoEnabled());
    };
    HistoryForm = this;
}

void TForm1::PaintBox1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)
{
    Tools.press(X, Y);
}

void TForm1::PaintBox1MouseMove(Qt::KeyboardModifiers, int X, int Y)
{
    Tools.drag(X, Y);
}

void TForm1::PaintBox1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)
{
    Tools.release(X, Y);
}

void TForm1::PaintBox1Paint()
{
    History.showCurrentPicture();
}

void TForm1::SpeedButton5Click()
{
    Tools.selectLine();
}

void TForm1::SpeedButton6Click()
{
    Tools.selectRectangle();
}

void TForm1::SpeedButton7Click()
{
    History.undo();
}

void TForm1::SpeedButton8Click()
{
    History.redo();
}

void TForm1::SpinEdit1Change()
{
    Tools.setPenWidth(SpinEdit1->Value());
}

void TForm1::ColorButton1ColorChanged()
{
    Tools.setPenColor(ColorButton1->ButtonColor());
}

// A command runs from the menu, but also from a screen reader's press or
// anything else that triggers its action, from inside Qt's code: whichever
// it was, its errors end here and are shown once it has returned.
void TForm1::MenuItem2Click()
{
    if (m_storage->busy())
        return;
    runHandler([this] {
        if (OpenPictureDialog1->Execute())
            readPicture(localPath(OpenPictureDialog1->FileName()));
    });
}

// The dialog is given the name as near as text can hold it, for its
// folder; the file is read by the name as it is.
void TForm1::openPictureLater(const std::string& fileName)
{
    QTimer::singleShot(0, this, [this, fileName] {
        if (m_storage->busy()) {  // a command still runs: after it
            QTimer::singleShot(100, this, [this, fileName] { openPictureLater(fileName); });
            return;
        }
        runHandler([&] {
            OpenPictureDialog1->setFileName(QFile::decodeName(QByteArray::fromStdString(fileName)));
            readPicture(fileName);
        });
    });
}

// A drag is told as it comes in whether it may drop.
void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    m_draggedPicture = draggedPicture(*event);
    answerDrop(*event, !m_draggedPicture.empty());
}

void TForm1::dragLeaveEvent(QDragLeaveEvent*)
{
    m_draggedPicture.clear();
}

// The file is the one the drag brought as it came in: a source need not
// hand its data over again at the drop (Qt's own, on X11, does not), and it
// is the file the user was shown as taken. Checked again, as it may have
// changed since. It is read once the drop is over, so that the program it
// came from is not kept waiting, by a large file or by the error dialog.
void TForm1::dropEvent(QDropEvent* event)
{
    const std::string fileName = std::exchange(m_draggedPicture, std::string());
    const bool take = !fileName.empty() && (event->possibleActions() & Qt::CopyAction) && StartsAsPicture(fileName);
    answerDrop(*event, take);
    if (take)
        openPictureLater(fileName);
}

// A file read into slot 1 as the one state. The part the drawing area
// shows, and what a new state copies of it, is read before the picture is
// taken: a file that cannot be read, there or in its headers, or whose
// reading is cancelled, leaves slot 1, the history and the screen as they
// were. It is read on the worker, and taken here, on the window's thread,
// which paints slot 1. What a larger window shows of it later is read on
// the worker too, while the window shows it white (readShownLater).
void TForm1::readPicture(const std::string& fileName)
{
    const auto opened = std::make_shared<std::unique_ptr<LazyPicture>>();
    {
        BusyCursor busy;
        const int width = std::max(PaintBox1->width(), History.areaWidth());
        const int height = std::max(PaintBox1->height(), History.areaHeight());
        if (!m_storage->run(captionOf("Openen", fileName), [opened, fileName, width, height](FileProgress& progress) {
                *opened = OpenPicture(fileName, width, height, &progress);
            }))
            return;
    }
    const std::shared_ptr<const PixelSource> source = (*opened)->source();
    (*opened)->listen({handlers::reportError, [this, source](const PixelRegion& region) { readShownLater(source, region); }});
    History.Bitmap[1]->assignOpened(std::move(*opened));
    History.resetToOneState();
    History.showCurrentPicture();
    // What the old picture showed beyond a smaller new one goes too, now:
    // the events that came while the file was read are handled already.
    PaintBox1->repaint();
}

// Bytes of the opened picture the area shows but that are not read yet,
// read on the worker, one part at a time, from the top down: the area is
// painted again as each band of rows is there, so that a slow disk fills
// it in as it reads, and asks for what it still lacks once the part is
// done. A failure is told by the paint that meets it; a cancel (by a
// command) only means the next paint asks again.
void TForm1::readShownLater(std::shared_ptr<const PixelSource> source, const PixelRegion& region)
{
    if (m_readingShown)
        return;
    m_readingShown = true;
    static const char kind = 0;
    TForm1* form = this;  // outlives the worker, which ends with it
    m_storage->post(
        &kind,
        [source = std::move(source), region, form](FileProgress& progress) {
            for (int top = region.top; top < region.bottom; top += LazyPicture::bandRows) {
                try {
                    source->readUnder({region.left, top, region.right, std::min(region.bottom, top + LazyPicture::bandRows)},
                                      &progress);
                } catch (const FileCancelled&) {
                    break;
                } catch (...) {
                    // That band is lost; the next may still be read.
                }
                QMetaObject::invokeMethod(form, [form] { form->PaintBox1->update(); });
            }
            QMetaObject::invokeMethod(form, [form] {
                form->m_readingShown = false;
                form->PaintBox1->update();
            });
        },
        std::make_shared<FileProgress>());
}

// Written on the worker; the picture does not change meanwhile, as the
// window takes no input until the save has ended.
void TForm1::MenuItem3Click()
{
    if (m_storage->busy())
        return;
    runHandler([this] {
        if (!SavePictureDialog1->Execute())
            return;
        BusyCursor busy;
        const TBitmap& picture = *History.Bitmap[History.HuidigeBitmap];
        const std::string fileName = localPath(SavePictureDialog1->FileName());
        // A save into the opened file itself first makes its copy give it back.
        const std::shared_ptr<const PixelSource> opened = History.Bitmap[1]->Canvas.source();
        m_storage->run(captionOf("Opslaan", fileName), [&picture, fileName, opened](FileProgress& progress) {
            SaveToFile(picture, fileName, &progress, opened.get());
        });
    });
}

// The open dialog's preview shows a file as "Openen" would open it,
// through this program's reader alone: a PNG named .bmp shows nothing, as
// Open refuses it. Read on the worker, so the dialog never waits on it; a
// newer selection cancels it. The file of the picture opened is not read
// again: its copy is looked at.
void TForm1::previewOf(const QString& fileName, TOpenPictureDialog::PreviewShown shown)
{
    auto progress = std::make_shared<FileProgress>();
    const std::shared_ptr<const PixelSource> opened = History.Bitmap[1]->Canvas.source();
    StorageWorker* storage = m_storage.get();
    static const char kind = 0;
    m_storage->post(
        &kind, [fileName = localPath(fileName), opened, shown = std::move(shown), progress, storage](FileProgress&) {
            const QImage image = imageOf(PreviewOfFile(fileName, previewSide, opened.get(), progress.get()));
            QMetaObject::invokeMethod(storage, [image, shown, progress] {
                if (!progress->cancelled)
                    shown(image);
            });
        },
        progress);
}
