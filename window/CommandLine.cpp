#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

namespace commandline {

namespace {

void describe(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Kladdo, a small raster drawing program: draws lines and rectangles, opens and saves BMP pictures."));
    // "-reverse" is one of Qt's options, not -r -e -v ...: as Qt reads them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("A BMP picture to start with, opened as \"Openen\" opens it."),
                                 QStringLiteral("[FILE]"));
}

}  // namespace

void answerHelpOrVersion(int& argc, char** argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments << QString::fromLocal8Bit(argv[index]);
    QCommandLineParser parser;
    describe(parser);
    // Qt's own options are still among the arguments: unknown here, and no
    // matter, as only these two are looked for.
    parser.parse(arguments);
    const bool help = parser.isSet(QStringLiteral("help"));
    if (!help && !parser.isSet(QStringLiteral("version")))
        return;
    // The usage names the program as it was called; that takes an application.
    QCoreApplication terminal(argc, argv);
    if (help)
        parser.showHelp(EXIT_SUCCESS);
    parser.showVersion();
}

QString pictureToOpen(const QStringList& arguments)
{
    QCommandLineParser parser;
    describe(parser);
    parser.process(arguments);  // --help-all, and unknown options
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fprintf(stderr, "%s: one FILE at most, not %lld\n", qPrintable(QCoreApplication::applicationName()),
                     static_cast<long long>(files.size()));
        std::exit(EXIT_FAILURE);
    }
    // Taken from the current folder, and used as given: not tidied.
    return files.isEmpty() || files.first().isEmpty() ? QString() : QDir::current().absoluteFilePath(files.first());
}

}  // namespace commandline
