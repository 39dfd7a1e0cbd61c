#include "TPictureDialog.h"

#include "FileTypesByName.h"
#include "NoSettings.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

namespace {

struct FileType {
    const char* description;
    QStringList masks;
};

const QList<FileType>& fileTypes()
{
    static const QList<FileType> types = [] {
        QList<FileType> list{
            {"Portable Network Graphic", {"*.png"}},
            {"Pixmap", {"*.xpm"}},
            {"Bitmaps", {"*.bmp"}},
            {"Cursor", {"*.cur"}},
            {"Icon", {"*.ico"}},
            {"Mac OS X Icon", {"*.icns"}},
            {"Joint Picture Expert Group", {"*.jpeg", "*.jpg", "*.jpe", "*.jfif"}},
            {"Tagged Image File Format", {"*.tif", "*.tiff"}},
            {"Graphics Interchange Format", {"*.gif"}},
            {"Portable PixMap", {"*.pbm", "*.pgm", "*.ppm"}},
        };
        QStringList all;
        for (const FileType& type : list)
            all += type.masks;
        list.prepend(FileType{"Graphic", all});
        list.append(FileType{"All files", {"*.*"}});
        return list;
    }();
    return types;
}

// Qt's dialog opens at a width of its own, and its columns at widths of
// their own, made for its English titles and short entries: sizes, types
// and dates came out cut ("233….KiB", "Win…age"), and the open dialog's
// preview took room from the list too. The size, type and date columns
// take the width of their title and of the entries on screen, and the
// dialog grows by what its list then lacks, inside the screen: once just
// before it is centred and shown, and again as each folder's listing
// comes in, since Qt reads a folder after the dialog is up.
class ColumnsFit : public QObject {
public:
    explicit ColumnsFit(QFileDialog& dialog) : QObject(&dialog), m_dialog(dialog)
    {
        dialog.installEventFilter(this);
        if (auto* model = dialog.findChild<QFileSystemModel*>()) {
            // The types come in after the names, from Qt's own thread: the
            // first dialog of a run, with no widths kept from an earlier
            // one, fitted its columns to names alone ("Date Modifi…").
            connect(model, &QFileSystemModel::directoryLoaded, this, &ColumnsFit::fitSoon);
            connect(model, &QAbstractItemModel::dataChanged, this, &ColumnsFit::fitSoon);
            connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnsFit::fitSoon);
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_dialog && event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            fit();
            // Once more when the layout has given out the room made.
            QTimer::singleShot(0, this, [this] { fit(); });
        }
        return false;
    }

private:
    // Once for all the changes that come in together.
    void fitSoon()
    {
        if (!m_dialog.isVisible() || m_fitting)
            return;
        m_fitting = true;
        QTimer::singleShot(0, this, [this] {
            m_fitting = false;
            fit();
        });
    }

    void fit()
    {
        auto* list = m_dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!list) {
            qWarning("TPictureDialog: no treeView in QFileDialog: the columns keep Qt's widths");
            return;
        }
        QHeaderView* header = list->header();
        int needed = 0;
        for (int section = 0; section < header->count(); ++section) {
            if (header->isSectionHidden(section))
                continue;
            // The names keep Qt's generous width: a long name may be cut.
            const int entries = section == 0 ? 0 : static_cast<QAbstractItemView*>(list)->sizeHintForColumn(section);
            const int width = std::max({header->sectionSize(section), header->sectionSizeHint(section), entries});
            if (width != header->sectionSize(section))
                header->resizeSection(section, width);
            needed += width;
        }
        if (!list->isVisibleTo(&m_dialog))
            return;  // the list of names alone, chosen by the user last time
        // Room for the scroll bar too, which a long folder brings.
        const int missing = needed + list->verticalScrollBar()->sizeHint().width() - list->viewport()->width();
        if (missing <= 0)
            return;
        int width = m_dialog.width() + missing;
        if (m_dialog.isVisible() && m_dialog.screen()) {
            // Shown: the window stays whole on its screen, frame and all.
            const QRect area = m_dialog.screen()->availableGeometry();
            const QRect frame = m_dialog.frameGeometry();
            // On a scaled screen the frame's width in units is rounded:
            // a unit is kept back, or the frame can end a pixel past the edge.
            const int rounding = m_dialog.devicePixelRatioF() > 1 ? 1 : 0;
            const int room = area.width() - (frame.width() - m_dialog.width()) - rounding;
            if (width > room)
                shrinkNames(list, width - room - yieldPreview(width - room));
            width = std::min(width, room);
            if (width <= m_dialog.width())
                return;
            m_dialog.resize(width, m_dialog.height());
            const int overshoot = m_dialog.frameGeometry().right() - area.right();
            if (overshoot > 0)
                m_dialog.move(m_dialog.pos() - QPoint(overshoot, 0));
            return;
        }
        m_dialog.resize(width, m_dialog.height());
    }

    // Where the screen has no room for the columns and the open dialog's
    // preview beside them, the preview gives way: at 200 % on a 1366 x 768
    // screen it took 30 % of the width and the types and dates were cut.
    // It becomes smaller, and goes where it would be too small to show
    // anything much. Gives the width it freed.
    int yieldPreview(int excess)
    {
        auto* preview = m_dialog.findChild<QLabel*>(QStringLiteral("preview"));
        if (!preview || !preview->isVisibleTo(&m_dialog))
            return 0;
        const int side = preview->width() - excess;
        if (side < smallestPreview) {
            const auto* grid = qobject_cast<QGridLayout*>(m_dialog.layout());
            preview->hide();
            return preview->width() + (grid ? std::max(0, grid->horizontalSpacing()) : 0);
        }
        preview->setFixedSize(side, side);
        if (!preview->pixmap().isNull())
            preview->setPixmap(preview->pixmap().scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return excess;
    }

    // Then the names give up what Qt gave them beyond the longest one.
    static void shrinkNames(QTreeView* list, int excess)
    {
        QHeaderView* header = list->header();
        if (excess <= 0 || header->isSectionHidden(0))
            return;
        const int longest = std::max(header->sectionSizeHint(0), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(0));
        header->resizeSection(0, std::max(longest, header->sectionSize(0) - excess));
    }

    static constexpr int smallestPreview = 80;
    QFileDialog& m_dialog;
    bool m_shown = false;
    bool m_fitting = false;  // a fit is on its way
};

// Qt's dialog selects in its list what the typed name names, at each key:
// a whole path typed key by key selected each folder on its way, and Qt
// kept some of them selected (the folder shown itself, once its path was
// typed), so that once the name was whole the dialog took the folder for
// the choice: Open turned off and Return did nothing (pasted at once, the
// same path worked). While the name box has the focus, the list's
// selection is the typed file if it is in the folder shown, or nothing;
// and never anything outside that folder.
class TypedNameSelection : public QObject {
public:
    TypedNameSelection(QFileDialog& dialog, QLineEdit& name, QFileSystemModel& model, QItemSelectionModel& selection)
        : QObject(&dialog), m_name(name), m_model(model), m_selection(selection)
    {
        // After Qt's own handlers of the same signals, which it connected first.
        connect(&name, &QLineEdit::textChanged, this, &TypedNameSelection::mend);
        connect(&selection, &QItemSelectionModel::selectionChanged, this, &TypedNameSelection::mend);
    }

private:
    // The entry of the folder shown that the name box names, as written:
    // "pic.bmp" or its whole path; "link/../pic.bmp" is left to the file
    // system, so it selects nothing.
    QModelIndex typedEntry() const
    {
        const QString text = m_name.text();
        const QString folder = m_model.rootPath();
        if (text.isEmpty() || text.contains('"'))
            return {};
        const QString path = QDir::isAbsolutePath(text) ? text : QDir(folder).filePath(text);
        const qsizetype slash = path.lastIndexOf('/');
        const QString name = path.mid(slash + 1);
        const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
        if (parent != folder || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return {};
        const QModelIndex entry = m_model.index(path);
        return entry.parent() == m_model.index(folder) ? entry : QModelIndex();
    }

    void mend()
    {
        if (m_mending)
            return;
        m_mending = true;
        const QModelIndex root = m_model.index(m_model.rootPath());
        const QModelIndexList rows = m_selection.selectedRows();
        if (m_name.hasFocus()) {
            const QModelIndex wanted = typedEntry();
            if (!wanted.isValid() && !rows.isEmpty())
                m_selection.clearSelection();
            else if (wanted.isValid() && rows != QModelIndexList{wanted})
                m_selection.select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        } else {
            for (const QModelIndex& row : rows)
                if (row.parent() != root)
                    m_selection.select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        }
        m_mending = false;
    }

    QLineEdit& m_name;
    QFileSystemModel& m_model;
    QItemSelectionModel& m_selection;
    bool m_mending = false;
};

}  // namespace

TPictureDialog::Answer TPictureDialog::answer;

TPictureDialog::TPictureDialog(QWidget* parent, QString title) : QObject(parent), m_title(std::move(title)) {}

QStringList TPictureDialog::filterLabels()
{
    QStringList labels;
    for (const FileType& type : fileTypes())
        labels << QString("%1 (%2)").arg(type.description, type.masks.join(';'));
    return labels;
}

// Qt reads a filter's masks as separated by blanks, so "*.png;*.xpm" would
// match no file at all, and on a change of type it renames the typed file
// to the type's first extension. The list is filtered here instead, by the
// masks themselves, and the typed name is left alone. As on the system the
// masks come from, "*.*" matches every name, also one without a dot.
void TPictureDialog::applyFilter(QFileDialog& dialog, int index)
{
    QStringList masks = fileTypes().value(index).masks;
    for (QString& mask : masks)
        if (mask == QLatin1String("*.*"))
            mask = QStringLiteral("*");
    if (auto* model = dialog.findChild<QFileSystemModel*>())
        model->setNameFilters(masks);
    else
        qWarning("TPictureDialog: no QFileSystemModel in QFileDialog: the list is not filtered");
}

// The name box starts with the last file's whole path, not just its name,
// also once the start folder's listing has come in and Qt has put the bare
// name there. Only until the user types or goes to another folder: from
// then on the box holds what the user gave, and a name typed there that
// happens to be the last file's must not turn back into that file's path.
// A whole path left in the box would name the old file in whatever folder
// the user went to, and Save would replace it: so on leaving the start
// folder the untouched path becomes the bare name, which is then taken in
// the folder on screen. Every way the dialog offers (a folder in the list,
// its Open button, Up, Back, the side bar, "Look in", a typed folder)
// ends in a new root of the file model, and only some of them tell
// directoryEntered, so the model's root is what is watched.
void TPictureDialog::showWholePath(QFileDialog& dialog)
{
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!name || !model) {
        qWarning("TPictureDialog: no fileNameEdit or QFileSystemModel in QFileDialog: the name box shows the bare name");
        return;
    }
    name->setText(m_fileName);
    const QString bare = QFileInfo(m_fileName).fileName();
    const QString folder = QFileInfo(m_fileName).absolutePath();
    auto* start = new QObject(name);  // the start's connections go with it
    connect(model, &QFileSystemModel::directoryLoaded, start, [name, bare, folder, whole = m_fileName](const QString& loaded) {
        if (QFileInfo(loaded).absoluteFilePath() == folder && name->text() == bare)
            name->setText(whole);
    });
    connect(model, &QFileSystemModel::rootPathChanged, start, [model, name, start, bare, whole = m_fileName] {
        // At once, not at deleteLater: the start folder's listing may
        // still come in, and must not bring the whole path back.
        QObject::disconnect(model, nullptr, start, nullptr);
        start->deleteLater();
        if (name->text() == whole)
            name->setText(bare);
    });
    connect(name, &QLineEdit::textEdited, start, &QObject::deleteLater);
}

void TPictureDialog::followTypedName(QFileDialog& dialog)
{
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!name || !model || !list || !list->selectionModel()) {
        qWarning("TPictureDialog: no fileNameEdit, QFileSystemModel or listView in QFileDialog: "
                 "a typed path may select its folder");
        return;
    }
    new TypedNameSelection(dialog, *name, *model, *list->selectionModel());
}

// The types box filters the list itself, instead of Qt's own slot (see
// applyFilter). Both the slot and the box are Qt's private parts, found by
// name: checked with Qt 6.4.2, and any Qt that renames them is told by a
// warning, which the tests turn into a failure.
void TPictureDialog::takeOverTypes(QFileDialog& dialog, int& chosen)
{
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (!types) {
        qWarning("TPictureDialog: no fileTypeCombo in QFileDialog: the types are Qt's own");
        return;
    }
    if (!QObject::disconnect(types, SIGNAL(activated(int)), &dialog, SLOT(_q_useNameFilter(int))))
        qWarning("TPictureDialog: QFileDialog's _q_useNameFilter(int) is gone: a type renames the typed file");
    connect(types, &QComboBox::activated, &dialog, [this, &dialog, &chosen](int index) {
        chosen = index;
        applyFilter(dialog, index);
    });
}

bool TPictureDialog::Execute()
{
    std::optional<QString> chosen;
    if (answer) {
        chosen = answer(*this);
    } else {
        keepNoSettings();
        static FileTypesByName fileTypes;
        // What the user made of the dialog last in this run (its view, the
        // columns' widths, the side bar, the folders visited, for Back and
        // "Look in"), as Qt's settings carried it from one dialog to the
        // next; kept here, for the run alone.
        static QByteArray lastState;
        QFileDialog dialog(qobject_cast<QWidget*>(parent()), m_title);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setIconProvider(&fileTypes);
        if (!lastState.isEmpty())
            dialog.restoreState(lastState);
        followTypedName(dialog);
        dialog.setNameFilters(filterLabels());
        dialog.selectNameFilter(filterLabels().value(m_filterIndex));
        if (!m_fileName.isEmpty()) {
            dialog.setDirectory(QFileInfo(m_fileName).absolutePath());
            dialog.selectFile(m_fileName);
            showWholePath(dialog);
        }
        prepare(dialog);
        new ColumnsFit(dialog);
        // The type chosen is remembered only when the dialog is confirmed.
        int type = m_filterIndex;
        takeOverTypes(dialog, type);
        applyFilter(dialog, type);
        const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        lastState = dialog.saveState();
        if (confirmed) {
            chosen = dialog.selectedFiles().first();
            m_filterIndex = type;
        }
    }
    if (!chosen)
        return false;
    setFileName(*chosen);
    return true;
}

// Made absolute but not tidied: "link/.." is where the file system says,
// which need not be where the name's text says.
void TPictureDialog::setFileName(const QString& fileName)
{
    m_fileName = QDir::current().absoluteFilePath(fileName);
}
