#pragma once

#include <QByteArray>

#include <string>

// The command line: `kladdo [FILE]` starts with FILE opened, as "Openen"
// opens it; `kladdo --help`, `--help-all` and `--version` answer on the
// terminal and start no window. Qt's own options (-platform, -display,
// -style, ...) are Qt's.
namespace commandline {

// What the command line asks of a run that starts its window.
struct Request {
    std::string picture;  // FILE as the system names it, from the current folder; empty: none
};

// Call before the application exists, so that no answer needs a display:
// answers --help, --help-all and --version and ends the program with exit
// code 0; tells a wrong use (an unknown option, a missing value, more than
// one FILE) on standard error and ends it with exit code 1, as Qt's parser
// does. Otherwise returns what the arguments ask for; argv is left as it
// is, for Qt to take its options from.
Request read(int argc, char** argv);

}  // namespace commandline
