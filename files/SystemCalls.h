#pragma once

#include <cstddef>
#include <functional>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

// The one way the file code reaches the system. Every call that can fail
// on real storage goes through here, so that a test can make any one of
// them fail (EIO, ENOSPC, EINTR), come back short or take its time, and
// walk through every point where reading or writing a file can go wrong,
// the way SQLite tests its disk layer.
namespace syscalls {

enum class Call { Open, Read, Pread, Mmap, Write, Fdatasync, Fstat, Fchown, Fchmod, Linkat, Rename, Fcntl, Lseek, Ftruncate,
                  Statx, Fstatfs, Fadvise };

// What a test makes of a call about to be made: a failure with `error`
// (the call is not made), a read or write cut to `shortTo` bytes, or
// first a pause of `delayMicroseconds`.
struct Fault {
    int error = 0;
    std::ptrdiff_t shortTo = -1;
    long delayMicroseconds = 0;
    // statx: the call is made, and tells a modification time a nanosecond
    // later than the file has, as a file server whose copy another client
    // wrote would.
    bool changedElsewhere = false;
    // fstatfs: the call is made, and tells a FUSE file system, whose
    // writers a lease does not see.
    bool sharedFileSystem = false;
};

// Asked before every call, on whatever thread makes it; none by default.
// Not for use while a call is being made on another thread.
using Injector = std::function<Fault(Call)>;
void setInjector(Injector injector);

int open(const char* path, int flags, mode_t mode = 0);
ssize_t read(int file, void* into, std::size_t count);
ssize_t pread(int file, void* into, std::size_t count, off_t at);
void* mmap(void* address, std::size_t length, int protection, int flags, int file, off_t offset);
ssize_t write(int file, const void* from, std::size_t count);
int fdatasync(int file);
int fstat(int file, struct stat* status);
int fchown(int file, uid_t owner, gid_t group);
int fchmod(int file, mode_t mode);
int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int rename(const char* from, const char* to);
int fcntl(int file, int command, long argument = 0);
off_t lseek(int file, off_t offset, int whence);
int ftruncate(int file, off_t size);
int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* status);
int fstatfs(int file, struct statfs* status);
// posix_fadvise's way: the error is returned, not set in errno.
int fadvise(int file, off_t offset, off_t length, int advice);

}  // namespace syscalls
