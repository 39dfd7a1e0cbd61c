// Draws the program's icon, a pencil over a white sheet, at every size the
// desktop asks for. Build and run by hand when the icon changes:
//   g++ -std=c++20 -fPIC tools/make-icons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make-icons
//   /tmp/make-icons window/icons
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The sheet, with a folded corner and a scribble on it.
void drawSheet(QPainter& painter)
{
    QPainterPath sheet;
    sheet.moveTo(40, 16);
    sheet.lineTo(176, 16);
    sheet.lineTo(216, 56);
    sheet.lineTo(216, 240);
    sheet.lineTo(40, 240);
    sheet.closeSubpath();
    painter.setPen(QPen(QColor(90, 90, 90), 8));
    painter.setBrush(Qt::white);
    painter.drawPath(sheet);
    painter.setBrush(QColor(220, 220, 220));
    painter.drawPolygon(QPolygonF({{176, 16}, {176, 56}, {216, 56}}));
    painter.setPen(QPen(QColor(30, 90, 200), 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({{68, 200}, {96, 150}, {120, 190}, {148, 140}}));
    painter.setPen(QPen(QColor(200, 40, 40), 10));
    painter.drawRect(QRectF(70, 70, 70, 50));
}

// The pencil, lying across the sheet.
void drawPencil(QPainter& painter)
{
    painter.translate(160, 150);
    painter.rotate(45);
    painter.setPen(QPen(QColor(40, 40, 40), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(250, 190, 30));
    painter.drawRect(QRectF(-22, -80, 44, 120));
    painter.setBrush(QColor(240, 200, 160));
    painter.drawPolygon(QPolygonF({{-22, 40}, {22, 40}, {0, 96}}));
    painter.setBrush(QColor(40, 40, 40));
    painter.drawPolygon(QPolygonF({{-7, 78}, {7, 78}, {0, 96}}));
    painter.setBrush(QColor(240, 120, 140));
    painter.drawRect(QRectF(-22, -106, 44, 26));
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString folder = argc > 1 ? argv[1] : ".";
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        QImage icon(size, size, QImage::Format_ARGB32);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 256.0, size / 256.0);  // drawn on a 256-unit grid
        drawSheet(painter);
        drawPencil(painter);
        painter.end();
        icon.save(QString("%1/kladdo-%2.png").arg(folder).arg(size));
    }
    return 0;
}
