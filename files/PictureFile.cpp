#include "PictureFile.h"

#include "BmpError.h"
#include "BmpFormat.h"
#include "BmpPicture.h"
#include "BmpWriter.h"
#include "FileError.h"
#include "LazyPicture.h"
#include "SafeFile.h"
#include "SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor however the read ends.
struct Descriptor {
    int value;
    ~Descriptor()
    {
        if (value >= 0)
            close(value);
    }
};

[[noreturn]] void cannotOpen(const std::string& fileName)
{
    throw FileError("Unable to open file \"" + SafeFile::fullPath(fileName) + "\"");
}

// A file is taken for a BMP picture by its first two bytes, before the
// rest is read: a film picked by mistake is refused at once.
// The file's start, as far as it goes, into `into`: a read cut short or
// stopped by a signal goes on; false where the disk fails.
bool readStart(int descriptor, std::span<std::uint8_t> into, std::size_t& got)
{
    got = 0;
    while (got < into.size()) {
        const ssize_t read = syscalls::pread(descriptor, into.data() + got, into.size() - got, off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return false;
        if (read == 0)
            break;
        got += std::size_t(read);
    }
    return true;
}

[[noreturn]] void cannotRead(const std::string& fileName)
{
    throw FileError("Stream read error in \"" + SafeFile::fullPath(fileName) + "\"");
}

void checkSignature(int descriptor, off_t size, const std::string& fileName)
{
    std::uint8_t signature[2] = {};
    std::size_t got = 0;
    if (size < 2)
        return;
    if (!readStart(descriptor, signature, got))
        cannotRead(fileName);
    if (got != 2 || signature[0] != 'B' || signature[1] != 'M')
        throw BmpError(BmpError::Kind::BadFile, "Wrong image format");
}

// Only plain files are read; a folder, a pipe, a socket or a device is no
// picture. What the name is is found out before the file is opened for
// reading: opening a device can itself do something (a serial port raises
// its lines), and opening a pipe with no writer waits for one.
int openPlainFile(const std::string& fileName, struct stat& status)
{
    const Descriptor place{syscalls::open(fileName.c_str(), O_PATH | O_CLOEXEC)};
    if (place.value < 0 || syscalls::fstat(place.value, &status) != 0 || !S_ISREG(status.st_mode))
        cannotOpen(fileName);
    // Opened through the descriptor, so it is the very file just looked at,
    // even if the name was given to another one meanwhile.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", place.value);
    int file = syscalls::open(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0 && errno == ENOENT) {  // no /proc: by name, then checked
        struct stat opened {};
        file = syscalls::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (file >= 0 && (syscalls::fstat(file, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)) {
            close(file);
            file = -1;
        }
    }
    if (file < 0)
        cannotOpen(fileName);
    // Before the first read: the kernel would otherwise begin to read ahead
    // of the signature, megabytes on some disks, and a writer breaking the
    // lease, and the rows shown, would wait for all of it on a slow stick.
    // Every read asks for as much as it needs at once.
    syscalls::fadvise(file, 0, 0, POSIX_FADV_RANDOM);
    return file;
}

// The bytes of the file the picture needs: its headers and rows, or, for
// a run-length stream, all of it. Past them only what the file holds takes
// memory. Where the headers cannot tell (they are broken, and reading them
// again from the copy will say so), the whole file.
std::uint64_t bytesNeeded(int descriptor, std::uint64_t size)
{
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, 4096)));
    std::size_t got = 0;
    if (!readStart(descriptor, head, got) || got != head.size())
        return size;
    const std::uint64_t headers = BmpFormat::headerBytes(head, size);
    if (headers > got)
        return size;
    try {
        const BmpFormat format = BmpFormat::read(std::span(head).first(std::size_t(headers)), BmpFormat::maxPixels);
        if (format.encoding == BmpFormat::Encoding::Rle)
            return size;
        const std::uint64_t rows = std::uint64_t(format.rowBytes()) * std::uint64_t(format.height);
        return std::max(headers, std::min(size, format.pixelOffset + std::min(rows, size)));
    } catch (const std::exception&) {
        return size;
    }
}

std::shared_ptr<FileCopy> copyOf(const std::string& fileName)
{
    struct stat status {};
    Descriptor file{openPlainFile(fileName, status)};
    checkSignature(file.value, status.st_size, fileName);
    const std::uint64_t size = std::uint64_t(status.st_size);
    auto bytes = std::make_shared<FileCopy>(file.value, status, bytesNeeded(file.value, size),
                                            SafeFile::fullPath(fileName));
    file.value = -1;  // the copy's now
    return bytes;
}

}  // namespace

void LoadFromFile(TBitmap& picture, const std::string& fileName, int shownWidth, int shownHeight)
{
    const std::shared_ptr<FileCopy> bytes = copyOf(fileName);
    auto opened = std::make_unique<LazyPicture>(std::make_shared<const BmpPicture>(bytes));
    opened->prepare(shownWidth, shownHeight);
    // Only now may the rest be copied: until the shown part was there, the
    // disk was its alone.
    bytes->copyBehind();
    picture.assignOpened(std::move(opened));
}

void SaveToFile(const TBitmap& picture, const std::string& fileName)
{
    // Until it is drawn on, the picture is the bytes it was read from, and
    // is saved as them: all of them read before any file is touched.
    const std::shared_ptr<const PixelSource> source = picture.Canvas.source();
    if (!source)
        BmpWriter::checkFits(picture.Width(), picture.Height());
    std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> stretches;
    if (source)
        source->forEachStretch([&](std::uint64_t at, std::span<const std::uint8_t> bytes) { stretches.emplace_back(at, bytes); });
    SafeFile file(fileName);
    if (source) {
        std::uint64_t at = 0;
        for (const auto& [offset, bytes] : stretches) {
            file.skip(offset - at);
            file.write(bytes.data(), bytes.size());
            at = offset + bytes.size();
        }
        file.skip(source->byteCount() - at);
    } else {
        BmpWriter::encode(picture.pixels(), [&file](const std::uint8_t* bytes, std::size_t count) { file.write(bytes, count); });
    }
    file.commit();
}
