#include "Application.h"
#include "unit1.h"

#include <QIcon>

int main(int argc, char** argv)
{
    Application::useWholeScaleFactors();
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
