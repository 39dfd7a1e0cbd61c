#include "unit1.h"

#include "DrawingTools.h"
#include "PictureHistory.h"

TForm1* Form1 = nullptr;

namespace {
// State that lives for the whole run, shared by the handlers.
PictureHistory History;       // the slots Bitmap, HuidigeBitmap, AantalBitmaps
DrawingTools Tools{History};  // Mode, MousePressed, XStart, YStart, BitmapKopie
}  // namespace

PictureHistory& unit1History()
{
    return History;
}

DrawingTools& unit1Tools()
{
    return Tools;
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setupUi(this);
    // The form gives the window's size with its menu bar; the client area
    // below it is to be 379 x 250 whatever height the style gives the menu.
    resize(379, 250 + menuBar()->sizeHint().height());
    move(276, 167);
    // Settle the layout now: the history takes the drawing area's size.
    layout()->activate();
    SpinEdit1->setFocus();
    FormCreate();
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
        const TRect whole = Rect(0, 0, picture.Width(), picture.Height());
        PaintBox1->Canvas.CopyRect(whole, picture.Canvas, whole);
    };
    History.buttonsChanged = [this] {
        SpeedButton7->setEnabled(History.undoEnabled());
        SpeedButton8->setEnabled(History.redoEnabled());
    };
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

void TForm1::MenuItem2Click()
{
}

void TForm1::MenuItem3Click()
{
}
