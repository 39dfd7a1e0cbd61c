#include "BmpRle.h"

#include "PixelConvert.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Mark = BmpRle::Mark;
using std::int64_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

// A mark every this many rows: a region is decoded from at most this many
// rows above it, and the marks of any stream take little memory.
constexpr int64_t rowsPerMark = 16;

// std::fill for the short runs RLE is made of: four pixels a store, the
// last store overlapping the one before it instead of a scalar tail.
void fillRun(uint32_t* to, int64_t count, uint32_t pixel)
{
#if defined(__SSE2__)
    if (count >= 4) {
        const __m128i four = _mm_set1_epi32(int(pixel));
        for (int64_t i = 0; i + 4 <= count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), four);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 4), four);
        return;
    }
#endif
    for (int64_t i = 0; i < count; ++i)
        to[i] = pixel;
}

// Walks the stream from a mark to the end of a range of rows (file order),
// writing the runs that fall inside the region, if there is one, and noting
// marks, if asked to.
class Walk {
public:
    Walk(std::span<const uint8_t> file, const BmpFormat& format, const Mark& start)
        : m_file(file), m_format(format), m_position(start.position), m_row(start.row), m_x(start.x)
    {
    }

    // Pixels land in `target` for the picture rows and columns of `region`.
    void writeInto(const PixelRegion& region, const PixelTarget& target)
    {
        m_region = region;
        m_target = target;
        m_writing = true;
        m_line = lineOf(m_row);
    }

    void noteMarksIn(std::vector<Mark>& marks)
    {
        m_marks = &marks;
        m_marks->push_back({m_position, m_row, m_x});
    }

    // Reads codes until the stream is past the rows before `endRow`, ends,
    // or the file does.
    void run(int64_t endRow)
    {
        const uint64_t valueBytes = m_format.bitCount == 24 ? 3 : 1;
        while (m_row < endRow && m_position < m_file.size()) {
            const uint8_t count = m_file[m_position++];
            if (count > 0) {
                if (m_position + valueBytes > m_file.size())
                    break;
                if (m_line)
                    repeat(count, m_position);
                m_x += count;
                m_position += valueBytes;
                continue;
            }
            if (!escape())
                break;
        }
    }

private:
    // After a zero count: an end of line, the end, a move, or a literal run.
    // False where the stream ends.
    bool escape()
    {
        if (m_position >= m_file.size())
            return false;
        const uint8_t code = m_file[m_position++];
        if (code == 0) {  // end of line
            enterRow(m_row + 1, 0);
        } else if (code == 1) {  // end of picture
            return false;
        } else if (code == 2) {  // move right and down the file's rows
            if (m_position + 2 > m_file.size())
                return false;
            const uint8_t right = m_file[m_position];
            const uint8_t rows = m_file[m_position + 1];
            m_position += 2;
            if (rows > 0)
                enterRow(m_row + rows, m_x + right);
            else
                m_x += right;
        } else {
            copy(code);
        }
        return true;
    }

    void enterRow(int64_t row, int64_t x)
    {
        m_row = row;
        // Beyond the right edge a row takes no more pixels: kept there, x
        // cannot grow without bound over many moves.
        m_x = std::min(x, m_format.width);
        if (m_writing)
            m_line = lineOf(m_row);
        if (m_marks && m_row >= m_marks->back().row + rowsPerMark && m_row < m_format.height)
            m_marks->push_back({m_position, m_row, m_x});
    }

    // Where the region's pixels of a file row go, or null for a row outside
    // the region.
    uint32_t* lineOf(int64_t fileRow) const
    {
        if (!m_writing || fileRow >= m_format.height)
            return nullptr;
        const int64_t y = m_format.fileRowOf(fileRow);
        if (y < m_region.top || y >= m_region.bottom)
            return nullptr;
        return m_target.pixels + std::ptrdiff_t(y - m_region.top) * m_target.stride;
    }

    // The columns of `count` pixels from x on that the region takes, as
    // offsets into the run: [first, last).
    std::pair<int64_t, int64_t> visible(int64_t count) const
    {
        const int64_t first = std::clamp<int64_t>(m_region.left - m_x, 0, count);
        const int64_t last = std::clamp<int64_t>(m_region.right - m_x, first, count);
        return {first, last};
    }

    uint32_t* at(int64_t offset) const { return m_line + (m_x + offset - m_region.left); }

    uint32_t colorAt(uint64_t at) const
    {
        if (m_format.bitCount == 24)
            return opaqueBlack | uint32_t(m_file[at + 2]) << 16 | uint32_t(m_file[at + 1]) << 8 | m_file[at];
        return m_format.palette[m_file[at]];
    }

    void repeat(int64_t count, uint64_t valueAt)
    {
        const auto [first, last] = visible(count);
        if (first >= last)
            return;
        const uint8_t value = m_file[valueAt];
        if (m_format.bitCount == 4 && (value >> 4) != (value & 15)) {
            const uint32_t colors[2] = {m_format.palette[value >> 4], m_format.palette[value & 15]};
            for (int64_t i = first; i < last; ++i)
                *at(i) = colors[i & 1];
        } else if (m_format.bitCount == 4) {
            fillRun(at(first), last - first, m_format.palette[value & 15]);
        } else {
            fillRun(at(first), last - first, colorAt(valueAt));
        }
    }

    // A literal run of `count` pixels, padded to an even number of bytes.
    // Pixels of a run the file ends in the middle of stay black.
    void copy(int64_t count)
    {
        const int bits = m_format.bitCount;
        const uint64_t bytes = bits == 4 ? uint64_t(count + 1) / 2 : uint64_t(count) * uint64_t(bits / 8);
        if (m_line) {
            const uint64_t there = std::min<uint64_t>(bytes, m_file.size() - m_position);
            const int64_t inFile = bits == 4 ? int64_t(there * 2) : int64_t(there / uint64_t(bits / 8));
            const auto [first, last] = visible(std::min(count, inFile));
            for (int64_t i = first; i < last; ++i) {
                if (bits == 4) {
                    const uint8_t pair = m_file[m_position + uint64_t(i / 2)];
                    *at(i) = m_format.palette[(i & 1) ? pair & 15 : pair >> 4];
                } else {
                    *at(i) = colorAt(m_position + uint64_t(i) * uint64_t(bits / 8));
                }
            }
        }
        m_x += count;
        m_position += bytes + (bytes & 1);
    }

    std::span<const uint8_t> m_file;
    const BmpFormat& m_format;
    uint64_t m_position;
    int64_t m_row;
    int64_t m_x;
    bool m_writing = false;
    PixelRegion m_region;
    PixelTarget m_target;
    uint32_t* m_line = nullptr;  // the current row's pixels in the target, if it has any
    std::vector<Mark>* m_marks = nullptr;
};

}  // namespace

BmpRle::BmpRle(std::span<const uint8_t> file, const BmpFormat& format) : m_format(format)
{
    Walk walk(file, format, {format.pixelOffset, 0, 0});
    walk.noteMarksIn(m_marks);
    walk.run(format.height);
}

void BmpRle::decode(std::span<const uint8_t> file, const PixelRegion& region, const PixelTarget& target) const
{
    if (region.empty())
        return;
    if (!target.black)
        for (int y = 0; y < region.height(); ++y) {
            uint32_t* line = target.pixels + std::ptrdiff_t(y) * target.stride;
            std::fill(line, line + region.width(), opaqueBlack);
        }
    // The file rows under the region, in the file's order.
    const int64_t firstRow = std::min(m_format.fileRowOf(region.top), m_format.fileRowOf(region.bottom - 1));
    const int64_t endRow = std::max(m_format.fileRowOf(region.top), m_format.fileRowOf(region.bottom - 1)) + 1;
    // The last mark at or before the first row: the stream never goes back.
    const auto after = std::upper_bound(m_marks.begin(), m_marks.end(), firstRow,
                                        [](int64_t row, const Mark& mark) { return row < mark.row; });
    Walk walk(file, m_format, *(after - 1));
    walk.writeInto(region, target);
    walk.run(endRow);
}
