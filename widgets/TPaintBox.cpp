#include "TPaintBox.h"

#include "ExactPointer.h"
#include "Handlers.h"
#include "ScreenBlocks.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <vector>

void TPaintBoxCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect)
{
    const Copy copy{&source, dest, sourceRect};
    if (m_painter) {
        draw(copy);
        return;
    }
    const QRect area = QRect(dest.Left, dest.Top, dest.width(), dest.height()).intersected(m_box.rect());
    if (area.isEmpty())
        return;
    m_box.m_copy = &copy;
    m_box.repaint(area);
    m_box.m_copy = nullptr;
}

// The picture's pixels are painted as they are: they are stored the way Qt
// paints without converting them. Only the part the box shows is needed: of
// a picture read from a file, just that part is decoded.
void TPaintBoxCanvas::draw(const Copy& copy)
{
    const int width = std::min({copy.dest.width(), copy.sourceRect.width(), m_box.width() - copy.dest.Left});
    const int height = std::min({copy.dest.height(), copy.sourceRect.height(), m_box.height() - copy.dest.Top});
    if (width <= 0 || height <= 0)
        return;
    if (!screenblocks::isWhole(m_painter->deviceTransform().m11())) {
        drawBlocks(copy, width, height);
        return;
    }
    const PixelBuffer& pixels = copy.source->pixelsShown(copy.sourceRect.Left + width, copy.sourceRect.Top + height);
    const QImage image(reinterpret_cast<const uchar*>(pixels.data()), pixels.width(), pixels.height(),
                       qsizetype(pixels.stride()) * 4, QImage::Format_RGB32);
    m_painter->drawImage(QPoint(copy.dest.Left, copy.dest.Top), image,
                         QRect(copy.sourceRect.Left, copy.sourceRect.Top, width, height));
}

// At a factor that is not whole the blocks are 1 or 2 screen pixels wide,
// which Qt's scaled drawing would place by its own rounding, so they are
// put on the screen pixel by pixel here, as the pointer finds them.
void TPaintBoxCanvas::drawBlocks(const Copy& copy, int width, int height)
{
    const QTransform device = m_painter->deviceTransform();
    const qreal factor = device.m11();
    const QPointF origin = device.map(QPointF(0, 0));
    // Qt rounds the area it repaints to screen pixels otherwise than the
    // blocks fall: a screen pixel on the copy's edge may belong to the unit
    // beside it. One unit more each way, where the source has it, covers it.
    const QPoint shift(copy.sourceRect.Left - copy.dest.Left, copy.sourceRect.Top - copy.dest.Top);
    const int left = std::max({copy.dest.Left - 1, -shift.x(), 0});
    const int top = std::max({copy.dest.Top - 1, -shift.y(), 0});
    const int right = std::min({copy.dest.Left + width + 1, copy.source->width() - shift.x(), m_box.width()});
    const int bottom = std::min({copy.dest.Top + height + 1, copy.source->height() - shift.y(), m_box.height()});
    if (left >= right || top >= bottom)
        return;
    const QPoint first(screenblocks::firstPixelOf(left, origin.x(), factor),
                       screenblocks::firstPixelOf(top, origin.y(), factor));
    const QPoint end(screenblocks::firstPixelOf(right, origin.x(), factor),
                     screenblocks::firstPixelOf(bottom, origin.y(), factor));
    const PixelBuffer& pixels = copy.source->pixelsShown(right + shift.x(), bottom + shift.y());
    QImage blocks(end.x() - first.x(), end.y() - first.y(), QImage::Format_RGB32);
    std::vector<int> columns(std::size_t(blocks.width()));
    for (int x = 0; x < blocks.width(); ++x)
        columns[std::size_t(x)] = screenblocks::unitAt(first.x() + x, origin.x(), factor) + shift.x();
    for (int y = 0; y < blocks.height(); ++y) {
        const std::uint32_t* row = pixels.row(screenblocks::unitAt(first.y() + y, origin.y(), factor) + shift.y());
        auto* line = reinterpret_cast<std::uint32_t*>(blocks.scanLine(y));
        for (int x = 0; x < blocks.width(); ++x)
            line[x] = row[columns[std::size_t(x)]];
    }
    // Drawn in the screen's own pixels, one to one.
    m_painter->save();
    m_painter->setWorldTransform(device.inverted(), true);
    m_painter->drawImage(first, blocks);
    m_painter->restore();
}

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

// Uncovered or restored, a window is shown from the copy Qt keeps of it,
// which still holds whatever was copied onto the area before: beyond a
// picture drawn smaller than one opened earlier, pixels of no state. So
// every expose of the window repaints the whole area first; Qt then puts
// the area on the screen painted anew, in the same pass.
bool TPaintBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window()->windowHandle() && (event->type() == QEvent::Expose || event->type() == QEvent::Paint))
        update();
    return QWidget::eventFilter(watched, event);
}

// The window's handle exists once the window is shown; it may be made anew
// when the window is, so it is watched at every show.
void TPaintBox::showEvent(QShowEvent* event)
{
    if (QWindow* handle = window()->windowHandle())
        handle->installEventFilter(this);
    QWidget::showEvent(event);
}

void TPaintBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // On a scaled screen each picture pixel is a crisp block of its colour.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The canvas draws into this painting only while it lasts, also when
    // a handler throws.
    struct Painting {
        TPaintBoxCanvas& canvas;
        ~Painting() { canvas.m_painter = nullptr; }
    } painting{Canvas};
    Canvas.m_painter = &painter;
    // A repaint for a copy draws that copy; any other is the area's own.
    if (m_copy)
        runHandler([this] { Canvas.draw(*m_copy); });
    else
        runHandler([this] { emit Paint(); });
}

void TPaintBox::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = exactpointer::positionOf(event, *this);  // the picture pixel, also when scaled
    runHandler([&] { emit MouseDown(event->button(), event->modifiers(), at.x(), at.y()); });
}

// The second press of a double click is a press like any other.
void TPaintBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = exactpointer::positionOf(event, *this);  // the picture pixel, also when scaled
    runHandler([&] { emit MouseMove(event->modifiers(), at.x(), at.y()); });
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = exactpointer::positionOf(event, *this);  // the picture pixel, also when scaled
    runHandler([&] { emit MouseUp(event->button(), event->modifiers(), at.x(), at.y()); });
}
