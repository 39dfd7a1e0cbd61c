#pragma once

#include "BmpReader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Files for the tests: whole, in and out, and BMP bytes decoded.
namespace testfiles {

// The public BMP Suite's folder.
inline const QString suite = QStringLiteral(KLADDO_BMPSUITE);

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

inline PixelBuffer decode(const QByteArray& bytes, std::int64_t limit = BmpReader::maxPixels)
{
    return BmpReader::decode({reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())},
                             limit);
}

}  // namespace testfiles

using testfiles::decode;
using testfiles::readFile;
using testfiles::suite;
using testfiles::writeFile;
