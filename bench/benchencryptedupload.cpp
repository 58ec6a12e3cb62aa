// Uploads of many new files into one end-to-end-encrypted folder, against the test server on
// loopback: every upload stores the folder's whole metadata document again, so the bytes sent per
// file grow with the number of files in the folder. Prints the bytes sent per file (metadata and
// content apart) and the time, beside the same files uploaded into a plain folder in the same run.
// For each kind of request it prints where the time goes: the server's handling of it (from its
// head to its answer) and the client's work before it (from the previous answer to its head).
// Usage: benchencryptedupload [files, default 1000] [bytes per file, default 1024]
#include "encryptedsynctesthelpers.h"
#include "engine/syncengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int size = argc > 2 ? std::atoi(argv[2]) : 1024;
    qInstallMessageHandler(dropMessage);
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    EncryptedSync sync;
    sync.makeEncryptedFolder(QStringLiteral("Secret"));
    sync.server.dav.tree.addFolder(QStringLiteral("Plain"));
    QDir().mkpath(sync.sync.localPath + QStringLiteral("Plain"));
    if (!sync.sync.journal.setFileRecord(makeRecord("Plain", TirvoEnums::ItemTypeDirectory))) {
        std::fprintf(stderr, "could not set up the journal\n");
        return 1;
    }

    const auto upload = [&](const QString &folder) {
        SyncFileItemVector items;
        for (int i = 0; i < files; ++i) {
            items.append(sync.uploadItem(QStringLiteral("%1/file%2.txt").arg(folder).arg(i, 5, 10, QLatin1Char('0')),
                patternBytes(qint64(size), char('a' + i % 26))));
        }
        const qsizetype before = sync.server.dav.server.requests().size();
        QElapsedTimer timer;
        timer.start();
        // A propagation of its own, without the time limit of the tests.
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
        const qint64 msecs = timer.elapsed();
        const Sent sent = bytesSent(sync.server.dav.server.requests(), before);
        std::printf("%-9s %s: %d files of %d bytes in %lld ms, %d requests; sent per file: %lld bytes "
                    "(%lld of metadata, %lld of content and the rest)\n",
            qPrintable(folder), status == SyncFileItem::Success ? "ok" : "FAILED", files, size,
            static_cast<long long>(msecs), sent.requests,
            static_cast<long long>((sent.metadataBytes + sent.otherBytes) / files),
            static_cast<long long>(sent.metadataBytes / files), static_cast<long long>(sent.otherBytes / files));
        printTimeByKind(sync.server.dav.server.requests(), before);
        return sent;
    };

    const Sent plain = upload(QStringLiteral("Plain"));
    const Sent encrypted = upload(QStringLiteral("Secret"));
    std::printf("encrypted / plain bytes per file: %.1f; the folder's metadata document at the end: %lld bytes\n",
        double(encrypted.metadataBytes + encrypted.otherBytes) / double(plain.metadataBytes + plain.otherBytes),
        static_cast<long long>(sync.server.folder(QStringLiteral("Secret")).metadata.size()));
    return 0;
}
