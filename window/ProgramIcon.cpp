#include "ProgramIcon.h"

#include <QApplication>
#include <QIcon>

// Only the sizes a task bar draws: when a window is first shown, Qt's X11
// platform decodes every size the icon holds and sends them all to the X
// server, which for the sizes up to 256 pixels cost 2 to 4 ms of start-up
// and 358 KB; these three take 14 KB. Where a desktop shows the icon large
// (a launcher, a switcher), it takes the icon theme's, installed beside
// the desktop file, which the application names (Application).
void setProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/kladdo-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
}
