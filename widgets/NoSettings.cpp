#include "NoSettings.h"

#include <QSettings>

// Qt's dialogs reach their settings only as QSettings(UserScope,
// "QtProject"), in the native format, which on Linux is a file in the
// folder set here for each scope (by default $XDG_CONFIG_HOME and the
// system's /etc/xdg). Here that folder is a device, under which no file
// can be read, and none made: mkdir fails on it for root too, so Qt
// finds nothing to read, writes nothing, and leaves every real settings
// file as it was. The program itself keeps no settings.
void keepNoSettings()
{
    static const bool kept = [] {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(QSettings::NativeFormat, scope, QStringLiteral("/dev/null"));
        return true;
    }();
    (void)kept;
}
