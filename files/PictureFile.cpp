#include "PictureFile.h"

#include "BmpError.h"
#include "BmpReader.h"
#include "BmpWriter.h"
#include "FileError.h"
#include "SafeFile.h"

#include <cerrno>
#include <memory>
#include <unordered_map>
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
void checkSignature(int descriptor, off_t size)
{
    char signature[2] = {};
    if (size >= 2 && (pread(descriptor, signature, 2, 0) != 2 || signature[0] != 'B' || signature[1] != 'M'))
        throw BmpError(BmpError::Kind::BadFile, "Wrong image format");
}

std::shared_ptr<std::vector<std::uint8_t>> readWhole(const std::string& fileName)
{
    // Opened without waiting, then checked: a pipe with no writer would
    // otherwise hold the window until one comes. Only plain files are read;
    // a folder, a pipe, a socket or a device is no picture.
    const Descriptor file{open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    struct stat status {};
    if (file.value < 0 || fstat(file.value, &status) != 0 || !S_ISREG(status.st_mode))
        cannotOpen(fileName);
    checkSignature(file.value, status.st_size);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(status.st_size));
    std::size_t filled = 0;
    while (filled < bytes->size()) {
        const ssize_t got = read(file.value, bytes->data() + filled, bytes->size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError("Stream read error");
        if (got == 0)
            break;  // the file shrank while being read
        filled += std::size_t(got);
    }
    bytes->resize(filled);
    return bytes;
}

// The bytes a picture was loaded from, and its canvas's stamp just after:
// while the stamp is the same, nothing was drawn on it and the bytes are the
// picture, to be saved as they are.
struct Loaded {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint64_t stamp;
};

std::unordered_map<const TBitmap*, Loaded>& loadedPictures()
{
    static std::unordered_map<const TBitmap*, Loaded> pictures;
    return pictures;
}

const std::vector<std::uint8_t>* unchangedBytesOf(const TBitmap& picture)
{
    const auto loaded = loadedPictures().find(&picture);
    if (loaded == loadedPictures().end())
        return nullptr;
    if (loaded->second.stamp != picture.Canvas.changeStamp()) {
        loadedPictures().erase(loaded);  // drawn on: the bytes are of no more use
        return nullptr;
    }
    return loaded->second.bytes.get();
}

}  // namespace

void LoadFromFile(TBitmap& picture, const std::string& fileName)
{
    std::shared_ptr<const std::vector<std::uint8_t>> bytes = readWhole(fileName);
    PixelBuffer pixels = BmpReader::decode(*bytes);
    picture.assignPixels(std::move(pixels));
    loadedPictures()[&picture] = {std::move(bytes), picture.Canvas.changeStamp()};
}

void SaveToFile(const TBitmap& picture, const std::string& fileName)
{
    const std::vector<std::uint8_t>* original = unchangedBytesOf(picture);
    if (!original)
        BmpWriter::checkFits(picture.Width(), picture.Height());  // before any file is touched
    SafeFile file(fileName);
    if (original)
        file.write(original->data(), original->size());
    else
        BmpWriter::encode(picture.pixels(), [&file](const std::uint8_t* bytes, std::size_t count) { file.write(bytes, count); });
    file.commit();
}
