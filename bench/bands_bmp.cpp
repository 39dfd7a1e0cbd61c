// Writes the large BMP files bench/open-peers and bench/throttled-open
// open: the same picture as 24-bit rows, 8-bit palette rows or an RLE8
// stream.
//
//   bands_bmp [--top-down] 24|8|rle8 WIDTH HEIGHT FILE
//
// Rows go bottom row first, as most BMP files have them, or with
// --top-down top row first (a negative height); RLE8 has only the first.
//
// The picture is bands 16 rows high, each cut into blocks 8 to 45 pixels
// wide of colours from a 256-entry palette: long runs, but thousands of
// them, so run-length decoding is not one memset per row. A 400 x 300
// block at the top-left and another at the centre are pure (0, 128, 255),
// a colour no other entry has and no program's empty canvas shows, for a
// watcher to see the picture arrive: most programs show a large picture
// from its top-left corner, mtPaint from its centre.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int markerIndex = 1;
constexpr int markerWidth = 400;
constexpr int markerHeight = 300;
constexpr int bandHeight = 16;

struct Rgb {
    std::uint8_t red, green, blue;
};

std::vector<Rgb> palette()
{
    std::vector<Rgb> colours(256);
    colours[0] = {255, 255, 255};
    colours[markerIndex] = {0, 128, 255};
    // Spread over the cube by stepping each channel at a different odd rate;
    // blue is kept off 255 so no entry can repeat the marker.
    for (int i = 2; i < 256; ++i)
        colours[i] = {std::uint8_t(i * 37), std::uint8_t(i * 91), std::uint8_t(i * 151 % 255)};
    return colours;
}

// Row y of a picture `height` rows high as palette indices: the same row
// for every kind of file.
void rowIndices(int y, int height, std::vector<std::uint8_t>& row)
{
    // xorshift32, seeded by the band, so every row of a band is the same.
    std::uint32_t state = 0x9e3779b9u ^ std::uint32_t(y / bandHeight + 1) * 2654435761u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const int width = int(row.size());
    for (int x = 0; x < width;) {
        const int blockWidth = 8 + int(next() % 38);
        const std::uint8_t index = std::uint8_t(2 + next() % 254);
        for (int end = std::min(width, x + blockWidth); x < end; ++x)
            row[x] = index;
    }
    if (y < markerHeight)
        std::memset(row.data(), markerIndex, std::min(width, markerWidth));
    if (std::abs(2 * y + 1 - height) <= markerHeight && width > markerWidth)
        std::memset(row.data() + (width - markerWidth) / 2, markerIndex, markerWidth);
}

// Runs of at most 255, each row ended by 00 00, the picture by 00 01.
void appendRle8Row(const std::vector<std::uint8_t>& row, std::vector<std::uint8_t>& out)
{
    for (std::size_t x = 0; x < row.size();) {
        std::size_t run = 1;
        while (x + run < row.size() && run < 255 && row[x + run] == row[x])
            ++run;
        out.push_back(std::uint8_t(run));
        out.push_back(row[x]);
        x += run;
    }
    out.push_back(0);
    out.push_back(0);
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

std::vector<std::uint8_t> headers(int bits, int compression, int width, int height, bool topDown,
                                  std::uint64_t pixelBytes)
{
    const std::uint32_t paletteBytes = bits == 8 ? 256 * 4 : 0;
    const std::uint32_t offset = 14 + 40 + paletteBytes;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, std::uint32_t(offset + pixelBytes));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, std::uint32_t(width));
    put32(out, std::uint32_t(topDown ? -height : height));  // negative: top row first
    put16(out, 1);
    put16(out, std::uint32_t(bits));
    put32(out, std::uint32_t(compression));
    put32(out, std::uint32_t(pixelBytes));
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, bits == 8 ? 256 : 0);
    put32(out, 0);
    if (bits == 8)
        for (const Rgb& colour : palette()) {
            out.push_back(colour.blue);
            out.push_back(colour.green);
            out.push_back(colour.red);
            out.push_back(0);
        }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool topDown = argc > 1 && std::strcmp(argv[1], "--top-down") == 0;
    if (topDown) {
        --argc;
        ++argv;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: bands_bmp [--top-down] 24|8|rle8 WIDTH HEIGHT FILE\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if ((kind != "24" && kind != "8" && kind != "rle8") || width < 1 || height < 1 || width > 30000 ||
        height > 30000 || (topDown && kind == "rle8")) {
        std::fprintf(stderr, "bands_bmp: bad kind or size\n");
        return 2;
    }
    const std::vector<Rgb> colours = palette();
    const int bits = kind == "24" ? 24 : 8;
    // Rows are padded to four bytes.
    const std::uint64_t rowBytes = (std::uint64_t(width) * (bits / 8) + 3) / 4 * 4;

    std::vector<std::uint8_t> indices(width);
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> row(rowBytes);
    std::ofstream file(argv[4], std::ios::binary);
    if (kind == "rle8") {
        for (int y = height - 1; y >= 0; --y) {
            rowIndices(y, height, indices);
            appendRle8Row(indices, pixels);
        }
        pixels.back() = 1;  // the last row's end of line becomes end of picture
        const std::vector<std::uint8_t> head = headers(8, 1, width, height, false, pixels.size());
        file.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        file.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    } else {
        const std::vector<std::uint8_t> head =
            headers(bits, 0, width, height, topDown, rowBytes * std::uint64_t(height));
        file.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        for (int line = 0; line < height; ++line) {
            const int y = topDown ? line : height - 1 - line;
            rowIndices(y, height, indices);
            for (int x = 0; x < width; ++x) {
                if (bits == 8) {
                    row[x] = indices[x];
                    continue;
                }
                const Rgb& colour = colours[indices[x]];
                row[x * 3] = colour.blue;
                row[x * 3 + 1] = colour.green;
                row[x * 3 + 2] = colour.red;
            }
            file.write(reinterpret_cast<const char*>(row.data()), std::streamsize(rowBytes));
        }
    }
    file.close();
    if (!file) {
        std::fprintf(stderr, "bands_bmp: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
