// Test server throughput: how fast the server alone answers the requests of a sync run, beside curl
// doing the same requests against the same server in the same run.
//  - PROPFIND depth 1 of a 100-entry folder with the client's property list: the model alone, then
//    over loopback with a keep-alive client, then curl on one connection;
//  - the listings of 100,000 files in 1,001 folders, and 1,000 small uploads, over loopback;
//  - the memory the tree takes per file, and the scan of such a tree on disk beside a bare walk.
// Usage: benchtestserver [repetitions, default 2000]
#include "foldercontentstore.h"
#include "servermodel.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

using namespace Qiv::Testing;

namespace {

constexpr int folderCount = 1000;
constexpr int filesPerFolder = 100;

/// The body of a sync listing: the client's default properties of a child folder.
const QByteArray listingBody = R"(<?xml version="1.0" ?>
<d:propfind xmlns:d="DAV:" xmlns:vu="http://merrixdesk.org/ns">
  <d:prop>
    <d:resourcetype />
    <d:getlastmodified />
    <d:getcontentlength />
    <d:getetag />
    <d:quota-available-bytes />
    <d:quota-used-bytes />
    <vu:size />
    <vu:id />
    <vu:fileid />
    <vu:downloadURL />
    <vu:dDC />
    <vu:permissions />
    <vu:checksums />
    <is-encrypted xmlns="http://merrixdesk.org/ns/kuv" />
    <metadata-files-live-photo xmlns="http://merrixdesk.org/ns/kuv" />
    <share-attributes xmlns="http://merrixdesk.org/ns/kuv" />
    <vu:share-types />
    <lock xmlns="http://merrixdesk.org/ns/kuv" />
    <lock-owner-displayname xmlns="http://merrixdesk.org/ns/kuv" />
    <lock-owner xmlns="http://merrixdesk.org/ns/kuv" />
    <lock-owner-type xmlns="http://merrixdesk.org/ns/kuv" />
    <lock-owner-editor xmlns="http://merrixdesk.org/ns/kuv" />
    <lock-time xmlns="http://merrixdesk.org/ns/kuv" />
    <lock-timeout xmlns="http://merrixdesk.org/ns/kuv" />
    <lock-token xmlns="http://merrixdesk.org/ns/kuv" />
    <is-mount-root xmlns="http://merrixdesk.org/ns/kuv" />
  </d:prop>
</d:propfind>
)";

const QByteArray authorization = "Basic " + QByteArray("alice:secret").toBase64();

QString folderName(int folder)
{
    return QStringLiteral("folder%1").arg(folder, 4, 10, QLatin1Char('0'));
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

/// CPU time of the calling thread in nanoseconds: unlike wall time, it leaves out the time other
/// programs of a busy machine take.
qint64 threadCpuNsecs()
{
    timespec time {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void report(const char *what, int count, qint64 nsecs)
{
    std::printf("%-62s %7d %10.1f ms %10.1f us each\n", what, count, nsecs / 1e6, nsecs / 1e3 / count);
    std::fflush(stdout);
}

/// A minimal blocking HTTP/1.1 client on one keep-alive connection (the server runs in another
/// thread), so that the figures measure the server and the loopback, not a client library.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        _socket.connectToHost(QHostAddress::LocalHost, port);
        _socket.waitForConnected();
    }

    /// Sends a request and reads the whole response; returns its status.
    int send(const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &extraHeaders = {})
    {
        _socket.write(method + ' ' + QUrl::toPercentEncoding(path, "/")
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
        while (!_buffer.contains("\r\n\r\n")) {
            if (!_socket.waitForReadyRead(10000))
                return 0;
            _buffer += _socket.readAll();
        }
        const auto headEnd = _buffer.indexOf("\r\n\r\n");
        const QByteArray head = _buffer.left(headEnd);
        qint64 length = 0;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        while (_buffer.size() < headEnd + 4 + length) {
            if (!_socket.waitForReadyRead(10000))
                return 0;
            _buffer += _socket.readAll();
        }
        _buffer.remove(0, headEnd + 4 + length);
        return head.mid(9, 3).toInt();
    }

private:
    QTcpSocket _socket;
    QByteArray _buffer;
};

/// Runs curl once with a configuration file of the given entries; returns the elapsed time in
/// nanoseconds, or -1 when curl is missing or fails.
qint64 runCurl(const QStringList &configLines, const QTemporaryDir &work)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        return -1;
    QFile config(work.filePath(QStringLiteral("curl.config")));
    if (!config.open(QIODevice::WriteOnly))
        return -1;
    config.write(configLines.join(u'\n').toUtf8() + '\n');
    config.close();
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(curl, {QStringLiteral("--config"), config.fileName()});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    if (repetitions <= 0) {
        std::fprintf(stderr, "usage: %s [repetitions]\n", argv[0]);
        return 2;
    }
    QTemporaryDir work;

    // The tree: 1,000 folders of 100 files each and the root: 100,000 files in 1,001 folders.
    const qint64 residentBefore = residentKiB();
    QElapsedTimer timer;
    timer.start();
    auto model = std::make_unique<ServerModel>();
    for (int folder = 0; folder < folderCount; ++folder) {
        for (int file = 0; file < filesPerFolder; ++file)
            model->files().addFile(folderName(folder) + QStringLiteral("/file%1.txt").arg(file), QByteArray(64, 'x'));
    }
    model->files().addFolder(QStringLiteral("uploads"));
    report("build a tree of 100,000 files in 1,001 folders", folderCount * filesPerFolder, timer.nsecsElapsed());
    std::printf("%-62s %7.0f bytes per file\n", "memory of the tree",
        (residentKiB() - residentBefore) * 1024.0 / (folderCount * filesPerFolder));

    // The model alone.
    ServerRequest listing;
    listing.method = "PROPFIND";
    listing.path = model->davPath(folderName(7));
    listing.httpVersion = "HTTP/1.1";
    listing.body = listingBody;
    listing.bodySize = listingBody.size();
    listing.headers = {{"Depth", "1"}, {"Authorization", authorization}};
    qint64 bodySize = 0;
    timer.start();
    const qint64 cpuStart = threadCpuNsecs();
    for (int i = 0; i < repetitions; ++i)
        bodySize = model->handle(listing).payload().size();
    report("model alone: PROPFIND depth 1 of 100 entries", repetitions, timer.nsecsElapsed());
    report("  the same, CPU time of the thread", repetitions, threadCpuNsecs() - cpuStart);
    std::printf("%-62s %7lld bytes\n", "  reply size", bodySize);

    // Over loopback: the server runs in a thread of its own.
    QThread serverThread;
    auto server = new TestServer;
    model->install(server->router());
    server->listen();
    const quint16 port = server->port();
    server->moveToThread(&serverThread);
    serverThread.start();

    {
        RawClient client(port);
        client.send("PROPFIND", listing.path, listingBody, "Depth: 1\r\n");
        timer.start();
        for (int i = 0; i < repetitions; ++i) {
            if (client.send("PROPFIND", listing.path, listingBody, "Depth: 1\r\n") != 207)
                return 1;
        }
        report("loopback, keep-alive client: PROPFIND depth 1 of 100 entries", repetitions, timer.nsecsElapsed());
    }

    QFile bodyFile(work.filePath(QStringLiteral("body.xml")));
    bodyFile.open(QIODevice::WriteOnly);
    bodyFile.write(listingBody);
    bodyFile.close();
    const QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(listing.path);
    QStringList propfinds {QStringLiteral("silent"), QStringLiteral("user = \"alice:secret\""),
        QStringLiteral("request = \"PROPFIND\""), QStringLiteral("header = \"Depth: 1\""),
        QStringLiteral("header = \"Content-Type: text/xml\""),
        QStringLiteral("data-binary = \"@%1\"").arg(bodyFile.fileName())};
    for (int i = 0; i < repetitions; ++i)
        propfinds << QStringLiteral("url = \"%1\"").arg(url) << QStringLiteral("output = \"/dev/null\"");
    if (const qint64 nsecs = runCurl(propfinds, work); nsecs > 0)
        report("reference, curl on one connection: the same PROPFIND", repetitions, nsecs);

    {
        RawClient client(port);
        timer.start();
        for (int folder = -1; folder < folderCount; ++folder) {
            const QString path = model->davPath(folder < 0 ? QString() : folderName(folder));
            if (client.send("PROPFIND", path, listingBody, "Depth: 1\r\n") != 207)
                return 1;
        }
        report("loopback: listings of 100,000 files in 1,001 folders", folderCount + 1, timer.nsecsElapsed());

        const QByteArray content(1000, 'u');
        timer.start();
        for (int i = 0; i < 1000; ++i) {
            const QString path = model->davPath(QStringLiteral("uploads/small%1.txt").arg(i));
            if (client.send("PUT", path, content, "X-VU-Mtime: 1700000000\r\n") != 201)
                return 1;
        }
        report("loopback, keep-alive client: 1,000 uploads of 1,000 bytes", 1000, timer.nsecsElapsed());
    }

    QFile uploadFile(work.filePath(QStringLiteral("small.txt")));
    uploadFile.open(QIODevice::WriteOnly);
    uploadFile.write(QByteArray(1000, 'c'));
    uploadFile.close();
    QStringList puts {QStringLiteral("silent"), QStringLiteral("user = \"alice:secret\"")};
    for (int i = 0; i < 1000; ++i) {
        puts << QStringLiteral("upload-file = \"%1\"").arg(uploadFile.fileName())
             << QStringLiteral("url = \"http://127.0.0.1:%1%2\"")
                    .arg(port)
                    .arg(model->davPath(QStringLiteral("uploads/curl%1.txt").arg(i)))
             << QStringLiteral("output = \"/dev/null\"");
    }
    if (const qint64 nsecs = runCurl(puts, work); nsecs > 0)
        report("reference, curl on one connection: the same 1,000 uploads", 1000, nsecs);

    QMetaObject::invokeMethod(server, &QObject::deleteLater);
    serverThread.quit();
    serverThread.wait();
    model.reset();

    // The same tree on disk, as the standalone server finds it when it starts.
    const QString root = work.filePath(QStringLiteral("tree"));
    for (int folder = 0; folder < folderCount; ++folder) {
        const QString folderPath = root + u'/' + folderName(folder);
        QDir().mkpath(folderPath);
        for (int file = 0; file < filesPerFolder; ++file) {
            QFile written(folderPath + QStringLiteral("/file%1.txt").arg(file));
            written.open(QIODevice::WriteOnly);
            written.write(QByteArray(64, 'x'));
        }
    }
    timer.start();
    qint64 walked = 0;
    QDirIterator walk(root, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        struct stat status
        {
        };
        walked += ::lstat(QFile::encodeName(walk.next()).constData(), &status) == 0 ? 1 : 0;
    }
    report("reference, a bare walk of the tree on disk (readdir and lstat)", int(walked), timer.nsecsElapsed());
    timer.start();
    DavTree scanned;
    FolderContentStore::scan(root, scanned);
    report("disk: the server's scan of the tree into its model", int(walked), timer.nsecsElapsed());
    return 0;
}
