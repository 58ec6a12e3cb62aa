/*
 * Turns the argument list of a launch into a CommandLineOptions, and supplies the help text and a
 * check on which arguments can be passed to an already running instance. Parsing stops at the
 * first error and returns it as text, an empty string meaning success. Most results only land in
 * the options struct, but the configuration folder and the layout direction take effect while
 * parsing. Parsing also records the list positions of app passwords, and the forwarding check
 * needs those positions, with the same list, to keep a password out of its message. Options the
 * main loop does not know go to the account set-up manager last.
 */
#include "app/commandlineoptions.h"

#include "app/accountsetupcommandlinemanager.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "network/httplogger.h"

#include <QGuiApplication>
#include <QListIterator>
#include <QLoggingCategory>
#include <QTextStream>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCommandLine, "corvyn.gui.application.options", QtInfoMsg)

namespace {

// Compared case-sensitively with the start of an argument; whatever follows it is left to QUrl to
// judge.
constexpr auto editLocallyPrefix = "palvor://open";

// One row of the help screen. A line break in the description is allowed: commandLineHelpText()
// indents the text after it to the description column.
struct HelpLine
{
    const char *option;
    const char *description;
};

// Display only: the parser compares option names on its own, so a new option needs a branch there
// as well as a row here, and --debug parses without having a row. Descriptions are read as
// Latin-1, so keep them to ASCII. The last row is padded less than the others, so appending a row
// changes the layout of the one that was last.
constexpr HelpLine helpLines[] = {
    {"--help, -h", "show this help screen."},
    {"--version, -v", "show version information."},
    {"-q --quit", "quit the running instance"},
    {"--logwindow, -l", "open a window to show log output."},
    {"--logfile <filename>", "write log output to file <filename>."},
    {"--logdir <name>", "write each sync log output in a new file\nin folder <name>."},
    {"--logexpire <hours>", "removes logs older than <hours> hours.\n(to be used with --logdir)"},
    {"--logflush", "flush the log file after every write."},
    {"--logdebug", "also output debug-level messages in the log."},
    {"--confdir <dirname>", "Use the given configuration folder."},
    {"--background", "launch the application in the background."},
    {"--overrideserverurl",
        "specify a server URL to use for the force override to be used in the account setup wizard."},
    {"--overridelocaldir", "specify a local dir to be used in the account setup wizard."},
    {"--userid", "userId (username as on the server) to pass when creating an account via command-line."},
    {"--apppassword", "appPassword to pass when creating an account via command-line."},
    {"--set-language <lang>", "specify a language to use for the client, regardless of the OS language."},
    {"--localdirpath",
        "(optional) path where to create a local sync folder when creating an account via command-line."},
    {"--isvfsenabled",
        "whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when creating an account via "
        "command-line."},
    {"--remotedirpath", "(optional) path to a remote subfolder when creating an account via command-line."},
    {"--serverurl", "a server URL to use when creating an account via command-line."},
    {"--reverse", "use a reverse layout direction."},
};

/// The edit-locally URL of the option; an invalid one gives its hint.
QString parseEditLocallyUrl(const QString &option, CommandLineOptions &options)
{
    // Read as a URL of its own scheme: QUrl::fromUserInput() would turn one it cannot parse
    // into a web address ("http://palvor//open...") instead of refusing it.
    options.editLocallyUrl = QUrl(option, QUrl::TolerantMode);
    if (!options.editLocallyUrl.isValid()) {
        // Leaves no half-parsed URL behind, so a caller that looks at the options after the error
        // finds the field empty.
        options.editLocallyUrl.clear();
        // The same text goes to the log and back to the caller, hence the redaction before the
        // option is inserted.
        const QString hint = QStringLiteral("The supplied url for local file editing '%1' is invalid!")
                                 .arg(HttpLogger::redactSecrets(option));
        qCInfo(lcCommandLine) << hint;
        return hint;
    }
    return {};
}

/// An option of the command-line account set-up, which takes its value from `it`; the position of
/// a secret value is kept. Any other option gives its error.
QString parseAccountSetupOption(
    const QString &option, QListIterator<QString> &it, qsizetype &position, CommandLineOptions &options)
{
    // Tells the two kinds of refusal apart: with a message the manager refused the option for a
    // stated reason, without one it does not know the option.
    QString errorMessage;
    if (AccountSetupCommandLineManager::instance()->parseCommandlineOption(option, it, errorMessage)) {
        // Each of its options takes a value.
        ++position;
        // Position now points at the value, not at the option. For {"app", "--userid", "kim",
        // "--apppassword", "x"} the value "x" is recorded as 4.
        if (option == QLatin1String("--apppassword"))
            options.secretArguments.append(position);
        return {};
    }
    if (!errorMessage.isEmpty())
        return errorMessage;
    return QStringLiteral("Unrecognized option '") + option + QLatin1Char('\'');
}

} // namespace

// Returns an empty string on success, else the first error; options set by earlier arguments stay
// set then. The source matters only for --confdir.
QString parseCommandLineOptions(const QStringList &arguments, CommandLineOptions &options, OptionSource source)
{
    QListIterator<QString> it(arguments);
    // The program path.
    if (it.hasNext())
        it.next();
    // Index in the arguments of the item last taken from the iterator, starting at the program
    // path. Each next() must be matched by an increment, or secretArguments would point at the
    // wrong argument and the password could show up in a message.
    qsizetype position = 0;
    // Only a leading "--" rules a value out, so "--logfile -l" takes "-l" as the file name. Call
    // this before takeValue(), since next() must not be called at the end of the list.
    const auto hasValue = [&it] { return it.hasNext() && !it.peekNext().startsWith(QLatin1String("--")); };
    const auto takeValue = [&it, &position] {
        ++position;
        return it.next();
    };

    while (it.hasNext()) {
        const QString option = it.next();
        ++position;
        if (option == QLatin1String("-h") || option == QLatin1String("--help")) {
            options.helpRequested = true;
            // Ends parsing with success: later arguments are neither applied nor checked.
            // --version, by contrast, lets the loop go on, so a bad argument after it still gives
            // an error.
            break;
        } else if (option == QLatin1String("-v") || option == QLatin1String("--version")) {
            options.versionRequested = true;
        } else if (option == QLatin1String("-q") || option == QLatin1String("--quit")) {
            options.quitRequested = true;
        } else if (option == QLatin1String("-l") || option == QLatin1String("--logwindow")) {
            options.logWindowRequested = true;
        } else if (option == QLatin1String("--logfile")) {
            if (!hasValue())
                return QStringLiteral("Log file not specified");
            options.logFile = takeValue();
        } else if (option == QLatin1String("--logdir")) {
            if (!hasValue())
                return QStringLiteral("Log dir not specified");
            options.logDir = takeValue();
        } else if (option == QLatin1String("--logexpire")) {
            if (!hasValue())
                return QStringLiteral("Log expiration not specified");
            options.logExpire = takeValue().toInt(); // no number, or beyond int: 0
        } else if (option == QLatin1String("--logflush")) {
            options.logFlush = true;
        } else if (option == QLatin1String("--logdebug")) {
            options.logDebug = true;
        } else if (option == QLatin1String("--debug")) {
            options.logDebug = true;
            options.debugMode = true;
        } else if (option == QLatin1String("--confdir")) {
            if (!hasValue())
                return QStringLiteral("Path for confdir not specified");
            // Taken for a second launch too, although it is ignored there; left in the list, the
            // path would be parsed as an option of its own and refused.
            const QString confDir = takeValue();
            if (source == OptionSource::SecondLaunch)
                qCWarning(lcCommandLine) << "Ignoring --confdir" << confDir
                                         << "of a second launch: the running instance keeps its configuration folder";
            else if (!ConfigFile::setConfDir(confDir))
                return QStringLiteral("Invalid path passed to --confdir");
        } else if (option == QLatin1String("--background")) {
            options.backgroundMode = true;
        } else if (option == QLatin1String("--reverse")) {
            // Flips the current direction rather than setting a fixed one, so giving the option
            // twice cancels out.
            QGuiApplication::setLayoutDirection(
                QGuiApplication::layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
        } else if (option == QLatin1String("--set-language")) {
            // The value is optional here: without one the option is skipped and no error is given.
            if (hasValue())
                options.enforcedLanguage = takeValue();
        } else if (option == QLatin1String("--overridelocaldir")) {
            if (!hasValue())
                return QStringLiteral("Invalid URL passed to --overridelocaldir");
            options.overrideLocalDir = takeValue();
        } else if (option == QLatin1String("--overrideserverurl")) {
            // A missing value becomes an empty string, which fails the scheme test below and so
            // gives the same error as a bad URL. The scheme is tested first because
            // fromUserInput() would supply one for input such as "example.com".
            const QString url = hasValue() ? takeValue() : QString();
            if ((!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
                || !QUrl::fromUserInput(url).isValid())
                return QStringLiteral("Invalid URL passed to --overrideserverurl");
            options.overrideServerUrl = url;
        } else if (option.endsWith(QLatin1String(virtualFileSuffix))) {
            options.virtualFiles.append(option);
        } else if (option.startsWith(QLatin1String(editLocallyPrefix))) {
            if (const QString hint = parseEditLocallyUrl(option, options); !hint.isEmpty())
                return hint;
        } else if (const QString error = parseAccountSetupOption(option, it, position, options); !error.isEmpty()) {
            // The call sits in the condition, so an accepted option is already consumed when this
            // body is skipped. This branch catches everything left over; new options belong before
            // it.
            return error;
        }
    }
    return {};
}

QString commandLineHelpText()
{
    // Together with the ": " written after it this puts descriptions in column 31, which is why
    // continuationIndent is 31; change the two together. An option longer than the width is not
    // cut but pushes its description to the right.
    constexpr int optionWidth = 29; // the two leading blanks included
    constexpr int lastOptionWidth = 23;
    constexpr int continuationIndent = 31;

    QString text;
    QTextStream stream(&text);
    stream << Theme::instance()->appName() << " version " << Theme::instance()->version() << '\n'
           << "File synchronisation desktop utility." << '\n'
           << '\n'
           << "Options:" << '\n';
    const qsizetype count = std::size(helpLines);
    for (qsizetype index = 0; index < count; ++index) {
        const HelpLine &line = helpLines[index];
        const int width = index == count - 1 ? lastOptionWidth : optionWidth;
        const QString description
            = QString::fromLatin1(line.description)
                  .replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(continuationIndent, u' '));
        const QString option = QStringLiteral("  ") + QLatin1String(line.option);
        stream << option.leftJustified(width) << ": " << description << '\n';
    }
    stream.flush();
    return text;
}

// Returns the hint for the first argument that cannot be forwarded, or an empty string when all
// can. The positions must come from parsing this same list, since they are indexes into it,
// program path included.
QString unforwardableArgumentsHint(const QStringList &arguments, const QList<qsizetype> &secretArguments)
{
    for (qsizetype position = 0; position < arguments.size(); ++position) {
        const QString &argument = arguments.at(position);
        // A secret value is named by what it is instead of being quoted, as the hint is meant to
        // be shown.
        const QString shown = secretArguments.contains(position) ? QStringLiteral("the app password")
                                                                 : QLatin1Char('\'') + argument + QLatin1Char('\'');
        if (argument.contains(QLatin1Char('|')))
            return QStringLiteral("The argument %1 contains '|', which cannot be handed to the running instance")
                .arg(shown);
        // A round trip through Latin-1 finds characters it cannot hold: "é" comes back unchanged
        // and passes, while "€" is lost in the conversion and the comparison fails.
        if (QString::fromLatin1(argument.toLatin1()) != argument)
            return QStringLiteral("The argument %1 contains characters that cannot be handed to the running instance; "
                                  "quit it and start again with this argument")
                .arg(shown);
    }
    return {};
}

} // namespace Qiv
