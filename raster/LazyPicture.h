#pragma once

#include "PixelBuffer.h"
#include "PixelSource.h"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

// A picture read from a file, decoded only where it is looked at: the
// top-left corner shown so far is decoded and kept, and grows with the
// window. How much is decoded when, in which pages, and what becomes of a
// part that cannot be read, is decided here.
//
// Reading can fail after the picture was opened (a disk that fails, a
// file given back to a writer before it was copied whole). Then the part
// that cannot be read is black, the failure is told once to the listener,
// and that part is not read again: a paint shows what it can and never
// fails.
//
// A part shown whose bytes are not yet read (a window made larger while a
// large file is still being copied) is not waited for where the listener
// reads it elsewhere: it is white until those bytes are there, and the
// listener is asked for them at every look at it until they are.
class LazyPicture {
public:
    // What the window that shows the picture passes in. Both are called on
    // the thread that looks at the picture; either may be left empty.
    struct Listener {
        // Told the first failure to read a part of the picture, once the
        // paint is over; without it, it goes unseen, but the part is black
        // all the same.
        std::function<void(std::exception_ptr)> failed;
        // Asked to have the bytes under the region read off this thread
        // (source()->readUnder), then to look again. Without it, a look at
        // the picture reads what it needs itself.
        std::function<void(const PixelRegion&)> wanted;
    };

    // Rows decoded at once: a piece of the file that cannot be read
    // blackens its band, not the whole part asked for.
    static constexpr int bandRows = 16;

    explicit LazyPicture(std::shared_ptr<const PixelSource> source);
    LazyPicture(const LazyPicture&) = delete;
    LazyPicture& operator=(const LazyPicture&) = delete;

    void listen(Listener listener) { m_listener = std::move(listener); }

    int width() const { return m_source->width(); }
    int height() const { return m_source->height(); }
    const std::shared_ptr<const PixelSource>& source() const { return m_source; }

    // Decodes the corner left of `right` and above `bottom` now, letting
    // any failure out: for the part shown first, before the picture is
    // taken, and whatever is copied from it later.
    void prepare(int right, int bottom);

    // Pixels of which at least those left of `right` and above `bottom`
    // (within the picture) are the picture's. The buffer may be smaller
    // than the picture. Throws nothing but std::bad_alloc.
    const PixelBuffer& covering(int right, int bottom);
    // The same for the screen: where the listener reads what is not yet
    // read, that part is white for now, and the listener is asked for it.
    const PixelBuffer& shown(int right, int bottom);
    // Whether part of what shown() gave is still being read.
    bool awaiting() const { return !m_awaited.empty(); }
    // One pixel, decoded alone where the corner does not reach.
    std::uint32_t pixel(int x, int y);
    // The whole picture, decoded, handed over: for drawing on it.
    PixelBuffer takeWhole();

private:
    // How a part is decoded: at once with its failure let out (the part
    // shown first), band by band with each failure blackening its band,
    // or so but leaving what is still being read to the listener.
    enum class Decode { Strictly, Banded, Shown };
    void reach(int right, int bottom, Decode how);
    void grow(int right, int bottom, Decode how);
    void decodeInBands(const PixelRegion& region, PixelBuffer& into, Decode how);
    void decodeBand(const PixelRegion& band, PixelBuffer& into);
    void decodeAwaited(Decode how, int right, int bottom);
    void failed(std::exception_ptr error);

    std::shared_ptr<const PixelSource> m_source;
    Listener m_listener;
    PixelBuffer m_corner;
    std::vector<PixelRegion> m_awaited;  // bands of the corner still white
    bool m_failureTold = false;  // only the first failure is told
};
