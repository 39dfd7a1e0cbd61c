#include "ReadLease.h"

#include "SystemCalls.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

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

bool FileIdentity::current(int file, FileIdentity& identity)
{
    struct statx status {};
    if (syscalls::statx(file, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &status) != 0)
        return false;
    identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    identity.inode = ino_t(status.stx_ino);
    identity.size = off_t(status.stx_size);
    identity.modified = {time_t(status.stx_mtime.tv_sec), long(status.stx_mtime.tv_nsec)};
    identity.changed = {time_t(status.stx_ctime.tv_sec), long(status.stx_ctime.tv_nsec)};
    return true;
}

// While the lease holds, only what changes no byte can happen to the file
// (a rename, a deletion, new rights), which changes its change time: the
// content is the same while its size and modification time are.
bool FileIdentity::sameContent(const FileIdentity& other) const
{
    return sameFile(other.device, other.inode) && size == other.size && sameTime(modified, other.modified);
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return sameContent(other) && sameTime(changed, other.changed);
}

bool writersUnseenByLeases(int file)
{
    // The file systems' magic numbers (linux/magic.h and the file systems'
    // own headers, which not every system installs).
    static constexpr unsigned long shared[] = {
        0x65735546,  // FUSE
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x00C36400,  // Ceph
        0x01021997,  // 9p
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x73757245,  // Coda
        0x564C,      // NCP
        0x19830326,  // OrangeFS
        0x47504653,  // GPFS
        0x0BD00BD0,  // Lustre
    };
    struct statfs status {};
    // A file system that cannot say is taken for one whose writers hide.
    if (syscalls::fstatfs(file, &status) != 0)
        return true;
    return std::find(std::begin(shared), std::end(shared), (unsigned long)(status.f_type)) != std::end(shared);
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
    FileIdentity now;
    if (!stillIntact() || !FileIdentity::current(m_file, now) || !(now == m_identity)) {
        syscalls::fcntl(m_file, F_SETLEASE, F_UNLCK);
        m_held = false;
        return false;
    }
    return true;
}

// Held, and the file's content as it was. A lease being broken reads as
// no lease at all.
bool ReadLease::stillIntact()
{
    FileIdentity now;
    return syscalls::fcntl(m_file, F_GETLEASE) == F_RDLCK && FileIdentity::current(m_file, now)
        && now.sameContent(m_identity);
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
    FileIdentity now;
    return Clock::now() - started < m_trusted && FileIdentity::current(m_file, now) && now == m_identity;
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
