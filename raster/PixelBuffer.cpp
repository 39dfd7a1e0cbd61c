#include "PixelBuffer.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t hugePage = std::size_t(2) << 20;

}  // namespace

std::size_t PixelBuffer::bytesFor(int width, int height)
{
    if (width < 0 || height < 0)
        throw std::length_error("Negative bitmap size");
    // 2^46 bytes (64 TiB) is far beyond any machine, and keeps every
    // offset computed from it well inside 64 bits.
    const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (bytes > (std::uint64_t(1) << 46) || bytes > std::numeric_limits<std::size_t>::max())
        throw std::length_error("Bitmap too large");
    return std::size_t(bytes);
}

PixelBuffer::PixelBuffer(int width, int height, Backing backing) : m_width(width), m_height(height)
{
    if (bytesFor(width, height) == 0)
        return;
    m_stride = backing == Backing::Sparse ? std::ptrdiff_t((std::size_t(width) * 4 + page - 1) / page * page / 4) : width;
    const std::size_t bytes = allocatedBytes();
    switch (backing) {
    case Backing::Heap:
        allocateHeap(bytes);
        break;
    case Backing::Sparse:
        allocateMapped(bytes);
        keepSmallPages();
        break;
    case Backing::Zeroed:
        allocateMapped(bytes);
        break;
    case Backing::Shareable:
        // No memory files here: an ordinary buffer, whose copies are plain.
        if (!allocateShared(bytes))
            allocateMapped(bytes);
        break;
    }
    assert(m_pixels);
}

// Without MAP_NORESERVE: the kernel then refuses a mapping beyond what the
// machine can hold here, as "Out of memory", instead of granting it and
// killing the program once the pixels are written. Pages not touched still
// cost nothing.
void PixelBuffer::allocateMapped(std::size_t bytes)
{
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    m_pixels = static_cast<std::uint32_t*>(memory);
    m_memory = Memory::Mapped;
    m_madeBlack = true;
}

void PixelBuffer::keepSmallPages()
{
    // Where the kernel hands out 2 MiB pages unasked (transparent huge
    // pages "always"), one touched pixel would cost 2 MiB.
    if (m_memory == Memory::Mapped && m_file < 0)
        madvise(m_pixels, allocatedBytes(), MADV_NOHUGEPAGE);
}

void PixelBuffer::preferLargePages()
{
    if (m_memory == Memory::Mapped && m_file < 0 && allocatedBytes() >= hugePage)
        madvise(m_pixels, allocatedBytes(), MADV_HUGEPAGE);
}

void PixelBuffer::allocateHeap(std::size_t bytes)
{
    void* memory = nullptr;
    if (bytes >= largePagesFrom) {
        // Each fresh 4 KiB page costs a fault, over half a second for a
        // large photo; in 2 MiB pages the same memory comes a few hundred
        // times faster. Still from malloc, so freed memory is reused.
        if (posix_memalign(&memory, hugePage, bytes) != 0)
            throw std::bad_alloc();
        madvise(memory, bytes / hugePage * hugePage, MADV_HUGEPAGE);
    } else {
        memory = std::malloc(bytes);
        if (!memory)
            throw std::bad_alloc();
    }
    m_pixels = static_cast<std::uint32_t*>(memory);
    m_memory = Memory::Malloc;
}

bool PixelBuffer::allocateShared(std::size_t bytes)
{
    const int file = memfd_create("kladdo-picture", MFD_CLOEXEC);
    if (file < 0)
        return false;
    void* memory = MAP_FAILED;
    if (ftruncate(file, off_t(bytes)) == 0)
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (memory == MAP_FAILED) {
        close(file);
        return false;
    }
    m_pixels = static_cast<std::uint32_t*>(memory);
    m_memory = Memory::Mapped;
    m_madeBlack = true;
    m_file = file;
    return true;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : m_pixels(std::exchange(other.m_pixels, nullptr)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)),
      m_stride(std::exchange(other.m_stride, 0)),
      m_file(std::exchange(other.m_file, -1)),
      m_memory(std::exchange(other.m_memory, Memory::None)),
      m_madeBlack(std::exchange(other.m_madeBlack, false))
{
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_pixels = std::exchange(other.m_pixels, nullptr);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_stride = std::exchange(other.m_stride, 0);
        m_file = std::exchange(other.m_file, -1);
        m_memory = std::exchange(other.m_memory, Memory::None);
        m_madeBlack = std::exchange(other.m_madeBlack, false);
    }
    return *this;
}

PixelBuffer::~PixelBuffer()
{
    release();
}

void PixelBuffer::release() noexcept
{
    if (m_file >= 0)
        close(m_file);
    m_file = -1;
    switch (m_memory) {
    case Memory::None:
        assert(!m_pixels);
        break;
    case Memory::Malloc:
        std::free(m_pixels);
        break;
    case Memory::Mapped:
        munmap(m_pixels, allocatedBytes());
        break;
    }
    m_pixels = nullptr;
    m_memory = Memory::None;
}

PixelBuffer PixelBuffer::copyOnWrite() const
{
    if (m_file >= 0) {
        void* memory = mmap(nullptr, allocatedBytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE, m_file, 0);
        if (memory != MAP_FAILED) {
            PixelBuffer copy;
            copy.m_pixels = static_cast<std::uint32_t*>(memory);
            copy.m_width = m_width;
            copy.m_height = m_height;
            copy.m_stride = m_stride;
            copy.m_memory = Memory::Mapped;
            return copy;
        }
    }
    PixelBuffer copy(m_width, m_height, Backing::Heap);
    for (int y = 0; y < m_height; ++y)
        std::copy(row(y), row(y) + m_width, copy.row(y));
    return copy;
}

std::size_t PixelBuffer::allocatedBytes() const
{
    return std::size_t(m_stride) * std::size_t(m_height) * 4;
}

