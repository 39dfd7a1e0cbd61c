#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include <malloc.h>

// The anchors paint with Qt, which wants an application object; the
// offscreen platform needs no display.
int measureStartupRss();

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--measure-startup-rss") == 0)
        return measureStartupRss();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Every implementation gets freed memory back from the heap ("warm"):
    // fresh pages cost a fault each, which would drown what is measured.
    // The cold cost of a first open is measured on its own.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
