#pragma once

#include "TPictureDialog.h"

#include <QImage>

#include <functional>

// The dialog of "Openen": a typed name need not exist (reading it then
// fails with its own message), and a preview pane beside the list shows the
// picture selected.
class TOpenPictureDialog : public TPictureDialog {
    Q_OBJECT

public:
    explicit TOpenPictureDialog(QWidget* parent = nullptr);

    // Reads a file for the preview; a null image shows none. The window
    // gives the reader "Openen" uses; without one there is no preview.
    std::function<QImage(const QString& fileName)> previewReader;

protected:
    void prepare(QFileDialog& dialog) override;
};
