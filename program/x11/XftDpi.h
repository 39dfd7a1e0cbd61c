#pragma once

#include <QByteArray>

// The DPI desktops set for X11 programs in the X server's resources
// (Xft.dpi), read before Qt connects; 0 when there is no X server or no
// such resource. Qt takes it as the screen's DPI and scales by it. The
// server is `display` (as Qt's -display names it), or else $DISPLAY's.
int xftDpi(const QByteArray& display = {});
