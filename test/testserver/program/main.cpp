// merrixdesk-testserver: the test server's model of the file server as a program of its own. It
// serves a folder (or an empty temporary one) to one user over WebDAV and OCS on 127.0.0.1, the
// collection endpoint of the usage analytics (and, with --update-feed or --update-redirect, the
// desktop program's update check), prints its URL and credentials on its first line and one line
// per request after it, and stops cleanly on SIGTERM or SIGINT. Lines on its standard input script
// faults (see ControlCommands below).
#include "analyticsendpoint.h"
#include "foldercontentstore.h"
#include "folderfollower.h"
#include "pushserver.h"
#include "servermodel.h"
#include "testserver.h"
#include "updateserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qiv::Testing;

namespace {
int signalPipe[2] = {-1, -1};

void forwardSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

QString randomPassword()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    for (int i = 0; i < 20; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return password;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "merrixdesk-testserver: %s\n", qPrintable(message));
    return 2;
}

/// The "notifications" commands (see below); an error text, or empty.
QString notificationsCommand(ServerModel &model, const QStringList &words)
{
    NotificationsModel &notifications = model.notifications();
    qint64 next = 1;
    for (const auto &notification : std::as_const(notifications.notifications()))
        next = std::max(next, notification.value(QStringLiteral("notification_id")).toInteger() + 1);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString what = words.join(u' ');
    if (what == QLatin1String("on") || what == QLatin1String("off"))
        model.setNotificationsEnabled(what == QLatin1String("on"));
    else if (what == QLatin1String("clear"))
        notifications.notifications().clear();
    else if (what == QLatin1String("add chat"))
        notifications.notifications().append(
            notifications.chatNotification(next, QStringLiteral("token"), QStringLiteral("123"), now));
    else if (what == QLatin1String("add call"))
        notifications.notifications().append(notifications.callNotification(next, QStringLiteral("token"), now));
    else if (what == QLatin1String("add undated-call"))
        notifications.notifications().append(notifications.callNotification(next, QStringLiteral("token"), {}));
    else if (what == QLatin1String("add share"))
        notifications.notifications().append(notifications.remoteShareNotification(next, now));
    else if (what == QLatin1String("add actions")) {
        QJsonObject notification = notifications.notification(
            next, QStringLiteral("announcement"), QString::number(next), QStringLiteral("Choose an answer"), now);
        QJsonArray actions;
        const std::pair<const char *, int> verbs[] = {{"GET", 100}, {"PUT", 200}, {"POST", 202}, {"DELETE", 404}};
        for (const auto &[verb, code] : verbs)
            actions.append(NotificationsModel::action(
                QString::fromLatin1(verb), QString::fromLatin1(verb), notifications.actionPath(code)));
        notification.insert(QStringLiteral("actions"), actions);
        notifications.notifications().append(notification);
    } else
        return QStringLiteral("invalid notifications command %1").arg(what);
    return {};
}

/// Commands read line by line from standard input, each answered with a line "control: ok" or
/// "control: error REASON" on standard output:
///   fault KIND TIMES METHOD PATH   answers the next TIMES (-1: all) requests of the method (*: any) and
///                                  server path (a final "*" matches every path that starts with the
///                                  rest; the path may hold spaces) with the fault (see Fault::fromText)
///   clear-faults                   drops every scripted fault
///   push TEXT                      sends the text (which may hold spaces) to every authenticated
///                                  connection of the push channel (--push), such as "notify_activity"
///   encrypt PATH                   makes the folder at the user's path (which may hold spaces) end-to-end
///                                  encrypted, as the encryption API's flag does, and announces the
///                                  encryption API (version 2.0) in the capabilities
///   redirect STATUS TIMES METHOD PATH LOCATION
///                                  answers like fault, with a redirect of that status to LOCATION
///   maintenance on|string|off      the status document's "maintenance" as true, as the text "true",
///                                  or false
///   terms signed|unsigned          whether the user has signed the terms of service
///   login grant                    grants the browser login that is waiting for the user
///   login server URL               the browser login's success names URL as the server (empty: this one)
///   wipe TOKEN                     orders the remote wipe of the client with that app password
///   activities on|off              announces the activity app in the capabilities, or withdraws it
///   activities add COUNT DAYS      adds COUNT file activities after the last one, the newest DAYS days old
///   call TOKEN [USER ...]          the participants of the chat call TOKEN (none: the call is empty)
///   groupfolder ID MOUNTPOINT      adds a group folder of the user (the mount point may hold spaces)
///   activities hostile            adds an activity naming "../../.bashrc" and one carrying the client's
///                                  folder verbs as actions
///   notifications on|off           announces the notifications app in the capabilities, or withdraws it
///   notifications add KIND         adds a notification after the last one: "chat" (conversation "token",
///                                  message 123), "call" (now), "undated-call", "share" (a remote share
///                                  with Accept and Decline), or "actions" (one button per verb, each
///                                  answering a different OCS status)
///   notifications clear            removes every notification
///   received PERMISSIONS PATH      another user shared the folder or file at the user's path (which may
///                                  hold spaces) with the user, granting PERMISSIONS (the share API's
///                                  "shared_with_me" listing); the item's WebDAV permissions gain "S"
///                                  (shared with the user), and deleting the item leaves the share
///   editor ID MIMETYPE NAME        offers the web editor ID (NAME may hold spaces) for files of the
///                                  MIME type in the direct-editing list
///   tags TAGS SYSTEMTAGS PATH      the item at the user's path (which may hold spaces) has the tags and
///                                  system tags (each a list separated by ",", "-" for none)
///   search provider ID ORDER NAME  the unified search offers the provider (NAME may hold spaces)
///   search entry ID URL TITLE      the provider ID finds an entry titled TITLE (which may hold spaces)
///                                  that opens URL
///   sharee TYPE ID LABEL           the sharee search knows the recipient ID of share type TYPE (0 user,
///                                  1 group, 4 e-mail, ...) under LABEL (which may hold spaces)
///   editlocally TOKEN PATH         the open-locally endpoint confirms the token for the user's file PATH
///                                  (which may hold spaces; without a leading "/")
///   locking on|off                 announces file locking in the capabilities, or withdraws it
///   lock OWNER PATH                the user OWNER holds a lock on the file at the user's path (which may
///                                  hold spaces), so that the user's own lock request is refused
void runCommand(ServerModel &model, PushServer *push, const QString &line)
{
    QString error;
    const QStringList words = line.split(u' ');
    if (words.first() == QLatin1String("clear-faults") && words.size() == 1) {
        model.clearFaults();
    } else if (words.first() == QLatin1String("push") && words.size() >= 2) {
        if (!push)
            error = QStringLiteral("no push channel (start with --push)");
        else
            push->push(words.mid(1).join(u' '));
    } else if (words.first() == QLatin1String("encrypt") && words.size() >= 2) {
        const QString path = words.mid(1).join(u' ');
        const DavItem *folder = model.files().find(path);
        if (!folder || !folder->isCollection) {
            error = QStringLiteral("no folder %1").arg(path);
        } else {
            model.files().setEncrypted(path, true);
            model.e2ee().folders()[QByteArray::number(folder->fileId)].encrypted = true;
            model.setCapability(QStringLiteral("end-to-end-encryption"),
                QJsonObject {
                    {QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}});
        }
    } else if (words.first() == QLatin1String("redirect") && words.size() == 6) {
        bool statusOk = false;
        bool timesOk = false;
        const int status = words[1].toInt(&statusOk);
        const int times = words[2].toInt(&timesOk);
        if (!statusOk || status < 300 || status > 399)
            error = QStringLiteral("invalid redirect status %1").arg(words[1]);
        else if (!timesOk || times == 0 || times < -1)
            error = QStringLiteral("invalid count %1").arg(words[2]);
        else
            model.addFault(words[3] == QLatin1String("*") ? QByteArray() : words[3].toLatin1(), words[4],
                Fault::redirect(status, words[5].toUtf8()), times);
    } else if (words.first() == QLatin1String("maintenance") && words.size() == 2) {
        const QJsonValue values[] = {true, QStringLiteral("true"), false};
        const QStringList names = {QStringLiteral("on"), QStringLiteral("string"), QStringLiteral("off")};
        const auto index = names.indexOf(words[1]);
        if (index < 0)
            error = QStringLiteral("invalid maintenance mode %1").arg(words[1]);
        else
            model.probes().status.insert(QStringLiteral("maintenance"), values[index]);
    } else if (words.first() == QLatin1String("terms") && words.size() == 2
        && (words[1] == QLatin1String("signed") || words[1] == QLatin1String("unsigned"))) {
        model.setTermsOfServiceSigned(words[1] == QLatin1String("signed"));
    } else if (words.first() == QLatin1String("login") && words.size() == 2 && words[1] == QLatin1String("grant")) {
        model.loginFlow().grant();
    } else if (words.first() == QLatin1String("login") && words.size() <= 3
        && words.value(1) == QLatin1String("server")) {
        model.loginFlow().serverOverride = words.value(2);
    } else if (words.first() == QLatin1String("activities") && words.size() >= 2) {
        auto &activities = model.activities().activities();
        qint64 next = 1;
        for (const auto &activity : std::as_const(activities))
            next = std::max(next, activity.value(QStringLiteral("activity_id")).toInteger() + 1);
        bool countOk = false;
        bool daysOk = false;
        const int count = words.value(2).toInt(&countOk);
        const int days = words.value(3).toInt(&daysOk);
        if (words.size() == 2 && (words[1] == QLatin1String("on") || words[1] == QLatin1String("off")))
            model.setActivitiesEnabled(words[1] == QLatin1String("on"));
        else if (words.size() == 2 && words[1] == QLatin1String("hostile"))
            model.activities().addHostileActivities(next, model.options().user);
        else if (words.size() == 4 && words[1] == QLatin1String("add") && countOk && count > 0 && daysOk && days >= 0)
            model.activities().addFileActivities(
                next, count, QDateTime::currentDateTimeUtc().addDays(-days), model.options().user);
        else
            error = QStringLiteral("invalid activities command %1").arg(line);
    } else if (words.first() == QLatin1String("call") && words.size() >= 2) {
        QJsonArray participants;
        for (const QString &user : words.mid(2))
            participants.append(TrayModel::participant(user));
        model.tray().calls().insert(words[1], participants);
    } else if (words.first() == QLatin1String("groupfolder") && words.size() >= 3) {
        bool idOk = false;
        const int id = words[1].toInt(&idOk);
        if (!idOk)
            error = QStringLiteral("invalid group folder id %1").arg(words[1]);
        else
            model.tray().addGroupFolder(id, words.mid(2).join(u' '));
    } else if (words.first() == QLatin1String("notifications") && words.size() >= 2) {
        error = notificationsCommand(model, words.mid(1));
    } else if (words.first() == QLatin1String("editlocally") && words.size() >= 3) {
        model.ocs().addEditLocallyToken(words[1], QLatin1Char('/') + words.mid(2).join(u' '));
    } else if (words.first() == QLatin1String("locking") && words.size() == 2
        && (words[1] == QLatin1String("on") || words[1] == QLatin1String("off"))) {
        model.setCapability(QStringLiteral("files/locking"),
            words[1] == QLatin1String("on") ? QJsonValue(QStringLiteral("1.0")) : QJsonValue(QJsonValue::Undefined));
    } else if (words.first() == QLatin1String("lock") && words.size() >= 3) {
        const QString path = words.mid(2).join(u' ');
        const DavItem *file = model.files().find(path);
        if (!file || file->isCollection)
            error = QStringLiteral("no file %1").arg(path);
        else
            model.files().setLock(path, {words[1], words[1], DavItem::UserLock, {}, {}, 0, 1800});
    } else if (words.first() == QLatin1String("wipe") && words.size() == 2) {
        model.remoteWipe().orderedWipes.insert(words[1]);
    } else if (words.first() == QLatin1String("received") && words.size() >= 3) {
        bool isNumber = false;
        const int permissions = words[1].toInt(&isNumber);
        const QString path = words.mid(2).join(u' ');
        if (!isNumber || permissions < 0 || permissions > 31)
            error = QStringLiteral("invalid permissions %1").arg(words[1]);
        else if (!model.files().find(path))
            error = QStringLiteral("no item %1").arg(path);
        else {
            model.shares().addReceivedShare(path, permissions);
            const QByteArray letters = model.files().find(path)->permissions;
            if (!letters.contains('S'))
                model.files().setPermissions(path, letters + 'S');
        }
    } else if (words.first() == QLatin1String("tags") && words.size() >= 4) {
        const auto list
            = [](const QString &word) { return word == QLatin1String("-") ? QStringList() : word.split(u','); };
        const QString path = words.mid(3).join(u' ');
        if (!model.files().find(path))
            error = QStringLiteral("no item %1").arg(path);
        else
            model.setTags(path, list(words[1]), list(words[2]));
    } else if (words.first() == QLatin1String("search") && words.size() >= 5) {
        auto &providers = model.search().providers();
        bool isNumber = false;
        const int order = words[3].toInt(&isNumber);
        const auto provider = std::find_if(providers.begin(), providers.end(),
            [&words](const UnifiedSearchModel::Provider &candidate) { return candidate.id == words[2]; });
        if (words[1] == QLatin1String("provider") && isNumber)
            providers.append({words[2], words.mid(4).join(u' '), order, 5, {}});
        else if (words[1] == QLatin1String("entry") && provider != providers.end())
            provider->entries.append(UnifiedSearchModel::entry(words.mid(4).join(u' '), words[3]));
        else
            error = QStringLiteral("invalid search command %1").arg(line);
    } else if (words.first() == QLatin1String("editor") && words.size() >= 4) {
        model.addDirectEditor(words[1], words.mid(3).join(u' '), words[2]);
    } else if (words.first() == QLatin1String("sharee") && words.size() >= 4) {
        bool isNumber = false;
        const int type = words[1].toInt(&isNumber);
        if (!isNumber || type < 0)
            error = QStringLiteral("invalid share type %1").arg(words[1]);
        else
            model.sharees().addRecipient({words.mid(3).join(u' '), words[2], type, {}, false});
    } else if (words.first() == QLatin1String("fault") && words.size() >= 5) {
        bool timesOk = false;
        const int times = words[2].toInt(&timesOk);
        const auto fault = Fault::fromText(words[1], &error);
        if (!timesOk || times == 0 || times < -1)
            error = QStringLiteral("invalid count %1").arg(words[2]);
        else if (fault)
            model.addFault(words[3] == QLatin1String("*") ? QByteArray() : words[3].toLatin1(), words.mid(4).join(u' '),
                *fault, times);
    } else {
        error = QStringLiteral("unknown command %1").arg(line);
    }
    std::printf("control: %s\n", error.isEmpty() ? "ok" : qPrintable(QStringLiteral("error ") + error));
    std::fflush(stdout);
}

void printRequest(const ServerRequest &request)
{
    std::printf("%s %s %s %d %lld %.1fms\n", qPrintable(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)),
        request.method.constData(), request.target.constData(), request.responseStatus, request.bodySize,
        (request.finishedAtUsec - request.startedAtUsec) / 1000.0);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("merrixdesk-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves a folder (or an empty temporary folder) over WebDAV and OCS on 127.0.0.1, as the file server "
        "that merrixdesk syncs with, and the collection endpoint of the usage analytics. The first line of output is "
        "\"url=... user=... password=... folder=...\"; "
        "one line per request follows."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("folder"), QStringLiteral("The folder to serve (default: an empty temporary folder)."));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("The port (default: one the system picks)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption httpsOption(
        QStringLiteral("https"), QStringLiteral("Serve HTTPS with a certificate made at start."));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("The user name (default: alice)."),
        QStringLiteral("name"), QStringLiteral("alice"));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
        QStringLiteral("The password (default: a random one)."), QStringLiteral("password"));
    const QCommandLineOption serverPathOption(QStringLiteral("server-path"),
        QStringLiteral("The path the server is installed at (default: /)."), QStringLiteral("path"),
        QStringLiteral("/"));
    const QCommandLineOption versionOption(
        QStringLiteral("server-version"), QStringLiteral("The server version to report."), QStringLiteral("version"));
    const QCommandLineOption capabilityOption(QStringLiteral("capability"),
        QStringLiteral("Sets a capability, such as dav/chunking=\"1.0\" (a JSON value; null removes it)."),
        QStringLiteral("path=json"));
    const QCommandLineOption asyncOption(
        QStringLiteral("async"), QStringLiteral("Complete every upload in the background."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Print no line per request."));
    const QCommandLineOption updateFeedOption(QStringLiteral("update-feed"),
        QStringLiteral("Also be the update server: answer the update check at /client/ with the file's content."),
        QStringLiteral("file"));
    const QCommandLineOption updateRedirectOption(QStringLiteral("update-redirect"),
        QStringLiteral("Answer the update check with a redirect (302) to the URL instead."), QStringLiteral("url"));
    const QCommandLineOption proxyUserOption(QStringLiteral("proxy-user"),
        QStringLiteral("Acts also as an HTTP proxy that asks for this user (with --proxy-password) first."),
        QStringLiteral("name"));
    const QCommandLineOption proxyPasswordOption(QStringLiteral("proxy-password"),
        QStringLiteral("The password of the proxy user."), QStringLiteral("password"));
    const QCommandLineOption pushOption(QStringLiteral("push"),
        QStringLiteral("Serve the push channel on a websocket (wss with --https), named in the capabilities; its "
                       "URL follows on the second line as \"push=...\"."));
    const QCommandLineOption grantLoginOption(QStringLiteral("grant-login-after"),
        QStringLiteral("Grant each browser login this many milliseconds after it started (default: never)."),
        QStringLiteral("msec"));
    const QCommandLineOption browserLoginOption(QStringLiteral("browser-login"),
        QStringLiteral("Answer the server's root with a page instead of a password challenge, as a server whose users "
                       "log in through the browser does."));
    const QCommandLineOption clientCertificateOption(QStringLiteral("client-certificate"),
        QStringLiteral("With --https, require a TLS client certificate: one for the user, issued by an authority made "
                       "at start, is written to the file as a PKCS#12 bundle protected by the user's password."),
        QStringLiteral("file"));
    parser.addOptions({portOption, httpsOption, userOption, passwordOption, serverPathOption, versionOption,
        capabilityOption, asyncOption, quietOption, updateFeedOption, updateRedirectOption, proxyUserOption,
        proxyPasswordOption, pushOption, grantLoginOption, browserLoginOption, clientCertificateOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("invalid port %1").arg(parser.value(portOption)));

    // The state of the server: temporary files of uploads, and the trash bin.
    QTemporaryDir state(QDir::temp().filePath(QStringLiteral("merrixdesk-testserver-XXXXXX")));
    if (!state.isValid() || !QDir(state.path()).mkdir(QStringLiteral("spool"))
        || !QDir(state.path()).mkdir(QStringLiteral("trash")))
        return fail(QStringLiteral("cannot create a temporary folder: %1").arg(state.errorString()));
    std::optional<QTemporaryDir> emptyFolder;
    QString folder;
    if (parser.positionalArguments().isEmpty()) {
        emptyFolder.emplace(QDir::temp().filePath(QStringLiteral("merrixdesk-testserver-files-XXXXXX")));
        folder = emptyFolder->path();
    } else {
        folder = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();
        if (!QFileInfo(folder).isDir())
            return fail(QStringLiteral("%1 is no folder").arg(folder));
    }

    auto options = ServerModel::defaultOptions();
    options.user = parser.value(userOption);
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"));
    if (options.user.isEmpty() || options.user.contains(whiteSpace)
        || parser.value(passwordOption).contains(whiteSpace))
        return fail(QStringLiteral("user names and passwords must not be empty or hold white space"));
    options.displayName = options.user;
    options.password = parser.isSet(passwordOption) ? parser.value(passwordOption) : randomPassword();
    options.serverPath = parser.value(serverPathOption);
    options.spool = {state.filePath(QStringLiteral("spool")), 1024 * 1024};
    ServerModel model(options, std::make_unique<FolderContentStore>(folder, state.filePath(QStringLiteral("trash"))));
    FolderFollower follower(folder, model.files());
    if (parser.isSet(versionOption))
        model.setServerVersion(parser.value(versionOption));
    for (const auto &setting : parser.values(capabilityOption)) {
        const auto equals = setting.indexOf(u'=');
        const auto value = QJsonDocument::fromJson("[" + setting.mid(equals + 1).toUtf8() + "]");
        if (equals <= 0 || !value.isArray())
            return fail(QStringLiteral("invalid capability %1").arg(setting));
        const QJsonValue json = value.array().first();
        model.setCapability(setting.left(equals), json.isNull() ? QJsonValue(QJsonValue::Undefined) : json);
    }
    model.setAsyncUploads(parser.isSet(asyncOption));
    if (parser.isSet(grantLoginOption)) {
        bool grantOk = false;
        const int grantAfter = parser.value(grantLoginOption).toInt(&grantOk);
        if (!grantOk || grantAfter < 0)
            return fail(QStringLiteral("invalid delay %1").arg(parser.value(grantLoginOption)));
        model.loginFlow().setGrantAfter(std::chrono::milliseconds(grantAfter));
    }
    if (parser.isSet(browserLoginOption))
        model.probes().rootChallenge.clear();
    model.setProxyCredentials(parser.value(proxyUserOption), parser.value(proxyPasswordOption));

    UpdateServer updateServer;
    if (parser.isSet(updateFeedOption)) {
        QFile feed(parser.value(updateFeedOption));
        if (!feed.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(feed.fileName(), feed.errorString()));
        updateServer.setFeed(feed.readAll());
    }
    if (parser.isSet(updateRedirectOption)) {
        const QUrl target(parser.value(updateRedirectOption), QUrl::StrictMode);
        if (!target.isValid())
            return fail(QStringLiteral("invalid URL %1").arg(parser.value(updateRedirectOption)));
        updateServer.setRedirect(target);
    }

    TestServer server(parser.isSet(httpsOption) ? TestServer::Scheme::Https : TestServer::Scheme::Http);
    server.setSpool(options.spool);
    server.setKeepRequests(false);
    if (parser.isSet(clientCertificateOption)) {
        if (!parser.isSet(httpsOption))
            return fail(QStringLiteral("--client-certificate needs --https"));
        const TestCertificate authority
            = TestCertificate::generateAuthority(QStringLiteral("merrixdesk client authority"));
        const TestCertificate client = TestCertificate::generate(options.user, {}, &authority);
        QFile bundle(parser.value(clientCertificateOption));
        if (authority.isNull() || client.isNull() || !bundle.open(QIODevice::WriteOnly)
            || bundle.write(client.toPkcs12(options.password)) <= 0)
            return fail(QStringLiteral("cannot write the client certificate to %1").arg(bundle.fileName()));
        server.setClientCertificateAuthority(authority.certificate);
    }
    model.install(server.router());
    if (parser.isSet(updateFeedOption) || parser.isSet(updateRedirectOption))
        updateServer.install(server.router());
    installAnalyticsEndpoint(server.router());
    // Asked first for every request: files edited directly in the folder show in the listings with
    // their new size, time and ETag, as the bytes that GET sends.
    server.router().onAny([&follower](const ServerRequest &) -> std::optional<ServerResponse> {
        follower.update();
        return std::nullopt;
    });
    if (!server.listen(quint16(port)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(port));
    if (!parser.isSet(quietOption))
        QObject::connect(&server, &TestServer::requestFinished, &server, printRequest);
    std::unique_ptr<PushServer> push;
    if (parser.isSet(pushOption)) {
        push = std::make_unique<PushServer>(
            parser.isSet(httpsOption) ? PushServer::Scheme::Wss : PushServer::Scheme::Ws);
        if (!push->listen())
            return fail(QStringLiteral("cannot listen on 127.0.0.1 for the push channel"));
        push->attach(model);
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot set up the signal handling"));
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Standard input carries control commands; its end ends nothing but the commands.
    QSocketNotifier commandNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray commandBuffer;
    QObject::connect(&commandNotifier, &QSocketNotifier::activated, &app, [&] {
        char data[4096];
        const auto got = ::read(STDIN_FILENO, data, sizeof data);
        if (got <= 0) {
            commandNotifier.setEnabled(false);
            return;
        }
        commandBuffer.append(data, got);
        for (qsizetype end = commandBuffer.indexOf('\n'); end >= 0; end = commandBuffer.indexOf('\n')) {
            runCommand(model, push.get(), QString::fromUtf8(commandBuffer.left(end)).trimmed());
            commandBuffer.remove(0, end + 1);
        }
    });

    std::printf("url=%s user=%s password=%s folder=%s\n", qPrintable(server.url(options.serverPath).toString()),
        qPrintable(options.user), qPrintable(options.password), qPrintable(folder));
    if (push)
        std::printf("push=%s\n", qPrintable(push->url().toString()));
    std::fflush(stdout);
    const int status = app.exec();
    server.close();
    return status;
}
