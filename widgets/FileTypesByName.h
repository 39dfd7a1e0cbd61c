#pragma once

#include <QFileIconProvider>
#include <QMimeDatabase>

// The type and icon the file dialogs show for a file, decided by its name
// alone. Qt's own provider finds a file's type by reading its first bytes,
// and its icon through the desktop's theme, which reads them too: listing
// a folder opened every file in it, a folder on a slow stick or a share
// was slow to list, and as root /proc/kmsg blocked the program for good.
// Here nothing is opened: a folder is a folder, a file is what its name
// says, and anything else (a pipe, a device, a socket) is Qt's own word
// for it, found without opening it.
class FileTypesByName : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeDatabase m_types;
};
