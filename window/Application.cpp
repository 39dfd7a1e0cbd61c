#include "Application.h"

#include "Handlers.h"
#include "unit1.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <exception>

Application::ErrorDialog Application::errorDialog = [](const QString& title, const QString& text) {
    // Owned by the main window, so it opens centred over it, also when no
    // window is active, as just after a file dialog closed.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, Form1);
    QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    QPushButton* abort = box.addButton(QStringLiteral("Abort"), QMessageBox::DestructiveRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);  // also what closing the box chooses
    box.exec();
    return box.clickedButton() == abort ? Answer::Abort : Answer::Ok;
};

// The program declares itself not DPI-aware and takes no scale factor from
// the environment either.
void Application::switchOffScaling()
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    handlers::setErrorReporter(showError);
}

Application::~Application()
{
    handlers::setErrorReporter(nullptr);
}

// The handlers' errors are caught where they run (runHandler); this is the
// last resort for anything else an event raises.
bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showError(handlers::messageOf(std::current_exception()));
    }
    return false;
}

void Application::showError(const QString& message)
{
    // Titled like the program's file, with no extension: "kladdo".
    const QString title = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    QString text = message;
    if (!text.endsWith('.'))
        text += '.';
    text += QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
    if (errorDialog(title, text) == Answer::Abort)
        std::_Exit(0);
}
