#include "FileBytes.h"

#include "FileError.h"
#include "SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The copy is made in pieces of a large page: the thread and a caller
// that needs bytes now each take whole pieces.
constexpr std::uint64_t chunkBytes = std::uint64_t(2) << 20;
// A smaller file is copied at once: a lease and a thread would cost more
// than they save.
constexpr std::uint64_t behindFrom = std::uint64_t(8) << 20;
// Fresh 4 KiB pages cost a fault each, 2 MiB ones a fault for 512 of them:
// a large copy is three to ten times quicker in large pages.
constexpr std::uint64_t largePagesFrom = std::uint64_t(16) << 20;

enum class Read { Whole, Short, Failed };

// Reads [from, to) of the file into `into`; where the file ends first,
// `to` is moved back to where it ended.
Read readAll(int file, std::uint8_t* into, std::uint64_t from, std::uint64_t& to)
{
    std::uint64_t at = from;
    while (at < to) {
        const ssize_t got = syscalls::pread(file, into + (at - from), std::size_t(to - at), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Read::Failed;
        if (got == 0) {
            to = at;
            return Read::Short;
        }
        at += std::uint64_t(got);
    }
    return Read::Whole;
}

// True where [from, to) is a hole of a sparse file, not its end.
bool isHole(int file, std::uint64_t from, std::uint64_t to)
{
    const off_t data = syscalls::lseek(file, off_t(from), SEEK_DATA);
    if (data >= 0)
        return std::uint64_t(data) >= to;
    struct stat status {};
    return errno == ENXIO && syscalls::fstat(file, &status) == 0 && std::uint64_t(status.st_size) >= to;
}

// As readAll, a piece at a time, leaving the holes of a sparse file out:
// fresh memory reads as zero, as a hole does, and costs nothing.
Read readRange(int file, std::uint8_t* into, std::uint64_t from, std::uint64_t& to)
{
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t end = std::min(to, (at / chunkBytes + 1) * chunkBytes);
        if (!isHole(file, at, end)) {
            std::uint64_t ended = end;
            const Read read = readAll(file, into + (at - from), at, ended);
            if (read != Read::Whole) {
                to = ended;
                return read;
            }
        }
        at = end;
    }
    return Read::Whole;
}

// A lease that someone breaks is told by a signal, SIGIO unless another is
// chosen; SIGIO would end the program. SIGURG is ignored unless a program
// asks for it, and the writer waits for the lease to go all the same.
bool takeLease(int file)
{
    return syscalls::fcntl(file, F_SETSIG, SIGURG) == 0 && syscalls::fcntl(file, F_SETLEASE, F_RDLCK) == 0;
}

}  // namespace

FileBytes::FileBytes(int descriptor, std::uint64_t size, std::function<void()> beforeEachPiece)
    : m_file(descriptor), m_size(size), m_beforeEachPiece(std::move(beforeEachPiece))
{
    try {
        if (m_size > 0) {
            void* memory = syscalls::mmap(nullptr, std::size_t(m_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED)
                throw std::bad_alloc();
            m_bytes = static_cast<std::uint8_t*>(memory);
            m_mapped = m_size;
            if (m_size >= largePagesFrom)
                madvise(memory, std::size_t(m_size), MADV_HUGEPAGE);
        }
        if (m_size >= behindFrom && takeLease(m_file)) {
            m_behind = true;
            m_chunkCount = std::size_t((m_size + chunkBytes - 1) / chunkBytes);
            m_chunks = std::make_unique<std::atomic<std::uint8_t>[]>(m_chunkCount);
            m_reader = std::thread([this] { readRest(); });
        } else {
            readAtOnce();
            closeFile();
        }
    } catch (...) {
        if (m_bytes)
            munmap(m_bytes, std::size_t(m_mapped));
        throw;
    }
}

FileBytes::~FileBytes()
{
    m_stop = true;
    if (m_reader.joinable())
        m_reader.join();
    if (m_bytes)
        munmap(m_bytes, std::size_t(m_mapped));
    closeFile();
}

// Once the copy is whole the file is let go: a file deleted meanwhile
// then frees its space on the disk.
void FileBytes::closeFile()
{
    if (m_file >= 0)
        close(m_file);
    m_file = -1;
}

// A file that shrank while it was read is taken as far as it went.
void FileBytes::readAtOnce()
{
    std::uint64_t end = m_size;
    if (readRange(m_file, m_bytes, 0, end) == Read::Failed)
        throw FileError("Stream read error");
    m_size = end;
}

void FileBytes::readChunk(std::size_t index) const
{
    const std::uint64_t from = std::uint64_t(index) * chunkBytes;
    std::uint64_t to = std::min(m_size, from + chunkBytes);
    const bool whole = readRange(m_file, m_bytes + from, from, to) == Read::Whole;
    m_chunks[index].store(whole ? There : Absent);
    m_chunks[index].notify_all();
    // Held still by the lease, the file cannot have become shorter: a
    // failing read is an error of the file system.
    if (!whole)
        throw FileError("Stream read error");
}

std::span<const std::uint8_t> FileBytes::with(std::uint64_t from, std::uint64_t to) const
{
    to = std::min(to, m_size);
    if (m_behind && from < to) {
        for (std::size_t index = std::size_t(from / chunkBytes); index < std::size_t((to + chunkBytes - 1) / chunkBytes);) {
            std::uint8_t state = m_chunks[index].load();
            if (state == There) {
                ++index;
            } else if (state == Absent) {
                if (m_chunks[index].compare_exchange_strong(state, Reading))
                    readChunk(index);
            } else {
                m_chunks[index].wait(Reading);
            }
        }
    }
    return {m_bytes, std::size_t(m_size)};
}

std::span<const std::uint8_t> FileBytes::all() const
{
    return with(0, m_size);
}

// The copy behind the shown picture, piece by piece from the start, then
// the lease given back: the file is free again.
void FileBytes::readRest()
{
    for (std::size_t index = 0; index < m_chunkCount && !m_stop; ++index) {
        if (m_beforeEachPiece)
            m_beforeEachPiece();
        std::uint8_t state = Absent;
        if (m_chunks[index].compare_exchange_strong(state, Reading)) {
            try {
                readChunk(index);
            } catch (const FileError&) {
                // Left for the reader who needs it to try again and tell.
            }
        }
    }
    bool whole = !m_stop;
    for (std::size_t index = 0; index < m_chunkCount && whole; ++index) {
        m_chunks[index].wait(Reading);
        whole = m_chunks[index].load() == There;
    }
    syscalls::fcntl(m_file, F_SETLEASE, F_UNLCK);
    if (whole)
        closeFile();
}
