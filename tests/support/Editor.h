#pragma once

#include "DrawingTools.h"
#include "PictureHistory.h"
#include "PixelText.h"

#include <QPoint>

#include <string>
#include <vector>

// A history and its tools as the window holds them, on a drawing area of
// the given size: what they show is copied into `area`, as onto the screen,
// and every request to show is counted.
struct Editor {
    explicit Editor(int width = 12, int height = 8)
    {
        history.create(width, height);
        tools.createScratch(width, height);
        area.SetSize(width, height);
        history.showPicture = [this](const TBitmap& picture) {
            area.Canvas.CopyRect(R(picture), picture.Canvas, R(picture));
            ++shows;
        };
    }

    // A press at the first point, moves through the others, a release at
    // the last.
    void stroke(const std::vector<QPoint>& points)
    {
        tools.press(points.front().x(), points.front().y());
        for (auto point = points.begin() + 1; point != points.end(); ++point)
            tools.drag(point->x(), point->y());
        tools.release(points.back().x(), points.back().y());
    }

    std::vector<std::string> pixels() { return pixeltext::textOf(current(), 0, 0, current().Width(), current().Height()); }
    TBitmap& current() { return history.current(); }

    PictureHistory history;
    DrawingTools tools{history};
    TBitmap area;
    int shows = 0;
};
