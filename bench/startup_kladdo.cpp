// Kladdo started as main() starts it, reporting its first painted frame.
#include "Application.h"
#include "CommandLine.h"
#include "startup_report.h"
#include "unit1.h"

int main(int argc, char** argv)
{
    commandline::answerHelpOrVersion(argc, argv);
    Application::useWholeScaleFactors();
    Application application(argc, argv);
    commandline::pictureToOpen(QCoreApplication::arguments());
    TForm1 form;
    Form1 = &form;
    StartupReport report;
    form.PaintBox1->installEventFilter(&report);
    form.show();
    return application.exec();
}
