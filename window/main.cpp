#include "Application.h"
#include "unit1.h"

#include <QIcon>

int main(int argc, char** argv)
{
    // One picture pixel is one screen pixel: a scaled desktop must not
    // resample the drawing.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    Application application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/icons/kladdo.png")));
    TForm1 form;
    Form1 = &form;
    form.show();
    return application.exec();
}
