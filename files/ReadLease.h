#pragma once

#include <chrono>
#include <mutex>

#include <sys/stat.h>

// What tells one state of a file from the next: a write anywhere in it
// changes its modification time, and its size or change time with it (a
// program that puts the old modification time back changes the change
// time doing so).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& status);
    // The open file's identity as its file system holds it now: FUSE and
    // network file systems are made to ask their server (sshfs would tell
    // what it saw up to 20 s ago). False where it cannot be had.
    static bool current(int file, FileIdentity& identity);
    bool sameFile(dev_t otherDevice, ino_t otherInode) const { return device == otherDevice && inode == otherInode; }
    bool sameContent(const FileIdentity& other) const;
    bool operator==(const FileIdentity& other) const;
};

// Whether the open file lies on a file system whose other writers a read
// lease cannot see: FUSE (sshfs, a phone, exFAT through FUSE) and network
// file systems, where another machine or a server-side process writes.
bool writersUnseenByLeases(int file);

// A read lease on an open file: while it is held, anyone who opens the file
// to write, or cuts it short, waits. The kernel lets such a writer go on
// once the lease is given back, or by force once the lease-break time has
// passed since it asked (45 s by default). So a read is trusted only where
// the lease was seen held at its start and, at its end, still held or
// broken less than that time ago: no writer can have gone on in between.
// On any break the lease is given back at once, so that no writer waits
// on this program for longer than one piece of a read takes.
class ReadLease {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the lease on `file`, whose state was `identity` when it was
    // looked at by name; false where none can be had (another user's
    // file, one open for writing, a file system without leases), or where
    // the file has changed since.
    bool take(int file, const FileIdentity& identity);

    // Whether a read that starts now can be trusted, and when it started.
    bool beforeRead(Clock::time_point& started);
    // Whether the read begun at `started` saw nothing any writer did. A
    // break seen here gives the lease back.
    bool afterRead(Clock::time_point started);

    // Gives the lease back, whatever state it is in; true if it was held.
    bool giveBack();
    bool held() const;

private:
    bool stillIntact();

    mutable std::mutex m_mutex;
    int m_file = -1;
    bool m_held = false;
    FileIdentity m_identity;
    // How long after a break a writer surely still waits, with a margin
    // for the time between the kernel's clock and ours.
    Clock::duration m_trusted{};
};
