#pragma once

#include <QString>

#include <exception>
#include <functional>

// Where the program's handlers run. Every control emits its event's signal
// through runHandler: an error a handler raises ends the handler and is
// caught here, in a frame of our own, and shown; no exception ever unwinds
// through Qt's event code, which is not built for it.
namespace handlers {

// Shows an error's message; the application installs its error dialog.
using ErrorReporter = std::function<void(const QString& message)>;
void setErrorReporter(ErrorReporter reporter);

// Shows an error a handler raised once the handler has returned to the
// event loop, after those raised before it; with no reporter installed,
// throws it on.
void reportError(const std::exception_ptr& error);

// Runs `event` (a signal's emission), reporting whatever it throws. A
// template, so the mouse's every move costs no allocation.
template <class Event>
void runHandler(Event&& event)
{
    try {
        event();
    } catch (...) {
        reportError(std::current_exception());
    }
}

// The message shown for an error: its own text, or "Out of memory" when
// memory ran out.
QString messageOf(const std::exception_ptr& error);

}  // namespace handlers

using handlers::runHandler;
