// libFuzzer entry point: any bytes at all must decode or be refused with a
// BmpError, never crash, hang or touch memory they do not own.
#include "BmpError.h"
#include "BmpReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        // A smaller limit than the program's keeps each run quick; the sizes
        // up to it are checked all the same.
        const PixelBuffer pixels = BmpReader::decode({data, size}, std::int64_t(1) << 22);
        volatile std::uint32_t sink = pixels.width() > 0 ? pixels.row(pixels.height() - 1)[pixels.width() - 1] : 0;
        (void)sink;
    } catch (const BmpError&) {
    }
    return 0;
}
