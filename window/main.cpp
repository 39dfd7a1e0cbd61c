#include "Application.h"
#include "CommandLine.h"
#include "Handlers.h"
#include "ProgramIcon.h"
#include "WarmUp.h"
#include "unit1.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

namespace {

int run(int argc, char** argv)
{
    const commandline::Request request = commandline::read(argc, argv);
    WarmUp warmUp;
    Application::useDesktopScale();
    Application application(argc, argv);
    warmUp.applicationMade();
    warmUp.waitForFonts();
    setProgramIcon();
    // A window that cannot be made, as when its pictures find no memory,
    // is told in the error dialog: there is no window to go on with.
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (...) {
        warmUp.finish();
        Application::showError(handlers::messageOf(std::current_exception()));
        return EXIT_FAILURE;
    }
    Form1 = form.get();
    form->show();
    // What the thread does the shown window has needed: it ends long before
    // the application does.
    warmUp.finish();
    if (!request.picture.empty())
        form->openPictureLater(request.picture);
    return application.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(KLADDO_VERSION));
    // Where there is no dialog to tell it in, before the application exists
    // or when not even the dialog could be had, it is told on the terminal,
    // with no memory asked for.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("kladdo: Out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kladdo: %s\n", error.what());
    }
    return EXIT_FAILURE;
}
