#include "CommandLine.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace commandline {

namespace {

void describeOurs(QCommandLineParser& parser)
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

// Qt's own options, which Qt takes out of the arguments once the
// application exists, with the value each takes, if any. They are known
// here too, so that none is taken for an unknown option or for FILE before
// then; --help-all lists them in Qt's words. Those of X11 are taken on every
// platform (ignored where there is no X server).
struct QtOption {
    const char* name;
    const char* value;
};
constexpr QtOption qtOptions[] = {
    {"platform", "name[:options]"}, {"platformpluginpath", "path"}, {"platformtheme", "theme"}, {"plugin", "plugin"},
    {"qwindowgeometry", "geometry"}, {"qwindowicon", "icon"}, {"qwindowtitle", "title"}, {"session", "session"},
    {"style", "style"}, {"stylesheet", "file"}, {"qmljsdebugger", "options"}, {"display", "display"},
    {"geometry", "geometry"}, {"title", "title"}, {"icon", "icon"}, {"name", "name"}, {"visual", "id"},
    {"reverse", nullptr}, {"widgetcount", nullptr}, {"testability", nullptr}, {"nograb", nullptr},
    {"dograb", nullptr}, {"qdevel", nullptr}, {"qdebug", nullptr},
};

// All the options the parser knows, ours and Qt's.
void describe(QCommandLineParser& parser)
{
    describeOurs(parser);
    for (const QtOption& qt : qtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name));
        if (qt.value)
            option.setValueName(QString::fromLatin1(qt.value));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The arguments as the parser reads them, text, and as the system gave
// them, bytes. A name that is not text in the system's encoding (UTF-8)
// would not come back from text as it was: it stands in the parser's list
// as a mark of its own (a NUL, which no argument holds, and its place), by
// which its bytes are found again.
class Arguments {
public:
    Arguments(int argc, char** argv)
    {
        bool onlyFiles = false;  // after "--"
        for (int index = 0; index < argc; ++index) {
            const QByteArray bytes(argv[index]);
            QString text = QString::fromLocal8Bit(bytes);
            // An option that is no text is unknown: told as near as text can.
            if (text.toLocal8Bit() != bytes && (onlyFiles || !bytes.startsWith('-')))
                text = QChar(0) + QString::number(index);
            onlyFiles = onlyFiles || (index > 0 && bytes == "--");
            m_bytes << bytes;
            m_texts << text;
        }
    }

    const QStringList& texts() const { return m_texts; }

    QByteArray bytesOf(const QString& text) const
    {
        return text.startsWith(QChar(0)) ? m_bytes.value(text.mid(1).toInt()) : text.toLocal8Bit();
    }

private:
    QList<QByteArray> m_bytes;
    QStringList m_texts;
};

// A relative name is taken from the current folder, and used as given: not
// tidied (a folder reached through a link may have another "..").
std::string fromCurrentFolder(const QByteArray& name)
{
    if (name.isEmpty() || name.startsWith('/'))
        return name.toStdString();
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? name.toStdString() : folder.string() + '/' + name.toStdString();
}

// Answers on the terminal and ends the program: help, version, or a wrong
// use, in Qt's words, in the user's language where Qt has them. The usage
// names the program as it was called, which takes an application; Qt's
// options, for --help-all, are listed by the application that takes them,
// here one on Qt's headless platform, so that no display is needed. The
// parser's words (its options' descriptions too) are taken when it is
// filled, so it is filled anew once Qt's translation is in place: loaded
// only here, a start that opens its window does not wait for it.
[[noreturn]] void answer(bool helpAll, const QStringList& texts, int argc, char** argv)
{
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char* headless[] = {argv[0], platform, offscreen, nullptr};
    int count = 3;
    std::unique_ptr<QCoreApplication> terminal;
    if (helpAll)
        terminal = std::make_unique<QApplication>(count, headless);
    else
        terminal = std::make_unique<QCoreApplication>(argc, argv);
    QTranslator qtTexts;
    if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    QCommandLineParser parser;
    describe(parser);
    parser.process(texts);
    std::exit(EXIT_SUCCESS);  // not reached: process() has answered
}

}  // namespace

Request read(int argc, char** argv)
{
    const Arguments arguments(argc, argv);
    QCommandLineParser parser;
    describe(parser);
    const bool parsed = parser.parse(arguments.texts());
    if (!parsed || parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))
        || parser.isSet(QStringLiteral("version")))
        answer(parsed && parser.isSet(QStringLiteral("help-all")), arguments.texts(), argc, argv);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        QCoreApplication terminal(argc, argv);
        std::fprintf(stderr, "%s: one FILE at most, not %lld\n", qPrintable(QCoreApplication::applicationName()),
                     static_cast<long long>(files.size()));
        std::exit(EXIT_FAILURE);
    }
    Request request;
    if (!files.isEmpty())
        request.picture = fromCurrentFolder(arguments.bytesOf(files.first()));
    return request;
}

}  // namespace commandline
