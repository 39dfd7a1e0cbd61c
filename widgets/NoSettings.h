#pragma once

// Qt's file and colour dialogs keep what the user did in them (the folders
// visited, the side bar, the view, the columns' widths, custom colours) in
// the user's QtProject.conf, read at the next start. The program keeps no
// state between runs: Qt's dialogs read and write no settings file. Call
// before a Qt dialog is made; calling it again does nothing.
void keepNoSettings();
