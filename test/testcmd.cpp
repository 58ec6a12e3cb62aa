// The command-line client as a user runs it: the built program in a process of its own, against the
// test server on the loopback interface. Checks its exit status, its output and the requests the
// server received: options, help and version, the forms of the server URL, where the login comes
// from (URL, options, netrc, environment, terminal), TLS trust, the proxy, the unsynced-folders file,
// and that passwords stay out of the output, the files and the process list.
#include "ocsmodel.h"
#include "serverprobemodel.h"
#include "standaloneserver.h"
#include "syncjournaldb.h"
#include "testserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace Qiv;
using namespace Qiv::Testing;

Q_DECLARE_METATYPE(ServerResponse)

namespace {

const QString programPath = QStringLiteral(MERRIXDESKCMD_PATH);
const QString testServerProgram = QStringLiteral(MERRIXDESK_TESTSERVER_PROGRAM);

const QByteArray helpText = "merrixdeskcmd - command line Palvor Merrix client tool\n"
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
                            "  --unsyncedfolders [file]    File containing the list of unsynced remote folders "
                            "(selective sync)\n"
                            "  --user, -u [name]      Use [name] as the login name\n"
                            "  --password, -p [pass]  Use [pass] as password\n"
                            "  -n                     Use netrc (5) for login\n"
                            "  --non-interactive      Do not block execution with interaction and tries to read "
                            "$KUV_USER and $KUV_PASSWORD if not set by other means\n"
                            "  --max-sync-retries [n] Retries maximum n times (default to 3)\n"
                            "  --uplimit [n]          Limit the upload speed of files to n KB/s\n"
                            "  --downlimit [n]        Limit the download speed of files to n KB/s\n"
                            "  -h                     Sync hidden files, do not ignore them\n"
                            "  --version, -v          Display version and exit\n"
                            "  --logdebug             More verbose logging\n"
                            "  --path                 Path to a folder on a remote server\n"
                            "\n";

const QByteArray plainHttpWarningText = "Warning: the server address uses http://";

QByteArray basicAuthorization(const QString &user, const QString &password)
{
    return "Basic " + QString(user + QLatin1Char(':') + password).toUtf8().toBase64();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

/// One finished run of the program.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

/// A server that answers what the client asks before a sync run: its status below the server
/// path, the capabilities and the user.
struct Server
{
    explicit Server(
        TestServer::Scheme scheme = TestServer::Scheme::Http, const QString &serverPath = QStringLiteral("/"))
        : http(scheme)
        , probes(serverPath)
    {
        probes.install(http.router());
        OcsModel::Endpoint capabilities;
        capabilities.data = QJsonObject {{QStringLiteral("capabilities"), QJsonObject()}};
        ocs.setEndpoint(QStringLiteral("/ocs/v1.php/cloud/capabilities"), capabilities);
        OcsModel::Endpoint user;
        user.data = QJsonObject {{QStringLiteral("id"), QStringLiteral("user-id")},
            {QStringLiteral("display-name"), QStringLiteral("User")}};
        ocs.setEndpoint(QStringLiteral("/ocs/v1.php/cloud/user"), user);
        // The OCS API below the server path, as the model answers it at the root.
        const QString ocsPrefix = serverPath + QStringLiteral("ocs/");
        http.router().onPrefix({}, ocsPrefix, [this, serverPath](const ServerRequest &request) {
            ServerRequest atRoot = request;
            atRoot.path = request.path.mid(serverPath.size() - 1);
            return std::optional(ocs.answer(atRoot));
        });
    }

    /// "METHOD path" of every request received.
    QStringList requestLines() const
    {
        QStringList lines;
        for (const ServerRequest &request : http.requests())
            lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        return lines;
    }

    /// The Authorization header of the capabilities request (null when there was none).
    QByteArray capabilitiesAuthorization() const
    {
        const QList<ServerRequest> requests = http.requests("GET", QStringLiteral("/ocs/v1.php/cloud/capabilities"));
        return requests.isEmpty() ? QByteArray("(no request)") : requests.first().header("Authorization");
    }

    TestServer http;
    ServerProbeModel probes;
    OcsModel ocs;
};

} // namespace

class TestCmd : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    int _marks = 0;
    QString _home;
    QString _source;
    QProcessEnvironment _environment;
    /// How run() hands over the program's standard output and standard error.
    QProcess::ProcessChannelMode _channels = QProcess::SeparateChannels;

    /// Runs the program with the arguments to its end, with standard input from `input` (closed
    /// after it). The test server's event loop keeps running meanwhile.
    Run run(const QStringList &arguments, const QByteArray &input = {},
        const std::function<void(QProcess &)> &whileRunning = {})
    {
        QProcess process;
        process.setProcessEnvironment(_environment);
        process.setProcessChannelMode(_channels);
        process.setWorkingDirectory(_dir->path());
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(programPath, arguments);
        if (!process.waitForStarted())
            return {};
        process.write(input);
        process.closeWriteChannel();
        if (whileRunning)
            whileRunning(process);
        if (finished.isEmpty() && !finished.wait(120000))
            process.kill();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
    }

    void writeNetrc(const QByteArray &content, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        QFile netrc(_home + QStringLiteral("/.netrc"));
        QVERIFY(netrc.open(QIODevice::WriteOnly));
        QCOMPARE(netrc.write(content), content.size());
        netrc.close();
        QVERIFY(netrc.setPermissions(permissions));
    }

    /// The journal the program made in the source folder.
    QString journalPath() const
    {
        const QStringList journals
            = QDir(_source).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        return journals.size() == 1 ? _source + journals.first() : QString();
    }

    /// Runs the client against the standalone server with its user's login from the environment,
    /// then waits until the server has logged everything the run asked of it.
    Run syncWith(StandaloneServer &server, const QStringList &options = {})
    {
        _environment.insert(QStringLiteral("KUV_USER"), server.user);
        _environment.insert(QStringLiteral("KUV_PASSWORD"), server.password);
        const Run result
            = run(options + QStringList {QStringLiteral("--non-interactive"), _source, server.url.toString()});
        if (!waitUntilLogged(server))
            qWarning() << "The server did not log the request after the run";
        return result;
    }

    /// Sends a request of the test's own and waits until the server has logged it: then it has
    /// logged every request it answered before, and counting its log starts after them.
    bool waitUntilLogged(StandaloneServer &server)
    {
        const QUrl marker = server.url.resolved(QUrl(QStringLiteral("status.php?mark-%1").arg(++_marks)));
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(marker)));
        const QString markerLine = QStringLiteral("GET /status.php?mark-%1 200").arg(_marks);
        return QTest::qWaitFor([&] { return server.requests().contains(markerLine); }, 30000);
    }

    /// What the server's log holds from `from` on that changed or fetched files: "METHOD path" for
    /// PUT, GET, MKCOL, DELETE and MOVE below the user's WebDAV root, in the log's order.
    static QStringList transfers(StandaloneServer &server, qsizetype from = 0)
    {
        const QString root = QStringLiteral("/remote.php/dav/files/%1/").arg(server.user);
        static const QRegularExpression line(QStringLiteral("^(PUT|GET|MKCOL|DELETE|MOVE) (\\S+) 2\\d\\d$"));
        QStringList result;
        for (const QString &request : server.requests().mid(from)) {
            const auto match = line.match(request);
            if (match.hasMatch() && match.captured(2).startsWith(root)) {
                result.append(match.captured(1) + QLatin1Char(' ')
                    + QUrl::fromPercentEncoding(match.captured(2).mid(root.size()).toUtf8()));
            }
        }
        return result;
    }

    /// Sends a request for a path below the user's WebDAV root, as another device of the user would;
    /// true when the server answered it with success and logged it (the log counted from now on
    /// holds only later requests).
    bool askServer(StandaloneServer &server, const QByteArray &verb, const QString &path,
        const QByteArray &content = {}, const QList<std::pair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request = server.request(path);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, content));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        return (reply->isFinished() || finished.wait(30000)) && reply->error() == QNetworkReply::NoError
            && waitUntilLogged(server);
    }

    /// Waits until every entry of the source folder changed last more than two seconds ago: a
    /// deletion leaves alone what changed shortly before the run began.
    bool waitUntilSourceIsSettled() const
    {
        QDateTime latest;
        QDirIterator entries(
            _source, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (entries.hasNext())
            latest = std::max(latest, QFileInfo(entries.next()).metadataChangeTime());
        const QDateTime settled = latest.addMSecs(2500);
        return QTest::qWaitFor([&] { return QDateTime::currentDateTime() > settled; }, 10000);
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _home = _dir->filePath(QStringLiteral("home"));
        _source = _dir->filePath(QStringLiteral("source/"));
        QVERIFY(QDir().mkpath(_home));
        QVERIFY(QDir().mkpath(_source));

        _channels = QProcess::SeparateChannels;
        _environment = QProcessEnvironment::systemEnvironment();
        _environment.insert(QStringLiteral("HOME"), _home);
        for (const char *folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            _environment.insert(QString::fromLatin1(folder), _dir->filePath(QString::fromLatin1(folder)));
        for (const char *variable :
            {"KUV_USER", "KUV_PASSWORD", "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            _environment.remove(QString::fromLatin1(variable));
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        const QString url = QStringLiteral("http://127.0.0.1:9/");
        const QByteArray version = "Palvor Merrix version 33.0.7stable\n";
        QTest::newRow("no arguments") << QStringList() << 1 << helpText << QByteArray();
        QTest::newRow("one argument") << QStringList {QStringLiteral("SRC")} << 1 << helpText << QByteArray();
        QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << 0 << helpText << QByteArray();
        QTest::newRow("--help before the folders")
            << QStringList {QStringLiteral("--help"), QStringLiteral("SRC"), url} << 0 << helpText << QByteArray();
        QTest::newRow("-v") << QStringList {QStringLiteral("-v")} << 0 << version << QByteArray();
        QTest::newRow("--version") << QStringList {QStringLiteral("--version")} << 0 << version << QByteArray();
        QTest::newRow("-v with folder and URL")
            << QStringList {QStringLiteral("-v"), QStringLiteral("SRC"), url} << 1 << helpText << QByteArray();
        QTest::newRow("unknown option") << QStringList {QStringLiteral("--bogus"), QStringLiteral("SRC"), url} << 1
                                        << helpText << QByteArray();
        QTest::newRow("value that starts with a dash")
            << QStringList {QStringLiteral("--user"), QStringLiteral("-p"), QStringLiteral("SRC"), url} << 1 << helpText
            << QByteArray();
        QTest::newRow("valued option without value")
            << QStringList {QStringLiteral("--user"), QStringLiteral("SRC"), url} << 1 << helpText << QByteArray();
        QTest::newRow("empty server URL")
            << QStringList {QStringLiteral("SRC"), QString()} << 1 << helpText << QByteArray();
        QTest::newRow("missing source folder") << QStringList {QStringLiteral("missing"), url} << 1 << QByteArray()
                                               << QByteArray("Source dir 'missing/' does not exist.\n");
        QTest::newRow("options after the folders")
            << QStringList {QStringLiteral("SRC"), url, QStringLiteral("--trust")} << 1 << QByteArray()
            << QByteArray("Source dir '" + url.toLatin1() + "' does not exist.\n");
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        arguments.replaceInStrings(QStringLiteral("SRC"), _source);

        const Run result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        if (out.endsWith("stable\n")) {
            // The version text goes on with the revision and the libraries.
            QVERIFY2(result.out.startsWith(out), result.out.constData());
            QVERIFY(result.out.contains("\nUsing Qt "));
        } else {
            QCOMPARE(result.out, out);
        }
        QCOMPARE(result.err, err);
    }

    void urlForms_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("serverPath");

        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:PORT") << false << QStringLiteral("/");
        QTest::newRow("brivel scheme") << QStringLiteral("brivel://127.0.0.1:PORT") << false << QStringLiteral("/");
        QTest::newRow("brivels scheme") << QStringLiteral("brivels://127.0.0.1:PORT") << true << QStringLiteral("/");
        QTest::newRow("trailing slash") << QStringLiteral("http://127.0.0.1:PORT/cloud/") << false
                                        << QStringLiteral("/cloud/");
        QTest::newRow("trailing backslash")
            << QStringLiteral("http://127.0.0.1:PORT/cloud\\") << false << QStringLiteral("/cloud/");
        QTest::newRow("dav inside a name")
            << QStringLiteral("http://127.0.0.1:PORT/my-dav") << false << QStringLiteral("/my-dav/");
    }

    void urlForms()
    {
        QFETCH(QString, url);
        QFETCH(bool, https);
        QFETCH(QString, serverPath);

        Server server(https ? TestServer::Scheme::Https : TestServer::Scheme::Http, serverPath);
        QVERIFY(server.http.listen());
        url.replace(QStringLiteral("PORT"), QString::number(server.http.port()));

        run({QStringLiteral("--trust"), QStringLiteral("-u"), QStringLiteral("user"), QStringLiteral("-p"),
            QStringLiteral("pass"), _source, url});

        const QStringList expected {QStringLiteral("GET ") + serverPath + QStringLiteral("status.php"),
            QStringLiteral("GET ") + serverPath + QStringLiteral("ocs/v1.php/cloud/capabilities"),
            QStringLiteral("GET ") + serverPath + QStringLiteral("ocs/v1.php/cloud/user")};
        QCOMPARE(server.requestLines().mid(0, 3), expected);
        QCOMPARE(server.http.requests().first().encrypted, https);
    }

    void webdavPathRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("dav") << QStringLiteral("/remote.php/dav");
        QTest::newRow("webdav") << QStringLiteral("/remote.php/webdav");
        QTest::newRow("files below dav") << QStringLiteral("/cloud/remote.php/dav/files/user");
        QTest::newRow("capitals") << QStringLiteral("/Dav");
        QTest::newRow("start of a name") << QStringLiteral("/davids-folder");
        QTest::newRow("encoded") << QStringLiteral("/%64av");
    }

    void webdavPathRefused()
    {
        QFETCH(QString, path);
        Server server;
        QVERIFY(server.http.listen());

        const Run result = run({QStringLiteral("--non-interactive"), _source,
            QStringLiteral("http://127.0.0.1:%1%2").arg(server.http.port()).arg(path)});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("Error! Please specify only the base URL of your host with username and password. "
                                     "Example:\nhttps://username:password@"),
            result.err.constData());
        QVERIFY(result.err.contains("Dav or webdav in server URL."));
        QCOMPARE(server.http.requests().size(), 0);
        QVERIFY(journalPath().isEmpty());
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("netrc");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("prompts");

        const QStringList none;
        const QStringList bob {
            QStringLiteral("-u"), QStringLiteral("bob"), QStringLiteral("-p"), QStringLiteral("pw2")};
        const QStringList netrcBob = QStringList {QStringLiteral("-n")} + bob;
        const QStringList nonInteractive {QStringLiteral("--non-interactive")};
        const QStringList erin {QStringLiteral("KUV_USER=erin"), QStringLiteral("KUV_PASSWORD=pw5")};

        QTest::newRow("URL") << QStringLiteral("alice:pw1@") << none << QByteArray() << none << QByteArray()
                             << basicAuthorization(QStringLiteral("alice"), QStringLiteral("pw1")) << QByteArray();
        QTest::newRow("URL with encoded characters")
            << QStringLiteral("al%20ice:p%40ss@") << none << QByteArray() << none << QByteArray()
            << basicAuthorization(QStringLiteral("al ice"), QStringLiteral("p@ss")) << QByteArray();
        QTest::newRow("options over URL")
            << QStringLiteral("alice:pw1@") << bob << QByteArray() << none << QByteArray()
            << basicAuthorization(QStringLiteral("bob"), QStringLiteral("pw2")) << QByteArray();
        QTest::newRow("netrc over options")
            << QStringLiteral("alice:pw1@") << netrcBob << QByteArray("machine 127.0.0.1 login carol password pw3\n")
            << none << QByteArray() << basicAuthorization(QStringLiteral("carol"), QStringLiteral("pw3"))
            << QByteArray();
        QTest::newRow("netrc default entry")
            << QString() << netrcBob
            << QByteArray("machine other.example login x password y\ndefault login dan password pw4\n") << none
            << QByteArray() << basicAuthorization(QStringLiteral("dan"), QStringLiteral("pw4")) << QByteArray();
        QTest::newRow("netrc without entry for the host")
            << QString() << netrcBob << QByteArray("machine other.example login x password y\n") << none << QByteArray()
            << basicAuthorization(QStringLiteral("bob"), QStringLiteral("pw2")) << QByteArray();
        QTest::newRow("netrc without entry, interactive")
            << QString() << QStringList {QStringLiteral("-n")}
            << QByteArray("machine other.example login x password y\n") << none << QByteArray("frank\npw6\n")
            << basicAuthorization(QStringLiteral("frank"), QStringLiteral("pw6"))
            << QByteArray("Please enter username: Password for account with username frank: ");
        QTest::newRow("environment") << QString() << nonInteractive << QByteArray() << erin << QByteArray()
                                     << basicAuthorization(QStringLiteral("erin"), QStringLiteral("pw5"))
                                     << QByteArray();
        QTest::newRow("environment fills what is missing")
            << QString() << nonInteractive + QStringList {QStringLiteral("-u"), QStringLiteral("bob")} << QByteArray()
            << erin << QByteArray() << basicAuthorization(QStringLiteral("bob"), QStringLiteral("pw5")) << QByteArray();
        QTest::newRow("environment only when non-interactive")
            << QString() << none << QByteArray() << erin << QByteArray("gina\npw7\n")
            << basicAuthorization(QStringLiteral("gina"), QStringLiteral("pw7"))
            << QByteArray("Please enter username: Password for account with username gina: ");
        QTest::newRow("nothing, non-interactive")
            << QString() << nonInteractive << QByteArray() << none << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("password prompt only")
            << QString() << QStringList {QStringLiteral("-u"), QStringLiteral("hank")} << QByteArray() << none
            << QByteArray("pw8\n") << basicAuthorization(QStringLiteral("hank"), QStringLiteral("pw8"))
            << QByteArray("Password for account with username hank: ");
        QTest::newRow("end of input gives empty password")
            << QString() << QStringList {QStringLiteral("-u"), QStringLiteral("hank")} << QByteArray() << none
            << QByteArray() << QByteArray() << QByteArray("Password for account with username hank: ");
    }

    void credentials()
    {
        QFETCH(QString, userInfo);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, netrc);
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, prompts);

        if (!netrc.isEmpty())
            writeNetrc(netrc);
        for (const QString &assignment : std::as_const(environment))
            _environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        Server server;
        QVERIFY(server.http.listen());

        const Run result = run(options
                + QStringList {_source,
                    QStringLiteral("http://") + userInfo + QStringLiteral("127.0.0.1:")
                        + QString::number(server.http.port())},
            input);
        QCOMPARE(server.capabilitiesAuthorization(), authorization);
        QCOMPARE(result.out, prompts);
    }

    void passwordPromptOnTerminal()
    {
        int master = -1;
        int slave = -1;
        QCOMPARE(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const auto closeTerminal = qScopeGuard([&] {
            ::close(master);
            ::close(slave);
        });
        QCOMPARE(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
        QByteArray screen;
        const auto readScreen = [&] {
            char buffer[512];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                screen.append(buffer, n);
            return screen;
        };
        const auto echoOn = [&] {
            termios attributes {};
            return tcgetattr(slave, &attributes) == 0 && (attributes.c_lflag & ECHO);
        };
        QVERIFY(echoOn());

        Server server;
        QVERIFY(server.http.listen());
        QProcess process;
        process.setProcessEnvironment(_environment);
        // Standard input and output are the terminal.
        process.setChildProcessModifier([slave] {
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDOUT_FILENO);
        });
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(programPath, {_source, QStringLiteral("http://127.0.0.1:%1").arg(server.http.port())});

        QTRY_VERIFY(readScreen().endsWith("Please enter username: "));
        QCOMPARE(::write(master, "ivy\n", 4), 4);
        QTRY_VERIFY(readScreen().endsWith("Password for account with username ivy: "));
        // The user name was shown as typed; the password is not.
        QVERIFY2(screen.contains("Please enter username: ivy\r\n"), screen.constData());
        QVERIFY(!echoOn());
        QCOMPARE(::write(master, "s3cret\n", 7), 7);

        QVERIFY(!finished.isEmpty() || finished.wait(120000));
        QVERIFY(echoOn());
        QVERIFY2(!readScreen().contains("s3cret"), screen.constData());
        QCOMPARE(
            server.capabilitiesAuthorization(), basicAuthorization(QStringLiteral("ivy"), QStringLiteral("s3cret")));
    }

    void loginRefused()
    {
        // The server model as a program of its own, which accepts its user's password only.
        StandaloneServer server(testServerProgram, {});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        _environment.insert(QStringLiteral("KUV_USER"), server.user);
        _environment.insert(QStringLiteral("KUV_PASSWORD"), QStringLiteral("not-") + server.password);

        const Run result = run({QStringLiteral("--non-interactive"), _source, server.url.toString()});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray("Error connecting to server\n"));
        // The status request needs no login; the capabilities request is refused (and may be
        // tried again), and nothing follows it.
        QTRY_VERIFY(server.requests().size() >= 2);
        const QStringList requests = server.requests();
        QCOMPARE(requests.first(), QStringLiteral("GET /status.php 200"));
        for (const QString &request : requests.mid(1))
            QCOMPARE(request, QStringLiteral("GET /ocs/v1.php/cloud/capabilities?format=json 401"));
        QVERIFY(journalPath().isEmpty());
    }

    void tlsTrust_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::newRow("without --trust") << false;
        QTest::newRow("with --trust") << true;
    }

    void tlsTrust()
    {
        QFETCH(bool, trust);
        Server server(TestServer::Scheme::Https);
        QVERIFY(server.http.listen());

        QStringList arguments {QStringLiteral("--non-interactive"), _source,
            QStringLiteral("https://127.0.0.1:%1").arg(server.http.port())};
        if (trust)
            arguments.prepend(QStringLiteral("--trust"));
        const Run result = run(arguments);

        if (trust) {
            QCOMPARE(server.requestLines().mid(0, 3),
                QStringList({QStringLiteral("GET /status.php"), QStringLiteral("GET /ocs/v1.php/cloud/capabilities"),
                    QStringLiteral("GET /ocs/v1.php/cloud/user")}));
        } else {
            // The self-signed certificate ends the first request before it reaches the server.
            QCOMPARE(result.exitCode, 1);
            QCOMPARE(result.out, QByteArray("Error connecting to server for status\n"));
            QCOMPARE(server.http.requests().size(), 0);
        }
    }

    void httpProxy()
    {
        Server server;
        QVERIFY(server.http.listen());
        TestServer proxy;
        QVERIFY(proxy.listen());
        // The proxy passes the status request on to the server; nothing else. The log keeps the
        // whole URL that the client asked the proxy for.
        proxy.router().on({}, QStringLiteral("/status.php"), [&server](const ServerRequest &) {
            return std::optional(ServerResponse(200, ServerProbeModel::statusBody(server.probes.status)));
        });

        const Run result = run({QStringLiteral("--httpproxy"), QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()),
            QStringLiteral("--non-interactive"), _source, QStringLiteral("http://merrixdesk-server.invalid")});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray("Error connecting to server\n"));
        QCOMPARE(proxy.requests().size(), 2);
        QCOMPARE(proxy.requests().at(0).target, QByteArray("http://merrixdesk-server.invalid/status.php"));
        QVERIFY(proxy.requests().at(1).target.startsWith(
            "http://merrixdesk-server.invalid/ocs/v1.php/cloud/capabilities?"));
        QCOMPARE(server.http.requests().size(), 0);
    }

    void malformedProxy_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::newRow("no port") << QStringLiteral("http://127.0.0.1");
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:3128");
        QTest::newRow("port no number") << QStringLiteral("http://127.0.0.1:port");
        QTest::newRow("port out of range") << QStringLiteral("http://127.0.0.1:70000");
    }

    void malformedProxy()
    {
        QFETCH(QString, proxy);
        Server server;
        QVERIFY(server.http.listen());

        const Run result = run({QStringLiteral("--httpproxy"), proxy, QStringLiteral("--non-interactive"), _source,
            server.http.url().toString()});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(
            result.err.contains("Could not read httpproxy. The proxy should have the format \"http://hostname:port\"."),
            result.err.constData());
        QCOMPARE(server.http.requests().size(), 0);
    }

    void serverReplies_data()
    {
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<ServerResponse>("response");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("reachesRun");

        QTest::newRow("status error") << QStringLiteral("/status.php") << ServerResponse(500)
                                      << QByteArray("Error connecting to server for status\n") << 1 << false;
        QTest::newRow("status without a status document")
            << QStringLiteral("/status.php") << ServerResponse(200, "<html></html>", "text/html") << QByteArray() << 3
            << true;
        QTest::newRow("capabilities error") << QStringLiteral("/ocs/v1.php/cloud/capabilities") << ServerResponse(500)
                                            << QByteArray("Error connecting to server\n") << 2 << false;
        QTest::newRow("user error") << QStringLiteral("/ocs/v1.php/cloud/user") << ServerResponse(500) << QByteArray()
                                    << 3 << true;
    }

    void serverReplies()
    {
        QFETCH(QString, failingPath);
        QFETCH(ServerResponse, response);
        QFETCH(QByteArray, out);
        QFETCH(int, requests);
        QFETCH(bool, reachesRun);

        Server server;
        server.http.router().on("GET", failingPath, respond(response));
        QVERIFY(server.http.listen());
        // An unsynced-folders list is written to the journal at the start of a sync run.
        const QString unsynced = _dir->filePath(QStringLiteral("unsynced"));
        QFile list(unsynced);
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("a\n");
        list.close();

        const Run result = run({QStringLiteral("--non-interactive"), QStringLiteral("--unsyncedfolders"), unsynced,
            _source, server.http.url().toString()});
        QCOMPARE(result.out, out);
        // The requests before the sync run; the run itself then lists the folder over WebDAV.
        const auto beforeRun = std::count_if(server.http.requests().cbegin(), server.http.requests().cend(),
            [](const ServerRequest &request) { return !request.path.startsWith(QStringLiteral("/remote.php/dav/")); });
        QCOMPARE(beforeRun, requests);
        QCOMPARE(!journalPath().isEmpty(), reachesRun);
        if (!reachesRun)
            QCOMPARE(result.exitCode, 1);
    }

    void unsyncedFoldersFile()
    {
        Server server;
        QVERIFY(server.http.listen());
        const QString unsynced = _dir->filePath(QStringLiteral("unsynced"));
        QFile list(unsynced);
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("# a comment\n\n   \na\nb/\n");
        list.close();
        const QStringList arguments {QStringLiteral("--non-interactive"), QStringLiteral("--unsyncedfolders"), unsynced,
            _source, server.http.url().toString()};

        run(arguments);
        QVERIFY(!journalPath().isEmpty());
        {
            SyncJournalDb journal(journalPath());
            bool ok = false;
            QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                QStringList({QStringLiteral("a/"), QStringLiteral("b/")}));
            QVERIFY(ok);
        }

        // A list that cannot be read leaves the journal's list as it was.
        QVERIFY(list.remove());
        const Run result = run(arguments);
        const QByteArray message = "Could not open file containing the list of unsynced folders: " + unsynced.toUtf8();
        QVERIFY2(result.err.contains(message), result.err.constData());
        SyncJournalDb journal(journalPath());
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({QStringLiteral("a/"), QStringLiteral("b/")}));
    }

    void unreadableExcludeList()
    {
        Server server;
        QVERIFY(server.http.listen());
        // A folder where the list is expected exists but cannot be read as a file.
        const QString excludes = _dir->filePath(QStringLiteral("excludes"));
        QVERIFY(QDir().mkpath(excludes));

        const Run result = run({QStringLiteral("--non-interactive"), QStringLiteral("--exclude"), excludes, _source,
            server.http.url().toString()});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("Cannot load system exclude list or list supplied via --exclude"),
            result.err.constData());
    }

    void passwordsStayHidden()
    {
        Server server;
        QVERIFY(server.http.listen());
        // While the client waits for the status reply, the process list shows its arguments.
        qint64 pid = 0;
        QByteArray processList;
        server.http.router().on("GET", QStringLiteral("/status.php"), [&](const ServerRequest &) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly))
                processList = cmdline.readAll();
            return std::optional<ServerResponse>();
        });

        const Run result = run({QStringLiteral("--logdebug"), QStringLiteral("-u"), QStringLiteral("user"),
                                   QStringLiteral("-p"), QStringLiteral("option-s3cret"), _source,
                                   QStringLiteral("http://user:url-s3cret@127.0.0.1:%1").arg(server.http.port())},
            {}, [&](QProcess &process) { pid = process.processId(); });

        QCOMPARE(server.capabilitiesAuthorization(),
            basicAuthorization(QStringLiteral("user"), QStringLiteral("option-s3cret")));
        QVERIFY2(processList.contains("127.0.0.1"), processList.constData());
        for (const QByteArray &secret : {QByteArray("option-s3cret"), QByteArray("url-s3cret")}) {
            QVERIFY2(!processList.contains(secret), processList.constData());
            QVERIFY2(!result.out.contains(secret), result.out.constData());
            QVERIFY2(!result.err.contains(secret), result.err.constData());
            // Nor in any file the program wrote: settings, journal, logs.
            QDirIterator files(_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(!file.readAll().contains(secret), qPrintable(file.fileName()));
            }
        }
        // Debug logging was on: the requests were logged, without their credentials.
        QVERIFY(result.out.contains("status.php"));
    }

    void plainHttpWarning_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("warning");

        QTest::newRow("http with password") << false << QStringLiteral("http") << true << true;
        QTest::newRow("brivel with password") << false << QStringLiteral("brivel") << true << true;
        QTest::newRow("http without password") << false << QStringLiteral("http") << false << false;
        QTest::newRow("https with password") << true << QStringLiteral("https") << true << false;
    }

    void plainHttpWarning()
    {
        QFETCH(bool, https);
        QFETCH(QString, scheme);
        QFETCH(bool, password);
        QFETCH(bool, warning);

        Server server(https ? TestServer::Scheme::Https : TestServer::Scheme::Http);
        QVERIFY(server.http.listen());
        QStringList arguments {QStringLiteral("--trust"), QStringLiteral("--non-interactive"), QStringLiteral("-u"),
            QStringLiteral("user"), _source, QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.http.port())};
        if (password)
            arguments = QStringList {QStringLiteral("-p"), QStringLiteral("pass")} + arguments;

        const Run result = run(arguments);
        QCOMPARE(result.err.contains(plainHttpWarningText), warning);
        QVERIFY(!server.http.requests().isEmpty());
    }

    void netrcPermissions_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("warning");
        QTest::newRow("owner only") << int(QFile::ReadOwner | QFile::WriteOwner) << false;
        QTest::newRow("group") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup) << true;
        QTest::newRow("others") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther) << true;
    }

    void netrcPermissions()
    {
        QFETCH(int, permissions);
        QFETCH(bool, warning);
        writeNetrc("machine 127.0.0.1 login user password pass\n", QFile::Permissions(permissions));
        Server server;
        QVERIFY(server.http.listen());

        const Run result = run({QStringLiteral("-n"), _source, server.http.url().toString()});
        QCOMPARE(result.err.contains("can be read by other users"), warning);
        QCOMPARE(
            server.capabilitiesAuthorization(), basicAuthorization(QStringLiteral("user"), QStringLiteral("pass")));
    }

    void silent()
    {
        // Nothing is logged, debug logging asked for or not; the error lines of a refused URL remain.
        const Run result = run({QStringLiteral("--silent"), QStringLiteral("--logdebug"), _source,
            QStringLiteral("http://127.0.0.1:9/remote.php/dav")});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(result.err,
            QByteArray("Error! Please specify only the base URL of your host with username and password. Example:\n"
                       "https://username:password@cloud.example.com\n"));
    }

    // A downloaded file has one line at info level past the discovery's: how its propagation ended.
    void downloadLogsOneInfoLine()
    {
        _environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type}|%{category}|%{message}"));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        QVERIFY(writeFile(serverFolder + QStringLiteral("/b.txt"), "beta"));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        const Run result = syncWith(server);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readFile(_source + QStringLiteral("b.txt")), QByteArray("beta"));
        QStringList lines;
        for (const QByteArray &line : result.err.split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (text.startsWith(QLatin1String("info|")) && text.contains(QLatin1String("b.txt"))
                && !text.startsWith(QLatin1String("info|corvyn.sync.discovery|"))
                && !text.startsWith(QLatin1String("info|corvyn.sync.statustracker|")))
                lines.append(text);
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^info\\|corvyn\\.sync\\.propagator\\|Completed propagation of "
                                                   "\"b\\.txt\" by .* with status .*Success$"))
                     .match(lines.first())
                     .hasMatch(),
            qPrintable(lines.first()));
    }

    void defaultLog_data()
    {
        QTest::addColumn<QString>("environmentPattern");
        QTest::addColumn<QString>("linePattern");
        const QString time = QStringLiteral("\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d");
        QTest::newRow("the client's pattern") << QString() << QStringLiteral("^%1 \\[ %2 %3 \\]:\t%4$").arg(time);
        QTest::newRow("a pattern from the environment")
            << QStringLiteral("%{type}|%{category}|%{message}") << QStringLiteral("^%2\\|%3\\|%4$");
    }

    void defaultLog()
    {
        QFETCH(QString, environmentPattern);
        QFETCH(QString, linePattern);
        if (!environmentPattern.isEmpty())
            _environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), environmentPattern);
        QVERIFY(writeFile(_source + QStringLiteral("a.txt"), "alpha"));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        // Without --logdebug the log goes to standard error, after what the client wrote there
        // itself before the run; every line of the run is there, in order.
        const Run result = syncWith(server);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.err.startsWith(plainHttpWarningText));
        QCOMPARE(result.out, QByteArray());
        const QString log = QString::fromUtf8(result.err);
        qsizetype from = 0;
        for (const QStringList &expected : {
                 QStringList {QStringLiteral("info"), QStringLiteral("corvyn.sync.engine"),
                     QStringLiteral("#### Discovery start #+")},
                 {QStringLiteral("info"), QStringLiteral("corvyn.sync.propagator"),
                     QStringLiteral("Completed propagation of \"a.txt\" by .* with status .*Success")},
                 {QStringLiteral("info"), QStringLiteral("corvyn.sync.engine"),
                     QStringLiteral("Sync run took +\\d+ ms")},
             }) {
            const QRegularExpression line(
                linePattern.arg(expected[0], QRegularExpression::escape(expected[1]), expected[2]),
                QRegularExpression::MultilineOption);
            const QRegularExpressionMatch match = line.match(log, from);
            QVERIFY2(match.hasMatch(), qPrintable(expected.join(u' ')));
            from = match.capturedEnd();
        }
    }

    void logBeforeOutput()
    {
        // Standard output and standard error into one pipe: the lines keep the order they were
        // written in, the log of the failed request before the message about it.
        Server server;
        server.http.router().on("GET", QStringLiteral("/status.php"), respond(ServerResponse(500)));
        QVERIFY(server.http.listen());
        _channels = QProcess::MergedChannels;
        const Run result = run({QStringLiteral("--non-interactive"), _source, server.http.url().toString()});
        QCOMPARE(result.exitCode, 1);
        const qsizetype logged = result.out.indexOf("status.php replied");
        QVERIFY2(logged >= 0, result.out.constData());
        QVERIFY(result.out.endsWith("\nError connecting to server for status\n"));
        QVERIFY(result.out.indexOf("Error connecting to server for status") > logged);
    }

    void firstAndUnchangedSync()
    {
        QVERIFY(writeFile(_source + QStringLiteral("a.txt"), "alpha"));
        QVERIFY(QDir(_source).mkdir(QStringLiteral("sub")));
        QVERIFY(writeFile(_source + QStringLiteral("sub/b.txt"), "beta"));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        const Run first = syncWith(server, {QStringLiteral("--logdebug")});
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(readFile(serverFolder + QStringLiteral("/a.txt")), QByteArray("alpha"));
        QCOMPARE(readFile(serverFolder + QStringLiteral("/sub/b.txt")), QByteArray("beta"));
        const QStringList firstTransfers = transfers(server);
        QCOMPARE(firstTransfers.size(), 3);
        QVERIFY(firstTransfers.contains(QStringLiteral("PUT a.txt")));
        QVERIFY(firstTransfers.indexOf(QStringLiteral("MKCOL sub"))
            < firstTransfers.indexOf(QStringLiteral("PUT sub/b.txt")));
        QVERIFY(!journalPath().isEmpty());
        // The whole run was logged, without the password or the header that carries it; the journal
        // holds neither.
        QVERIFY(first.out.contains("PROPFIND"));
        for (const QByteArray &secret :
            {server.password.toUtf8(), basicAuthorization(server.user, server.password).mid(6)}) {
            QVERIFY(!first.out.contains(secret));
            QVERIFY(!first.err.contains(secret));
            QVERIFY(!readFile(journalPath()).contains(secret));
        }

        // Nothing changed on either side: the second run moves nothing.
        const qsizetype secondRun = server.requests().size();
        const Run second = syncWith(server);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(transfers(server, secondRun), QStringList());
    }

    void changesOnBothSides()
    {
        for (const char *name : {"here.txt", "there.txt", "both.txt"})
            QVERIFY(writeFile(_source + QString::fromLatin1(name), "first"));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QCOMPARE(syncWith(server).exitCode, 0);

        QVERIFY(writeFile(_source + QStringLiteral("here.txt"), "changed here"));
        QVERIFY(writeFile(_source + QStringLiteral("both.txt"), "changed here too"));
        QVERIFY(askServer(server, "PUT", QStringLiteral("there.txt"), "changed there"));
        QVERIFY(askServer(server, "PUT", QStringLiteral("both.txt"), "changed there too"));
        const qsizetype secondRun = server.requests().size();
        const Run second = syncWith(server);
        QCOMPARE(second.exitCode, 0);

        QCOMPARE(readFile(serverFolder + QStringLiteral("/here.txt")), QByteArray("changed here"));
        QCOMPARE(readFile(_source + QStringLiteral("there.txt")), QByteArray("changed there"));
        // Both sides changed both.txt: the server's version takes the name, this side's version
        // lives on in a conflict copy.
        QCOMPARE(readFile(_source + QStringLiteral("both.txt")), QByteArray("changed there too"));
        const QStringList copies = QDir(_source).entryList({QStringLiteral("both (conflicted copy *).txt")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(_source + copies.first()), QByteArray("changed here too"));
        QCOMPARE(readFile(serverFolder + QStringLiteral("/both.txt")), QByteArray("changed there too"));

        const QStringList secondTransfers = transfers(server, secondRun);
        QVERIFY(secondTransfers.contains(QStringLiteral("PUT here.txt")));
        QVERIFY(secondTransfers.contains(QStringLiteral("GET there.txt")));
        QVERIFY(secondTransfers.contains(QStringLiteral("GET both.txt")));
        QVERIFY(!secondTransfers.contains(QStringLiteral("PUT both.txt")));
    }

    void unsyncedFolderStaysOnServer()
    {
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder + QStringLiteral("/keep")));
        QVERIFY(QDir().mkpath(serverFolder + QStringLiteral("/skip")));
        QVERIFY(writeFile(serverFolder + QStringLiteral("/keep/k.txt"), "kept"));
        QVERIFY(writeFile(serverFolder + QStringLiteral("/skip/s.txt"), "skipped"));
        const QString unsynced = _dir->filePath(QStringLiteral("unsynced"));
        QVERIFY(writeFile(unsynced, "skip\n"));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        QCOMPARE(syncWith(server, {QStringLiteral("--unsyncedfolders"), unsynced}).exitCode, 0);
        QCOMPARE(readFile(_source + QStringLiteral("keep/k.txt")), QByteArray("kept"));
        QVERIFY(!QFileInfo::exists(_source + QStringLiteral("skip")));
        QCOMPARE(readFile(serverFolder + QStringLiteral("/skip/s.txt")), QByteArray("skipped"));
    }

    void failedRun()
    {
        // Enough local files that the local listing is still going on when the server's answer
        // ends the run.
        for (int i = 0; i < 5000; ++i)
            QVERIFY(writeFile(_source + QStringLiteral("file%1.txt").arg(i), {}));
        StandaloneServer server(testServerProgram, {});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        // The server has no such folder.
        const Run result = syncWith(server, {QStringLiteral("--path"), QStringLiteral("/missing")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("Sync error:"), result.err.constData());
    }

    void secondRunOnTheFolderRefuses()
    {
        QVERIFY(writeFile(_source + QStringLiteral("a.txt"), "alpha"));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QCOMPARE(syncWith(server).exitCode, 0);
        QVERIFY(writeFile(_source + QStringLiteral("b.txt"), "beta"));
        const QByteArray journal = readFile(journalPath());

        // Another run holds the folder (here this process, as a run of the client does).
        QLockFile otherRun(SyncJournalDb::runLockFilePath(_source));
        QVERIFY(otherRun.tryLock(0));
        const qsizetype refusedRun = server.requests().size();
        const Run refused = syncWith(server);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("another program is syncing this folder"), refused.err.constData());
        // The same folder through another address of the server has another journal, and is the
        // same folder all the same.
        QUrl otherAddress = server.url;
        otherAddress.setHost(QStringLiteral("localhost"));
        const Run refusedElsewhere = run({QStringLiteral("--non-interactive"), _source, otherAddress.toString()});
        QCOMPARE(refusedElsewhere.exitCode, 1);
        QVERIFY2(
            refusedElsewhere.err.contains("another program is syncing this folder"), refusedElsewhere.err.constData());
        QCOMPARE(transfers(server, refusedRun), QStringList());
        QCOMPARE(readFile(journalPath()), journal);

        // Once that run has ended, the folder syncs.
        otherRun.unlock();
        QCOMPARE(syncWith(server).exitCode, 0);
        QCOMPARE(readFile(serverFolder + QStringLiteral("/b.txt")), QByteArray("beta"));
        QVERIFY(!QFileInfo::exists(SyncJournalDb::runLockFilePath(_source)));
    }

    // A link in the place of the local folder is refused before anything is read or made, where it
    // leads or on the server.
    void linkAsLocalFolderRefused()
    {
        const QString target = _dir->filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeFile(target + QStringLiteral("/own.txt"), "own"));
        QVERIFY(QDir().rmdir(_source));
        QVERIFY(QFile::link(target, QDir::cleanPath(_source)));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        QVERIFY(writeFile(serverFolder + QStringLiteral("/theirs.txt"), "theirs"));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        const Run result = syncWith(server);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("is a symbolic link"), result.err.constData());
        QCOMPARE(transfers(server), QStringList());
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("own.txt")});
        QVERIFY(!QFileInfo::exists(serverFolder + QStringLiteral("/own.txt")));
    }

    void deletionsBothWays()
    {
        QVERIFY(writeFile(_source + QStringLiteral("here.txt"), "deleted here"));
        QVERIFY(writeFile(_source + QStringLiteral("there.txt"), "deleted there"));
        QVERIFY(writeFile(_source + QStringLiteral("kept.txt"), "kept"));
        QVERIFY(QDir(_source).mkpath(QStringLiteral("gone/deeper")));
        QVERIFY(writeFile(_source + QStringLiteral("gone/deeper/g.txt"), "in a folder deleted there"));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QCOMPARE(syncWith(server).exitCode, 0);
        QVERIFY(QFileInfo::exists(serverFolder + QStringLiteral("/gone/deeper/g.txt")));
        QVERIFY(waitUntilSourceIsSettled());

        QVERIFY(QFile::remove(_source + QStringLiteral("here.txt")));
        QVERIFY(askServer(server, "DELETE", QStringLiteral("there.txt")));
        QVERIFY(askServer(server, "DELETE", QStringLiteral("gone")));
        const qsizetype secondRun = server.requests().size();
        const Run second = syncWith(server);
        QCOMPARE(second.exitCode, 0);

        QVERIFY(!QFileInfo::exists(serverFolder + QStringLiteral("/here.txt")));
        QVERIFY(!QFileInfo::exists(_source + QStringLiteral("there.txt")));
        QVERIFY(!QFileInfo::exists(_source + QStringLiteral("gone")));
        QCOMPARE(readFile(_source + QStringLiteral("kept.txt")), QByteArray("kept"));
        QCOMPARE(readFile(serverFolder + QStringLiteral("/kept.txt")), QByteArray("kept"));
        QCOMPARE(transfers(server, secondRun), QStringList {QStringLiteral("DELETE here.txt")});

        // Both sides agree now: a third run changes nothing.
        const qsizetype thirdRun = server.requests().size();
        QCOMPARE(syncWith(server).exitCode, 0);
        QCOMPARE(transfers(server, thirdRun), QStringList());
    }

    void renamesBothWays()
    {
        QVERIFY(writeFile(_source + QStringLiteral("moved here.txt"), "renamed on this side"));
        QVERIFY(writeFile(_source + QStringLiteral("moved there.txt"), "renamed on the server"));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QCOMPARE(syncWith(server).exitCode, 0);

        QVERIFY(QFile::rename(_source + QStringLiteral("moved here.txt"), _source + QStringLiteral("new here.txt")));
        const QString destination = server.request(QStringLiteral("new there.txt")).url().toString(QUrl::FullyEncoded);
        QVERIFY(
            askServer(server, "MOVE", QStringLiteral("moved there.txt"), {}, {{"Destination", destination.toUtf8()}}));
        const qsizetype secondRun = server.requests().size();
        QCOMPARE(syncWith(server).exitCode, 0);

        // Renames travel as renames: nothing is sent or fetched again.
        QCOMPARE(transfers(server, secondRun), QStringList {QStringLiteral("MOVE moved here.txt")});
        QCOMPARE(readFile(serverFolder + QStringLiteral("/new here.txt")), QByteArray("renamed on this side"));
        QCOMPARE(readFile(_source + QStringLiteral("new there.txt")), QByteArray("renamed on the server"));
        QVERIFY(!QFileInfo::exists(serverFolder + QStringLiteral("/moved here.txt")));
        QVERIFY(!QFileInfo::exists(_source + QStringLiteral("moved there.txt")));
    }

    void exclusions()
    {
        // The list given with --exclude, the system list (the journal) and hidden files, which are
        // synced.
        const QString excludes = _dir->filePath(QStringLiteral("excludes"));
        QVERIFY(writeFile(excludes, "*.tmp\nbuild/\n"));
        QVERIFY(writeFile(_source + QStringLiteral("keep.txt"), "keep"));
        QVERIFY(writeFile(_source + QStringLiteral(".hidden"), "hidden"));
        QVERIFY(writeFile(_source + QStringLiteral("scratch.tmp"), "scratch"));
        QVERIFY(QDir(_source).mkdir(QStringLiteral("build")));
        QVERIFY(writeFile(_source + QStringLiteral("build/out.o"), "object"));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder + QStringLiteral("/build")));
        QVERIFY(writeFile(serverFolder + QStringLiteral("/remote.tmp"), "remote scratch"));
        QVERIFY(writeFile(serverFolder + QStringLiteral("/build/remote.o"), "remote object"));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        QCOMPARE(syncWith(server, {QStringLiteral("--exclude"), excludes}).exitCode, 0);
        QStringList uploaded = transfers(server);
        uploaded.sort();
        QCOMPARE(uploaded, QStringList({QStringLiteral("PUT .hidden"), QStringLiteral("PUT keep.txt")}));
        QVERIFY(!QFileInfo::exists(_source + QStringLiteral("remote.tmp")));
        QVERIFY(!QFileInfo::exists(_source + QStringLiteral("build/remote.o")));
        // Excluded files stay where they are on both sides.
        QCOMPARE(readFile(_source + QStringLiteral("scratch.tmp")), QByteArray("scratch"));
        QCOMPARE(readFile(serverFolder + QStringLiteral("/remote.tmp")), QByteArray("remote scratch"));
    }

    void networkLimits()
    {
        QByteArray content(300000, '\0');
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 % 251);
        QVERIFY(writeFile(_source + QStringLiteral("up.bin"), content));
        const QString serverFolder = _dir->filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(serverFolder));
        QVERIFY(writeFile(serverFolder + QStringLiteral("/down.bin"), content));
        StandaloneServer server(testServerProgram, {serverFolder});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        const Run result = syncWith(server,
            {QStringLiteral("--uplimit"), QStringLiteral("2000"), QStringLiteral("--downlimit"), QStringLiteral("3000"),
                QStringLiteral("--logdebug")});
        QCOMPARE(result.exitCode, 0);
        // The limits reach the transfers in bytes per second.
        static const QRegularExpression limits(QStringLiteral("Network Limits \\(down/up\\)\\s+3000000 2000000"));
        QVERIFY(limits.match(QString::fromUtf8(result.out)).hasMatch());
        QCOMPARE(readFile(serverFolder + QStringLiteral("/up.bin")), content);
        QCOMPARE(readFile(_source + QStringLiteral("down.bin")), content);
    }

    void restartWhileAnotherSyncIsNeeded_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QByteArray>("lastMessage");

        QTest::newRow("default") << QStringList() << 4
                                 << QByteArray(
                                        "Another sync is needed, but not done because restart count is exceeded 3");
        QTest::newRow("one retry") << QStringList {QStringLiteral("--max-sync-retries"), QStringLiteral("1")} << 2
                                   << QByteArray(
                                          "Another sync is needed, but not done because restart count is exceeded 1");
        QTest::newRow("no retry") << QStringList {QStringLiteral("--max-sync-retries"), QStringLiteral("0")} << 1
                                  << QByteArray(
                                         "Another sync is needed, but not done because restart count is exceeded 0");
    }

    void restartWhileAnotherSyncIsNeeded()
    {
        QFETCH(QStringList, options);
        QFETCH(int, runs);
        QFETCH(QByteArray, lastMessage);

        QVERIFY(writeFile(_source + QStringLiteral("locked.txt"), "kept here"));
        StandaloneServer server(testServerProgram, {});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        // The server refuses every upload of the file as locked: a run that meets a stale lock asks
        // for another one at once.
        QString error;
        QVERIFY2(
            server.control(
                QStringLiteral("fault status:423 -1 PUT /remote.php/dav/files/%1/locked.txt").arg(server.user), &error),
            qPrintable(error));

        const Run result = syncWith(server, options + QStringList {QStringLiteral("--logdebug")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readFile(_source + QStringLiteral("locked.txt")), QByteArray("kept here"));
        const QString log = QString::fromUtf8(result.out);
        for (int restart = 1; restart < runs; ++restart)
            QVERIFY(log.contains(QStringLiteral("Restarting Sync, because another sync is needed %1").arg(restart)));
        QVERIFY(!log.contains(QStringLiteral("Restarting Sync, because another sync is needed %1").arg(runs)));
        QVERIFY2(result.out.contains(lastMessage), result.out.right(2000).constData());
        // Each run lists the server's root folder once.
        QCOMPARE(
            server.requests()
                .filter(QRegularExpression(QStringLiteral("^PROPFIND /remote.php/dav/files/%1/ 207$").arg(server.user)))
                .size(),
            runs);
    }
};

QTEST_GUILESS_MAIN(TestCmd)
#include "testcmd.moc"
