#include "cmdoptions.h"

#include "config/theme.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <iostream>
#include <limits>

namespace Qiv {

namespace {

constexpr int usageErrorStatus = 1;

int showHelp(int status)
{
    std::cout << "merrixdeskcmd - command line Palvor Merrix client tool\n"
                 "\n"
                 "Usage: merrixdeskcmd [OPTION] <source_dir> <server_url>\n"
                 "\n"
                 "A proxy can either be set manually using --httpproxy.\n"
                 "Otherwise, the setting from a configured sync client will be used.\n"
                 "\n"
                 "Options:\n"
                 "  --silent, -s           Don't be so verbose\n"
                 "  --httpproxy [proxy]    Specify a http proxy to use.\n"
                 "                         Proxy is http://server:port\n"
                 "  --trust                Trust the SSL certification.\n"
                 "  --exclude [file]       Exclude list file\n"
                 "  --unsyncedfolders [file]    File containing the list of unsynced remote folders (selective "
                 "sync)\n"
                 "  --user, -u [name]      Use [name] as the login name\n"
                 "  --password, -p [pass]  Use [pass] as password\n"
                 "  -n                     Use netrc (5) for login\n"
                 "  --non-interactive      Do not block execution with interaction and tries to read $KUV_USER and "
                 "$KUV_PASSWORD if not set by other means\n"
                 "  --max-sync-retries [n] Retries maximum n times (default to 3)\n"
                 "  --uplimit [n]          Limit the upload speed of files to n KB/s\n"
                 "  --downlimit [n]        Limit the download speed of files to n KB/s\n"
                 "  -h                     Sync hidden files, do not ignore them\n"
                 "  --version, -v          Display version and exit\n"
                 "  --logdebug             More verbose logging\n"
                 "  --path                 Path to a folder on a remote server\n"
                 "\n"
              << std::flush;
    return status;
}

int showVersion()
{
    std::cout << Theme::instance()->versionSwitchOutput().toStdString() << std::flush;
    return 0;
}

/// A rate in KB/s as bytes per second, within 0 and the largest limit.
int kilobytesToBytes(const QString &value)
{
    const qint64 bytes = qint64(value.toInt()) * 1000;
    return int(std::clamp<qint64>(bytes, 0, std::numeric_limits<int>::max()));
}

} // namespace

std::optional<int> parseOptions(const QStringList &arguments, CmdOptions &options)
{
    if (arguments.size() < 3) {
        if (arguments.size() == 2) {
            const QString &only = arguments.at(1);
            if (only == QLatin1String("-v") || only == QLatin1String("--version"))
                return showVersion();
            if (only == QLatin1String("--help"))
                return showHelp(0);
        }
        return showHelp(usageErrorStatus);
    }

    QStringList args = arguments;
    options.serverUrl = args.takeLast();
    options.sourceDir = args.takeLast();
    if (!options.sourceDir.endsWith(QLatin1Char('/')))
        options.sourceDir.append(QLatin1Char('/'));
    if (!QFileInfo::exists(options.sourceDir)) {
        std::cerr << "Source dir '" << options.sourceDir.toLocal8Bit().constData() << "' does not exist." << std::endl;
        return 1;
    }
    options.sourceDir = QDir::cleanPath(QFileInfo(options.sourceDir).absoluteFilePath());
    if (!options.sourceDir.endsWith(QLatin1Char('/')))
        options.sourceDir.append(QLatin1Char('/'));

    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &option = args.at(i);
        const bool hasValue = i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1Char('-'));
        // Takes the next argument as the option's value.
        const auto value = [&] { return args.at(++i); };

        if (option == QLatin1String("--httpproxy") && hasValue) {
            options.httpProxy = value();
        } else if (option == QLatin1String("-s") || option == QLatin1String("--silent")) {
            options.silent = true;
        } else if (option == QLatin1String("--trust")) {
            options.trustServer = true;
        } else if (option == QLatin1String("-n")) {
            options.readNetrc = true;
        } else if (option == QLatin1String("-h")) {
            options.ignoreHiddenFiles = false;
        } else if (option == QLatin1String("--non-interactive")) {
            options.interactive = false;
        } else if ((option == QLatin1String("-u") || option == QLatin1String("--user")) && hasValue) {
            options.loginName = value();
        } else if ((option == QLatin1String("-p") || option == QLatin1String("--password")) && hasValue) {
            options.password = value();
            options.passwordArguments.append(i);
        } else if (option == QLatin1String("--exclude") && hasValue) {
            options.excludeFile = value();
        } else if (option == QLatin1String("--unsyncedfolders") && hasValue) {
            options.unsyncedFoldersFile = value();
        } else if (option == QLatin1String("--max-sync-retries") && hasValue) {
            options.maxSyncRetries = value().toInt();
        } else if (option == QLatin1String("--uplimit") && hasValue) {
            options.uploadLimit = kilobytesToBytes(value());
        } else if (option == QLatin1String("--downlimit") && hasValue) {
            options.downloadLimit = kilobytesToBytes(value());
        } else if (option == QLatin1String("--logdebug")) {
            options.logDebug = true;
        } else if (option == QLatin1String("--path") && hasValue) {
            options.remoteFolder = value();
        } else if (option == QLatin1String("--help")) {
            return showHelp(0);
        } else {
            return showHelp(usageErrorStatus);
        }
    }

    if (options.serverUrl.isEmpty() || options.sourceDir.isEmpty())
        return showHelp(usageErrorStatus);
    return std::nullopt;
}

} // namespace Qiv
