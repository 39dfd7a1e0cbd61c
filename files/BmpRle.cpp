#include "BmpRle.h"

#include "PixelConvert.h"

#include <algorithm>
#include <tuple>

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
// Past a few times the cache, the rows are written around it.
constexpr int64_t streamingBytes = int64_t(32) << 20;

// std::fill for the short runs RLE is made of: four pixels a store, the
// last store overlapping the one before it instead of a scalar tail. With
// two colours, they alternate, the first at `to`.
void fillRun(uint32_t* to, int64_t count, uint32_t first, uint32_t second)
{
#if defined(__SSE2__)
    if (count >= 4) {
        const __m128i four = _mm_setr_epi32(int(first), int(second), int(first), int(second));
        for (int64_t i = 0; i + 4 <= count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), four);
        // An odd count ends on the first colour: the last four start on the second.
        const __m128i last = count & 1 ? _mm_shuffle_epi32(four, 0xB1) : four;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 4), last);
        return;
    }
#endif
    for (int64_t i = 0; i < count; ++i)
        to[i] = i & 1 ? second : first;
}

// The file rows under a region, in the file's order: [first, end).
std::pair<int64_t, int64_t> fileRowsOf(const BmpFormat& format, const PixelRegion& region)
{
    const int64_t a = format.fileRowOf(region.top);
    const int64_t b = format.fileRowOf(region.bottom - 1);
    return {std::min(a, b), std::max(a, b) + 1};
}

// A run of at most 64 pixels where the 64 pixels from `to` on may all be
// written: the same sixteen stores for every length, so no branch on it
// is mispredicted; what lies past the run is written again later.
void fillRunPadded(uint32_t* to, uint32_t first, uint32_t second)
{
#if defined(__SSE2__)
    const __m128i four = _mm_setr_epi32(int(first), int(second), int(first), int(second));
    for (int i = 0; i < 64; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), four);
#else
    fillRun(to, 64, first, second);
#endif
}

// Walks the stream from a mark to the end of a range of rows (file order),
// writing the runs that fall inside the region, if there is one, and noting
// marks, if asked to. `Bits` is the file's bit count, so that the loop over
// the codes is made once for each.
template <int Bits>
class Walk {
public:
    Walk(std::span<const uint8_t> file, const BmpFormat& format, const Mark& start)
        : m_file(file.data()), m_size(file.size()), m_format(format), m_palette(format.palette.data()),
          m_position(start.position), m_row(start.row), m_x(start.x)
    {
    }

    // Pixels land in `target` for the picture rows and columns of `region`;
    // those the stream passes over are made black, unless the target is.
    void writeInto(const PixelRegion& region, const PixelTarget& target)
    {
        m_region = region;
        m_target = target;
        m_writing = true;
        m_blacken = !target.black;
        std::tie(m_firstRow, m_endRow) = fileRowsOf(m_format, region);
        // Every pixel of a large region is written: each row is put together
        // in a buffer at hand and written out around the cache once whole,
        // so the target's memory is never read in first.
        if (m_blacken && int64_t(region.width()) * region.height() * 4 >= streamingBytes)
            m_rowBuffer.resize(std::size_t(region.width()) + 64);
        enterLine();
        blacken(0, m_x);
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
        constexpr uint64_t valueBytes = Bits == 24 ? 3 : 1;
        while (m_row < endRow && m_position < m_size) {
            const uint8_t count = m_file[m_position++];
            if (count > 0) {
                if (m_position + valueBytes > m_size)
                    break;
                if (m_line)
                    repeat(count);
                m_x += count;
                m_position += valueBytes;
                continue;
            }
            if (!escape())
                break;
        }
        passTo(endRow);
        if (!m_rowBuffer.empty())
            finishStreaming();
    }

private:
    // After a zero count: an end of line, the end, a move, or a literal run.
    // False where the stream ends.
    bool escape()
    {
        if (m_position >= m_size)
            return false;
        const uint8_t code = m_file[m_position++];
        if (code == 0) {  // end of line
            enterRow(m_row + 1, 0);
        } else if (code == 1) {  // end of picture
            return false;
        } else if (code == 2) {  // move right and down the file's rows
            if (m_position + 2 > m_size)
                return false;
            const uint8_t right = m_file[m_position];
            const uint8_t rows = m_file[m_position + 1];
            m_position += 2;
            if (rows > 0) {
                enterRow(m_row + rows, m_x + right);
            } else {
                blacken(m_x, m_x + right);
                m_x += right;
            }
        } else {
            copy(code);
        }
        return true;
    }

    void enterRow(int64_t row, int64_t x)
    {
        passTo(row);
        m_row = row;
        // Beyond the right edge a row takes no more pixels: kept there, x
        // cannot grow without bound over many moves.
        m_x = std::min(x, m_format.width);
        enterLine();
        blacken(0, m_x);
        if (m_marks && m_row >= m_marks->back().row + rowsPerMark && m_row < m_format.height)
            m_marks->push_back({m_position, m_row, m_x});
    }

    // Leaving the current row for a later one: makes black what the
    // stream passes over up to that row, in the region's rows, and writes
    // out the row it leaves.
    void passTo(int64_t row)
    {
        if (!m_blacken || row <= m_row)
            return;
        blacken(m_x, m_format.width);
        if (m_targetLine && !m_rowBuffer.empty())
            streamPixels(m_rowBuffer.data(), m_region.width(), m_targetLine);
        m_line = m_targetLine = nullptr;
        for (int64_t between = std::max(m_row + 1, m_firstRow); between < std::min(row, m_endRow); ++between)
            fillPixels(lineOf(between), m_region.width(), opaqueBlack,
                       m_rowBuffer.empty() ? PixelStore::Cached : PixelStore::Streaming);
    }

    // The current row's place in the target, and where its pixels are put
    // together: the target itself, or the row buffer.
    void enterLine()
    {
        m_targetLine = lineOf(m_row);
        m_line = m_targetLine && !m_rowBuffer.empty() ? m_rowBuffer.data() : m_targetLine;
    }

    // Makes black the columns [from, to) of the current row in the region.
    void blacken(int64_t from, int64_t to)
    {
        if (!m_blacken || !m_line)
            return;
        from = std::max<int64_t>(from, m_region.left);
        to = std::min<int64_t>(to, m_region.right);
        if (from < to)
            std::fill(m_line + (from - m_region.left), m_line + (to - m_region.left), opaqueBlack);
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

    void repeat(int64_t count)
    {
        const auto [first, last] = visible(count);
        if (first >= last)
            return;
        const uint8_t* value = m_file + m_position;
        uint32_t one, other;
        if constexpr (Bits == 24) {
            one = other = opaqueBlack | uint32_t(value[2]) << 16 | uint32_t(value[1]) << 8 | value[0];
        } else if constexpr (Bits == 8) {
            one = other = m_palette[*value];
        } else {
            // Two indices, taken in turn from the run's first pixel on.
            one = m_palette[first & 1 ? *value & 15 : *value >> 4];
            other = m_palette[first & 1 ? *value >> 4 : *value & 15];
        }
        // In the row buffer, whatever follows a run is written after it.
        if (!m_rowBuffer.empty() && last - first <= 64)
            fillRunPadded(at(first), one, other);
        else
            fillRun(at(first), last - first, one, other);
    }

    // A literal run of `count` pixels, padded to an even number of bytes.
    // Pixels of a run the file ends in the middle of are black.
    void copy(int64_t count)
    {
        constexpr uint64_t pixelBytes = Bits == 24 ? 3 : 1;  // unused for 4 bits
        const uint64_t bytes = Bits == 4 ? uint64_t(count + 1) / 2 : uint64_t(count) * pixelBytes;
        if (m_line) {
            const uint64_t there = std::min<uint64_t>(bytes, m_size - m_position);
            const int64_t inFile = std::min<int64_t>(count, Bits == 4 ? int64_t(there * 2) : int64_t(there / pixelBytes));
            const auto [first, last] = visible(inFile);
            const uint8_t* from = m_file + m_position;
            if constexpr (Bits == 24) {
                convertBgrToPixels(from + first * 3, last - first, at(first));
            } else if constexpr (Bits == 8) {
                for (int64_t i = first; i < last; ++i)
                    *at(i) = m_palette[from[i]];
            } else {
                for (int64_t i = first; i < last; ++i)
                    *at(i) = m_palette[i & 1 ? from[i / 2] & 15 : from[i / 2] >> 4];
            }
            blacken(m_x + inFile, m_x + count);
        }
        m_x += count;
        m_position += bytes + (bytes & 1);
    }

    const uint8_t* m_file;
    uint64_t m_size;
    const BmpFormat& m_format;
    const uint32_t* m_palette;
    uint64_t m_position;
    int64_t m_row;
    int64_t m_x;
    bool m_writing = false;
    bool m_blacken = false;
    PixelRegion m_region;
    PixelTarget m_target;
    int64_t m_firstRow = 0;  // the region's rows in the file's order: [first, end)
    int64_t m_endRow = 0;
    uint32_t* m_targetLine = nullptr;  // the current row's pixels in the target, if it has any
    uint32_t* m_line = nullptr;        // where they are written: there, or in the row buffer
    std::vector<uint32_t> m_rowBuffer;
    std::vector<Mark>* m_marks = nullptr;
};

// Runs `work` with the walk for the file's bit count.
template <typename Work>
void withWalk(std::span<const uint8_t> file, const BmpFormat& format, const Mark& start, Work work)
{
    if (format.bitCount == 4) {
        Walk<4> walk(file, format, start);
        work(walk);
    } else if (format.bitCount == 24) {
        Walk<24> walk(file, format, start);
        work(walk);
    } else {
        Walk<8> walk(file, format, start);
        work(walk);
    }
}

}  // namespace

BmpRle::BmpRle(std::span<const uint8_t> file, const BmpFormat& format) : m_format(format)
{
    withWalk(file, format, {format.pixelOffset, 0, 0}, [&](auto& walk) {
        walk.noteMarksIn(m_marks);
        walk.run(format.height);
    });
}

void BmpRle::decode(std::span<const uint8_t> file, const PixelRegion& region, const PixelTarget& target) const
{
    if (region.empty())
        return;
    const int64_t firstRow = fileRowsOf(m_format, region).first;
    const int64_t endRow = fileRowsOf(m_format, region).second;
    // The last mark at or before the first row: the stream never goes back.
    const auto after = std::upper_bound(m_marks.begin(), m_marks.end(), firstRow,
                                        [](int64_t row, const Mark& mark) { return row < mark.row; });
    withWalk(file, m_format, *(after - 1), [&](auto& walk) {
        walk.writeInto(region, target);
        walk.run(endRow);
    });
}

void BmpRle::decodeWhole(std::span<const uint8_t> file, const BmpFormat& format, const PixelTarget& target)
{
    withWalk(file, format, {format.pixelOffset, 0, 0}, [&](auto& walk) {
        walk.writeInto({0, 0, int(format.width), int(format.height)}, target);
        walk.run(format.height);
    });
}
