#pragma once

#include "PixelBuffer.h"
#include "PixelSource.h"

#include <exception>
#include <functional>
#include <memory>

// A picture read from a file, decoded only where it is looked at: the
// top-left corner shown so far is decoded and kept, and grows with the
// window. How much is decoded when, in which pages, and what becomes of a
// part that cannot be read, is decided here.
//
// Reading can fail after the picture was opened (a disk that fails, a
// file given back to a writer before it was copied whole). Then the part
// that cannot be read is black, the failure is told once through the
// reporter, and that part is not read again: a paint shows what it can and
// never fails.
class LazyPicture {
public:
    using Reporter = std::function<void(std::exception_ptr)>;
    // Where read failures go; the application shows them in its error
    // dialog once the paint is over. Without one they go unseen, but what
    // could not be read is black all the same.
    static void setReporter(Reporter reporter);

    explicit LazyPicture(std::shared_ptr<const PixelSource> source);
    LazyPicture(const LazyPicture&) = delete;
    LazyPicture& operator=(const LazyPicture&) = delete;

    int width() const { return m_source->width(); }
    int height() const { return m_source->height(); }
    const std::shared_ptr<const PixelSource>& source() const { return m_source; }

    // Decodes the corner left of `right` and above `bottom` now, letting
    // any failure out: for the part shown first, before the picture is
    // taken.
    void prepare(int right, int bottom);

    // Pixels of which at least those left of `right` and above `bottom`
    // (within the picture) are the picture's. The buffer may be smaller
    // than the picture. Throws nothing but std::bad_alloc.
    const PixelBuffer& covering(int right, int bottom);
    // One pixel, decoded alone where the corner does not reach.
    std::uint32_t pixel(int x, int y);
    // The whole picture, decoded, handed over: for drawing on it.
    PixelBuffer takeWhole();

private:
    void grow(int right, int bottom, bool strict);
    void decodeInBands(const PixelRegion& region, PixelBuffer& into, bool strict);
    void failed(std::exception_ptr error);

    std::shared_ptr<const PixelSource> m_source;
    PixelBuffer m_corner;
    bool m_failureTold = false;  // only the first failure is told
};
