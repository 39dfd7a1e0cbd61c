#include "Application.h"
#include "CommandLine.h"
#include "unit1.h"

#include <QIcon>

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(KLADDO_VERSION));
    const commandline::Request request = commandline::read(argc, argv);
    Application::useDesktopScale();
    Application application(argc, argv);
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/kladdo-%1.png").arg(size));
    icon.addFile(QStringLiteral(":/icons/kladdo.png"));
    application.setWindowIcon(icon);
    TForm1 form;
    Form1 = &form;
    form.show();
    if (!request.picture.empty())
        form.openPictureLater(request.picture);
    return application.exec();
}
