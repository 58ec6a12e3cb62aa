// merrixdeskcmd: synchronises one local folder with one folder on the server, once, and exits with
// the status of the last sync run.
#include "cmdoptions.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "engine/syncengine.h"
#include "excludedfiles.h"
#include "httpcredentialstext.h"
#include "jobs/ocs/jsonapijob.h"
#include "jobs/probes/checkserverjob.h"
#include "netrcparser.h"
#include "simplesslerrorhandler.h"
#include "stderrlog.h"
#include "syncjournaldb.h"
#include "syncrootidentity.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLockFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QtDebug>
#include <cstring>
#include <iostream>
#include <private/qeventdispatcher_unix_p.h>
#include <string>
#include <string_view>

using namespace Qiv;

namespace {

constexpr int failureStatus = 1;

void nullMessageHandler(QtMsgType, const QMessageLogContext &, const QString &) { }

/// Overwrites the passwords on the command line (the values of -p and the password in the server
/// URL) in the process's argument memory, so that the process list does not show them.
void hidePasswordsFromProcessList(int argc, char **argv, const CmdOptions &options)
{
    const auto blank = [](char *begin, std::size_t length) { std::memset(begin, 'x', length); };
    for (const qsizetype index : options.passwordArguments) {
        if (index < argc)
            blank(argv[index], std::strlen(argv[index]));
    }

    char *url = argv[argc - 1];
    const std::string_view text(url);
    const std::size_t schemeEnd = text.find("://");
    const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::string_view authority = text.substr(authorityStart, text.find_first_of("/?#", authorityStart));
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = authority.find(':');
    if (at != std::string_view::npos && colon < at)
        blank(url + authorityStart + colon + 1, at - colon - 1);
}

/// The login name and the password from the URL, the options, the netrc file, the environment or
/// the terminal, each later source replacing what the earlier ones gave.
std::pair<QString, QString> gatherCredentials(const QUrl &url, const CmdOptions &options)
{
    QString user = url.userName(QUrl::FullyDecoded);
    QString password = url.password(QUrl::FullyDecoded);
    if (!options.loginName.isEmpty())
        user = options.loginName;
    if (!options.password.isEmpty())
        password = options.password;

    if (options.readNetrc) {
        NetrcParser parser;
        if (parser.parse()) {
            if (QFileInfo(parser.filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther)) {
                std::cerr << "Warning: " << qPrintable(parser.filePath())
                          << " can be read by other users; make it readable by you alone (chmod 600)." << std::endl;
            }
            // Without an entry for this host (and without a default entry) the file has no say.
            const NetrcParser::LoginPair entry = parser.find(url.host());
            if (!entry.first.isEmpty() || !entry.second.isEmpty()) {
                user = entry.first;
                password = entry.second;
            }
        }
    }

    if (options.interactive) {
        if (user.isEmpty()) {
            std::cout << "Please enter username: " << std::flush;
            std::string line;
            std::getline(std::cin, line);
            user = QString::fromStdString(line);
        }
        if (password.isEmpty())
            password = queryPassword(user);
    } else {
        if (user.isEmpty())
            user = qEnvironmentVariable("KUV_USER");
        if (password.isEmpty())
            password = qEnvironmentVariable("KUV_PASSWORD");
    }
    return {user, password};
}

/// Sets the application-wide HTTP proxy from "http://host:port"; false when the text has another form.
bool setUpProxy(const QString &proxyText)
{
    const QStringList parts = proxyText.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return false;
    QString host = parts.at(1);
    if (host.startsWith(QLatin1String("//")))
        host.remove(0, 2);
    bool isNumber = false;
    const int port = parts.at(2).toInt(&isNumber);
    if (!isNumber || port < 1 || port > 65535)
        return false;

    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port)));
    return true;
}

/// Asks the server for its status, its capabilities and the user's id, each request awaited in an
/// event loop of its own, and sets the account up with the answers. False (after a message on
/// standard output) when the status or the capabilities request failed; a failed user request
/// leaves the login name as the WebDAV user.
bool setUpAccountFromServer(const AccountPtr &account)
{
    const auto failedReply
        = [](const AbstractNetworkJob *job) { return job->reply() && job->reply()->error() != QNetworkReply::NoError; };
    const auto ocsData = [](const QJsonDocument &json) {
        return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    };

    QEventLoop loop;
    bool failed = false;

    const auto statusJob = new CheckServerJob(account);
    statusJob->setIgnoreCredentialFailure(true);
    QObject::connect(statusJob, &CheckServerJob::instanceFound, &loop, [&](const QUrl &, const QJsonObject &info) {
        if (const QString version = CheckServerJob::version(info); !version.isEmpty())
            account->setServerVersion(version);
        loop.quit();
    });
    // A reply without error goes on even when it showed no server.
    QObject::connect(statusJob, &CheckServerJob::instanceNotFound, &loop, [&](QNetworkReply *reply) {
        failed = reply && reply->error() != QNetworkReply::NoError;
        loop.quit();
    });
    QObject::connect(statusJob, &CheckServerJob::timeout, &loop, [&] {
        failed = true;
        loop.quit();
    });
    statusJob->start();
    loop.exec();
    if (failed) {
        std::cout << "Error connecting to server for status" << std::endl;
        return false;
    }

    const auto capabilitiesJob = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
    QObject::connect(capabilitiesJob, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json) {
        failed = failedReply(capabilitiesJob);
        const QJsonObject capabilities = ocsData(json).value(QLatin1String("capabilities")).toObject();
        qDebug() << "Server capabilities" << capabilities;
        account->setCapabilities(capabilities.toVariantMap());
        const QString version = capabilities.value(QLatin1String("core"))
                                    .toObject()
                                    .value(QLatin1String("status"))
                                    .toObject()
                                    .value(QLatin1String("version"))
                                    .toString();
        if (!version.isEmpty())
            account->setServerVersion(version);
        loop.quit();
    });
    capabilitiesJob->start();
    loop.exec();
    if (failed) {
        std::cout << "Error connecting to server" << std::endl;
        return false;
    }

    const auto userJob = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"));
    QObject::connect(userJob, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json) {
        const QJsonObject user = ocsData(json);
        account->setDavUser(user.value(QLatin1String("id")).toString());
        account->setDavDisplayName(user.value(QLatin1String("display-name")).toString());
        loop.quit();
    });
    userJob->start();
    loop.exec();
    return true;
}

/// The remote folders that the file lists, one a line, each ending in "/"; lines that are blank or
/// start with "#" are skipped. Empty, after a critical message, when the file cannot be read.
QStringList readUnsyncedFolders(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "Could not open file containing the list of unsynced folders: " + fileName;
        return {};
    }
    static const QRegularExpression notBlank(QStringLiteral("\\S+"));
    static const QRegularExpression noComment(QStringLiteral("^[^#]"));
    QStringList folders = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).filter(notBlank).filter(noComment);
    for (QString &folder : folders) {
        if (!folder.endsWith(QLatin1Char('/')))
            folder.append(QLatin1Char('/'));
    }
    return folders;
}

/// Makes the journal's list of unsynced folders the new list; the folders that enter or leave it
/// are listed on the server again by the next discovery.
void selectiveSyncFixup(SyncJournalDb &journal, const QStringList &newList)
{
    bool ok = false;
    const QStringList oldList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return;
    const QSet<QString> oldSet(oldList.cbegin(), oldList.cend());
    const QSet<QString> newSet(newList.cbegin(), newList.cend());
    const QSet<QString> changed = (oldSet - newSet) | (newSet - oldSet);
    for (const QString &path : changed)
        journal.schedulePathForRemoteDiscovery(path.toUtf8());
    if (!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, newList))
        qWarning() << "Could not store the list of unsynced folders in the journal";
}

struct RunOutcome
{
    int status = failureStatus;
    bool anotherSyncNeeded = false;
};

/// One sync run with a fresh journal object, options and engine, in the application's event loop.
RunOutcome syncOnce(const AccountPtr &account, const CmdOptions &options, const QString &journalPath)
{
    const QStringList unsyncedFolders
        = options.unsyncedFoldersFile.isEmpty() ? QStringList() : readUnsyncedFolders(options.unsyncedFoldersFile);

    SyncJournalDb journal(journalPath);
    if (!unsyncedFolders.isEmpty())
        selectiveSyncFixup(journal, unsyncedFolders);

    SyncOptions syncOptions;
    syncOptions.fillFromEnvironmentVariables();
    syncOptions.verifyChunkSizes();
    syncOptions.setIsCmd(true);

    SyncEngine engine(account, options.sourceDir, syncOptions, options.remoteFolder, &journal);
    engine.setIgnoreHiddenFiles(options.ignoreHiddenFiles);
    engine.setNetworkLimits(options.uploadLimit, options.downloadLimit);
    QObject::connect(&engine, &SyncEngine::finished, qApp,
        [](bool success) { QCoreApplication::exit(success ? 0 : failureStatus); });
    QObject::connect(
        &engine, &SyncEngine::syncError, qApp, [](const QString &message) { qWarning() << "Sync error:" << message; });

    // The user's list governs the whole folder; the system list applies beside it when it exists.
    if (!options.excludeFile.isEmpty())
        engine.excludedFiles().addSyncFolderExcludeFilePath(QFileInfo(options.excludeFile).absoluteFilePath());
    engine.excludedFiles().addExcludeFilePath(ConfigFile::excludeFileFromSystem());
    if (!engine.excludedFiles().reloadExcludeFiles()) {
        qCritical() << "Cannot load system exclude list or list supplied via --exclude";
        return {};
    }

    // Queued: the run starts once the event loop below runs.
    if (!QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection)) {
        qCritical() << "The sync engine cannot start a sync run";
        return {};
    }
    const int status = QCoreApplication::exec();
    return {status, engine.isAnotherSyncNeeded() != SyncEngine::FollowUpNone};
}

/// Quiet, the debug log on standard error, or the client's standard error log.
void installMessageHandling(const CmdOptions &options)
{
    if (options.silent) {
        qInstallMessageHandler(nullMessageHandler);
    } else if (options.logDebug) {
        // The logger sets its own pattern when it is made: the client's replaces it there.
        Logger::instance()->setMessagePattern(StderrLog::messagePattern());
        Logger::instance()->setLogFile(QStringLiteral("-"));
        Logger::instance()->setLogDebug(true);
    } else {
        StderrLog::install();
    }
}

/// The server address without a trailing slash; false, after an error message, when it names a
/// WebDAV path rather than the server's base.
bool readServerUrl(const CmdOptions &options, QUrl *serverUrl)
{
    QString urlText = options.serverUrl;
    if (urlText.endsWith(QLatin1Char('/')) || urlText.endsWith(QLatin1Char('\\')))
        urlText.chop(1);
    QUrl url = QUrl::fromUserInput(urlText);

    const QString path = url.path(QUrl::FullyDecoded);
    if (path.contains(QLatin1String("/webdav"), Qt::CaseInsensitive)
        || path.contains(QLatin1String("/dav"), Qt::CaseInsensitive)) {
        qWarning() << "Dav or webdav in server URL.";
        std::cerr << "Error! Please specify only the base URL of your host with username and password. Example:"
                  << std::endl
                  << "https://username:password@cloud.example.com" << std::endl;
        return false;
    }
    *serverUrl = url;
    return true;
}

/// False, after an error message, when another program holds the folder's run lock.
bool takeRunLock(QLockFile &runLock, const QString &sourceDir)
{
    if (SyncJournalDb::takeRunLock(runLock))
        return true;
    std::cerr << "Cannot sync " << qPrintable(sourceDir)
              << ": another program is syncing this folder; try again once it has ended." << std::endl;
    return false;
}

/// Runs again while the engine asks for another run, at most options.maxSyncRetries times more.
int syncUntilDone(const AccountPtr &account, const CmdOptions &options, const QString &journalPath)
{
    int restartCount = 0;
    while (true) {
        const RunOutcome outcome = syncOnce(account, options, journalPath);
        if (!outcome.anotherSyncNeeded)
            return outcome.status;
        if (restartCount >= options.maxSyncRetries) {
            qWarning() << "Another sync is needed, but not done because restart count is exceeded" << restartCount;
            return outcome.status;
        }
        ++restartCount;
        qDebug() << "Restarting Sync, because another sync is needed" << restartCount;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A dispatcher that wakes the main thread once for all that is posted to it between two waits,
    // where the default one wakes it for each: a program without desktop integration has no use for
    // the default's.
    QCoreApplication::setEventDispatcher(new QEventDispatcherUNIX);
    QCoreApplication app(argc, argv);

    CmdOptions options;
    if (const auto status = parseOptions(QCoreApplication::arguments(), options))
        return *status;
    hidePasswordsFromProcessList(argc, argv, options);

    installMessageHandling(options);

    // Only the folder itself is synced, never where a link in its place leads: nothing is read or
    // made there, not even the lock file.
    if (SyncRootIdentity::read(options.sourceDir, QString()).kind() == SyncRootIdentity::Link) {
        std::cerr << "Error! The local folder " << qPrintable(options.sourceDir)
                  << " is a symbolic link; give the folder it leads to instead." << std::endl;
        return failureStatus;
    }

    // Finished jobs and the account's network access manager go with deleteLater(), which no event loop
    // delivers after the last run: deliver it once the account is released, so that the manager's
    // connection thread ends, with the TLS state it holds, before the process does.
    const auto deleteWhatWasLeft
        = qScopeGuard([] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
    const AccountPtr account = Account::create();

    QUrl url;
    if (!readServerUrl(options, &url))
        return failureStatus;

    const auto [user, password] = gatherCredentials(url, options);

    url.setScheme(url.scheme().replace(QLatin1String("brivel"), QLatin1String("http")));
    if (url.scheme() == QLatin1String("http") && !password.isEmpty()) {
        std::cerr << "Warning: the server address uses http://, so the password travels unencrypted; "
                     "use https:// where the server offers it."
                  << std::endl;
    }

    // The credentials travel in the credentials object only: neither the account nor the journal
    // name carry them.
    QUrl credentialFreeUrl = url;
    credentialFreeUrl.setUserInfo(QString());

    if (!options.httpProxy.isEmpty() && !setUpProxy(options.httpProxy)) {
        qCritical() << "Could not read httpproxy. The proxy should have the format \"http://hostname:port\".";
        return failureStatus;
    }

    const auto credentials = new HttpCredentialsText(user, password);
    account->setCredentials(credentials);
    credentials->setSslTrusted(options.trustServer);
    account->setUrl(credentialFreeUrl);
    account->setSslErrorHandler(new SimpleSslErrorHandler);
    account->setTrustCertificates(options.trustServer);

    if (!setUpAccountFromServer(account))
        return failureStatus;
    // A one-off run does not hold back files that changed a moment ago.
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    // One run at a time syncs a folder, whatever account or server address it syncs it with: a second
    // client on the same folder refuses to start rather than wait for the first.
    const QString journalPath = options.sourceDir
        + SyncJournalDb::makeDbName(options.sourceDir, credentialFreeUrl, options.remoteFolder, user);
    QLockFile runLock(SyncJournalDb::runLockFilePath(options.sourceDir));
    if (!takeRunLock(runLock, options.sourceDir))
        return failureStatus;

    return syncUntilDone(account, options, journalPath);
}
