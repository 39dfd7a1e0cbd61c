#include "Application.h"
#include "unit1.h"

#include <QIcon>

int main(int argc, char** argv)
{
    // One picture pixel is one screen pixel: a scaled desktop must not
    // resample the drawing, so the program declares itself not DPI-aware
    // and takes no scale factor from elsewhere either.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    Application application(argc, argv);
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/kladdo-%1.png").arg(size));
    icon.addFile(QStringLiteral(":/icons/kladdo.png"));
    application.setWindowIcon(icon);
    TForm1 form;
    Form1 = &form;
    form.show();
    return application.exec();
}
