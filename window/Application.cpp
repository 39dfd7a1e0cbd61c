#include "Application.h"

#include "Accessibility.h"
#include "ExactPointer.h"
#include "Handlers.h"
#include "OnScreen.h"
#include "unit1.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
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

void Application::useDesktopScale()
{
    // Qt scales by the factor the desktop asks for, whole or not (its own
    // default, set here so that it does not depend on it): Xft.dpi or
    // XSETTINGS' Xft/DPI over 96, QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS,
    // Wayland's output scale, each screen its own. Text is at the same
    // scale: Qt gives fonts the DPI the scale leaves, 96. The picture stays
    // crisp at any factor (TPaintBox), and the pointer on the pixel whose
    // block it is on (ExactPointer).
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    handlers::setErrorReporter(showError);
    // Docks and task bars find the launcher, and its icon, by this name.
    setDesktopFileName(QStringLiteral("kladdo"));
    // The program's own texts stay as they are; Qt's dialogs follow the
    // user's language where Qt has a translation for it.
    if (m_qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&m_qtTexts);
    installAccessibility();
    exactpointer::install();
    onscreen::install();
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
        handlers::reportError(std::current_exception());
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
