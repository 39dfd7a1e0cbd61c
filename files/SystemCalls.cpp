#include "SystemCalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace syscalls {

namespace {

// Shared, so that a call in flight on another thread keeps the injector
// it started with. Never destroyed: a thread still reading as the program
// exits (a copy ending with the static history that holds its picture)
// asks for it after this file's statics would be gone.
std::atomic<std::shared_ptr<const Injector>>& installed()
{
    static auto* const injector = new std::atomic<std::shared_ptr<const Injector>>;
    return *injector;
}

// The fault for this call, after any pause it asks for; no fault without
// an injector.
Fault faultFor(Call call)
{
    const std::shared_ptr<const Injector> injector = installed().load();
    if (!injector)
        return {};
    const Fault fault = (*injector)(call);
    if (fault.delayMicroseconds > 0)
        usleep(useconds_t(fault.delayMicroseconds));
    return fault;
}

std::size_t cut(std::size_t count, const Fault& fault)
{
    // A negative shortTo means no cut. With count 4096, shortTo 100 gives 100 and 8192 still gives
    // 4096; 0 makes a read return 0, as at end of file.
    return fault.shortTo >= 0 ? std::min(count, std::size_t(fault.shortTo)) : count;
}

}  // namespace

void setInjector(Injector injector)
{
    installed().store(injector ? std::make_shared<const Injector>(std::move(injector)) : nullptr);
}

// Each call fails as the system would: -1 (or MAP_FAILED) with errno set.
#define KLADDO_FAULT(call, failed)       \
    const Fault fault = faultFor(call); \
    if (fault.error != 0) {             \
        errno = fault.error;            \
        return failed;                  \
    }

int open(const char* path, int flags, mode_t mode)
{
    KLADDO_FAULT(Call::Open, -1)
    return ::open(path, flags, mode);
}

ssize_t read(int file, void* into, std::size_t count)
{
    // The system itself gets the smaller count, so the file position moves only by the bytes
    // returned.
    KLADDO_FAULT(Call::Read, -1)
    return ::read(file, into, cut(count, fault));
}

ssize_t pread(int file, void* into, std::size_t count, off_t at)
{
    KLADDO_FAULT(Call::Pread, -1)
    return ::pread(file, into, cut(count, fault), at);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int file, off_t offset)
{
    // mmap reports failure with MAP_FAILED, not null.
    KLADDO_FAULT(Call::Mmap, MAP_FAILED)
    return ::mmap(address, length, protection, flags, file, offset);
}

ssize_t write(int file, const void* from, std::size_t count)
{
    KLADDO_FAULT(Call::Write, -1)
    return ::write(file, from, cut(count, fault));
}

int fdatasync(int file)
{
    KLADDO_FAULT(Call::Fdatasync, -1)
    return ::fdatasync(file);
}

int fstat(int file, struct stat* status)
{
    KLADDO_FAULT(Call::Fstat, -1)
    return ::fstat(file, status);
}

int fchown(int file, uid_t owner, gid_t group)
{
    KLADDO_FAULT(Call::Fchown, -1)
    return ::fchown(file, owner, group);
}

int fchmod(int file, mode_t mode)
{
    KLADDO_FAULT(Call::Fchmod, -1)
    return ::fchmod(file, mode);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    KLADDO_FAULT(Call::Linkat, -1)
    return ::linkat(fromFolder, from, toFolder, to, flags);
}

int rename(const char* from, const char* to)
{
    // An injected error returns before the system is asked, so both names stay as they were.
    KLADDO_FAULT(Call::Rename, -1)
    return ::rename(from, to);
}

int fcntl(int file, int command, long argument)
{
    KLADDO_FAULT(Call::Fcntl, -1)
    return ::fcntl(file, command, argument);
}

off_t lseek(int file, off_t offset, int whence)
{
    KLADDO_FAULT(Call::Lseek, -1)
    return ::lseek(file, offset, whence);
}

int ftruncate(int file, off_t size)
{
    KLADDO_FAULT(Call::Ftruncate, -1)
    return ::ftruncate(file, size);
}

int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* status)
{
    KLADDO_FAULT(Call::Statx, -1)
    const int made = ::statx(folder, path, flags, mask, status);
    if (made == 0 && fault.changedElsewhere && ++status->stx_mtime.tv_nsec == 1000000000) {
        status->stx_mtime.tv_nsec = 0;
        ++status->stx_mtime.tv_sec;
    }
    return made;
}

int fstatfs(int file, struct statfs* status)
{
    KLADDO_FAULT(Call::Fstatfs, -1)
    const int made = ::fstatfs(file, status);
    if (made == 0 && fault.sharedFileSystem)
        status->f_type = 0x65735546;  // FUSE
    return made;
}

int fadvise(int file, off_t offset, off_t length, int advice)
{
    const Fault fault = faultFor(Call::Fadvise);
    if (fault.error != 0)
        return fault.error;
    return ::posix_fadvise(file, offset, length, advice);
}

#undef KLADDO_FAULT

}  // namespace syscalls
