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

    // Reads a file for the preview, off the dialog's thread, and hands the
    // image to `shown` on it, unless a newer one was asked for meanwhile; a
    // null image shows none. The window gives the reader "Openen" uses;
    // without one there is no preview.
    using PreviewShown = std::function<void(const QImage& image)>;
    std::function<void(const QString& fileName, PreviewShown shown)> previewReader;

protected:
    void prepare(QFileDialog& dialog) override;
};
