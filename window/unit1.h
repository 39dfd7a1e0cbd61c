#pragma once

#include "PixelSource.h"
#include "TOpenPictureDialog.h"
#include "TSavePictureDialog.h"
#include "ui_form1.h"

#include <QMainWindow>

#include <memory>
#include <string>

class DrawingTools;
class PictureHistory;
class StorageWorker;

// The program's one window: the tool strip, the drawing area and the menu
// "Bestand". Its controls are the fields the form declares (SpeedButton5,
// PaintBox1, ...); each event of theirs runs one handler below, wired in
// form1.ui. The drawing state lives beside the window, in this unit.
class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The file dialogs of "Openen" and "Opslaan"; not widgets of the form.
    TOpenPictureDialog* OpenPictureDialog1;
    TSavePictureDialog* SavePictureDialog1;

    // Where files are read and written, off the window's thread.
    StorageWorker& storage() const { return *m_storage; }

public slots:  // one handler per event
    void FormCreate();
    void PaintBox1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void PaintBox1MouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    void PaintBox1MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void PaintBox1Paint();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void SpeedButton8Click();
    void SpinEdit1Change();
    void ColorButton1ColorChanged();
    void MenuItem2Click();
    void MenuItem3Click();

public:
    // Opens a picture as a confirmed "Openen" does, once the events already
    // waiting have been handled: the file the program was started with, or
    // one dropped on the window, named as the system names it. An error
    // shows the error dialog over the window.
    void openPictureLater(const std::string& fileName);

protected:
    // A BMP file dropped anywhere on the window is opened; nothing else is
    // taken.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void readPicture(const std::string& fileName);
    void previewOf(const QString& fileName, TOpenPictureDialog::PreviewShown shown);
    void readShownLater(std::shared_ptr<const PixelSource> source, const PixelRegion& region);

    std::unique_ptr<StorageWorker> m_storage;

    std::string m_draggedPicture;  // the BMP file of the drag now over the window
    bool m_readingShown = false;   // the worker reads a part the area shows
};

// The window instance.
extern TForm1* Form1;

// The drawing state of the unit, for tests to look into.
PictureHistory& unit1History();
DrawingTools& unit1Tools();
