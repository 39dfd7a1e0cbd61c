#include "PictureFile.h"

#include "BmpError.h"
#include "BmpFormat.h"
#include "BmpPicture.h"
#include "BmpWriter.h"
#include "FileCopy.h"
#include "FileError.h"
#include "LazyPicture.h"
#include "ReadLease.h"
#include "SafeFile.h"
#include "SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>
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
            syscalls::close(value);
    }
};

[[noreturn]] void cannotOpen(const std::string& fileName)
{
    throw FileError("Unable to open file \"" + SafeFile::fullPath(fileName) + "\"");
}

// The file's start (or what follows `at`), as far as it goes, into `into`.
bool readStart(int descriptor, std::span<std::uint8_t> into, std::size_t& got, std::uint64_t at = 0)
{
    std::uint64_t to = at + into.size();
    const bool read = readRange(descriptor, into.data(), at, to);
    got = read ? std::size_t(to - at) : 0;
    return read;
}

[[noreturn]] void cannotRead(const std::string& fileName)
{
    throw FileError("Stream read error in \"" + SafeFile::fullPath(fileName) + "\"");
}

// A file is taken for a BMP picture by its first two bytes, before the
// rest is read: a film picked by mistake is refused at once.
void checkSignature(int descriptor, off_t size, const std::string& fileName)
{
    std::uint8_t signature[2] = {};
    std::size_t got = 0;
    if (size == 1)
        return;
    // A size of 0 is not taken at its word: a file made up as it is read
    // (those of /proc) has one too, and is no empty picture.
    if (!readStart(descriptor, signature, got)) {
        if (size == 0 && errno == EAGAIN)  // one that waits for something to say
            throw BmpError(BmpError::Kind::BadFile, "Wrong image format");
        cannotRead(fileName);
    }
    if (size == 0 && got == 0)
        return;
    if (size == 0 || got != 2 || signature[0] != 'B' || signature[1] != 'M')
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
            syscalls::close(file);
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

// The one decision of whether a file is a picture to open, for Open, the
// command line, a drop and the preview alike: a plain file, opened as
// openPlainFile does, that starts as a BMP file does. Returns it open, and
// its identity as its file system told it before the first read.
int openPicture(const std::string& fileName, FileIdentity& identity)
{
    struct stat status {};
    Descriptor file{openPlainFile(fileName, status)};
    if (!FileIdentity::current(file.value, identity))
        cannotRead(fileName);
    checkSignature(file.value, identity.size, fileName);
    return std::exchange(file.value, -1);
}

// What the headers say, read once: the bytes of the file the picture
// needs (its headers and rows, or, for a run-length stream, all of it;
// past them only what the file holds takes memory), and the format. Where
// the headers cannot all be read here (a file cut short meanwhile, a
// palette past the first 4 KiB), the whole file, and the format is read
// from the copy.
struct Needed {
    std::uint64_t bytes;
    std::optional<BmpFormat> format;
};

Needed bytesNeeded(int descriptor, std::uint64_t size)
{
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, 4096)));
    std::size_t got = 0;
    if (!readStart(descriptor, head, got) || got != head.size())
        return {size, std::nullopt};
    const std::uint64_t headers = BmpFormat::headerBytes(head, size);
    if (headers > got || size == 0)
        return {size, std::nullopt};
    const BmpFormat format = BmpFormat::read(std::span(head).first(std::size_t(headers)), BmpReader::maxPixels);
    if (format.encoding == BmpFormat::Encoding::Rle)
        return {size, format};
    const std::uint64_t rows = std::uint64_t(format.rowBytes()) * std::uint64_t(format.height);
    return {std::max(headers, std::min(size, format.pixelOffset + std::min(rows, size))), format};
}

// The file's bytes, copied into `bytes`, and its picture, the headers
// read once.
std::shared_ptr<const BmpPicture> pictureOf(const std::string& fileName, std::shared_ptr<FileCopy>& bytes,
                                            FileProgress* progress)
{
    FileIdentity identity;
    Descriptor file{openPicture(fileName, identity)};
    const Needed needed = bytesNeeded(file.value, std::uint64_t(identity.size));
    bytes = std::make_shared<FileCopy>(file.value, identity, needed.bytes, SafeFile::fullPath(fileName), progress);
    file.value = -1;  // the copy's now
    return std::make_shared<const BmpPicture>(bytes, needed.format, progress);
}

}  // namespace

bool StartsAsPicture(const std::string& fileName)
{
    try {
        FileIdentity identity;
        const Descriptor file{openPicture(fileName, identity)};
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<LazyPicture> OpenPicture(const std::string& fileName, int shownWidth, int shownHeight,
                                         FileProgress* progress)
{
    std::shared_ptr<FileCopy> bytes;
    const std::shared_ptr<const BmpPicture> picture = pictureOf(fileName, bytes, progress);
    picture->readUnder({0, 0, std::clamp(shownWidth, 0, picture->width()), std::clamp(shownHeight, 0, picture->height())},
                       progress);
    auto opened = std::make_unique<LazyPicture>(picture);
    opened->prepare(shownWidth, shownHeight);
    // Only now may the rest be copied: until the shown part was there, the
    // disk was its alone.
    bytes->copyBehind();
    return opened;
}

void LoadFromFile(TBitmap& picture, const std::string& fileName, int shownWidth, int shownHeight, FileProgress* progress)
{
    picture.assignOpened(OpenPicture(fileName, shownWidth, shownHeight, progress));
}

namespace {

// Writes in pieces, so that a cancel is seen within one of them.
constexpr std::size_t writePiece = std::size_t(256) << 10;

// Writes `bytes`, telling `progress`; a cancel is heard only while the old
// file is still whole.
void writeFollowed(SafeFile& file, const std::uint8_t* bytes, std::size_t count, FileProgress* progress)
{
    while (count > 0) {
        if (file.replacesWhole())
            FileProgress::check(progress);
        const std::size_t piece = std::min(count, writePiece);
        file.write(bytes, piece);
        FileProgress::advance(progress, piece);
        bytes += piece;
        count -= piece;
    }
}

}  // namespace

void SaveToFile(const TBitmap& picture, const std::string& fileName, FileProgress* progress, const PixelSource* opened)
{
    // Until it is drawn on, the picture is the bytes it was read from, and
    // is saved as them: all of them read before any file is touched.
    const std::shared_ptr<const PixelSource> source = picture.Canvas.source();
    if (!source)
        BmpWriter::checkFits(picture.Width(), picture.Height());
    std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> stretches;
    const auto keep = [&](std::uint64_t at, std::span<const std::uint8_t> bytes) { stretches.emplace_back(at, bytes); };
    if (const auto* file = dynamic_cast<const BmpPicture*>(source.get()))
        file->forEachStretch(keep, progress);
    else if (source)
        source->forEachStretch(keep);
    std::uint64_t toWrite = 0;
    for (const auto& stretch : stretches)
        toWrite += stretch.second.size();
    if (!source)
        toWrite = BmpWriter::fileSize(picture.Width(), picture.Height());
    FileProgress::check(progress);
    const auto letGo = [&](dev_t device, ino_t inode) {
        for (const PixelSource* each : {source.get(), opened}) {
            if (const auto* copied = dynamic_cast<const BmpPicture*>(each);
                copied && copied->bytes().identity().sameFile(device, inode))
                copied->bytes().letGo();
        }
    };
    SafeFile file(fileName, source ? source->byteCount() : toWrite, letGo);
    FileProgress::expect(progress, toWrite);
    if (progress && !file.replacesWhole())
        progress->cancellable = false;
    if (source) {
        std::uint64_t at = 0;
        for (const auto& [offset, bytes] : stretches) {
            file.skip(offset - at);
            writeFollowed(file, bytes.data(), bytes.size(), progress);
            at = offset + bytes.size();
        }
        file.skip(source->byteCount() - at);
    } else {
        BmpWriter::encode(picture.pixels(), [&](const std::uint8_t* bytes, std::size_t count) {
            writeFollowed(file, bytes, count, progress);
        });
    }
    if (file.replacesWhole())
        FileProgress::check(progress);
    file.commit();
}

namespace {

// More than this is not read for a preview.
constexpr std::uint64_t previewBytes = std::uint64_t(8) << 20;
constexpr std::int64_t previewPixels = std::int64_t(1) << 22;

std::int64_t sampleStep(std::int64_t width, std::int64_t height, int side)
{
    return std::max<std::int64_t>(1, (std::max(width, height) + side - 1) / std::max(side, 1));
}

// Every `step`th column of `rows`, which holds every `step`th row of the
// picture: the glance keeps the picture's shape.
PixelBuffer everyColumn(PixelBuffer rows, std::int64_t step)
{
    if (step <= 1 || rows.width() == 0 || rows.height() == 0)
        return rows;
    PixelBuffer narrow(int((rows.width() + step - 1) / step), rows.height(), PixelBuffer::Backing::Heap);
    for (int y = 0; y < narrow.height(); ++y) {
        for (int x = 0; x < narrow.width(); ++x)
            narrow.row(y)[x] = rows.row(y)[std::int64_t(x) * step];
    }
    return narrow;
}

// Every `step`th row and column of an opened picture, from its copy.
PixelBuffer sampledFrom(const PixelSource& opened, int side, FileProgress* progress)
{
    const std::int64_t step = sampleStep(opened.width(), opened.height(), side);
    const int rows = int((opened.height() + step - 1) / step);
    if (opened.width() == 0 || rows == 0 || std::int64_t(opened.width()) * rows > previewPixels)
        return {};
    PixelBuffer pixels(opened.width(), rows, PixelBuffer::Backing::Heap);
    for (int row = 0; row < rows; ++row) {
        FileProgress::check(progress);
        const int y = int(std::int64_t(row) * step);
        opened.decode({0, y, opened.width(), y + 1}, {pixels.row(row), pixels.stride(), false});
    }
    return everyColumn(std::move(pixels), step);
}

// The file's headers, then every `step`th row it stores, put together as
// a file of their own, fewer rows high, which the reader decodes as any;
// then every `step`th column of that.
PixelBuffer sampledFrom(int file, std::uint64_t size, int side, FileProgress* progress)
{
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, 18)));
    std::size_t got = 0;
    if (!readStart(file, head, got) || got != head.size())
        return {};
    head.resize(std::size_t(BmpFormat::headerBytes(head, size)));
    if (!readStart(file, head, got) || got != head.size())
        return {};
    const BmpFormat format = BmpFormat::read(head, BmpFormat::maxPixels);
    std::vector<std::uint8_t> bytes;
    if (format.encoding == BmpFormat::Encoding::Rle) {
        // A run-length stream can only be read through.
        if (size > previewBytes || format.width * format.height > previewPixels)
            return {};
        bytes.resize(std::size_t(size));
        if (!readStart(file, bytes, got))
            return {};
        FileProgress::check(progress);
        return BmpReader::decode(std::span(bytes).first(got), previewPixels);
    }
    const std::int64_t step = sampleStep(format.width, format.height, side);
    const std::int64_t rows = (format.height + step - 1) / step;
    const std::uint64_t rowBytes = std::uint64_t(format.rowBytes());
    if (format.pixelOffset > previewBytes || rowBytes * std::uint64_t(rows) > previewBytes
        || format.width * rows > previewPixels)
        return {};
    bytes.assign(std::size_t(format.pixelOffset + rowBytes * std::uint64_t(rows)), 0);
    std::copy(head.begin(), head.begin() + std::ptrdiff_t(std::min<std::uint64_t>(head.size(), format.pixelOffset)), bytes.begin());
    // The height, kept upside down or not: a 16-bit field in an OS/2
    // header of 12 bytes, 32 bits in any other.
    const std::uint32_t headerSize = std::uint32_t(head[14]) | std::uint32_t(head[15]) << 8 | std::uint32_t(head[16]) << 16
        | std::uint32_t(head[17]) << 24;
    const std::int64_t height = format.topDown ? -rows : rows;
    if (headerSize == 12) {
        bytes[20] = std::uint8_t(height);
        bytes[21] = std::uint8_t(height >> 8);
    } else {
        for (int at = 0; at < 4; ++at)
            bytes[std::size_t(22 + at)] = std::uint8_t(std::uint64_t(height) >> (8 * at));
    }
    FileProgress::expect(progress, rowBytes * std::uint64_t(rows));
    for (std::int64_t row = 0; row < rows; ++row) {
        FileProgress::check(progress);
        const std::uint64_t from = format.pixelOffset + std::uint64_t(row * step) * rowBytes;
        if (from >= size)
            break;
        const std::span<std::uint8_t> into(bytes.data() + format.pixelOffset + std::uint64_t(row) * rowBytes, std::size_t(rowBytes));
        if (!readStart(file, into.first(std::size_t(std::min(size - from, rowBytes))), got, from))
            return {};
        FileProgress::advance(progress, rowBytes);
    }
    return everyColumn(BmpReader::decode(bytes, previewPixels), step);
}

}  // namespace

PixelBuffer PreviewOfFile(const std::string& fileName, int side, const PixelSource* opened, FileProgress* progress)
{
    try {
        struct stat status {};
        const Descriptor file{openPlainFile(fileName, status)};
        if (const auto* picture = dynamic_cast<const BmpPicture*>(opened);
            picture && picture->bytes().identity().sameFile(status.st_dev, status.st_ino))
            return sampledFrom(*picture, side, progress);
        checkSignature(file.value, status.st_size, fileName);
        // Read with no copy: a file written meanwhile shows nothing rather
        // than a mix of its old and new rows.
        FileIdentity before, after;
        if (!FileIdentity::current(file.value, before))
            return {};
        PixelBuffer preview = sampledFrom(file.value, std::uint64_t(before.size), side, progress);
        if (!FileIdentity::current(file.value, after) || !(after == before))
            return {};
        return preview;
    } catch (const FileCancelled&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
}
