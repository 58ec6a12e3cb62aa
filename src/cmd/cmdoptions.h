#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace Qiv {

/// What the command line asks of one run of the command-line client.
struct CmdOptions
{
    /// The local folder; after parsing absolute and ending in "/".
    QString sourceDir;
    /// The server URL argument as given.
    QString serverUrl;
    QString remoteFolder = QStringLiteral("/");
    QString loginName;
    QString password;
    /// "http://server:port"
    QString httpProxy;
    bool silent = false;
    /// Debug logging to standard output.
    bool logDebug = false;
    bool trustServer = false;
    bool readNetrc = false;
    bool interactive = true;
    bool ignoreHiddenFiles = false;
    QString excludeFile;
    QString unsyncedFoldersFile;
    int maxSyncRetries = 3;
    /// Bytes per second; 0 means no limit.
    int downloadLimit = 0;
    int uploadLimit = 0;
    /// The positions in the argument list of the values of -p and --password.
    QList<qsizetype> passwordArguments;
};

/// Reads the arguments (the program name first, then options, then the source folder and the
/// server URL) into the options. Answers the exit status when the program is to end at once: after
/// the help text (0 when asked for with --help, 1 for a usage error), after the version text (0), or
/// when the source folder does not exist (1, with a message on standard error).
std::optional<int> parseOptions(const QStringList &arguments, CmdOptions &options);

} // namespace Qiv
