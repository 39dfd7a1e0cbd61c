/*
 * Turns a pixel buffer into BMP bytes and hands them to a sink, header first. One stride
 * calculation serves the size limit, the reported size, the header and the rows, so they agree.
 * The limit is checked while the header is built, so an oversized picture throws before the sink
 * is called.
 */
#include "BmpWriter.h"

#include "BmpError.h"
#include "LittleEndian.h"
#include "PixelConvert.h"

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

// Widened before multiplying, so a large width cannot overflow int. Width 3 gives 9 bytes, rounded
// up to 12; width 4 stays at 12.
std::uint64_t strideOf(int width)
{
    return (std::uint64_t(width) * 3 + 3) / 4 * 4;
}

}  // namespace

void BmpWriter::checkFits(int width, int height)
{
    if (54 + strideOf(width) * std::uint64_t(height) > std::numeric_limits<std::uint32_t>::max()) {
        char message[80];
        std::snprintf(message, sizeof message, "Bitmap too large (%d x %d)", width, height);
        throw BmpError(BmpError::Kind::Unsupported, message);
    }
}

std::uint64_t BmpWriter::fileSize(int width, int height)
{
    return width <= 0 || height <= 0 ? 0 : 54 + strideOf(width) * std::uint64_t(height);
}

std::array<std::uint8_t, 54> BmpWriter::header(int width, int height)
{
    checkFits(width, height);
    const std::uint64_t imageSize = strideOf(width) * std::uint64_t(height);
    std::array<std::uint8_t, 54> bytes{};
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(&bytes[2], std::uint32_t(54 + imageSize));
    put32(&bytes[10], 54);
    put32(&bytes[14], 40);
    put32(&bytes[18], std::uint32_t(width));
    // A positive height means bottom-up rows, which encode() must match.
    put32(&bytes[22], std::uint32_t(height));
    put16(&bytes[26], 1);
    put16(&bytes[28], 24);
    put32(&bytes[34], std::uint32_t(imageSize));
    put32(&bytes[38], 100);  // pixels per metre
    put32(&bytes[42], 100);
    return bytes;
}

void BmpWriter::encode(const PixelBuffer& pixels, const Sink& sink)
{
    const int width = pixels.width();
    const int height = pixels.height();
    if (width == 0 || height == 0)
        return;
    const auto head = header(width, height);
    sink(head.data(), head.size());

    const std::size_t stride = strideOf(width);
    // At least one row, even where a row exceeds a mebibyte; width 1000 gives 349 rows of 3000
    // bytes.
    const std::size_t rowsAtOnce = std::max<std::size_t>(1, (std::size_t(1) << 20) / stride);
    // Zero-filled once, so the padding after each row stays zero.
    std::vector<std::uint8_t> chunk(stride * rowsAtOnce, 0);
    std::size_t filled = 0;
    for (int y = height - 1; y >= 0; --y) {
        convertPixelsToBgr(pixels.row(y), width, chunk.data() + filled);
        filled += stride;
        // The top row comes last and flushes a chunk only partly filled.
        if (filled == chunk.size() || y == 0) {
            sink(chunk.data(), filled);
            filled = 0;
        }
    }
}
