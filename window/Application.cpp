#include "Application.h"

#include "Accessibility.h"
#include "ExactPointer.h"
#include "Handlers.h"
#include "OnScreen.h"
#include "XftDpi.h"
#include "unit1.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cmath>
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

namespace {

// A scale rounded to the nearest whole factor, halves up: 1.25 gives 1,
// 1.5 gives 2, 2.5 gives 3; never below 1. What is no scale above 0 (empty,
// 0, a word) Qt passes over: it is left as it is, so that it still is.
QByteArray wholeFactor(const QByteArray& scale)
{
    bool ok = false;
    const double value = scale.toDouble(&ok);
    if (!ok || !(value > 0))
        return scale;
    return QByteArray::number(std::max(1.0, std::floor(value + 0.5)));
}

}  // namespace

void Application::useWholeScaleFactors(const QByteArray& platformGiven, const QByteArray& display)
{
    // Qt rounds the scales it derives from the screen by this policy; the
    // variable would take precedence over it.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    qunsetenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
    // Text follows the same whole factor as the window. Left to itself, Qt
    // gives fonts the DPI the screen asked for: at 144 DPI the window is
    // doubled and its text at 72 DPI in it, so the DPI is not adjusted; at
    // 120 the factor is 1, Qt leaves its scaling off and the text is at
    // 125 %, so a DPI that rounds to 1 is set to 96 outright.
    qputenv("QT_DPI_ADJUSTMENT_POLICY", "DontAdjustDpi");
    // The X server is the one Qt will talk to: -platform before the
    // environment, -display before $DISPLAY.
    const QByteArray platform = platformGiven.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : platformGiven;
    if (!qEnvironmentVariableIsSet("QT_FONT_DPI") && (platform.isEmpty() || platform.startsWith("xcb"))) {
        const int dpi = xftDpi(display);
        if (dpi > 0 && wholeFactor(QByteArray::number(dpi / 96.0)) == "1")
            qputenv("QT_FONT_DPI", "96");
    }
    // Scales given in the environment it takes as they are: rounded here.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", wholeFactor(qgetenv("QT_SCALE_FACTOR")));
    if (qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS")) {
        QList<QByteArray> screens = qgetenv("QT_SCREEN_SCALE_FACTORS").split(';');
        for (QByteArray& screen : screens) {  // "2" or "HDMI-1=1.5"
            const qsizetype equals = screen.lastIndexOf('=');
            screen = screen.left(equals + 1) + wholeFactor(screen.mid(equals + 1));
        }
        qputenv("QT_SCREEN_SCALE_FACTORS", screens.join(';'));
    }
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
