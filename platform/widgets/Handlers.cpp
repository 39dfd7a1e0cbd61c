#include "Handlers.h"

#include <new>

namespace handlers {

namespace {

ErrorReporter& reporter()
{
    static ErrorReporter instance;
    return instance;
}

}  // namespace

void setErrorReporter(ErrorReporter newReporter)
{
    reporter() = std::move(newReporter);
}

void runHandler(const std::function<void()>& event)
{
    try {
        event();
    } catch (...) {
        if (!reporter())
            throw;  // no one to show it: the caller's concern
        reporter()(messageOf(std::current_exception()));
    }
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
