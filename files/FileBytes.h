#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

// One copy of a file's bytes in memory, so that what becomes of the file
// later (written over, cut short, deleted) changes nothing read from it.
//
// A large file is copied while its picture is already shown: the bytes a
// caller needs first are read as it asks for them, the rest by a thread of
// its own. Meanwhile the file is held still by a read lease, which makes
// anyone who opens it for writing wait until the copy is whole. Where no
// lease can be had (a file of another user, one open for writing, a file
// system without leases), or for a small file, the copy is made at once.
class FileBytes {
public:
    // Takes over `descriptor`, a plain file opened for reading, of `size`
    // bytes, once made. Throws std::bad_alloc where the copy does not fit
    // in memory, FileError where reading fails at once; the descriptor is
    // then still the caller's. A copy made behind calls `beforeEachPiece`
    // on its thread first, each time: the tests hold it back with it.
    FileBytes(int descriptor, std::uint64_t size, std::function<void()> beforeEachPiece = {});
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // The file's bytes; a file that shrank while it was read at once ends
    // where it ended then.
    std::uint64_t size() const { return m_size; }
    // All of them, once they are all there.
    std::span<const std::uint8_t> all() const;
    // All of them, of which those in [from, to) are there by the time this
    // returns; read no others from it.
    std::span<const std::uint8_t> with(std::uint64_t from, std::uint64_t to) const;

    // True while the copy is made behind a lease; for the tests.
    bool copiesBehind() const { return m_behind; }

private:
    enum Chunk : std::uint8_t { Absent, Reading, There };

    void readAtOnce();
    void readChunk(std::size_t index) const;
    void readRest();
    void closeFile();

    int m_file;
    std::uint64_t m_size;
    std::uint8_t* m_bytes = nullptr;
    std::uint64_t m_mapped = 0;
    bool m_behind = false;
    std::size_t m_chunkCount = 0;
    std::unique_ptr<std::atomic<std::uint8_t>[]> m_chunks;
    std::atomic<bool> m_stop{false};
    std::function<void()> m_beforeEachPiece;
    std::thread m_reader;
};
