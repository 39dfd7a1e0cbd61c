#include "TOpenPictureDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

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
    const auto show = [this, preview](const QString& fileName) {
        const QImage image = previewReader && QFileInfo(fileName).isFile() ? previewReader(fileName) : QImage();
        if (image.isNull()) {
            preview->setPixmap(QPixmap());
            return;
        }
        // The pane may have given its room to the list's columns.
        const QSize pane = preview->size();
        const QImage fitted = image.width() > pane.width() || image.height() > pane.height()
            ? image.scaled(pane, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image;
        preview->setPixmap(QPixmap::fromImage(fitted));
    };
    connect(&dialog, &QFileDialog::currentChanged, preview, show);
    // The dialog opens with the last file selected, which Qt tells no one.
    if (!FileName().isEmpty())
        show(FileName());
}
