#pragma once

#include "FileProgress.h"
#include "ReadLease.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

// Reads [from, to) of the file into `into`, going on after a read cut
// short or stopped by a signal; where the file ends first, `to` is moved
// back to where it ended. False where the disk fails (errno tells how).
bool readRange(int file, std::uint8_t* into, std::uint64_t from, std::uint64_t& to);

// One copy of a file's bytes in memory, so that what becomes of the file
// later (written over, cut short, deleted) changes nothing read from it,
// and the one place that says when those bytes are read and who hears of
// a failure.
//
// Memory is taken for the bytes the file's format needs (its `prefix`),
// and past that for what the file holds: the holes of a sparse file cost
// nothing, however large.
//
// A small file is copied at once, by the constructor: a failure throws, and
// so does a change of the file, as its file system tells it, before the
// copy is whole.
// A large one is copied while its picture is already shown: the bytes a
// caller needs are read as it asks for them, the rest, once copyBehind()
// lets it, by a thread of its own that gives way to any caller. Meanwhile
// a read lease holds the file still; a writer that comes breaks it, and is
// let go on at once: what was copied before stays, what was not yet
// copied is given up, and a later need of it throws FileError, as a piece
// that could not be read does, every time, without reading it again. Where
// the lease cannot see every writer (FUSE, network file systems), the file
// system is asked after every run of pieces whether the file is as it was.
//
// Who hears of a failure: one while the constructor reads throws to the
// Open, which leaves the picture as it was. One later (a piece that cannot
// be read, a lease broken, a file changed on its server) loses what was
// not yet copied, and whatever needs it then throws FileError: a paint of
// the picture (LazyPicture) blackens that part and tells the window once,
// through the listener the window passed in; a save of the unchanged
// picture fails with it, the old file kept.
//
// Locks: a copy's own mutex may be held while its lease's is taken, never
// the other way; the pieces' states are atomics, waited on without a lock. A caller that
// needs a piece reads it itself unless another thread already does.
class FileCopy {
public:
    // Takes over `descriptor`, a plain file opened for reading whose state
    // was `identity` before anything was read of it (a change since fails
    // the copy as a change during it does), once made; `prefix` is the
    // part of it the format needs, kept as one block. `name` is for
    // messages. Throws std::bad_alloc where the copy does not fit in memory,
    // FileError where reading fails at once, FileCancelled where `progress`
    // (which follows a copy made at once) is cancelled meanwhile; the
    // descriptor is then still the caller's.
    FileCopy(int descriptor, const FileIdentity& identity, std::uint64_t prefix, std::string name,
             FileProgress* progress = nullptr);
    ~FileCopy();
    FileCopy(const FileCopy&) = delete;
    FileCopy& operator=(const FileCopy&) = delete;

    // The file's size, as its file system told it when the copy began.
    std::uint64_t size() const { return m_size; }
    std::uint64_t prefixSize() const { return m_prefix; }

    // The prefix, of which those in [from, to) are there by the time this
    // returns; read no others from it. Throws FileError where they cannot be
    // had, FileCancelled where `progress` is cancelled before they are.
    std::span<const std::uint8_t> with(std::uint64_t from, std::uint64_t to, FileProgress* progress = nullptr) const;

    // Whether with(from, to) would wait on no disk: those bytes are there,
    // or known to be lost.
    bool settled(std::uint64_t from, std::uint64_t to) const;

    // Lets the rest be copied behind, once what is shown first was read.
    void copyBehind();

    // Every stretch of the file that holds data, in order, at its offset,
    // once all of it is there (throws FileError where it cannot be); what
    // lies between reads as zeros. Waiting for the copy, `progress` hears of
    // each piece there, and may cancel the wait.
    void forEachStretch(const std::function<void(std::uint64_t at, std::span<const std::uint8_t>)>& use,
                        FileProgress* progress = nullptr) const;

    // The file as its file system told it when the copy began.
    const FileIdentity& identity() const { return m_identity; }

    // Gives the file back at once to any program, as before the file is
    // written in place: the lease goes, what was copied stays, and the
    // rest is given up.
    void letGo() const { giveUp(); }

    // For the tests: whether the copy is made behind a lease, and whether
    // that lease is still held.
    bool copiesBehind() const { return m_behind; }
    bool leaseHeld() const { return m_lease.held(); }

private:
    enum Piece : std::uint8_t { Absent, Reading, There, Hole, Lost };
    struct Stretch {
        std::uint64_t at = 0;
        std::uint64_t size = 0;
        std::uint8_t* memory = nullptr;
    };

    struct CallerReads;

    void mapPrefix();
    void unmapAll();
    void mapTail();
    void readAtOnce(FileProgress* progress);
    bool identityNow(FileIdentity& identity) const;
    std::size_t runEnd(std::size_t first, std::size_t most) const;
    bool adjoin(std::size_t before, std::size_t after) const;
    void readRun(std::size_t first) const;
    void learnRate(std::uint64_t bytes, ReadLease::Clock::duration took) const;
    void ensure(std::size_t index) const;
    void ensureAll(std::size_t from, std::size_t to, FileProgress* progress) const;
    void copyRest();
    void waitForCaller() const;
    void giveUp() const;
    [[noreturn]] void throwLost() const;
    const Stretch& stretchAt(std::uint64_t at) const;
    std::uint8_t* memoryAt(std::uint64_t at) const;
    std::pair<std::uint64_t, std::uint64_t> pieceBounds(std::size_t index) const;
    std::uint64_t bytesOf(std::size_t from, std::size_t to) const;

    int m_file;
    FileIdentity m_identity;
    std::uint64_t m_size;
    std::uint64_t m_prefix;
    std::string m_name;
    std::uint8_t* m_bytes = nullptr;  // the prefix
    std::vector<Stretch> m_tail;      // what the file holds past it
    bool m_behind = false;
    bool m_writersUnseen = false;  // the lease cannot see every writer
    mutable ReadLease m_lease;

    std::vector<std::uint64_t> m_pieceStarts;  // where each piece begins
    std::unique_ptr<std::atomic<std::uint8_t>[]> m_pieces;
    mutable std::atomic<std::size_t> m_runPieces{1};  // pieces a read takes
    mutable std::atomic<int> m_callers{0};  // callers reading now: the thread waits
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    bool m_released = false;  // guarded by m_mutex: copyBehind() was called
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
