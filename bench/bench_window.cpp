// Showing the current picture in the drawing area, against a widget that
// paints a QImage of the layout Qt paints fastest.
#include "TBitmap.h"
#include "TPaintBox.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

constexpr int areaWidth = 379;
constexpr int areaHeight = 210;

class ImageWidget : public QWidget {
public:
    // It has the size settle() gives the widget, so drawing it at (0, 0) covers the area without
    // scaling.
    QImage image{areaWidth, areaHeight, QImage::Format_RGB32};

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, image);
    }
};

// Ten rounds of event handling let the resize, the show and the first paint they cause happen
// before the timed loop starts.
void settle(QWidget& widget)
{
    widget.resize(areaWidth, areaHeight);
    widget.show();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

void showOurs(benchmark::State& state)
{
    TBitmap picture;
    picture.SetSize(areaWidth, areaHeight);
    picture.Canvas.Rectangle(0, 0, areaWidth, areaHeight);
    TPaintBox box;
    settle(box);
    for (auto _ : state)
        box.Canvas.CopyRect(R(picture), picture.Canvas, R(picture));  // repaints at once
}

void showQImage(benchmark::State& state)
{
    ImageWidget widget;
    // A new QImage has uninitialised pixels, so it is filled before it is shown.
    widget.image.fill(Qt::white);
    settle(widget);
    // repaint() paints before it returns; update() would only queue a paint event, which this loop
    // never processes.
    for (auto _ : state)
        widget.repaint();
}

}  // namespace

BENCHMARK(showOurs)->Name("ShowPicture/ours")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(showQImage)->Name("ShowPicture/qimage_rgb32")->Arg(0)->Unit(benchmark::kMicrosecond);
