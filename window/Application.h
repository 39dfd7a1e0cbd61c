#pragma once

#include <QApplication>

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

    // Call before the application exists: one picture pixel is one screen
    // pixel, so a scaled desktop never resamples the drawing.
    static void switchOffScaling();

    Application(int& argc, char** argv);
    ~Application() override;
    bool notify(QObject* receiver, QEvent* event) override;

    // Abort ends the program at once, with exit code 0.
    static void showError(const QString& message);
};
