/*
 * Reads the X server's resource text over a short-lived connection of its own and picks the DPI
 * out of it; a failure on the way gives 0.
 */
#include "XftDpi.h"

#include <QList>

#include <cmath>
#include <cstdlib>

#include <xcb/xcb.h>

namespace {

// The resources are lines of "name:\tvalue", as xrdb writes them.
int dpiIn(const QByteArray& resources)
{
    for (const QByteArray& line : resources.split('\n')) {
        if (!line.startsWith("Xft.dpi:"))
            continue;
        bool ok = false;
        const double dpi = line.mid(8).trimmed().toDouble(&ok);
        // The first matching line decides, usable or not: "96.4" gives 96, "abc" or "-1" gives 0.
        return ok && dpi > 0 && dpi < 10000 ? int(std::lround(dpi)) : 0;
    }
    return 0;
}

}  // namespace

int xftDpi(const QByteArray& display)
{
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return 0;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    int dpi = 0;
    if (!xcb_connection_has_error(connection)) {
        // The resources live on the first screen's root window.
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        // The length counts 4-byte units, so at most 4 MiB of text is read.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20),
            nullptr);
        if (reply)
            dpi = dpiIn(QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                                   xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    // xcb_connect returns a connection object even on failure, so both paths must release it.
    xcb_disconnect(connection);
    return dpi;
}
