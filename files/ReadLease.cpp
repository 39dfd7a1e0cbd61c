#include "ReadLease.h"

#include "SystemCalls.h"

#include <csignal>
#include <cstdio>

#include <fcntl.h>

namespace {

// The kernel's lease-break time, in seconds, as set for the whole system.
int leaseBreakSeconds()
{
    int seconds = 45;
    if (std::FILE* setting = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
        if (std::fscanf(setting, "%d", &seconds) != 1)
            seconds = 45;
        std::fclose(setting);
    }
    return seconds;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return sameFile(other.device, other.inode) && size == other.size && sameTime(modified, other.modified)
        && sameTime(changed, other.changed);
}

bool ReadLease::take(int file, const FileIdentity& identity)
{
    std::lock_guard lock(m_mutex);
    // A break is told by a signal, SIGIO unless another is chosen, and
    // SIGIO would end the program. SIGURG is ignored unless a program asks
    // for it: the break is found by asking the lease's state instead.
    if (syscalls::fcntl(file, F_SETSIG, SIGURG) != 0 || syscalls::fcntl(file, F_SETLEASE, F_RDLCK) != 0)
        return false;
    m_file = file;
    m_held = true;
    m_identity = identity;
    m_trusted = std::chrono::seconds(leaseBreakSeconds()) - std::chrono::milliseconds(500);
    struct stat status {};
    if (!stillIntact() || syscalls::fstat(m_file, &status) != 0 || !(FileIdentity::of(status) == m_identity)) {
        syscalls::fcntl(m_file, F_SETLEASE, F_UNLCK);
        m_held = false;
        return false;
    }
    return true;
}

// Held, and the file's content as it was. A lease being broken reads as
// no lease at all. While the lease holds, only what changes no byte can
// happen to the file (a rename, a deletion, new rights), which changes its
// change time: only the size and the modification time are compared.
bool ReadLease::stillIntact()
{
    struct stat status {};
    if (syscalls::fcntl(m_file, F_GETLEASE) != F_RDLCK || syscalls::fstat(m_file, &status) != 0)
        return false;
    const FileIdentity now = FileIdentity::of(status);
    return now.size == m_identity.size && now.modified.tv_sec == m_identity.modified.tv_sec
        && now.modified.tv_nsec == m_identity.modified.tv_nsec;
}

bool ReadLease::beforeRead(Clock::time_point& started)
{
    std::lock_guard lock(m_mutex);
    started = Clock::now();
    if (m_held && stillIntact())
        return true;
    if (m_held)
        syscalls::fcntl(m_file, F_SETLEASE, F_UNLCK);
    m_held = false;
    return false;
}

bool ReadLease::afterRead(Clock::time_point started)
{
    std::lock_guard lock(m_mutex);
    if (!m_held)
        return false;
    if (stillIntact())
        return true;
    // Broken while the read ran: a writer is waiting now. Nothing it does
    // can have reached the read if the break came less than the break time
    // ago, and the read began after the lease was last seen held.
    syscalls::fcntl(m_file, F_SETLEASE, F_UNLCK);
    m_held = false;
    struct stat status {};
    return Clock::now() - started < m_trusted && syscalls::fstat(m_file, &status) == 0
        && FileIdentity::of(status) == m_identity;
}

bool ReadLease::giveBack()
{
    std::lock_guard lock(m_mutex);
    const bool was = m_held;
    if (m_held)
        syscalls::fcntl(m_file, F_SETLEASE, F_UNLCK);
    m_held = false;
    return was;
}

bool ReadLease::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}
