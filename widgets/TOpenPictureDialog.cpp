#include "TOpenPictureDialog.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>

namespace {

constexpr int previewSize = 200;

// Qt's dialog keeps the width it had before the preview was added, so its
// list showed the name and half the size column ("Grootte" cut in Dutch).
// Once everything has its place, just before the dialog is centred and
// shown, it grows by what the list lacks for all its columns, each at
// least as wide as its title.
class ColumnsFit : public QObject {
public:
    explicit ColumnsFit(QFileDialog& dialog) : QObject(&dialog), m_dialog(dialog)
    {
        dialog.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_dialog && event->type() == QEvent::Show && !m_done) {
            m_done = true;
            widen();
        }
        return false;
    }

private:
    void widen()
    {
        auto* list = m_dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!list) {
            qWarning("TOpenPictureDialog: no treeView in QFileDialog: the dialog may be too narrow for its columns");
            return;
        }
        if (!list->isVisibleTo(&m_dialog))
            return;  // the list view, of names alone, chosen by the user last time
        QHeaderView* header = list->header();
        int needed = 0;
        for (int section = 0; section < header->count(); ++section) {
            if (header->isSectionHidden(section))
                continue;
            const int width = std::max(header->sectionSize(section), header->sectionSizeHint(section));
            if (!(header->stretchLastSection() && section == header->count() - 1))
                header->resizeSection(section, width);
            needed += width;
        }
        // Room for the scroll bar too, which a long folder brings.
        const int missing = needed + list->verticalScrollBar()->sizeHint().width() - list->viewport()->width();
        if (missing > 0)
            m_dialog.resize(m_dialog.width() + missing, m_dialog.height());
    }

    QFileDialog& m_dialog;
    bool m_done = false;
};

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
    new ColumnsFit(dialog);
    const auto show = [this, preview](const QString& fileName) {
        const QImage image = previewReader && QFileInfo(fileName).isFile() ? previewReader(fileName) : QImage();
        if (image.isNull()) {
            preview->setPixmap(QPixmap());
            return;
        }
        const QImage fitted = image.width() > previewSize || image.height() > previewSize
            ? image.scaled(previewSize, previewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image;
        preview->setPixmap(QPixmap::fromImage(fitted));
    };
    connect(&dialog, &QFileDialog::currentChanged, preview, show);
    // The dialog opens with the last file selected, which Qt tells no one.
    if (!FileName().isEmpty())
        show(FileName());
}
