#include "XInputPointer.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace xinputpointer {

namespace {

// One pointer event as the X server sent it.
struct NativePointer {
    QEvent::Type type = QEvent::None;
    std::uint32_t time = 0;
    xcb_window_t window = 0;
    QPointF position;  // in screen pixels from the window's corner
};

// The pointer events of the last moments: Qt hands the events on later,
// and a few may come in before the first of them is delivered.
class Recent : public QAbstractNativeEventFilter {
public:
    explicit Recent(std::uint8_t inputExtension) : m_inputExtension(inputExtension) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_GE_GENERIC)
            return false;
        const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
        if (generic->extension != m_inputExtension)
            return false;
        QEvent::Type type = QEvent::None;
        switch (generic->event_type) {
        case XCB_INPUT_BUTTON_PRESS: type = QEvent::MouseButtonPress; break;
        case XCB_INPUT_BUTTON_RELEASE: type = QEvent::MouseButtonRelease; break;
        case XCB_INPUT_MOTION: type = QEvent::MouseMove; break;
        default: return false;
        }
        // Press, release and motion events share this layout.
        const auto* pointer = static_cast<const xcb_input_button_press_event_t*>(message);
        m_events[m_next] = {type, pointer->time, pointer->event,
                            QPointF(pointer->event_x / 65536.0, pointer->event_y / 65536.0)};
        m_next = (m_next + 1) % m_events.size();
        return false;
    }

    // The exact position of the event Qt made of one of these, if any. Two
    // moves can come within one millisecond: the place tells them apart.
    const NativePointer* find(QEvent::Type type, std::uint32_t time, xcb_window_t window, QPointF near) const
    {
        for (std::size_t back = 1; back <= m_events.size(); ++back) {
            const NativePointer& event = m_events[(m_next + m_events.size() - back) % m_events.size()];
            if (event.type == type && event.time == time && event.window == window
                && std::abs(event.position.x() - near.x()) < 1 && std::abs(event.position.y() - near.y()) < 1)
                return &event;
        }
        return nullptr;
    }

private:
    std::uint8_t m_inputExtension;
    std::array<NativePointer, 64> m_events{};
    std::size_t m_next = 0;
};

Recent* recent = nullptr;

std::uint8_t inputExtensionOf(xcb_connection_t* connection)
{
    static const char name[] = "XInputExtension";
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(connection, xcb_query_extension(connection, std::strlen(name), name), nullptr);
    const std::uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
    std::free(reply);
    return opcode;
}

}  // namespace

void install()
{
    if (recent)
        return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    const std::uint8_t opcode = inputExtensionOf(x11->connection());
    if (opcode == 0)
        return;
    recent = new Recent(opcode);  // lives as long as the program
    qGuiApp->installNativeEventFilter(recent);
}

std::optional<QPointF> positionOf(QEvent::Type type, std::uint32_t time, std::uint32_t window, QPointF near)
{
    if (!recent)
        return std::nullopt;
    if (const NativePointer* native = recent->find(type, time, xcb_window_t(window), near))
        return native->position;
    return std::nullopt;
}

}  // namespace xinputpointer
