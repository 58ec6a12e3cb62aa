#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Qiv {

/// The suffix of placeholder files: a command-line argument or a file handed over by the system
/// that ends with it is a placeholder to open.
inline constexpr char virtualFileSuffix[] = ".PalvorMerrix_virtual";

/// What the desktop program's command line asks for. A later parse (the options that a second
/// launch forwards) adds to an earlier one: flags only go from false to true.
struct CommandLineOptions
{
    bool helpRequested = false;
    bool versionRequested = false;
    bool quitRequested = false;
    bool logWindowRequested = false;
    QString logFile;
    QString logDir;
    int logExpire = 0; ///< hours; 0 when not given
    bool logFlush = false;
    bool logDebug = false;
    bool debugMode = false;
    bool backgroundMode = false;
    QUrl editLocallyUrl;
    QString overrideServerUrl;
    QString overrideLocalDir;
    QString enforcedLanguage;
    /// Placeholder files named on the command line, to be opened.
    QStringList virtualFiles;
    /// Positions in the argument list of values that are secrets (the app password).
    QList<qsizetype> secretArguments;
};

/// Where an argument list comes from: this process's own command line, or a second launch that
/// forwarded its own to this running instance.
enum class OptionSource { OwnCommandLine, SecondLaunch };

/// Parses `arguments` (the program path first) into `options`. "--confdir" and "--reverse" act at
/// once; "--confdir" of a second launch is ignored, since it would switch the configuration of the
/// running instance. The account options go to the command-line account manager. Returns an empty
/// text, or the hint that describes the first error (the caller ends the process with it).
QString parseCommandLineOptions(const QStringList &arguments, CommandLineOptions &options, OptionSource source);

/// The text that "--help" prints.
QString commandLineHelpText();

/// Why the arguments cannot be forwarded to the running instance, or an empty text: the message
/// carries Latin-1 text with the arguments separated by "|", so an argument with any other
/// character or with a "|" would arrive changed (a path with other letters would name another folder).
/// A secret is not repeated in the hint.
QString unforwardableArgumentsHint(const QStringList &arguments, const QList<qsizetype> &secretArguments);

} // namespace Qiv
