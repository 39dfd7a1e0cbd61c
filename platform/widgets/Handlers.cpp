/*
 * Turns a caught exception into text and hands it, before returning, to one replaceable reporter
 * shared by the whole program; without a reporter the exception goes on to the caller.
 */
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

void reportError(const std::exception_ptr& error)
{
    if (!reporter())
        std::rethrow_exception(error);  // no one to show it: the caller's concern
    reporter()(messageOf(error));
}

QString messageOf(const std::exception_ptr& error)
{
    try {
        // Rethrowing recovers the type; std::bad_alloc is a std::exception, so it must be caught
        // first.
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
