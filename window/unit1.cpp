#include "unit1.h"

#include "BmpReader.h"
#include "DrawingTools.h"
#include "Handlers.h"
#include "PictureFile.h"
#include "PictureHistory.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>

#include <utility>

TForm1* Form1 = nullptr;

namespace {

// The busy cursor while a file is read or written, however that ends.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

constexpr std::int64_t previewPixels = std::int64_t(1) << 24;

std::string localPath(const QString& fileName)
{
    return QFile::encodeName(fileName).toStdString();
}

// The open dialog's preview shows BMP files as this program reads them, up
// to a size that a glance at a file should not take long to read.
QImage previewOf(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.peek(2) != "BM")
        return QImage(fileName);
    if (file.size() > previewPixels * 4)
        return QImage();
    try {
        const QByteArray bytes = file.readAll();
        const PixelBuffer pixels = BmpReader::decode(
            {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())}, previewPixels);
        return QImage(reinterpret_cast<const uchar*>(pixels.data()), pixels.width(), pixels.height(),
                      qsizetype(pixels.stride()) * 4, QImage::Format_RGB32)
            .copy();
    } catch (const std::exception&) {
        return QImage();
    }
}

// A picture file as "Openen" takes it: a plain file whose first two bytes
// are "BM". One that starts so but is broken is still taken, and told about
// as "Openen" tells it. Folders, pipes and devices are never opened here,
// so a drag cannot hang on one.
bool isBmpFile(const QString& fileName)
{
    QFile file(fileName);
    return QFileInfo(fileName).isFile() && file.open(QIODevice::ReadOnly) && file.read(2) == "BM";
}

// The BMP file a drag brings, or an empty string: one local file, offered
// to be copied.
QString draggedPicture(const QDropEvent& event)
{
    if (!(event.possibleActions() & Qt::CopyAction))
        return QString();
    const QList<QUrl> urls = event.mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile() || !isBmpFile(urls.first().toLocalFile()))
        return QString();
    return urls.first().toLocalFile();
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
    OpenPictureDialog1->previewReader = previewOf;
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
TForm1::~TForm1()
{
    if (HistoryForm != this)
        return;
    History.showPicture = nullptr;
    History.buttonsChanged = nullptr;
    HistoryForm = nullptr;
}

void TForm1::FormCreate()
{
    History = PictureHistory();
    History.create(PaintBox1->width(), PaintBox1->height());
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
    runHandler([this] {
        if (OpenPictureDialog1->Execute())
            readChosenPicture();
    });
}

void TForm1::openPictureLater(const QString& fileName)
{
    QTimer::singleShot(0, this, [this, fileName] {
        runHandler([&] {
            OpenPictureDialog1->setFileName(fileName);
            readChosenPicture();
        });
    });
}

// A drag is told as it comes in whether it may drop.
void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    m_draggedPicture = draggedPicture(*event);
    answerDrop(*event, !m_draggedPicture.isEmpty());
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
    const QString fileName = std::exchange(m_draggedPicture, QString());
    const bool take = !fileName.isEmpty() && (event->possibleActions() & Qt::CopyAction) && isBmpFile(fileName);
    answerDrop(*event, take);
    if (take)
        openPictureLater(fileName);
}

// The file the open dialog holds, read into slot 1 as the one state. The
// part the drawing area shows is read before the picture is taken: a file
// that cannot be read, there or in its headers, leaves slot 1, the history
// and the screen as they were.
void TForm1::readChosenPicture()
{
    {
        BusyCursor busy;
        LoadFromFile(*History.Bitmap[1], localPath(OpenPictureDialog1->FileName()), PaintBox1->width(),
                     PaintBox1->height());
    }
    History.resetToOneState();
    History.showCurrentPicture();
    // What the old picture showed beyond a smaller new one goes too.
    PaintBox1->update();
}

void TForm1::MenuItem3Click()
{
    runHandler([this] {
        if (!SavePictureDialog1->Execute())
            return;
        BusyCursor busy;
        SaveToFile(*History.Bitmap[History.HuidigeBitmap], localPath(SavePictureDialog1->FileName()));
    });
}
