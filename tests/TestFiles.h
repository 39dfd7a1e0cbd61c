#pragma once

#include "BmpReader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>
#include <cstdint>
#include <functional>

#include <sys/resource.h>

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

// Files a picture cannot be read from, in `folder`: "picture.png" (a PNG),
// "folder" (a folder) and "bits.bmp" (a BMP with a bit count of 30000);
// "missing.bmp" is not there.
inline void makeUnreadableFiles(const QString& folder)
{
    writeFile(folder + "/picture.png", QByteArray("\x89PNG\r\n\x1a\n").append(100, '\0'));
    QDir(folder).mkdir("folder");
    QFile::copy(suite + "/b/badbitcount.bmp", folder + "/bits.bmp");
}

// Runs `action` as on a disk that is full after `bytes` bytes of a file:
// writing past them fails (the signal that would end the process is
// ignored meanwhile).
inline void withDiskFullAfter(std::uint64_t bytes, const std::function<void()>& action)
{
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    action();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
}

}  // namespace testfiles

using testfiles::makeUnreadableFiles;
using testfiles::withDiskFullAfter;

using testfiles::decode;
using testfiles::readFile;
using testfiles::suite;
using testfiles::writeFile;
