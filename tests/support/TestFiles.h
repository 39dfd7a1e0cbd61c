#pragma once

#include "BmpFixture.h"
#include "BmpReader.h"
#include "Memory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>
#include <cstdint>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Files for the tests: whole, in and out, and BMP bytes decoded.
namespace testfiles {

// The public BMP Suite's folder: KLADDO_BMPSUITE from the environment, or
// where the build was told it lies (beside the checkout unless told).
inline const QString suite = qEnvironmentVariableIsEmpty("KLADDO_BMPSUITE")
    ? QStringLiteral(KLADDO_BMPSUITE)
    : qEnvironmentVariable("KLADDO_BMPSUITE");

// Whether the suite is missing, as in a clone of the project alone; says so
// once, with where it was looked for.
inline bool suiteMissing()
{
    static const bool missing = [] {
        const bool absent = !QDir(suite + "/g").exists();
        if (absent)
            qInfo("The BMP Suite is not at %s: the tests that read it are skipped. Set KLADDO_BMPSUITE "
                  "(or make test SUITE=...) to where it is.", qPrintable(suite));
        return absent;
    }();
    return missing;
}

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
    BmpFixture bits;
    bits.bitCount = 30000;
    bits.pixels = QByteArray(16, '\0');
    writeFile(folder + "/bits.bmp", bits.bytes());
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

// Runs `action` in a child process that may map only `bytes` more than
// this one has, and returns what it returned, or how the child died.
inline QByteArray withMemoryLimit(std::uint64_t bytes, const std::function<QByteArray()>& action)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const rlimit limit{memory::mappedBytes() + bytes, memory::mappedBytes() + bytes};
        setrlimit(RLIMIT_AS, &limit);
        const QByteArray answer = action();
        [[maybe_unused]] const ssize_t written = write(channel[1], answer.constData(), std::size_t(answer.size()));
        _exit(0);
    }
    close(channel[1]);
    QByteArray answer;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, int(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child died: " + QByteArray::number(status);
    return answer;
}

}  // namespace testfiles

using memory::residentBytes;
using testfiles::withMemoryLimit;

using testfiles::makeUnreadableFiles;
using testfiles::withDiskFullAfter;

using testfiles::decode;
using testfiles::readFile;
using testfiles::suite;
using testfiles::writeFile;

// Skips a test that reads the BMP Suite where there is none.
#define SKIP_WITHOUT_SUITE()                     \
    do {                                         \
        if (testfiles::suiteMissing())           \
            QSKIP("needs the public BMP Suite"); \
    } while (false)
