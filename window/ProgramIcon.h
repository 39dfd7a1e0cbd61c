#pragma once

// Gives the program's windows their icon, as an X11 desktop's task bar and
// window list show it (_NET_WM_ICON). Call once the application exists;
// the images are in kladdo.qrc, which the executable carries.
void setProgramIcon();
