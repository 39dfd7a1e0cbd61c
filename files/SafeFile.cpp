#include "SafeFile.h"

#include "FileCopy.h"
#include "FileError.h"
#include "SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void cannotCreate(const std::string& path)
{
    throw FileError("Unable to create file \"" + path + "\"");
}

[[noreturn]] void writeFailed()
{
    throw FileError("Stream write error");
}

mode_t currentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The folder a file is in, as named: "link/.." stays as it is, since the
// file system, not the name's text, says where ".." leads.
std::string folderOf(const std::string& fileName)
{
    const std::string folder = std::filesystem::path(fileName).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// A short name of its own, so that it fits beside a file whose name is as
// long as the file system allows.
std::string temporaryName(const std::string& folder)
{
    static std::mt19937_64 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = folder + "/.kladdo-";
    for (int i = 0; i < 6; ++i)
        name += letters[random() % (sizeof letters - 1)];
    return name;
}

}  // namespace

std::string SafeFile::fullPath(const std::string& fileName)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(fileName, error);
    return error ? fileName : absolute.lexically_normal().string();
}

SafeFile::SafeFile(const std::string& fileName) : m_shown(fullPath(fileName)), m_target(fileName)
{
    // Through a link, the file it points to is replaced, not the link; a
    // link to a file that is not there yet creates that file, as editors
    // do. A relative link leads on from the folder the link is in. A chain
    // that never ends (a link to itself) is refused, as opening it would be.
    std::error_code error;
    for (int hops = 0; std::filesystem::is_symlink(m_target, error); ++hops) {
        const std::filesystem::path next = std::filesystem::read_symlink(m_target, error);
        if (error || hops == 40)
            cannotCreate(m_shown);
        m_target = next.is_absolute() ? next.string() : (std::filesystem::path(folderOf(m_target)) / next).string();
    }
    struct stat existing {};
    const bool exists = stat(m_target.c_str(), &existing) == 0;
    // Replacing by renaming would get round a file's own write protection.
    if (exists && (!S_ISREG(existing.st_mode) || access(m_target.c_str(), W_OK) != 0))
        cannotCreate(m_shown);

    const int mode = exists ? int(existing.st_mode & 07777) : int(0666 & ~currentUmask());
    if (openNewFile(folderOf(m_target), mode)) {
        if (exists)
            takeOverOwner(existing);
        if (m_descriptor >= 0) {
            // The mode a file is made with is cut by the umask: a new file
            // that cannot be given the old one's mode would take away
            // rights from whoever shares it, so none is written.
            if (syscalls::fchmod(m_descriptor, mode_t(mode)) != 0) {
                discardNewFile();
                cannotCreate(m_shown);
            }
            return;
        }
    }
    if (!exists)
        cannotCreate(m_shown);
    // The folder takes no new file, or the new one could not be the old
    // one's owner's: the bytes go into the file itself.
    m_way = Way::InPlace;
    // Opening it to write would break the lease of a copy still being made
    // of it for an opened picture, and wait on this very program.
    FileCopy::letGoOfFile(existing.st_dev, existing.st_ino);
    m_descriptor = syscalls::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (m_descriptor < 0)
        cannotCreate(m_shown);
}

// An unnamed file where the file system has them; a named one elsewhere.
bool SafeFile::openNewFile(const std::string& folder, int mode)
{
    m_descriptor = syscalls::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
    if (m_descriptor >= 0) {
        m_way = Way::Unnamed;
        return true;
    }
    m_temporary = folder + "/.kladdo-XXXXXX";
    m_descriptor = mkostemp(m_temporary.data(), O_CLOEXEC);
    if (m_descriptor >= 0) {
        m_way = Way::Named;
        return true;
    }
    m_temporary.clear();
    return false;
}

// The file replaced keeps its owner and group: a file saved by root, or by
// another member of its group, stays its owner's to read and write.
void SafeFile::takeOverOwner(const struct stat& existing)
{
    struct stat made {};
    if (syscalls::fstat(m_descriptor, &made) == 0 && made.st_uid == existing.st_uid && made.st_gid == existing.st_gid)
        return;
    if (syscalls::fchown(m_descriptor, existing.st_uid, existing.st_gid) != 0)
        discardNewFile();
}

void SafeFile::discardNewFile()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
    m_descriptor = -1;
    if (!m_temporary.empty())
        unlink(m_temporary.c_str());
    m_temporary.clear();
}

SafeFile::~SafeFile()
{
    if (m_way == Way::InPlace) {
        if (m_descriptor >= 0)
            close(m_descriptor);
        return;
    }
    discardNewFile();
}

void SafeFile::write(const void* bytes, std::size_t count)
{
    const char* from = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = syscalls::write(m_descriptor, from, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            writeFailed();
        from += written;
        count -= std::size_t(written);
    }
}

void SafeFile::skip(std::uint64_t count)
{
    if (count == 0)
        return;
    if (syscalls::lseek(m_descriptor, off_t(count), SEEK_CUR) < 0)
        writeFailed();
    m_skipped = true;
}

// The unnamed file gets a name only now that it is whole and on disk, and
// only for as long as it takes to rename it over the target.
void SafeFile::linkIntoFolder()
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(folderOf(m_target));
        if (syscalls::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0
            || syscalls::linkat(m_descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            m_temporary = std::move(name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    discardNewFile();
    cannotCreate(m_shown);
}

void SafeFile::commit()
{
    // A hole at the end is not there until the size says so.
    if (m_skipped) {
        const off_t end = syscalls::lseek(m_descriptor, 0, SEEK_CUR);
        if (end < 0 || syscalls::ftruncate(m_descriptor, end) != 0)
            writeFailed();
    }
    // On disk before it replaces the old file, so a crash cannot leave an
    // empty file where the old one was.
    if (syscalls::fdatasync(m_descriptor) != 0 && errno != EINVAL)
        writeFailed();
    if (m_way == Way::Unnamed)
        linkIntoFolder();
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (close(descriptor) != 0) {
        discardNewFile();
        writeFailed();
    }
    if (m_way == Way::InPlace)
        return;
    if (syscalls::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        discardNewFile();
        cannotCreate(m_shown);
    }
    m_temporary.clear();
}
