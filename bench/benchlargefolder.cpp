// The command-line client syncing one server folder of many entries (200,000 by default) from the
// standalone test server on loopback, beside the reply body of that folder's listing, measured in the
// same run (the same request the client sends, read in pieces and not kept). Prints the client's peak
// resident memory for an empty folder (its baseline), for the first run over a folder that both sides
// already hold (no journal yet: every file is settled by a metadata-only update) and for the run
// without any change after it, each also as a multiple of the reply body; the last also above the
// empty run's peak, as a multiple of the body. The run without change is timed beside curl sending
// the same listing request (its body read and dropped), the goal for it at most twice curl's time.
// Usage: benchlargefolder [entries, default 200000]
#include "benchserverprocess.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/ocs/jsonapijob.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace Qiv;

namespace {
constexpr qint64 entryTime = 1709296200; // 1 March 2024, 12:30 UTC

/// That many empty files with the same time in folder.
bool makeFolder(const QString &folder, int entries)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0755) != 0)
        return false;
    for (int entry = 0; entry < entries; ++entry) {
        const QByteArray file = path + "/file" + QByteArray::number(entry) + ".txt";
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const timespec times[2] = {{entryTime, 0}, {entryTime, 0}};
        ::futimens(fd, times);
        if (::close(fd) != 0)
            return false;
    }
    return true;
}

/// The account as the client sets it up: the server's version and capabilities decide which
/// properties a listing asks for.
bool setUpAccount(const AccountPtr &account)
{
    QEventLoop loop;
    bool ok = false;
    const auto job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
    QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json) {
        const QJsonObject capabilities
            = json.object()[QLatin1String("ocs")][QLatin1String("data")][QLatin1String("capabilities")].toObject();
        account->setCapabilities(capabilities.toVariantMap());
        account->setServerVersion(
            capabilities[QLatin1String("core")][QLatin1String("status")][QLatin1String("version")].toString());
        ok = !capabilities.isEmpty();
        loop.quit();
    });
    job->start();
    loop.exec();
    return ok;
}

/// The bytes of the reply body of the client's listing of the server folder; -1 when it failed.
qint64 listingBodyBytes(const BenchHelpers::ServerProcess &server, const AccountPtr &account, const QString &folder)
{
    QNetworkRequest request;
    request.setRawHeader("Depth", "1");
    QNetworkReply *reply = account->sendRawRequest("PROPFIND", QUrl(server.davUrl(folder)), request,
        DavXml::propfindBody(LsColJob::defaultProperties(LsColJob::ChildFolder, account), DavXml::VuPrefix::Declared));
    qint64 bytes = 0;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { bytes += reply->skip(reply->bytesAvailable()); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    bytes += reply->skip(reply->bytesAvailable());
    const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 207;
    reply->deleteLater();
    return ok ? bytes : -1;
}

struct ClientRun
{
    bool success = false;
    double seconds = 0;
    long peakKiB = 0;
};

/// The program (found in PATH) with its arguments, its output in logFile: its time, peak and success.
ClientRun runProgram(const QList<QByteArray> &arguments, const QString &logFile)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logFile);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    ClientRun run;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage = {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakKiB = usage.ru_maxrss;
    run.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

/// merrixdeskcmd syncing the local folder with the server folder, its output in logFile.
ClientRun runClient(
    const BenchHelpers::ServerProcess &server, const QString &local, const QString &remote, const QString &logFile)
{
    return runProgram({QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/merrixdeskcmd")),
                          "--non-interactive", "--path", '/' + remote.toUtf8(), QFile::encodeName(local),
                          server.url.toString().toUtf8()},
        logFile);
}

/// curl sending the client's listing request for the server folder and dropping the reply; the login
/// and the request body go in files in scratch, never on its command line.
ClientRun runCurlListing(const BenchHelpers::ServerProcess &server, const AccountPtr &account, const QString &folder,
    const QDir &scratch, const QString &logFile)
{
    QFile config(scratch.filePath(QStringLiteral("auth.curl")));
    QFile body(scratch.filePath(QStringLiteral("propfind.xml")));
    if (!config.open(QIODevice::WriteOnly) || !body.open(QIODevice::WriteOnly))
        return {};
    config.write("user = \"" + server.user.toUtf8() + ':' + server.password.toUtf8() + "\"\n");
    body.write(
        DavXml::propfindBody(LsColJob::defaultProperties(LsColJob::ChildFolder, account), DavXml::VuPrefix::Declared));
    config.close();
    body.close();
    return runProgram(
        {"curl", "--silent", "--show-error", "--fail", "--config", QFile::encodeName(config.fileName()), "-X",
            "PROPFIND", "-H", "Depth: 1", "-H", "Content-Type: application/xml; charset=utf-8", "--data-binary",
            '@' + QFile::encodeName(body.fileName()), "-o", "/dev/null", server.davUrl(folder).toUtf8()},
        logFile);
}

void report(const char *what, const ClientRun &run, qint64 bodyBytes)
{
    std::printf("%-52s %8.1f MiB  (%.2fx the body), %.1f s\n", what, run.peakKiB / 1024.0,
        run.peakKiB * 1024.0 / double(bodyBytes), run.seconds);
}

/// The run's peak above the empty run's, beside the body (the goal: at most once the body).
void reportAboveBaseline(const char *what, const ClientRun &run, const ClientRun &baseline, qint64 bodyBytes)
{
    const double aboveKiB = double(run.peakKiB - baseline.peakKiB);
    std::printf("%-52s %8.1f MiB  (%.2fx the body, target: at most 1x)\n", what, aboveKiB / 1024.0,
        aboveKiB * 1024.0 / double(bodyBytes));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("corvyn.*=false"));
    const int entries = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    if (entries <= 0) {
        std::fprintf(stderr, "usage: %s [entries]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir;
    const QString serverRoot = dir.filePath(QStringLiteral("server"));
    const QString local = dir.filePath(QStringLiteral("local"));
    const QString emptyLocal = dir.filePath(QStringLiteral("empty"));
    if (!QDir().mkpath(serverRoot + QStringLiteral("/empty")) || !QDir().mkpath(emptyLocal)
        || !makeFolder(serverRoot + QStringLiteral("/big"), entries) || !makeFolder(local, entries)) {
        std::fprintf(stderr, "cannot make the folders in %s\n", qPrintable(dir.path()));
        return 1;
    }
    BenchHelpers::ServerProcess server;
    if (!server.start({QStringLiteral("--quiet"), serverRoot}, 600000)) {
        std::fprintf(stderr, "cannot start the test server\n");
        return 1;
    }
    qputenv("KUV_USER", server.user.toUtf8());
    qputenv("KUV_PASSWORD", server.password.toUtf8());

    const AccountPtr account = server.makeAccount();
    const qint64 bodyBytes = setUpAccount(account) ? listingBodyBytes(server, account, QStringLiteral("big")) : -1;
    if (bodyBytes <= 0) {
        std::fprintf(stderr, "the listing of the folder failed\n");
        return 1;
    }

    const QString logFile = dir.filePath(QStringLiteral("client.log"));
    const ClientRun empty = runClient(server, emptyLocal, QStringLiteral("empty"), logFile);
    const ClientRun first = empty.success ? runClient(server, local, QStringLiteral("big"), logFile) : ClientRun();
    const ClientRun unchanged = first.success ? runClient(server, local, QStringLiteral("big"), logFile) : ClientRun();
    const ClientRun curl = unchanged.success
        ? runCurlListing(server, account, QStringLiteral("big"), QDir(dir.path()), logFile)
        : ClientRun();
    if (!curl.success) {
        QFile log(logFile);
        log.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "a run failed; the end of its output:\n%s\n", log.readAll().right(4000).constData());
        return 1;
    }

    std::printf("one server folder of %d empty files, the same files on the local side\n", entries);
    std::printf("%-52s %8.1f MiB\n", "reply body of the folder's listing (reference)", bodyBytes / 1048576.0);
    report("merrixdeskcmd peak, empty folder (baseline)", empty, bodyBytes);
    report("merrixdeskcmd peak, first run (metadata only)", first, bodyBytes);
    report("merrixdeskcmd peak, run without changes", unchanged, bodyBytes);
    reportAboveBaseline("  above the empty run", unchanged, empty, bodyBytes);
    std::printf("%-52s %8.1f s  (the run without changes at %.2fx its time, target: at most 2x)\n",
        "curl sending the same listing request (reference)", curl.seconds, unchanged.seconds / curl.seconds);
    return 0;
}
