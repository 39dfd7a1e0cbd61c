// The anchor: a bare Qt Widgets window of the same shape, a main window with
// a menu bar and a 40-pixel tool strip, started the same way.
#include "startup_report.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu("Bestand");
    auto* client = new QWidget;
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QWidget;
    strip->setFixedHeight(40);
    auto* area = new QWidget;
    layout->addWidget(strip);
    layout->addWidget(area, 1);
    window.setCentralWidget(client);
    window.resize(379, 270);
    StartupReport report;
    area->installEventFilter(&report);
    window.show();
    return application.exec();
}
