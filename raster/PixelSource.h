#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

struct FileProgress;

// A part of a picture: columns left to right and rows top to bottom, the
// right and bottom edges left out.
struct PixelRegion {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return left >= right || top >= bottom; }
};

// Where decoded pixels go: the region's top-left pixel, rows `stride`
// pixels apart. `black` tells that the memory reads as black already (fresh
// mapped pages), so that pixels a file leaves out need not be written.
struct PixelTarget {
    std::uint32_t* pixels = nullptr;
    std::ptrdiff_t stride = 0;
    bool black = false;
};

// A picture whose pixels are made only when asked for, from the encoded
// bytes it holds: an opened file is decoded where it is looked at, not as
// a whole. Any region gives the pixels a decode of the whole would.
class PixelSource {
public:
    virtual ~PixelSource() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // Writes the pixels of `region`, which lies inside the picture; throws
    // where the bytes under it cannot be had.
    virtual void decode(const PixelRegion& region, const PixelTarget& target) const = 0;
    // Whether a decode of `region` would wait on no disk: its bytes are
    // at hand, or known to be lost (then it throws at once).
    virtual bool ready(const PixelRegion&) const { return true; }
    // Has the bytes under `region` read now, off the window's thread,
    // telling `progress`, which may cancel it (FileCancelled); throws where
    // they cannot be had.
    virtual void readUnder(const PixelRegion&, FileProgress*) const {}
    // The encoded bytes, which saving an unchanged picture writes again:
    // `byteCount()` in all, of which each stretch that holds data is given
    // in order, at its offset; what lies between reads as zeros.
    virtual std::uint64_t byteCount() const = 0;
    virtual void forEachStretch(const std::function<void(std::uint64_t at, std::span<const std::uint8_t>)>& use) const = 0;
};
