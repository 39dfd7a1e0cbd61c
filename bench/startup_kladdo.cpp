// Kladdo started as main() starts it, reporting its first painted frame.
#include "Application.h"
#include "CommandLine.h"
#include "ProgramIcon.h"
#include "WarmUp.h"
#include "startup_report.h"
#include "unit1.h"

// Sets up the form, then runs the event loop until the report, watching PaintBox1, quits it half a
// second after the first paint.
int main(int argc, char** argv)
{
    const commandline::Request request = commandline::read(argc, argv);
    WarmUp warmUp;
    Application::useDesktopScale();
    Application application(argc, argv);
    warmUp.applicationMade();
    warmUp.waitForFonts();
    setProgramIcon();
    TForm1 form;
    Form1 = &form;
    StartupReport report;
    // The filter goes in before show(), so that the first paint cannot pass unseen.
    form.PaintBox1->installEventFilter(&report);
    form.show();
    warmUp.finish();
    return application.exec();
}
