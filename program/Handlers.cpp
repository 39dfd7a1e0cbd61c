#include "Handlers.h"

#include <QCoreApplication>

#include <deque>
#include <new>
#include <string_view>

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

// The length of the UTF-8 sequence at `at`, or 0 where none starts there:
// a stray or missing continuation byte, an overlong form, a surrogate, or
// a code point past Unicode's last.
std::size_t sequenceAt(std::string_view bytes, std::size_t at)
{
    const unsigned char first = bytes[at];
    if (first < 0x80)
        return 1;
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
    if (length == 0 || first >= 0xF8 || at + length > bytes.size())
        return 0;
    char32_t code = first & (0x7F >> length);
    for (std::size_t next = 1; next < length; ++next) {
        const unsigned char byte = bytes[at + next];
        if ((byte & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    return code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0 : length;
}

// A message is UTF-8, but a file name in it is the system's bytes, which
// need not be: each byte that is no UTF-8 is shown as \xE9, so that the
// name reads as it is on disk, not as a replacement character.
QString textOf(std::string_view bytes)
{
    QString text;
    std::size_t start = 0;  // of the valid run not yet added
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (const std::size_t length = sequenceAt(bytes, at)) {
            at += length;
            continue;
        }
        text += QString::fromUtf8(bytes.data() + start, qsizetype(at - start));
        const unsigned byte = static_cast<unsigned char>(bytes[at]);
        text += QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QChar('0'));
        start = ++at;
    }
    return text + QString::fromUtf8(bytes.data() + start, qsizetype(at - start));
}

}  // namespace

void setErrorReporter(ErrorReporter newReporter)
{
    reporter() = std::move(newReporter);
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
        return textOf(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace handlers
