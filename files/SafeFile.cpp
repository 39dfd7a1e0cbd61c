#include "SafeFile.h"

#include "FileError.h"

#include <cerrno>
#include <filesystem>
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

}  // namespace

std::string SafeFile::fullPath(const std::string& fileName)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(fileName, error);
    return error ? fileName : absolute.lexically_normal().string();
}

SafeFile::SafeFile(const std::string& fileName)
{
    const std::string shown = fullPath(fileName);
    m_target = shown;
    // Through a link, the file it points to is replaced, not the link.
    std::error_code error;
    if (std::filesystem::is_symlink(m_target, error)) {
        const auto resolved = std::filesystem::canonical(m_target, error);
        if (!error)
            m_target = resolved.string();
    }
    struct stat existing {};
    const bool exists = stat(m_target.c_str(), &existing) == 0;
    // Replacing by renaming would get round a file's own write protection.
    if (exists && (!S_ISREG(existing.st_mode) || access(m_target.c_str(), W_OK) != 0))
        cannotCreate(shown);

    const std::filesystem::path target(m_target);
    // A short name of its own, so that it fits beside a target whose name
    // is as long as the file system allows.
    m_temporary = (target.parent_path() / ".kladdo-XXXXXX").string();
    m_descriptor = mkostemp(m_temporary.data(), O_CLOEXEC);
    if (m_descriptor < 0)
        cannotCreate(shown);
    const mode_t mode = exists ? existing.st_mode & 07777 : 0666 & ~currentUmask();
    fchmod(m_descriptor, mode);
}

SafeFile::~SafeFile()
{
    if (m_descriptor >= 0) {
        close(m_descriptor);
        unlink(m_temporary.c_str());
    }
}

void SafeFile::write(const void* bytes, std::size_t count)
{
    const char* from = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(m_descriptor, from, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            writeFailed();
        from += written;
        count -= std::size_t(written);
    }
}

void SafeFile::commit()
{
    // On disk before it replaces the old file, so a crash cannot leave an
    // empty file where the old one was.
    if (fdatasync(m_descriptor) != 0 && errno != EINVAL)
        writeFailed();
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (close(descriptor) != 0) {
        unlink(m_temporary.c_str());
        writeFailed();
    }
    if (rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        unlink(m_temporary.c_str());
        cannotCreate(fullPath(m_target));
    }
}
