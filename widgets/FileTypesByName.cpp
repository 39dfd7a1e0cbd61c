#include "FileTypesByName.h"

#include <QFileInfo>
#include <QMimeType>

QIcon FileTypesByName::icon(const QFileInfo& info) const
{
    if (info.isDir())
        return icon(info.isRoot() ? Drive : Folder);
    if (info.isFile()) {
        const QMimeType type = m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (!themed.isNull())
            return themed;
    }
    return icon(File);
}

QString FileTypesByName::type(const QFileInfo& info) const
{
    // Qt's own words read nothing but for a plain file (its type by its
    // bytes): a folder, a link to nothing, anything else.
    if (!info.isFile())
        return QFileIconProvider::type(info);
    const QMimeType type = m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return type.comment().isEmpty() ? type.name() : type.comment();
}
