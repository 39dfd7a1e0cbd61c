#pragma once

#include <QApplication>
#include <QTranslator>

#include <functional>

// The application object, and the one place errors are caught: an
// exception thrown by any handler ends that handler and is shown in the
// program's error dialog; the event loop goes on.
class Application : public QApplication {
    Q_OBJECT

public:
    enum class Answer { Ok, Abort };
    // Shows the error dialog and returns the button chosen; tests answer it.
    using ErrorDialog = std::function<Answer(const QString& title, const QString& text)>;
    static ErrorDialog errorDialog;

    // Call before the application exists. The program works in its own
    // pixels; a scaled desktop enlarges the whole window, dialogs and all,
    // by the scale it asks for, whole or not.
    static void useDesktopScale();

    // Also loads Qt's own translations for the user's language, so the
    // standard dialogs speak it, and names the controls for screen readers.
    Application(int& argc, char** argv);
    ~Application() override;
    bool notify(QObject* receiver, QEvent* event) override;

    // Abort ends the program at once, with exit code 0.
    static void showError(const QString& message);

private:
    QTranslator m_qtTexts;  // the words of Qt's own dialogs
};
