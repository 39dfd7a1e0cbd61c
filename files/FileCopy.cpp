#include "FileCopy.h"

#include "FileError.h"
#include "PixelBuffer.h"
#include "SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The copy is made, and a lease checked, a run of pieces at a time: as
// many as the disk reads in about a quarter of a second, as last measured,
// so that a writer who breaks the lease waits no longer than that even on
// a stick of 128 KiB/s, and a fast disk reads at full speed.
constexpr std::uint64_t pieceBytes = std::uint64_t(16) << 10;
constexpr std::size_t mostPieces = 16;  // 256 KiB
constexpr double secondsPerRun = 0.25;
// A smaller file is copied at once: a lease and a thread would cost more
// than they save.
constexpr std::uint64_t behindFrom = std::uint64_t(8) << 20;
// Stretches of data past the prefix closer than this are kept as one.
constexpr std::uint64_t stretchGap = std::uint64_t(1) << 20;


// True where [from, to) is a hole of a sparse file, which reads as the
// zeros fresh memory holds: it need not be read, nor take memory.
bool isHole(int file, std::uint64_t from, std::uint64_t to)
{
    const off_t data = syscalls::lseek(file, off_t(from), SEEK_DATA);
    return data >= 0 ? std::uint64_t(data) >= to : false;
}

std::uint8_t* mapFresh(std::uint64_t bytes)
{
    void* memory = syscalls::mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    if (bytes >= PixelBuffer::largePagesFrom)
        madvise(memory, std::size_t(bytes), MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(memory);
}

}  // namespace

bool readRange(int file, std::uint8_t* into, std::uint64_t from, std::uint64_t& to)
{
    std::uint64_t at = from;
    while (at < to) {
        const ssize_t got = syscalls::pread(file, into + (at - from), std::size_t(to - at), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0) {
            to = at;
            return true;
        }
        at += std::uint64_t(got);
    }
    return true;
}

FileCopy::FileCopy(int descriptor, const FileIdentity& identity, std::uint64_t prefix, std::string name,
                   FileProgress* progress)
    : m_file(descriptor), m_identity(identity), m_size(std::uint64_t(identity.size)),
      m_prefix(std::min(prefix, m_size)), m_name(std::move(name))
{
    // The state the copy must find the file in to the end is the one it
    // had before its headers were read for the caller.
    m_writersUnseen = writersUnseenByLeases(m_file);
    FileIdentity now;
    if (!identityNow(now) || !(now == m_identity))
        throwLost();
    try {
        mapPrefix();
        mapTail();
        for (std::uint64_t at = 0; at < m_prefix; at += pieceBytes)
            m_pieceStarts.push_back(at);
        for (const Stretch& stretch : m_tail) {
            for (std::uint64_t at = stretch.at; at < stretch.at + stretch.size; at += pieceBytes)
                m_pieceStarts.push_back(at);
        }
        m_pieces = std::make_unique<std::atomic<std::uint8_t>[]>(m_pieceStarts.size());
        if (m_size >= behindFrom && m_lease.take(m_file, m_identity)) {
            m_behind = true;
            m_thread = std::thread([this] { copyRest(); });
        } else {
            readAtOnce(progress);
            syscalls::close(m_file);
            m_file = -1;
        }
    } catch (...) {
        m_lease.giveBack();
        unmapAll();
        throw;
    }
}

void FileCopy::unmapAll()
{
    if (m_bytes)
        munmap(m_bytes, std::size_t(m_prefix));
    for (const Stretch& stretch : m_tail)
        munmap(stretch.memory, std::size_t(stretch.size));
}

FileCopy::~FileCopy()
{
    m_stop = true;
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_lease.giveBack();
    if (m_file >= 0)
        syscalls::close(m_file);
    unmapAll();
}

void FileCopy::mapPrefix()
{
    if (m_prefix > 0)
        m_bytes = mapFresh(m_prefix);
}

// Past the prefix only the stretches that hold data take memory: a file
// whose last byte lies behind a hole of 100 GiB costs what it holds.
void FileCopy::mapTail()
{
    std::uint64_t at = m_prefix;
    while (at < m_size) {
        off_t data = syscalls::lseek(m_file, off_t(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        // A file system that cannot tell: all of it is data.
        off_t hole = data < 0 ? off_t(m_size) : syscalls::lseek(m_file, data, SEEK_HOLE);
        if (data < 0)
            data = off_t(at);
        if (hole < 0 || std::uint64_t(hole) > m_size)
            hole = off_t(m_size);
        if (std::uint64_t(hole) <= std::uint64_t(data))
            break;
        if (!m_tail.empty() && std::uint64_t(data) - (m_tail.back().at + m_tail.back().size) < stretchGap)
            m_tail.back().size = std::uint64_t(hole) - m_tail.back().at;
        else
            m_tail.push_back({std::uint64_t(data), std::uint64_t(hole) - std::uint64_t(data), nullptr});
        at = std::uint64_t(hole);
    }
    for (Stretch& stretch : m_tail)
        stretch.memory = mapFresh(stretch.size);
}

// The stretch past the prefix that holds `at`.
const FileCopy::Stretch& FileCopy::stretchAt(std::uint64_t at) const
{
    return *std::prev(std::upper_bound(m_tail.begin(), m_tail.end(), at,
                                       [](std::uint64_t offset, const Stretch& stretch) { return offset < stretch.at; }));
}

std::uint8_t* FileCopy::memoryAt(std::uint64_t at) const
{
    if (at < m_prefix)
        return m_bytes + at;
    const Stretch& stretch = stretchAt(at);
    return stretch.memory + (at - stretch.at);
}

std::pair<std::uint64_t, std::uint64_t> FileCopy::pieceBounds(std::size_t index) const
{
    const std::uint64_t from = m_pieceStarts[index];
    if (from < m_prefix)
        return {from, std::min(m_prefix, from + pieceBytes)};
    const Stretch& stretch = stretchAt(from);
    return {from, std::min(stretch.at + stretch.size, from + pieceBytes)};
}

std::uint64_t FileCopy::bytesOf(std::size_t from, std::size_t to) const
{
    std::uint64_t bytes = 0;
    for (std::size_t index = from; index < to; ++index) {
        const auto [start, end] = pieceBounds(index);
        bytes += end - start;
    }
    return bytes;
}

[[noreturn]] void FileCopy::throwLost() const
{
    throw FileError("Stream read error in \"" + m_name + "\"");
}

// Read whole, with no lease: only the file's identity, asked of its file
// system before and after, tells that nobody wrote to it meanwhile (a
// file cut short or grown while it was read was being written too).
void FileCopy::readAtOnce(FileProgress* progress)
{
    FileProgress::expect(progress, bytesOf(0, m_pieceStarts.size()));
    for (std::size_t index = 0; index < m_pieceStarts.size();) {
        FileProgress::check(progress);
        const std::size_t end = runEnd(index, mostPieces);
        const std::uint64_t from = m_pieceStarts[index];
        std::uint64_t to = pieceBounds(end - 1).second;
        const bool hole = isHole(m_file, from, to);
        const std::uint64_t wanted = to;
        if (!hole && (!readRange(m_file, memoryAt(from), from, to) || to != wanted))
            throwLost();
        for (; index < end; ++index)
            m_pieces[index] = hole ? Hole : There;
        FileProgress::advance(progress, to - from);
    }
    FileIdentity now;
    if (!identityNow(now) || !(now == m_identity))
        throwLost();
}

// The file's identity now, as its file system holds it. Where a lease
// cannot see every writer, asked through a descriptor opened anew: a FUSE
// file system may answer for one opened before from a cache of its own
// (sshfs does, for 20 s, even when the kernel asks it to look again),
// where an open makes it ask its server.
bool FileCopy::identityNow(FileIdentity& identity) const
{
    if (!m_writersUnseen)
        return FileIdentity::current(m_file, identity);
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_file);
    const int anew = syscalls::open(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (anew < 0)
        return errno == ENOENT && FileIdentity::current(m_file, identity);  // no /proc
    const bool known = FileIdentity::current(anew, identity);
    syscalls::close(anew);
    return known;
}

// The end of the run of pieces from `first` that lie one after the other
// in the file and in memory, `most` at the most.
std::size_t FileCopy::runEnd(std::size_t first, std::size_t most) const
{
    std::size_t end = first + 1;
    while (end < m_pieceStarts.size() && end - first < most && adjoin(end - 1, end))
        ++end;
    return end;
}

bool FileCopy::adjoin(std::size_t before, std::size_t after) const
{
    const std::uint64_t from = m_pieceStarts[before];
    const std::uint64_t next = m_pieceStarts[after];
    return pieceBounds(before).second == next && memoryAt(next) == memoryAt(from) + (next - from);
}

// A run of pieces from `first`, which this thread has marked Reading, on
// whichever thread needs it first: as many after it as are still absent
// and a quarter of a second's read allows. Trusted only where the lease
// held the file still all the while it was read, and, where the lease
// cannot see every writer, where the file system says the file is as it
// was. A run that could not be read is lost alone; once the lease is
// gone, so is the rest.
void FileCopy::readRun(std::size_t first) const
{
    std::size_t end = first + 1;
    const std::size_t most = first + m_runPieces.load();
    while (end < most && end < m_pieceStarts.size() && adjoin(end - 1, end)) {
        std::uint8_t state = Absent;
        if (!m_pieces[end].compare_exchange_strong(state, Reading))
            break;
        ++end;
    }
    const std::uint64_t from = m_pieceStarts[first];
    std::uint64_t to = pieceBounds(end - 1).second;
    ReadLease::Clock::time_point started;
    bool intact = m_lease.beforeRead(started);
    Piece state = Lost;
    if (intact && isHole(m_file, from, to)) {
        state = Hole;
    } else if (intact) {
        const std::uint64_t wanted = to;
        if (readRange(m_file, memoryAt(from), from, to) && to == wanted) {
            state = There;
            learnRate(wanted - from, ReadLease::Clock::now() - started);
        }
    }
    intact = intact && m_lease.afterRead(started);
    FileIdentity now;
    if (intact && m_writersUnseen)
        intact = identityNow(now) && now.sameContent(m_identity);
    for (std::size_t index = first; index < end; ++index) {
        m_pieces[index] = intact ? state : Lost;
        m_pieces[index].notify_all();
    }
    if (!intact)
        giveUp();
}

// The next run is as long as a quarter of a second's read at the rate
// this one came at, and at most twice this one: a read from the page
// cache, which takes no time, says nothing of the disk behind it.
void FileCopy::learnRate(std::uint64_t bytes, ReadLease::Clock::duration took) const
{
    const double seconds = std::chrono::duration<double>(took).count();
    const double fitting = seconds > 0 ? double(bytes) / seconds * secondsPerRun / double(pieceBytes) : double(mostPieces);
    const std::size_t grown = 2 * std::max<std::size_t>(1, std::size_t(double(bytes) / double(pieceBytes)));
    m_runPieces = std::clamp<std::size_t>(std::min(std::size_t(std::min(fitting, double(mostPieces))), grown), 1, mostPieces);
}

// Once the lease is gone, nothing more is read from the file: whatever a
// writer does to it must not reach the picture.
void FileCopy::giveUp() const
{
    m_lease.giveBack();
    for (std::size_t index = 0; index < m_pieceStarts.size(); ++index) {
        std::uint8_t state = Absent;
        if (m_pieces[index].compare_exchange_strong(state, Lost))
            m_pieces[index].notify_all();
    }
}

// While a caller reads, the thread waits: the disk is the caller's.
struct FileCopy::CallerReads {
    const FileCopy& copy;
    explicit CallerReads(const FileCopy& reading) : copy(reading) { copy.m_callers.fetch_add(1); }
    ~CallerReads()
    {
        copy.m_callers.fetch_sub(1);
        copy.m_wake.notify_all();
    }
};

// The piece there, read here unless it is being read already; throws
// where it is lost.
void FileCopy::ensure(std::size_t index) const
{
    for (;;) {
        std::uint8_t state = m_pieces[index].load();
        if (state == There || state == Hole)
            return;
        if (state == Lost)
            throwLost();
        if (state == Absent && m_pieces[index].compare_exchange_strong(state, Reading))
            readRun(index);
        else if (state == Reading)
            m_pieces[index].wait(Reading);
    }
}

// The pieces [from, to) there, one after the other, told to `progress`,
// which may stop the wait between two of them.
void FileCopy::ensureAll(std::size_t from, std::size_t to, FileProgress* progress) const
{
    if (from >= to)
        return;
    FileProgress::expect(progress, bytesOf(from, to));
    const CallerReads reads(*this);
    for (std::size_t index = from; index < to; ++index) {
        FileProgress::check(progress);
        ensure(index);
        const auto [start, end] = pieceBounds(index);
        FileProgress::advance(progress, end - start);
    }
}

std::span<const std::uint8_t> FileCopy::with(std::uint64_t from, std::uint64_t to, FileProgress* progress) const
{
    to = std::min(to, m_prefix);
    if (from < to)
        ensureAll(std::size_t(from / pieceBytes), std::size_t((to + pieceBytes - 1) / pieceBytes), progress);
    return {m_bytes, std::size_t(m_prefix)};
}

bool FileCopy::settled(std::uint64_t from, std::uint64_t to) const
{
    to = std::min(to, m_prefix);
    if (from >= to)
        return true;
    for (std::uint64_t index = from / pieceBytes; index < (to + pieceBytes - 1) / pieceBytes; ++index) {
        const std::uint8_t state = m_pieces[std::size_t(index)].load();
        if (state == Absent || state == Reading)
            return false;
    }
    return true;
}

void FileCopy::copyBehind()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_wake.notify_all();
}

// The thread gives way to a caller reading what is to be shown, but keeps
// asking whether the lease is being broken meanwhile, so that a writer is
// let go on at once.
void FileCopy::waitForCaller() const
{
    std::unique_lock lock(m_mutex);
    while (!m_stop && (!m_released || m_callers.load() > 0)) {
        m_wake.wait_for(lock, std::chrono::milliseconds(20));
        ReadLease::Clock::time_point now;
        if (!m_lease.beforeRead(now)) {
            lock.unlock();
            giveUp();
            return;
        }
    }
}

// The copy behind the shown picture, piece by piece from the start; then
// the lease is given back and the file let go: a file deleted meanwhile
// then frees its space on the disk.
void FileCopy::copyRest()
{
    for (std::size_t index = 0; index < m_pieceStarts.size() && !m_stop; ++index) {
        waitForCaller();
        std::uint8_t state = Absent;
        if (m_pieces[index].compare_exchange_strong(state, Reading))
            readRun(index);
    }
    bool whole = !m_stop;
    for (std::size_t index = 0; index < m_pieceStarts.size() && whole; ++index) {
        m_pieces[index].wait(Reading);
        whole = m_pieces[index] == There || m_pieces[index] == Hole;
    }
    m_lease.giveBack();
    // Whole, no caller reads from the file any more.
    if (whole) {
        syscalls::close(m_file);
        m_file = -1;
    }
}

void FileCopy::forEachStretch(const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& use,
                              FileProgress* progress) const
{
    ensureAll(0, m_pieceStarts.size(), progress);
    // Runs of data in the prefix, then the stretches past it.
    std::uint64_t runStart = 0;
    for (std::size_t index = 0; index < m_pieceStarts.size() && m_pieceStarts[index] < m_prefix; ++index) {
        const auto [from, to] = pieceBounds(index);
        if (m_pieces[index] == Hole) {
            if (from > runStart)
                use(runStart, {m_bytes + runStart, std::size_t(from - runStart)});
            runStart = to;
        }
    }
    if (m_prefix > runStart)
        use(runStart, {m_bytes + runStart, std::size_t(m_prefix - runStart)});
    for (const Stretch& stretch : m_tail)
        use(stretch.at, {stretch.memory, std::size_t(stretch.size)});
}

