// Uploads of many new files into one end-to-end-encrypted folder, against the test server on
// loopback: every batch of uploads stores the folder's whole metadata document again, and batches
// grow with the folder so that the metadata bytes sent per file stay bounded. For each count of
// files (by default 250, 500, 1,000, 2,000 and 4,000, each into a new empty folder) it prints the
// bytes sent per file (metadata and content apart) and the time, beside the same files uploaded
// into a plain folder in the same run, and at the end a table of the cost and the metadata bytes
// per file at each count, with those at the largest count over those at the smallest, beside their
// targets.
// For each kind of request it prints where the time goes: the server's handling of it (from its
// head to its answer) and the client's work before it (from the previous answer to its head).
// The server runs on the client's thread, so it reads a head only once the client's thread is
// free: the time "before" a request includes the client's work that runs after the request was
// sent, e.g. before each lock the previous batch's uploads recorded and the next ones started.
// Usage: benchencryptedupload [bytes per file, default 1024] [counts of files, default 250 500 1000 2000 4000]
#include "encryptedsynctesthelpers.h"
#include "engine/syncengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>
#include <ctime>

using namespace Qiv;
using namespace TestHelpers;

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

struct Sent
{
    qint64 metadataBytes = 0;
    qint64 otherBytes = 0;
    int requests = 0;
};

/// The bytes of the requests from the index on: request line, headers and body.
Sent bytesSent(const QList<Testing::ServerRequest> &requests, qsizetype from)
{
    Sent sent;
    for (const auto &request : requests.mid(from)) {
        qint64 bytes = request.method.size() + request.target.size() + 12 + request.bodySize;
        for (const auto &[name, value] : request.headers)
            bytes += name.size() + value.size() + 4;
        (request.path.contains(u"/end_to_end_encryption/") ? sent.metadataBytes : sent.otherBytes) += bytes;
        ++sent.requests;
    }
    return sent;
}

/// The kind of a request: its method and, for the end-to-end encryption API, the call.
QString requestKind(const Testing::ServerRequest &request)
{
    static const QString api = QStringLiteral("/end_to_end_encryption/api/");
    const qsizetype at = request.path.indexOf(api);
    QString kind = QString::fromLatin1(request.method);
    if (at >= 0) // after the API's version
        kind += QLatin1Char(' ') + request.path.mid(at + api.size()).section(QLatin1Char('/'), 1, 1);
    return kind;
}

/// Per kind of request from the index on: the count, the server's time and the client's time
/// before it, in milliseconds over all requests of the kind.
void printTimeByKind(const QList<Testing::ServerRequest> &requests, qsizetype from)
{
    struct Times
    {
        int count = 0;
        double serverMsec = 0;
        double clientMsec = 0;
    };
    QMap<QString, Times> kinds;
    qint64 previousEnd = -1;
    for (const auto &request : requests.mid(from)) {
        Times &times = kinds[requestKind(request)];
        ++times.count;
        times.serverMsec += double(request.finishedAtUsec - request.startedAtUsec) / 1000.0;
        if (previousEnd >= 0)
            times.clientMsec += double(qMax<qint64>(0, request.startedAtUsec - previousEnd)) / 1000.0;
        previousEnd = qMax(previousEnd, request.finishedAtUsec);
    }
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        std::printf(
            "  %-22s %6d requests; server %8.1f ms (%.3f ms each); client before them %8.1f ms (%.3f ms each)\n",
            qPrintable(it.key()), it->count, it->serverMsec, it->serverMsec / it->count, it->clientMsec,
            it->clientMsec / it->count);
    }
}

struct Run
{
    Sent sent;
    qint64 msecs = 0;
    /// Processor time of the whole process (client, server and worker threads): less disturbed
    /// than the time by other work on the machine.
    double cpuMsecs = 0;
    bool ok = false;
};

/// Uploads the files into the folder of the server and journal with a propagation of its own,
/// without the time limit of the tests, and prints what it sent and where the time went.
Run upload(EncryptedSync &sync, const QString &folder, int files, int size)
{
    SyncFileItemVector items;
    for (int i = 0; i < files; ++i) {
        items.append(sync.uploadItem(QStringLiteral("%1/file%2.txt").arg(folder).arg(i, 5, 10, QLatin1Char('0')),
            patternBytes(qint64(size), char('a' + i % 26))));
    }
    const qsizetype before = sync.server.dav.server.requests().size();
    QElapsedTimer timer;
    timer.start();
    const std::clock_t cpuStart = std::clock();
    BrivelPropagator propagator(
        sync.server.account(), sync.sync.localPath, QStringLiteral("/"), &sync.sync.journal, sync.sync.blockList);
    QEventLoop loop;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QObject::connect(&propagator, &BrivelPropagator::finished, &loop, [&](SyncFileItem::Status result) {
        status = result;
        loop.quit();
    });
    propagator.start(PropagatorTest::sorted(std::move(items)));
    loop.exec();
    Run run;
    run.msecs = timer.elapsed();
    run.cpuMsecs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    run.ok = status == SyncFileItem::Success;
    run.sent = bytesSent(sync.server.dav.server.requests(), before);
    std::printf("%-9s %s: %d files of %d bytes in %lld ms, %d requests; sent per file: %lld bytes "
                "(%lld of metadata, %lld of content and the rest)\n",
        qPrintable(folder), run.ok ? "ok" : "FAILED", files, size, static_cast<long long>(run.msecs), run.sent.requests,
        static_cast<long long>((run.sent.metadataBytes + run.sent.otherBytes) / files),
        static_cast<long long>(run.sent.metadataBytes / files), static_cast<long long>(run.sent.otherBytes / files));
    printTimeByKind(sync.server.dav.server.requests(), before);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int size = argc > 1 ? std::atoi(argv[1]) : 1024;
    QList<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.append(std::atoi(argv[i]));
    if (counts.isEmpty())
        counts = {250, 500, 1000, 2000, 4000};
    qInstallMessageHandler(dropMessage);
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    struct Row
    {
        int files = 0;
        Run plain;
        Run encrypted;
        qint64 metadataSize = 0;
    };
    QList<Row> rows;
    for (const int files : counts) {
        std::printf("== %d files\n", files);
        // A new server, journal and folders for every count: the encrypted folder starts empty.
        EncryptedSync sync;
        sync.makeEncryptedFolder(QStringLiteral("Secret"));
        sync.server.dav.tree.addFolder(QStringLiteral("Plain"));
        QDir().mkpath(sync.sync.localPath + QStringLiteral("Plain"));
        if (!sync.sync.journal.setFileRecord(makeRecord("Plain", TirvoEnums::ItemTypeDirectory))) {
            std::fprintf(stderr, "could not set up the journal\n");
            return 1;
        }
        Row row;
        row.files = files;
        row.plain = upload(sync, QStringLiteral("Plain"), files, size);
        row.encrypted = upload(sync, QStringLiteral("Secret"), files, size);
        row.metadataSize = sync.server.folder(QStringLiteral("Secret")).metadata.size();
        rows.append(row);
    }

    std::printf("\n== cost per file (each count into an empty folder; plain folder of the same run as reference)\n");
    std::printf("%7s %14s %14s %11s %15s %15s %15s %20s %24s %22s\n", "files", "plain ms/file", "e2ee ms/file",
        "e2ee/plain", "plain cpu/file", "e2ee cpu/file", "cpu e2ee/plain", "e2ee bytes sent/file",
        "metadata bytes sent/file", "metadata at end, bytes");
    const auto perFile = [](const Run &run, int files) { return double(run.msecs) / files; };
    const auto cpuPerFile = [](const Run &run, int files) { return run.cpuMsecs / files; };
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (const Row &row : rows) {
        std::printf("%7d %14.3f %14.3f %11.2f %15.3f %15.3f %15.2f %20lld %24lld %22lld%s\n", row.files,
            perFile(row.plain, row.files), perFile(row.encrypted, row.files),
            ratio(perFile(row.encrypted, row.files), perFile(row.plain, row.files)), cpuPerFile(row.plain, row.files),
            cpuPerFile(row.encrypted, row.files),
            ratio(cpuPerFile(row.encrypted, row.files), cpuPerFile(row.plain, row.files)),
            static_cast<long long>((row.encrypted.sent.metadataBytes + row.encrypted.sent.otherBytes) / row.files),
            static_cast<long long>(row.encrypted.sent.metadataBytes / row.files),
            static_cast<long long>(row.metadataSize), row.plain.ok && row.encrypted.ok ? "" : "  (FAILED)");
    }
    // Flat means one more file costs the same in a large folder as in a small one.
    if (rows.size() > 1) {
        const Row &first = rows.first();
        const Row &last = rows.last();
        std::printf("per-file cost at %d files / at %d files: e2ee %.2f (target <= 1.2), plain %.2f; processor time: "
                    "e2ee %.2f, plain %.2f\n",
            last.files, first.files, ratio(perFile(last.encrypted, last.files), perFile(first.encrypted, first.files)),
            ratio(perFile(last.plain, last.files), perFile(first.plain, first.files)),
            ratio(cpuPerFile(last.encrypted, last.files), cpuPerFile(first.encrypted, first.files)),
            ratio(cpuPerFile(last.plain, last.files), cpuPerFile(first.plain, first.files)));
        std::printf("e2ee per file / plain per file at %d files: %.2f (target <= 2); processor time %.2f\n", last.files,
            ratio(perFile(last.encrypted, last.files), perFile(last.plain, last.files)),
            ratio(cpuPerFile(last.encrypted, last.files), cpuPerFile(last.plain, last.files)));
        std::printf("metadata bytes sent per file at %d files / at %d files: %.2f\n", last.files, first.files,
            ratio(double(last.encrypted.sent.metadataBytes) / last.files,
                double(first.encrypted.sent.metadataBytes) / first.files));
    }
    return 0;
}
