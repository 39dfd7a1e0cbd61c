#include "SafeFile.h"

#include "FileError.h"
#include "SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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

// Read where the kernel tells it (Linux 4.7 on): setting the umask to read
// it back would, for that moment, give a file the copy's thread or any
// other makes meanwhile the wrong rights.
mode_t currentUmask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask & 0777);
    }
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

// Refusals, as opposed to failures: what the file system or the user's
// rights do not allow (another owner, an attribute, a mode it does not
// keep). A save goes another way on these, and fails on any other error.
bool refused(int error)
{
    return error == EPERM || error == EACCES || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// A save killed where the file system has no unnamed files leaves its
// new file behind under a hidden name. A save holds a lock on its file
// for as long as it runs: one of this user's that nobody holds is left
// over, and removed.
void removeLeftovers(const std::string& folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() != 14 || name.compare(0, 8, ".kladdo-") != 0)
            continue;
        // Looked at before it is opened: opening a device can do something.
        const std::string path = entry->path().string();
        struct stat named {};
        if (syscalls::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != geteuid())
            continue;
        const int file = syscalls::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0)
            continue;
        struct stat held {};
        if (syscalls::fstat(file, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino
            && syscalls::flock(file, LOCK_EX | LOCK_NB) == 0)
            syscalls::unlink(path.c_str());
        syscalls::close(file);
    }
}

// The names of a file's extended attributes, its access lists among
// them: none where the file system holds none. False where they cannot
// be read.
// The size asked for, then that much, again where it grew meanwhile
// (ERANGE); false where the call fails. `call(buffer, size)` is the call.
template <typename Call>
bool readSized(std::vector<char>& into, Call call)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0)
            return false;
        into.resize(std::size_t(size));
        const ssize_t got = size == 0 ? 0 : call(into.data(), into.size());
        if (got < 0 && errno == ERANGE)  // more came meanwhile
            continue;
        if (got < 0)
            return false;
        into.resize(std::size_t(got));
        return true;
    }
    return false;
}

bool attributeNames(int file, std::vector<std::string>& names)
{
    names.clear();
    std::vector<char> list;
    if (!readSized(list, [file](char* into, std::size_t size) { return syscalls::flistxattr(file, into, size); }))
        return errno == ENOTSUP;
    for (std::size_t at = 0; at < list.size(); at += names.back().size() + 1)
        names.emplace_back(list.data() + at);
    return true;
}

bool attributeValue(int file, const std::string& name, std::vector<char>& value)
{
    return readSized(value, [file, &name](char* into, std::size_t size) {
        return syscalls::fgetxattr(file, name.c_str(), into, size);
    });
}

enum class Copied { Done, Refused, Failed };

// The attributes of `from` given to `to`, its access lists (access and
// default) among them.
Copied copyAttributes(int from, int to)
{
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    if (!attributeNames(from, wanted) || !attributeNames(to, present))
        return Copied::Failed;
    // An access list the new file took from its folder's default, which
    // the old one does not have.
    for (const std::string& name : present) {
        if (name.starts_with("system.posix_acl_") && std::find(wanted.begin(), wanted.end(), name) == wanted.end()
            && syscalls::fremovexattr(to, name.c_str()) != 0)
            return refused(errno) ? Copied::Refused : Copied::Failed;
    }
    std::vector<char> value;
    std::vector<char> given;
    for (const std::string& name : wanted) {
        if (!attributeValue(from, name, value))
            return Copied::Failed;
        if (syscalls::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0)
            continue;
        if (!refused(errno))
            return Copied::Failed;
        // One the new file was given as it was made (a security label)
        // needs no setting.
        if (!attributeValue(to, name, given) || given != value)
            return Copied::Refused;
    }
    return Copied::Done;
}

}  // namespace

std::string SafeFile::fullPath(const std::string& fileName)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(fileName, error);
    return error ? fileName : absolute.lexically_normal().string();
}

SafeFile::SafeFile(const std::string& fileName, std::uint64_t size, BeforeInPlace beforeInPlace)
    : m_shown(fullPath(fileName)), m_target(fileName), m_size(size), m_beforeInPlace(std::move(beforeInPlace))
{
    struct stat existing {};
    const bool exists = findTarget(existing);
    const std::string folder = folderOf(m_target);
    removeLeftovers(folder);
    // Every name of a file that has more than one shows the new picture
    // only if the file itself is written.
    if (!exists || existing.st_nlink == 1) {
        if (openNewFile(folder, exists ? int(existing.st_mode & 07777) : int(0666 & ~currentUmask()))) {
            if (exists ? takeOver(existing) : giveNewMode())
                return;
            discardNewFile();
        }
    }
    if (!exists)
        cannotCreate(m_shown);
    try {
        openInPlace(existing);
    } catch (...) {
        removeCreated();  // the file a dangling link names, made for nothing
        throw;
    }
}

// Where the bytes go: the name, or the file a link names, with whatever
// the kernel refuses about it refused here too. Returns whether that file
// is there, and its status.
bool SafeFile::findTarget(struct stat& existing)
{
    const std::string given = m_target;
    struct stat named {};
    bool link = false;
    if (syscalls::lstat(given.c_str(), &named) == 0)
        link = S_ISLNK(named.st_mode);
    else if (errno != ENOENT)
        cannotCreate(m_shown);
    if (link)
        followLinks();
    bool exists = syscalls::stat(m_target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT)
        cannotCreate(m_shown);
    // Replacing by renaming would get round a file's own write protection.
    // Asked through the name given, so that the kernel follows the link
    // as it would for any program writing it.
    if (exists && (!S_ISREG(existing.st_mode) || syscalls::access(given.c_str(), W_OK) != 0))
        cannotCreate(m_shown);
    if (link) {
        openThroughLink(given, exists, existing);
        exists = true;
    }
    return exists;
}

// Through a link, the file it points to is replaced, not the link; a
// link to a file that is not there yet creates that file, as editors
// do. A relative link leads on from the folder the link is in. A chain
// that never ends (a link to itself) is refused, as opening it would be.
void SafeFile::followLinks()
{
    std::error_code error;
    for (int hops = 0; std::filesystem::is_symlink(m_target, error); ++hops) {
        const std::filesystem::path next = std::filesystem::read_symlink(m_target, error);
        if (error || hops == 40)
            cannotCreate(m_shown);
        m_target = next.is_absolute() ? next.string() : (std::filesystem::path(folderOf(m_target)) / next).string();
    }
}

// The link is opened as a program writing through it would open it, so
// that what the kernel refuses (a link another user planted in a shared
// sticky folder, a file the user may not make there) is refused before
// anything is written; and what it leads to must be the file found. A file
// that is there is not opened to write: that would break the lease of a
// copy still being made of it for an opened picture.
void SafeFile::openThroughLink(const std::string& link, bool exists, struct stat& existing)
{
    const int flags = exists ? O_PATH | O_CLOEXEC : O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int file = syscalls::open(link.c_str(), flags, 0666);
    if (file < 0)
        cannotCreate(m_shown);
    m_created = !exists;
    struct stat opened {};
    const bool same = syscalls::fstat(file, &opened) == 0 && syscalls::stat(m_target.c_str(), &existing) == 0
                      && opened.st_dev == existing.st_dev && opened.st_ino == existing.st_ino;
    syscalls::close(file);
    if (!same) {
        m_created = false;  // what was made is not the file named here
        cannotCreate(m_shown);
    }
}

// An unnamed file where the file system has them; a named one elsewhere.
// False where the folder takes no new file from this user; a failure of
// any other kind (a full disk, no inode left, a quota, an I/O error)
// fails the save.
bool SafeFile::openNewFile(const std::string& folder, int mode)
{
    m_descriptor = syscalls::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
    if (m_descriptor >= 0) {
        m_way = Way::Unnamed;
    } else {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && !refused(errno))
            failToCreate();
        m_temporary = folder + "/.kladdo-XXXXXX";
        m_descriptor = syscalls::mkostemp(m_temporary.data(), O_CLOEXEC);
        if (m_descriptor < 0) {
            const int error = errno;
            m_temporary.clear();
            if (error != EACCES && error != EPERM)
                failToCreate();
            return false;
        }
        m_way = Way::Named;
    }
    // Held while it is written, so that no other save takes it for one a
    // killed save left. Where the file system has no locks, no other save
    // can take the lock either, so the file is safe without it.
    syscalls::flock(m_descriptor, LOCK_EX | LOCK_NB);
    return true;
}

// A new file is made with the umask's cut of the mode asked for; one the
// file system cannot give it takes nothing from anyone.
bool SafeFile::giveNewMode()
{
    if (syscalls::fchmod(m_descriptor, 0666 & ~currentUmask()) != 0 && !refused(errno))
        failToCreate();
    return true;
}

// The new file is made what the old one is (owner, group, mode, access
// lists, extended attributes), so that nobody gains or loses access by a
// save. False where it cannot be: the old file is then written itself.
bool SafeFile::takeOver(const struct stat& existing)
{
    if (!takeOverOwnerAndMode(existing))
        return false;
    const int old = syscalls::open(m_target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old < 0) {
        if (refused(errno))  // a file its user may write but not read
            return false;
        failToCreate();
    }
    const Copied copied = copyAttributes(old, m_descriptor);
    syscalls::close(old);
    if (copied == Copied::Failed)
        failToCreate();
    // Setting an access list sets the mode's group bits from its mask, and
    // a file system may ignore a mode: the mode is looked at last.
    struct stat made {};
    if (syscalls::fstat(m_descriptor, &made) != 0)
        failToCreate();
    return copied == Copied::Done && (made.st_mode & 07777) == (existing.st_mode & 07777);
}

// A file saved by root, or by another member of its group, stays its
// owner's to read and write.
bool SafeFile::takeOverOwnerAndMode(const struct stat& existing)
{
    struct stat made {};
    if (syscalls::fstat(m_descriptor, &made) != 0)
        failToCreate();
    if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid)
        && syscalls::fchown(m_descriptor, existing.st_uid, existing.st_gid) != 0) {
        if (!refused(errno))
            failToCreate();
        return false;
    }
    if (syscalls::fchmod(m_descriptor, existing.st_mode & 07777) != 0 && !refused(errno))
        failToCreate();
    return true;
}

// The bytes go into the file itself. The room for all of them is reserved
// first, so that a full disk fails the save before an old byte changes;
// a file system that cannot reserve it is written as it comes.
void SafeFile::openInPlace(const struct stat& existing)
{
    m_way = Way::InPlace;
    // Opening it to write would break the lease of a copy still being made
    // of it for an opened picture, and wait on this very program.
    if (m_beforeInPlace)
        m_beforeInPlace(existing.st_dev, existing.st_ino);
    // Opened as a program writing it would open it (O_CREAT), so that what
    // the kernel refuses such a program in a shared sticky folder (another
    // user's file there, with fs.protected_regular) is refused here too.
    m_descriptor = syscalls::open(m_target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (m_descriptor < 0)
        cannotCreate(m_shown);
    struct stat opened {};
    const bool same = syscalls::fstat(m_descriptor, &opened) == 0 && opened.st_dev == existing.st_dev
                      && opened.st_ino == existing.st_ino;
    if (!same || (m_size > 0 && syscalls::fallocate(m_descriptor, FALLOC_FL_KEEP_SIZE, 0, off_t(m_size)) != 0
                  && errno != EOPNOTSUPP && errno != ENOSYS)) {
        syscalls::close(m_descriptor);
        m_descriptor = -1;
        if (!same)
            cannotCreate(m_shown);
        writeFailed();
    }
}

// Gives up the new file, and the file made where a dangling link pointed.
void SafeFile::failToCreate()
{
    discardNewFile();
    removeCreated();
    cannotCreate(m_shown);
}

void SafeFile::discardNewFile()
{
    if (m_descriptor >= 0)
        syscalls::close(m_descriptor);
    m_descriptor = -1;
    if (!m_temporary.empty())
        syscalls::unlink(m_temporary.c_str());
    m_temporary.clear();
}

void SafeFile::removeCreated()
{
    if (m_created)
        syscalls::unlink(m_target.c_str());
    m_created = false;
}

SafeFile::~SafeFile()
{
    if (m_way == Way::InPlace) {
        if (m_descriptor >= 0)
            syscalls::close(m_descriptor);
        removeCreated();
        return;
    }
    discardNewFile();
    removeCreated();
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
    // In place the old bytes there must go, so the hole is written out.
    if (m_way == Way::InPlace) {
        static const std::uint8_t zeros[1 << 16] = {};
        while (count > 0) {
            const std::size_t piece = std::size_t(std::min<std::uint64_t>(count, sizeof zeros));
            write(zeros, piece);
            count -= piece;
        }
        return;
    }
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
    failToCreate();
}

void SafeFile::commit()
{
    // A hole at the end is not there until the size says so; in place, the
    // old file's bytes past the new end go.
    if (m_skipped || m_way == Way::InPlace) {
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
    // Closed before the rename, as a network share tells of a write it
    // could not keep only here. That lets go of the lock a moment early: a
    // save into the folder just then may take the file for a leftover, and
    // this save fails with the old file whole.
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (syscalls::close(descriptor) != 0) {
        discardNewFile();
        removeCreated();
        writeFailed();
    }
    if (m_way == Way::InPlace) {
        m_created = false;
        return;
    }
    if (syscalls::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        failToCreate();
    m_temporary.clear();
    m_created = false;
}
