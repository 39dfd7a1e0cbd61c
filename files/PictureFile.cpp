#include "PictureFile.h"

#include "BmpError.h"
#include "BmpPicture.h"
#include "BmpWriter.h"
#include "FileError.h"
#include "SafeFile.h"
#include "SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>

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
void checkSignature(int descriptor, off_t size)
{
    char signature[2] = {};
    if (size >= 2 && (syscalls::pread(descriptor, signature, 2, 0) != 2 || signature[0] != 'B' || signature[1] != 'M'))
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
    return file;
}

std::shared_ptr<const FileBytes> copyOf(const std::string& fileName)
{
    struct stat status {};
    Descriptor file{openPlainFile(fileName, status)};
    checkSignature(file.value, status.st_size);
    auto bytes = std::make_shared<const FileBytes>(file.value, std::uint64_t(status.st_size));
    file.value = -1;  // the copy's now
    return bytes;
}

}  // namespace

void LoadFromFile(TBitmap& picture, const std::string& fileName)
{
    picture.assignSource(std::make_shared<const BmpPicture>(copyOf(fileName)));
}

void SaveToFile(const TBitmap& picture, const std::string& fileName)
{
    // Until it is drawn on, the picture is the bytes it was read from, and
    // is saved as them.
    const std::shared_ptr<const PixelSource> source = picture.Canvas.source();
    if (!source)
        BmpWriter::checkFits(picture.Width(), picture.Height());  // before any file is touched
    const std::span<const std::uint8_t> original = source ? source->bytes() : std::span<const std::uint8_t>();
    SafeFile file(fileName);
    if (source)
        file.write(original.data(), original.size());
    else
        BmpWriter::encode(picture.pixels(), [&file](const std::uint8_t* bytes, std::size_t count) { file.write(bytes, count); });
    file.commit();
}
