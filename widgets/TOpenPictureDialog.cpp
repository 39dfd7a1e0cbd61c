#include "TOpenPictureDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {

constexpr int previewSize = 200;

}  // namespace

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent)
    : TPictureDialog(parent, QStringLiteral("Open existing file"))
{
}

void TOpenPictureDialog::prepare(QFileDialog& dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);  // a typed name need not exist

    auto* preview = new QLabel(&dialog);
    preview->setObjectName(QStringLiteral("preview"));
    preview->setFixedSize(previewSize, previewSize);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    const auto shown = [preview = QPointer(preview)](const QImage& image) {
        if (!preview || image.isNull())
            return;
        // The pane may have given its room to the list's columns.
        const QSize pane = preview->size();
        const QImage fitted = image.width() > pane.width() || image.height() > pane.height()
            ? image.scaled(pane, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image;
        preview->setPixmap(QPixmap::fromImage(fitted));
    };
    // The file is read behind the dialog, which meanwhile shows none.
    const auto show = [this, preview, shown](const QString& fileName) {
        preview->setPixmap(QPixmap());
        if (previewReader && !fileName.isEmpty())
            previewReader(fileName, shown);
    };
    connect(&dialog, &QFileDialog::currentChanged, preview, show);
    // A name typed in full previews too, in the folder on screen.
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textEdited, preview, [&dialog, show](const QString& text) {
            show(text.isEmpty() ? QString() : QDir(dialog.directory()).absoluteFilePath(text));
        });
    // The dialog opens with the last file selected, which Qt tells no one.
    if (!FileName().isEmpty())
        show(FileName());
}
