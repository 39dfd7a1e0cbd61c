// Reading, opening and writing large BMP files: ours against QImage,
// stb_image and the physical floor (a plain memcpy, read or write of the
// same bytes).
#include "BmpFixture.h"
#include "BmpReader.h"
#include "BmpWriter.h"
#include "PictureFile.h"
#include "Memory.h"
#include "TBitmap.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

namespace {

constexpr int width = 8000;
constexpr int height = 6000;
using Bytes = std::vector<std::uint8_t>;

// File and info header (40 bytes), then masks (bit fields) or palette,
// then `pixels`.
Bytes bmpFile(int bitCount, std::uint32_t compression, const std::vector<std::uint32_t>& extra, const Bytes& pixels)
{
    BmpFixture file;
    file.width = width;
    file.height = height;
    file.bitCount = std::uint16_t(bitCount);
    file.compression = compression;
    (compression == 3 ? file.masks : file.palette) = extra;
    file.pixels = QByteArray(reinterpret_cast<const char*>(pixels.data()), qsizetype(pixels.size()));
    const QByteArray bytes = file.bytes();
    return Bytes(bytes.begin(), bytes.end());
}

// A photo-like picture: gradients with a little noise.
std::uint32_t photo(int x, int y, std::mt19937& random)
{
    const std::uint32_t noise = random() % 8;
    const std::uint32_t red = (std::uint32_t(x) * 255 / width + noise) & 0xFF;
    const std::uint32_t green = (std::uint32_t(y) * 255 / height + noise) & 0xFF;
    const std::uint32_t blue = (std::uint32_t(x + y) / 40 * 7 + noise) & 0xFF;
    return red << 16 | green << 8 | blue;
}

// Drawing-like rows of palette indices: runs of 1 to 60 pixels.
std::vector<std::uint8_t> runs(int colours, std::mt19937& random)
{
    std::vector<std::uint8_t> indices(std::size_t(width) * height);
    std::size_t i = 0;
    while (i < indices.size()) {
        const std::size_t length = std::min<std::size_t>(1 + random() % 60, indices.size() - i);
        std::fill_n(indices.begin() + std::ptrdiff_t(i), length, std::uint8_t(random() % unsigned(colours)));
        i += length;
    }
    return indices;
}

Bytes packedRows(const std::vector<std::uint8_t>& indices, int bitCount)
{
    const std::size_t stride = (std::size_t(width) * bitCount + 31) / 32 * 4;
    Bytes pixels(stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t index = indices[std::size_t(height - 1 - y) * width + std::size_t(x)];
            const std::size_t bit = std::size_t(x) * bitCount;
            pixels[std::size_t(y) * stride + bit / 8] |= std::uint8_t(index << (8 - bitCount - bit % 8));
        }
    return pixels;
}

// An RLE8 or RLE4 value: one index, or for RLE4 the same index twice.
std::uint8_t runValue(std::uint8_t index, int bitCount)
{
    return bitCount == 4 ? std::uint8_t(index << 4 | index) : index;
}

// Pixels from `x` on that are no run of three: a literal run's length.
int literalLength(const std::uint8_t* row, int x)
{
    int literal = 1;
    while (x + literal < width && literal < 254
           && !(x + literal + 2 < width && row[x + literal] == row[x + literal + 1]
                && row[x + literal] == row[x + literal + 2]))
        ++literal;
    return literal;
}

// A literal run; under three pixels, runs of one instead, as RLE wants.
void putLiteral(Bytes& out, const std::uint8_t* pixels, int count, int bitCount)
{
    if (count < 3) {
        for (int i = 0; i < count; ++i) {
            out.push_back(1);
            out.push_back(bitCount == 4 ? std::uint8_t(pixels[i] << 4) : pixels[i]);
        }
        return;
    }
    out.push_back(0);
    out.push_back(std::uint8_t(count));
    const std::size_t start = out.size();
    for (int i = 0; i < count; ++i) {
        if (bitCount == 8)
            out.push_back(pixels[i]);
        else if (i % 2 == 0)
            out.push_back(std::uint8_t(pixels[i] << 4));
        else
            out.back() |= pixels[i];
    }
    if ((out.size() - start) % 2)
        out.push_back(0);  // literal runs end on a 16-bit boundary
}

// RLE8 or RLE4: runs of one colour encoded, the rest as literal runs.
Bytes rle(const std::vector<std::uint8_t>& indices, int bitCount)
{
    Bytes out;
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = &indices[std::size_t(y) * width];
        for (int x = 0; x < width;) {
            int run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x])
                ++run;
            if (run >= 3) {
                out.push_back(std::uint8_t(run));
                out.push_back(runValue(row[x], bitCount));
                x += run;
            } else {
                const int literal = literalLength(row, x);
                putLiteral(out, row + x, literal, bitCount);
                x += literal;
            }
        }
        out.insert(out.end(), {0, 0});  // end of line
    }
    out.insert(out.end(), {0, 1});  // end of picture
    return out;
}

std::vector<std::uint32_t> palette(int colours, std::mt19937& random)
{
    std::vector<std::uint32_t> entries(static_cast<std::size_t>(colours));
    for (auto& entry : entries)
        entry = random() & 0xFFFFFF;
    return entries;
}

Bytes makeFile(const std::string& variant)
{
    std::mt19937 random(7);
    if (variant == "rgb24" || variant == "bitfields32" || variant == "rgb565") {
        const int bitCount = variant == "rgb24" ? 24 : variant == "rgb565" ? 16 : 32;
        const std::size_t stride = (std::size_t(width) * bitCount + 31) / 32 * 4;
        Bytes pixels(stride * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t colour = photo(x, y, random);
                std::uint8_t* at = &pixels[std::size_t(y) * stride + std::size_t(x) * std::size_t(bitCount / 8)];
                if (bitCount == 16) {
                    const std::uint32_t packed = (colour >> 19 & 31) << 11 | (colour >> 10 & 63) << 5 | (colour >> 3 & 31);
                    at[0] = std::uint8_t(packed);
                    at[1] = std::uint8_t(packed >> 8);
                } else {
                    std::memcpy(at, &colour, std::size_t(bitCount / 8));
                }
            }
        if (bitCount == 24)
            return bmpFile(24, 0, {}, pixels);
        if (bitCount == 16)
            return bmpFile(16, 3, {0xF800, 0x07E0, 0x001F}, pixels);
        return bmpFile(32, 3, {0xFF0000, 0xFF00, 0xFF}, pixels);
    }
    const int colours = variant == "mono1" ? 2 : variant == "rle4" ? 16 : 256;
    const auto indices = runs(colours, random);
    const auto entries = palette(colours, random);
    if (variant == "pal8")
        return bmpFile(8, 0, entries, packedRows(indices, 8));
    if (variant == "mono1")
        return bmpFile(1, 0, entries, packedRows(indices, 1));
    if (variant == "rle8")
        return bmpFile(8, 1, entries, rle(indices, 8));
    return bmpFile(4, 2, entries, rle(indices, 4));
}

QString pathOf(const std::string& variant)
{
    return QDir::temp().filePath("kladdo-bench/" + QString::fromStdString(variant) + ".bmp");
}

// Each variant made once, kept in a temporary folder and read back whole.
const Bytes& fileFor(const std::string& variant)
{
    static std::map<std::string, Bytes> files;
    auto found = files.find(variant);
    if (found != files.end())
        return found->second;
    const QString path = pathOf(variant);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        const Bytes bytes = makeFile(variant);
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        file.close();
    }
    file.open(QIODevice::ReadOnly);
    const QByteArray content = file.readAll();
    return files[variant] = Bytes(content.begin(), content.end());
}

void readOurs(benchmark::State& state, const std::string& variant)
{
    const Bytes& file = fileFor(variant);
    for (auto _ : state) {
        PixelBuffer pixels = BmpReader::decode(file);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void readQImage(benchmark::State& state, const std::string& variant)
{
    const Bytes& file = fileFor(variant);
    QImageReader::setAllocationLimit(0);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    for (auto _ : state) {
        QImage image;
        if (!image.loadFromData(bytes, "BMP")) {
            state.SkipWithError("QImage cannot read it");
            return;
        }
        // A full picture: indexed and mono images are kept packed otherwise.
        image = image.convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void readStb(benchmark::State& state, const std::string& variant)
{
    const Bytes& file = fileFor(variant);
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 4);
        if (!pixels) {
            state.SkipWithError("stb_image cannot read it");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// The floor: moving max(file, decoded picture) bytes once.
void readLimit(benchmark::State& state, const std::string& variant)
{
    const Bytes& file = fileFor(variant);
    const std::size_t bytes = std::max(file.size(), std::size_t(width) * height * 4);
    Bytes source(bytes, 1);
    Bytes target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
    }
}

// Runs `work` in a forked process and returns what it gave (plain data).
// Its memory is all new, as in a fresh process: large blocks are mapped
// anew, and what this process freed is given back first, not reused
// (writing to it would copy the parent's pages).
template <typename Result>
std::optional<Result> inFreshProcess(const std::function<Result()>& work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
        mallopt(M_MMAP_MAX, 65536);
        malloc_trim(0);  // what the parent freed, given back: not reused
        const Result result = work();
        (void)!write(channel[1], &result, sizeof result);
        _exit(0);
    }
    Result result{};
    const bool answered = read(channel[0], &result, sizeof result) == sizeof result;
    waitpid(child, nullptr, 0);
    close(channel[0]);
    close(channel[1]);
    return answered ? std::optional<Result>(result) : std::nullopt;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A first open in a fresh process: the picture's memory is all new.
void readCold(benchmark::State& state, const std::function<void()>& readOnce)
{
    for (auto _ : state) {
        const std::optional<double> milliseconds = inFreshProcess<double>([&] {
            const auto start = std::chrono::steady_clock::now();
            readOnce();
            return millisecondsSince(start);
        });
        if (!milliseconds)
            return state.SkipWithError("no answer from the child");
        state.SetIterationTime(*milliseconds / 1000);
    }
}

// What one open in a fresh process gives: the time to the picture ready
// to show, and the memory it left resident.
struct Opened {
    double milliseconds = 0;
    double residentBytes = 0;
};

// Memory this process has to itself: after a fork, what it took since.
// (Its resident size counts the pages it still shares with its parent.)
std::uint64_t privateBytes()
{
    std::uint64_t bytes = 0;
    if (FILE* rollup = std::fopen("/proc/self/smaps_rollup", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, rollup))
            if (std::sscanf(line, "Private_Clean: %llu kB", &kib) == 1 || std::sscanf(line, "Private_Dirty: %llu kB", &kib) == 1)
                bytes += std::uint64_t(kib) << 10;
        std::fclose(rollup);
    }
    return bytes;
}

// Opens in a fresh process each iteration, as a user's open meets it, the
// file in the page cache (fileFor read it). Reports the median and the
// slowest run beside the mean, for steadiness.
void openFresh(benchmark::State& state, const std::string& variant, const std::function<Opened(const std::string&)>& open)
{
    const std::string path = pathOf(variant).toStdString();
    const double fileBytes = double(fileFor(variant).size());
    std::vector<double> times;
    double resident = 0;
    for (auto _ : state) {
        const std::optional<Opened> opened = inFreshProcess<Opened>([&] {
            const std::uint64_t before = privateBytes();
            Opened result = open(path);
            result.residentBytes = double(privateBytes()) - double(before);
            return result;
        });
        if (!opened)
            return state.SkipWithError("no answer from the child");
        state.SetIterationTime(opened->milliseconds / 1000);
        times.push_back(opened->milliseconds);
        resident = opened->residentBytes;
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["max_ms"] = times.back();
    }
    state.counters["resident_MiB"] = resident / (1 << 20);
    state.counters["over_file_MiB"] = (resident - fileBytes) / (1 << 20);
}

// The part of the picture a full-screen drawing area shows.
constexpr int shownWidth = 1920;
constexpr int shownHeight = 1080;

// Ours, as Open does it: the name to the shown part decoded. With `whole`,
// until the copy of the file is whole too (what a save or a writer to
// the file waits for). Either way it returns only once the copy is whole,
// so that the memory measured after it is all the open holds, not what a
// copy still running has taken so far.
Opened openOurs(const std::string& path, bool whole)
{
    const auto start = std::chrono::steady_clock::now();
    static TBitmap picture;  // kept open until measured
    LoadFromFile(picture, path, shownWidth, shownHeight);
    const PixelBuffer& shown = picture.Canvas.pixelsCovering(shownWidth, shownHeight);
    benchmark::DoNotOptimize(shown.row(shownHeight - 1)[shownWidth - 1]);
    const double toShown = millisecondsSince(start);
    // Waits for the whole copy, so the memory is read once it is all there.
    picture.Canvas.source()->forEachStretch([](std::uint64_t, std::span<const std::uint8_t> bytes) {
        benchmark::DoNotOptimize(bytes.data());
    });
    return {whole ? millisecondsSince(start) : toShown};
}

// The least showing needs: the whole file read() into fresh memory (in
// 4 KiB pages, or with `largePages` in 2 MiB ones), and one fresh buffer
// of the shown part written once.
Opened openFloor(const std::string& path, bool largePages)
{
    const auto start = std::chrono::steady_clock::now();
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    fstat(file, &status);
    const std::size_t size = std::size_t(status.st_size);
    void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (largePages)
        madvise(bytes, size, MADV_HUGEPAGE);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(file, static_cast<char*>(bytes) + done, size - done);
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    close(file);
    std::vector<std::uint32_t> shown(std::size_t(shownWidth) * shownHeight);
    std::fill(shown.begin(), shown.end(), 0xFFFFFFFFu);
    benchmark::DoNotOptimize(shown.data());
    return {millisecondsSince(start)};
}

// QImage's load of the whole picture.
Opened openQImage(const std::string& path)
{
    QImageReader::setAllocationLimit(0);
    const auto start = std::chrono::steady_clock::now();
    static QImage image;
    image.load(QString::fromStdString(path), "BMP");
    benchmark::DoNotOptimize(image.constBits());
    return {millisecondsSince(start)};
}

TBitmap& pictureToWrite()
{
    static TBitmap picture;
    if (picture.Width() == 0) {
        picture.assignPixels(BmpReader::decode(fileFor("rgb24")));
        picture.Canvas.MoveTo(0, 0);
        picture.Canvas.LineTo(100, 100);  // drawn on: written by the encoder
    }
    return picture;
}

std::string outputPath()
{
    return QDir::temp().filePath("kladdo-bench/written.bmp").toStdString();
}

void writeOurs(benchmark::State& state)
{
    const TBitmap& picture = pictureToWrite();
    for (auto _ : state)
        SaveToFile(picture, outputPath());
}

void writeQImage(benchmark::State& state)
{
    const TBitmap& picture = pictureToWrite();
    const QImage image(reinterpret_cast<const uchar*>(picture.pixels().data()), picture.Width(), picture.Height(),
                       QImage::Format_RGB32);
    for (auto _ : state)
        image.save(QString::fromStdString(outputPath()), "BMP");
}

void writeLimit(benchmark::State& state)
{
    const std::size_t bytes = 54 + std::size_t(width * 3 + 3) / 4 * 4 * height;
    const Bytes content(bytes, 1);
    for (auto _ : state) {
        const int file = open(outputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::size_t done = 0;
        while (done < bytes)
            done += std::size_t(write(file, content.data() + done, std::min<std::size_t>(bytes - done, 1 << 20)));
        close(file);
    }
}

// Qt's own safe save: QImage writing BMP into a QSaveFile, which syncs the
// file before it takes the old one's place.
void writeQSaveFile(benchmark::State& state)
{
    const TBitmap& picture = pictureToWrite();
    const QImage image(reinterpret_cast<const uchar*>(picture.pixels().data()), picture.Width(), picture.Height(),
                       QImage::Format_RGB32);
    for (auto _ : state) {
        QSaveFile file(QString::fromStdString(outputPath()));
        file.open(QIODevice::WriteOnly);
        image.save(&file, "BMP");
        if (!file.commit())
            return state.SkipWithError("QSaveFile did not commit");
    }
}

// The floor of a save with the same promise: the bytes written in one
// call, synced, renamed over the old file.
void writeLimitSafe(benchmark::State& state)
{
    const std::size_t bytes = 54 + std::size_t(width * 3 + 3) / 4 * 4 * height;
    const Bytes content(bytes, 1);
    const std::string temporary = outputPath() + ".new";
    for (auto _ : state) {
        const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::size_t done = 0;
        while (done < bytes)
            done += std::size_t(write(file, content.data() + done, bytes - done));
        fdatasync(file);
        close(file);
        rename(temporary.c_str(), outputPath().c_str());
    }
}

// A 54-byte file whose header claims side x side pixels: opened, and the
// drawing area's corner of it read as showing it does. Its cost should be
// what it holds.
void readShort(benchmark::State& state)
{
    const int side = int(state.range(0));
    const QByteArray bytes = BmpFixture::headerOnly(side, side);
    const Bytes file(bytes.begin(), bytes.end());
    double resident = 0;
    for (auto _ : state) {
        const std::uint64_t before = memory::residentBytes();
        const PixelBuffer pixels = BmpReader::decode(file);
        std::uint32_t seen = 0;
        for (int y = 0; y < std::min(side, 210); ++y)
            for (int x = 0; x < std::min(side, 379); ++x)
                seen |= pixels.row(y)[x];
        benchmark::DoNotOptimize(seen);
        resident = double(memory::residentBytes() - std::min(before, memory::residentBytes()));
    }
    state.counters["resident_MiB"] = resident / (1 << 20);
}

const bool registered = [] {
    for (const std::string variant : {"rgb24", "bitfields32", "pal8", "rle8", "rle4", "rgb565", "mono1"}) {
        const bool stbReads = variant != "rle8" && variant != "rle4";
        benchmark::RegisterBenchmark(("BmpRead/ours/" + variant).c_str(), readOurs, variant)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BmpRead/qimage/" + variant).c_str(), readQImage, variant)->Unit(benchmark::kMillisecond);
        if (stbReads)
            benchmark::RegisterBenchmark(("BmpRead/stb/" + variant).c_str(), readStb, variant)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BmpRead/limit/" + variant).c_str(), readLimit, variant)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BmpReadCold/ours/rgb24", readCold, [] { BmpReader::decode(fileFor("rgb24")); })
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BmpReadCold/qimage/rgb24", readCold, [] {
        QImageReader::setAllocationLimit(0);
        const Bytes& file = fileFor("rgb24");
        QImage image;
        image.loadFromData(file.data(), int(file.size()), "BMP");
        image = image.convertToFormat(QImage::Format_RGB32);
    })->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    for (const std::string variant : {"rgb24", "pal8", "rle8"}) {
        const auto add = [&variant](const std::string& name, std::function<Opened(const std::string&)> open) {
            benchmark::RegisterBenchmark(("BmpOpen/" + name + "/" + variant).c_str(), openFresh, variant, open)
                ->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
        };
        add("ours", [](const std::string& path) { return openOurs(path, false); });
        add("ours_copied", [](const std::string& path) { return openOurs(path, true); });
        add("floor", [](const std::string& path) { return openFloor(path, false); });
        add("floor_largepages", [](const std::string& path) { return openFloor(path, true); });
        add("qimage", openQImage);
    }
    benchmark::RegisterBenchmark("BmpWrite/ours/rgb24", writeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BmpWrite/qimage/rgb24", writeQImage)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BmpWrite/limit/rgb24", writeLimit)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BmpWrite/qsavefile/rgb24", writeQSaveFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BmpWrite/limitsafe/rgb24", writeLimitSafe)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BmpReadShort/ours", readShort)->Arg(30000)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
