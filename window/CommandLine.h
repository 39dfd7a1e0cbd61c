#pragma once

#include <QString>
#include <QStringList>

// The command line: `kladdo [FILE]` starts with FILE opened, as "Openen"
// opens it; `kladdo --help` and `kladdo --version` answer on the terminal
// and start no window.
namespace commandline {

// Call before the application exists, so that the answer needs no display:
// prints the usage or the version and ends the program when asked for
// either, and does nothing otherwise.
void answerHelpOrVersion(int& argc, char** argv);

// The picture to start with, from the arguments the application leaves (Qt's
// own options, such as -platform, taken out): FILE made absolute from the
// current folder, or an empty string. A wrong use is told on standard error
// and ends the program with exit code 1, as Qt's parser does.
QString pictureToOpen(const QStringList& arguments);

}  // namespace commandline
