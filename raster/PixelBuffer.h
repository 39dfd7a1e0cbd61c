#pragma once

#include <cstddef>
#include <cstdint>

// Pixel memory of a picture: rows of 0xFFRRGGBB words, top row first.
// Mapped buffers take their pages straight from the kernel, so pixels that
// are never touched cost no memory; they read 0x00000000, not 0xFF000000,
// which is black too wherever a picture goes: Qt paints the words as RGB32,
// which it takes as opaque, and a file is written three bytes a pixel.
// Heap buffers come from malloc, so freed memory is reused when pictures
// come and go.
class PixelBuffer {
public:
    // What a caller may ask for. Heap: malloc'd, contents undefined.
    // Sparse: mapped, black, each row on whole pages, never in 2 MiB pages
    // (a few pixels touched here and there cost a few 4 KiB pages). Zeroed: mapped, black,
    // rows packed. Shareable: black, in a memory file, so that copyOnWrite()
    // can hand out copies that take no memory of their own until written.
    enum class Backing { Heap, Sparse, Zeroed, Shareable };

    // From this size on, mapped memory that will be mostly written is
    // asked for in 2 MiB pages: a fault for 512 pages instead of one each
    // makes a large copy three to ten times quicker.
    static constexpr std::size_t largePagesFrom = std::size_t(16) << 20;

    PixelBuffer() = default;
    PixelBuffer(int width, int height, Backing backing);  // throws std::bad_alloc
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer();

    int width() const { return m_width; }
    int height() const { return m_height; }
    // Pixels from one row to the next: the width, but whole pages for
    // sparse buffers, so a short row touches one page, not two.
    std::ptrdiff_t stride() const { return m_stride; }
    // True when the buffer was made of fresh mapped memory, all black.
    bool madeBlack() const { return m_madeBlack; }
    std::uint32_t* row(int y) { return m_pixels + std::ptrdiff_t(y) * m_stride; }
    const std::uint32_t* row(int y) const { return m_pixels + std::ptrdiff_t(y) * m_stride; }
    std::uint32_t* data() { return m_pixels; }
    const std::uint32_t* data() const { return m_pixels; }

    // A copy of these pixels. From a Shareable buffer, the copy shares the
    // pages until either side writes to one (the original must not be
    // written to any more); from any other, it is a plain copy.
    PixelBuffer copyOnWrite() const;

    // Asks for the memory of a large mapped buffer in 2 MiB pages, which
    // come a few hundred times faster than 4 KiB ones, for a buffer that
    // will be mostly written. Any page touched, read or written, then costs
    // 2 MiB. Only a speed-up.
    void preferLargePages();

    // Bytes a buffer of this size takes; throws std::length_error past what
    // the address space or a size_t can hold.
    static std::size_t bytesFor(int width, int height);

private:
    // How the pixels were obtained, and so how they are given back.
    enum class Memory { None, Malloc, Mapped };

    void allocateMapped(std::size_t bytes);
    void keepSmallPages();
    void allocateHeap(std::size_t bytes);
    bool allocateShared(std::size_t bytes);
    void release() noexcept;

    std::size_t allocatedBytes() const;

    std::uint32_t* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::ptrdiff_t m_stride = 0;
    int m_file = -1;  // the memory file of a Shareable buffer
    Memory m_memory = Memory::None;
    bool m_madeBlack = false;
};
