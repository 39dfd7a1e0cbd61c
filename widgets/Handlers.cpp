#include "Handlers.h"

#include "LazyPicture.h"

#include <QCoreApplication>

#include <deque>
#include <new>

namespace handlers {

namespace {

ErrorReporter& reporter()
{
    static ErrorReporter instance;
    return instance;
}

// Messages waiting to be shown, oldest first, and whether one is showing.
struct Pending {
    std::deque<QString> messages;
    bool showing = false;
};

Pending& pending()
{
    static Pending instance;
    return instance;
}

// Shows the waiting messages one after the other. Runs from the event loop,
// never inside a handler: the error dialog runs an event loop of its own,
// which inside a paint handler, with its painter active, would repaint
// recursively, and inside Qt's menu or accessibility code would run events
// that code is not prepared for. A message that comes while one is shown
// waits its turn.
void showPending()
{
    Pending& queue = pending();
    if (queue.showing)
        return;
    queue.showing = true;
    while (!queue.messages.empty() && reporter()) {
        const QString message = queue.messages.front();
        queue.messages.pop_front();
        reporter()(message);
    }
    queue.showing = false;
}

}  // namespace

void setErrorReporter(ErrorReporter newReporter)
{
    reporter() = std::move(newReporter);
    // A part of an opened picture that cannot be read when it is first
    // shown is told the same way, once the paint is over.
    LazyPicture::setReporter(reporter() ? LazyPicture::Reporter(reportError) : nullptr);
    if (!reporter())
        pending().messages.clear();
}

void reportError(const std::exception_ptr& error)
{
    if (!reporter())
        std::rethrow_exception(error);  // no one to show it: the caller's concern
    pending().messages.push_back(messageOf(error));
    QMetaObject::invokeMethod(QCoreApplication::instance(), showPending, Qt::QueuedConnection);
}

QString messageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace handlers
