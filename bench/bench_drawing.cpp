// Drags with the two tools, against the same work done with QPainter.
#include "Editor.h"
#include "Memory.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int areaWidth = 379;
constexpr int areaHeight = 210;
constexpr int moves = 1000;

// A mouse-like path: steps of 2 to 20 pixels in random directions, kept
// inside the drawing area; the same every run.
const std::vector<QPoint>& mousePath()
{
    static const std::vector<QPoint> path = [] {
        std::mt19937 random(20261215);
        std::uniform_real_distribution<double> angle(0, 2 * M_PI);
        std::uniform_int_distribution<int> step(2, 20);
        std::vector<QPoint> points{{areaWidth / 2, areaHeight / 2}};
        while (int(points.size()) < moves + 1) {
            const double direction = angle(random);
            const int length = step(random);
            const QPoint next(points.back().x() + int(std::lround(length * std::cos(direction))),
                              points.back().y() + int(std::lround(length * std::sin(direction))));
            if (next.x() >= 0 && next.y() >= 0 && next.x() < areaWidth && next.y() < areaHeight)
                points.push_back(next);
        }
        return points;
    }();
    return path;
}

QImage whiteImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// What a widget's paint event does with a picture held as a QImage.
void show(QImage& area, const QImage& picture)
{
    QPainter painter(&area);
    painter.drawImage(0, 0, picture);
}

void lineDragOurs(benchmark::State& state)
{
    Editor editor(areaWidth, areaHeight);
    editor.tools.setPenWidth(int(state.range(0)));
    for (auto _ : state) {
        editor.stroke(mousePath());
        benchmark::DoNotOptimize(editor.area.pixels().data());
    }
}

void lineDragQPainter(benchmark::State& state)
{
    QImage previous = whiteImage(areaWidth, areaHeight);
    QImage picture = whiteImage(areaWidth, areaHeight);
    QImage area = whiteImage(areaWidth, areaHeight);
    const QPen pen(Qt::black, double(state.range(0)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const auto& path = mousePath();
    for (auto _ : state) {
        std::memcpy(picture.bits(), previous.constBits(), std::size_t(picture.sizeInBytes()));  // the new state
        for (int i = 1; i <= moves; ++i) {
            QPainter painter(&picture);
            painter.setPen(pen);
            painter.drawLine(path[std::size_t(i - 1)], path[std::size_t(i)]);
            painter.end();
            show(area, picture);
        }
        benchmark::DoNotOptimize(area.bits());
    }
}

void rectDragOurs(benchmark::State& state)
{
    Editor editor(areaWidth, areaHeight);
    editor.tools.selectRectangle();
    for (auto _ : state) {
        editor.stroke(mousePath());
        benchmark::DoNotOptimize(editor.area.pixels().data());
    }
}

void rectDragQPainter(benchmark::State& state)
{
    QImage scratch = whiteImage(areaWidth, areaHeight);
    QImage picture = whiteImage(areaWidth, areaHeight);
    QImage area = whiteImage(areaWidth, areaHeight);
    const QPen dotted(Qt::black, 1, Qt::DotLine);
    const auto& path = mousePath();
    for (auto _ : state) {
        for (int i = 1; i <= moves; ++i) {
            QPainter painter(&picture);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(0, 0, scratch);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setPen(dotted);
            painter.setBrush(Qt::white);
            painter.setBackgroundMode(Qt::OpaqueMode);
            painter.setBackground(Qt::white);
            painter.drawRect(QRect(path[0], path[std::size_t(i)]).normalized());
            painter.end();
            show(area, picture);
        }
        benchmark::DoNotOptimize(area.bits());
    }
}

// The floor of a rectangle drag: per move, the picture copied back from the
// scratch picture and copied onto the area, and nothing drawn.
void rectDragMemcpy(benchmark::State& state)
{
    std::vector<std::uint32_t> scratch(areaWidth * areaHeight, 0xFFFFFFFF);
    std::vector<std::uint32_t> picture(scratch.size());
    std::vector<std::uint32_t> area(scratch.size());
    for (auto _ : state) {
        for (int i = 1; i <= moves; ++i) {
            std::memcpy(picture.data(), scratch.data(), picture.size() * 4);
            std::memcpy(area.data(), picture.data(), area.size() * 4);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(area.data());
    }
}

// What creating the history and the scratch picture adds to resident
// memory, measured in a new process (main() runs measureStartupRss() for
// it), so that no memory freed by earlier benchmarks is reused.
void startupRss(benchmark::State& state)
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return state.SkipWithError("cannot find the program");
    const std::string command = std::string("'") + self + "' --measure-startup-rss";
    double mib = 0;
    for (auto _ : state) {
        FILE* child = popen(command.c_str(), "r");
        if (!child || std::fscanf(child, "%lf", &mib) != 1)
            state.SkipWithError("the measuring process did not answer");
        if (child)
            pclose(child);
    }
    state.counters["MiB"] = mib;
}

}  // namespace

// Ours and the anchor alternate, width by width, so that neither always
// runs right after the other's vector code.
BENCHMARK(lineDragOurs)->Name("LineDrag/ours")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(lineDragQPainter)->Name("LineDrag/qpainter")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(lineDragOurs)->Name("LineDrag/ours")->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(lineDragQPainter)->Name("LineDrag/qpainter")->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(lineDragOurs)->Name("LineDrag/ours")->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(lineDragQPainter)->Name("LineDrag/qpainter")->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(lineDragOurs)->Name("LineDrag/ours")->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(lineDragQPainter)->Name("LineDrag/qpainter")->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(rectDragOurs)->Name("RectDrag/ours")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(rectDragQPainter)->Name("RectDrag/qpainter")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(rectDragMemcpy)->Name("RectDrag/memcpy")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(startupRss)->Name("StartupRss/ours")->Arg(0)->Iterations(1);

// Prints how many MiB creating the history and the scratch picture adds.
int measureStartupRss()
{
    const std::uint64_t before = memory::residentBytes();
    PictureHistory history;
    history.create(areaWidth, areaHeight);
    DrawingTools tools(history);
    tools.createScratch(areaWidth, areaHeight);
    std::printf("%.3f\n", double(memory::residentBytes() - before) / (1 << 20));
    return 0;
}
