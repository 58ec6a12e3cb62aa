// File transfer against the standalone test server on loopback, beside curl against the same server
// in the same run:
//  - one large file (2 GiB by default) up: in one PUT (also with its checksum known beforehand, as
//    when discovery computed it), in chunks of the first chunking protocol, and in chunks through an
//    upload folder (the chunk size pinned at 100 MiB); the single PUTs take turns with curl's and
//    the bare Qt ones in each run, and each run's rates are printed;
//  - the same file down: the request alone, and the whole download of a sync run (with the
//    checksum validation and the move into place);
//  - 1,000 files of 1 KiB up in one sync run, one request each and in bulk requests, beside
//    curl -Z --parallel-max 6 sending one PUT each (the uploads take turns, each run into a new
//    server folder, and each run's rates are printed);
//  - the peak memory that each of our transfers adds.
// curl sends the headers that make the server do the same work as for our uploads: the content
// checksum, which the server verifies, and the modification time. The large upload is also timed
// for curl without them, and for openssl computing the checksum before curl sends the file (what a
// sender has to do whose checksum header goes before the body). The chunked uploads are also sent
// by curl: the same chunks, so that the server's work on them weighs the same on both sides. The uploads are also timed
// through a bare QNetworkAccessManager with the same headers and in-flight limit: what Qt's HTTP layer reaches by
// itself on this machine. Qt hands a device body to its HTTP thread 16 KiB per round trip between the threads; the
// large file is also sent as a synchronous request on a thread of its own, which has no such round trips, but for which
// Qt reads the whole body into memory first (its peak memory is printed).
// Each large upload starts with the server holding no copy of the file, and the server keeps at most
// one copy at a time (about three times the file's size of temporary space in all).
// Each figure is the best of several runs (3 by default).
// Usage: benchtransfer [size of the large file in MiB, default 2048; 0 leaves it out] [runs]
//                     [parts: a comma-separated choice of "up", "down", "small"; default all; "put" is
//                      the single-request rows of "up" alone]
#include "account/account.h"
#include "benchparallel.h"
#include "benchserverprocess.h"
#include "computechecksum.h"
#include "discovery/syncoptions.h"
#include "jobs/ocs/jsonapijob.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/transfer/getfilejob.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>

using namespace Qiv;
using Server = BenchHelpers::ServerProcess;

namespace {
constexpr int manyFiles = 1000;
constexpr int smallFileSize = 1024;
const qint64 settledModtime = QDateTime::currentSecsSinceEpoch() - 3600;

/// The processor time used so far by this process, or by its finished child processes.
double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Measures a transfer: its time, the processor time it took (this process, or curl's), and how far
/// it raised this process's peak resident memory.
struct Measurement
{
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 peakGrowthKiB = 0;
    bool ok = false;
};

/// Touches `bytes` of memory and frees it again. A virtual machine that hands free memory back to
/// its host (this one does, in blocks of 2 MiB, soon after they are freed) makes the first writes
/// into such memory several times slower: writing 2 GiB into the page cache took 0.6 s right after
/// 2 GiB had been freed, and 3.5-5 s a few seconds later. A transfer that writes its bytes into new
/// files (the server's copy of an upload, our copy of a download) would pay for whatever the
/// transfer before it and the pause since then left behind. So every large transfer, ours and
/// curl's alike, starts right after memory of its size has been touched.
void touchFreeMemory(qint64 bytes)
{
    if (bytes <= 0)
        return;
    void *memory
        = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory != MAP_FAILED)
        munmap(memory, size_t(bytes));
}

/// Measures `work`; a transfer that writes `freshBytes` into new files starts after touchFreeMemory().
template<typename Work>
Measurement measure(Work work, qint64 freshBytes = 0)
{
    touchFreeMemory(freshBytes);
    BenchHelpers::resetPeakMemory();
    const qint64 before = BenchHelpers::statusField("VmRSS:");
    const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    Measurement m;
    m.ok = work();
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.cpuSeconds = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    m.peakGrowthKiB = BenchHelpers::statusField("VmHWM:") - before;
    return m;
}

/// Runs a program; what it wrote to its standard output goes to `output` when given.
bool runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool runCurl(const QStringList &arguments, QByteArray *output = nullptr)
{
    return runProgram(QStringLiteral("curl"), arguments, output);
}

bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    static QByteArray block = [] {
        QByteArray bytes(4 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / sizeof(quint32));
        return bytes;
    }();
    for (qint64 written = 0; written < size; written += block.size()) {
        block[0] = char(written >> 22);
        const qint64 length = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    file.close();
    return FileSystem::setModTime(path, settledModtime);
}

/// A sync folder with its journal, and one sync run of a propagator over it.
struct SyncFolder
{
    explicit SyncFolder(const QString &path)
        : localPath(path + QLatin1Char('/'))
        , journal(path + QStringLiteral("/.sync_benchmark.db"))
    {
    }

    /// A bulk run sends every item through one bulk upload. The files go to the server's folder
    /// `remoteFolder` (with a slash at both ends).
    bool run(const AccountPtr &account, SyncFileItemVector items, qint64 chunkSize = -1, bool bulk = false,
        const QString &remoteFolder = QStringLiteral("/"))
    {
        QSet<QString> blockList;
        BrivelPropagator propagator(account, localPath, remoteFolder, &journal, blockList);
        SyncOptions options;
        if (chunkSize > 0)
            options._initialChunkSize = chunkSize;
        // A fixed chunk size, for figures that repeat.
        options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        propagator.setSyncOptions(options);
        auto status = SyncFileItem::NoStatus;
        QEventLoop loop;
        QObject::connect(&propagator, &BrivelPropagator::finished, &loop, [&](SyncFileItem::Status result) {
            status = result;
            loop.quit();
        });
        std::sort(items.begin(), items.end());
        if (bulk) {
            propagator.start({});
            for (const auto &item : std::as_const(items))
                propagator.pushDelayedUploadTask(item);
        } else {
            propagator.start(std::move(items));
        }
        loop.exec();
        return status == SyncFileItem::Success;
    }

    /// The journal work that follows the propagation at the end of a sync run (the final commit and
    /// the checkpoint of the journal's log); returns its time in seconds.
    double finishRun()
    {
        QElapsedTimer timer;
        timer.start();
        journal.commit(QStringLiteral("Sync finished"), false);
        journal.walCheckpoint();
        return timer.nsecsElapsed() / 1e9;
    }

    QString localPath;
    SyncJournalDb journal;
};

/// The request headers of our uploads that make the server work: it verifies the checksum and sets
/// the modification time.
QStringList uploadHeaders(const QString &path)
{
    return {QStringLiteral("-H"),
        QStringLiteral("VU-Checksum: SHA1:") + QString::fromLatin1(ComputeChecksum::computeNow(path, "SHA1")),
        QStringLiteral("-H"), QStringLiteral("X-VU-Mtime: %1").arg(settledModtime)};
}

/// A PUT request of a bare QNetworkAccessManager to the server's file `name`, with the server's login and
/// the headers given as curl's arguments.
QNetworkRequest bareRequest(const Server &server, const QString &name, const QStringList &curlHeaders)
{
    QNetworkRequest request(QUrl(server.davUrl(name)));
    request.setRawHeader(
        "Authorization", "Basic " + (server.user + QLatin1Char(':') + server.password).toUtf8().toBase64());
    for (qsizetype i = 1; i < curlHeaders.size(); i += 2) {
        const QString header = curlHeaders.at(i);
        request.setRawHeader(
            header.section(QStringLiteral(": "), 0, 0).toLatin1(), header.section(QStringLiteral(": "), 1).toLatin1());
    }
    return request;
}

/// Uploads one file with a synchronous PUT of a bare QNetworkAccessManager on a thread of its own, the
/// body read from the file: Qt then handles the request in that thread.
bool qtSynchronousUpload(const Server &server, const QString &path, const QString &name, const QStringList &curlHeaders)
{
    bool ok = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QNetworkAccessManager manager;
        QNetworkRequest request = bareRequest(server, name, curlHeaders);
        request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, true);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        std::unique_ptr<QNetworkReply> reply(manager.put(request, &file));
        ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    }));
    thread->start();
    thread->wait();
    return ok;
}

/// Uploads files with plain PUTs of a bare QNetworkAccessManager, at most `parallel` at a time, each
/// body read from its file; true when every one succeeded.
bool qtUpload(
    const Server &server, const QList<QPair<QString, QString>> &files, const QStringList &curlHeaders, int parallel)
{
    QNetworkAccessManager manager;
    return BenchHelpers::runParallel(files.size(), parallel, [&](qsizetype i, const BenchHelpers::Finished &finished) {
        const auto &[path, name] = files.at(i);
        auto file = new QFile(path);
        file->open(QIODevice::ReadOnly);
        QNetworkReply *reply = manager.put(bareRequest(server, name, curlHeaders), file);
        file->setParent(reply);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finished] {
            reply->deleteLater();
            finished(reply->error() == QNetworkReply::NoError);
        });
    });
}

constexpr qint64 curlChunkSize = 100 * 1024 * 1024;

/// Cuts a file into chunk files of 100 MiB beside it: curl sends whole files.
QStringList cutIntoChunks(const QString &path)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QStringList chunkFiles;
    while (!source.atEnd()) {
        chunkFiles.append(path + QStringLiteral(".chunk-%1").arg(chunkFiles.size() + 1));
        QFile chunk(chunkFiles.last());
        if (!chunk.open(QIODevice::WriteOnly))
            return {};
        for (qint64 copied = 0; copied < curlChunkSize && !source.atEnd();) {
            const QByteArray piece = source.read(qMin<qint64>(4 << 20, curlChunkSize - copied));
            if (piece.isEmpty() || chunk.write(piece) != piece.size())
                return {};
            copied += piece.size();
        }
    }
    return chunkFiles;
}

/// Uploads a file of `size` bytes, cut into `chunkFiles`, through an upload folder with one curl
/// process on one connection, as our client does: MKCOL, the chunks one after another, the MOVE with
/// the checksum and the modification time (`headers`). The time the MOVE took goes to
/// `assemblySeconds`.
bool curlChunkedUpload(const Server &server, const QStringList &curlAuth, const QStringList &chunkFiles, qint64 size,
    const QString &name, const QStringList &headers, double *assemblySeconds)
{
    const QString folderUrl = server.url.toString() + QStringLiteral("remote.php/dav/uploads/") + server.user
        + QStringLiteral("/%1").arg(QRandomGenerator::global()->bounded(1, 1 << 30));
    const QString destinationUrl = server.davUrl(name);
    const QString sizeHeader = QStringLiteral("VU-Total-Length: %1").arg(size);
    // Each request prints its time on a line of its own.
    const QStringList common = curlAuth
        + QStringList {QStringLiteral("-w"), QStringLiteral("%{time_total}\\n"), QStringLiteral("-o"),
            QStringLiteral("/dev/null"), QStringLiteral("-H"), sizeHeader};
    QStringList arguments = common
        + QStringList {QStringLiteral("-X"), QStringLiteral("MKCOL"), QStringLiteral("-H"),
            QStringLiteral("Destination: ") + destinationUrl, folderUrl};
    qint64 offset = 0;
    for (qsizetype i = 0; i < chunkFiles.size(); ++i) {
        arguments << QStringLiteral("--next") << common << QStringLiteral("-H")
                  << QStringLiteral("VU-Chunk-Offset: %1").arg(offset) << QStringLiteral("-H")
                  << QStringLiteral("Destination: ") + destinationUrl << QStringLiteral("-T") << chunkFiles.at(i)
                  << folderUrl + QStringLiteral("/%1").arg(i + 1, 5, 10, QLatin1Char('0'));
        offset += QFileInfo(chunkFiles.at(i)).size();
    }
    arguments << QStringLiteral("--next") << common << headers << QStringLiteral("-X") << QStringLiteral("MOVE")
              << QStringLiteral("-H") << QStringLiteral("Destination: ") + QUrl(destinationUrl).path(QUrl::FullyEncoded)
              << folderUrl + QStringLiteral("/.file");
    QByteArray times;
    if (!runCurl(arguments, &times))
        return false;
    // The MOVE's time comes last.
    *assemblySeconds = times.trimmed().split('\n').last().toDouble();
    return true;
}

/// Uploads a file of `size` bytes, cut into `chunkFiles`, in chunks of the first chunking protocol,
/// as our client does: the chunks before the last one up to three at a time, then the last one alone
/// with the checksum and the modification time (`headers`), whose answer comes once the server has
/// assembled the file.
bool curlChunkedUploadV1(const Server &server, const QStringList &curlAuth, const QStringList &chunkFiles, qint64 size,
    const QString &name, const QStringList &headers)
{
    const QString chunkUrl = server.davUrl(name)
        + QStringLiteral("-chunking-%1-%2-")
              .arg(QRandomGenerator::global()->bounded(1, 1 << 30))
              .arg(chunkFiles.size());
    const QStringList common = curlAuth
        + QStringList {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-H"),
            QStringLiteral("VU-Total-Length: %1").arg(size), QStringLiteral("-H"),
            QStringLiteral("VU-Chunk-Size: %1").arg(curlChunkSize), QStringLiteral("-H"),
            QStringLiteral("VU-Chunked: 1")};
    const qsizetype last = chunkFiles.size() - 1;
    if (last > 0) {
        QStringList arguments
            = common + QStringList {QStringLiteral("-Z"), QStringLiteral("--parallel-max"), QStringLiteral("3")};
        for (qsizetype i = 0; i < last; ++i)
            arguments << QStringLiteral("-T") << chunkFiles.at(i) << chunkUrl + QString::number(i);
        if (!runCurl(arguments))
            return false;
    }
    return runCurl(
        common + headers + QStringList {QStringLiteral("-T"), chunkFiles.at(last), chunkUrl + QString::number(last)});
}

SyncFileItemPtr transferItem(const QString &path, qint64 size, SyncFileItem::Direction direction)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_type = TirvoEnums::ItemTypeFile;
    item->_direction = direction;
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
    item->_size = size;
    item->_modtime = settledModtime;
    return item;
}

void reportQt(const char *what, qint64 bytes, const Measurement &qt, const Measurement &curl)
{
    std::printf("    %-35s %7.3f s %8.1f MiB/s, cpu %6.3f s, peak +%8lld KiB | at %5.1f%% of curl's rate\n", what,
        qt.seconds, bytes / double(1 << 20) / qt.seconds, qt.cpuSeconds, static_cast<long long>(qt.peakGrowthKiB),
        100.0 * curl.seconds / qt.seconds);
}

void report(const char *what, qint64 bytes, const Measurement &ours, const Measurement &curl)
{
    const double mib = bytes / double(1 << 20);
    std::printf("%-36s ours %7.3f s %8.1f MiB/s, cpu %6.3f s, peak +%6lld KiB | curl %7.3f s %8.1f MiB/s, cpu %6.3f "
                "s | ours at %5.1f%% of curl's rate\n",
        what, ours.seconds, mib / ours.seconds, ours.cpuSeconds, static_cast<long long>(ours.peakGrowthKiB),
        curl.seconds, mib / curl.seconds, curl.cpuSeconds, 100.0 * curl.seconds / ours.seconds);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 largeSize = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048) * 1024 * 1024;
    const int repetitions = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;
    const QList<QByteArray> parts = QByteArray(argc > 3 ? argv[3] : "up,down,small").split(',');

    // The standalone test server, serving an empty folder of its own. Without the second chunking
    // protocol, large uploads take the first one.
    Server server;
    if (!server.start(
            {QStringLiteral("--quiet"), QStringLiteral("--capability"), QStringLiteral("dav/chunking=null")}, 10000)) {
        std::fprintf(stderr, "cannot start merrixdesk-testserver beside this program\n");
        return 1;
    }
    const AccountPtr account = server.makeAccount();
    // As a client does, the account knows the server's capabilities (its checksum types above all).
    QVariantMap capabilities;
    {
        QEventLoop loop;
        auto job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
        QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json) {
            capabilities = json.object()
                               .value(QLatin1String("ocs"))
                               .toObject()
                               .value(QLatin1String("data"))
                               .toObject()
                               .value(QLatin1String("capabilities"))
                               .toObject()
                               .toVariantMap();
            account->setCapabilities(capabilities);
            loop.quit();
        });
        job->start();
        loop.exec();
    }
    if (account->capabilities().supportedChecksumTypes().isEmpty()) {
        std::fprintf(stderr, "cannot read the server's capabilities\n");
        return 1;
    }
    const QStringList curlAuth {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-f"), QStringLiteral("-u"),
        server.user + QLatin1Char(':') + server.password};

    QTemporaryDir dir;
    bool allOk = true;
    // The best of the repetitions: the machine may be busy with other work.
    const auto best = [&](const std::function<Measurement()> &run) {
        Measurement bestRun;
        for (int i = 0; i < repetitions; ++i) {
            const Measurement m = run();
            allOk = allOk && m.ok;
            if (i == 0 || m.seconds < bestRun.seconds)
                bestRun = m;
        }
        return bestRun;
    };
    // Uploads that take turns keep the fastest run of each, and print each run's figure.
    const auto keepFastest = [&](Measurement &fastest, const Measurement &m, int run) {
        allOk = allOk && m.ok;
        if (run == 0 || m.seconds < fastest.seconds)
            fastest = m;
        return m;
    };
    int folderCount = 0;
    const auto newSyncFolder = [&] {
        const QString path = dir.filePath(QStringLiteral("sync-%1").arg(++folderCount));
        QDir().mkpath(path);
        return std::make_unique<SyncFolder>(path);
    };
    std::printf("large file: %lld bytes; %d small files of %d bytes; best of %d runs\n",
        static_cast<long long>(largeSize), manyFiles, smallFileSize, repetitions);

    if (largeSize > 0) {
        // What a large transfer writes into new files, with room for the rest of the run.
        const qint64 freshLarge = largeSize + largeSize / 4;
        auto up = newSyncFolder();
        const QString largeFile = up->localPath + QStringLiteral("large.bin");
        if (!writeFile(largeFile, largeSize)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(largeFile));
            return 1;
        }

        if (parts.contains("up") || parts.contains("put")) {
            // Every upload starts with no copy of the file on the server, and at most one copy is
            // kept at a time: the temporary space stays at about three times the file's size.
            // For good (the trash bin would keep it), and not there at first.
            const auto removeOnServer = [&](const QString &name) {
                runCurl({QStringLiteral("-s"), QStringLiteral("-u"), server.user + QLatin1Char(':') + server.password,
                    QStringLiteral("-X"), QStringLiteral("DELETE"), QStringLiteral("-H"),
                    QStringLiteral("X-KUV-Skip-Trashbin: true"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    server.davUrl(name)});
            };
            const auto bestUpload = [&](const QString &name, const std::function<bool()> &upload) {
                return best([&] {
                    removeOnServer(name);
                    return measure(upload, freshLarge);
                });
            };
            // One large file up in one request. The uploads take turns within each run, and each
            // run's rates are printed: the machine's load changes from one run to the next.
            const QStringList curlLargeUp {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-T"),
                largeFile, server.davUrl(QStringLiteral("reference-large.bin"))};
            const QStringList largeHeaders = uploadHeaders(largeFile);
            const QString reference = QStringLiteral("reference-large.bin");
            const QString large = QStringLiteral("large.bin");
            // As when discovery has already computed the file's checksum: the upload sends the file
            // without reading it once more for its checksum first.
            const QByteArray knownChecksum = largeHeaders.at(1).section(QStringLiteral(": "), 1).toLatin1();
            const auto knownChecksumItem = [&] {
                auto item = transferItem(large, largeSize, SyncFileItem::Up);
                item->_checksumHeader = knownChecksum;
                return item;
            };
            Measurement curlPlainUp, curlUp, curlHashedUp, oursUp, oursKnownUp, qtUp, qtSyncUp;
            const auto rate = [&](const Measurement &m) { return largeSize / double(1 << 20) / m.seconds; };
            const auto timeUpload = [&](const QString &name, const std::function<bool()> &upload) {
                removeOnServer(name);
                return measure(upload, freshLarge);
            };
            for (int run = 0; run < repetitions; ++run) {
                removeOnServer(large);
                const Measurement curlPlain = keepFastest(
                    curlPlainUp, timeUpload(reference, [&] { return runCurl(curlAuth + curlLargeUp); }), run);
                const Measurement curl = keepFastest(
                    curlUp, timeUpload(reference, [&] { return runCurl(curlAuth + largeHeaders + curlLargeUp); }), run);
                // What a sender that computes the checksum first, as the header before the body asks,
                // takes with openssl and curl.
                const Measurement curlHashed = keepFastest(curlHashedUp,
                    timeUpload(reference,
                        [&] {
                            return runProgram(QStringLiteral("openssl"),
                                       {QStringLiteral("dgst"), QStringLiteral("-sha1"), largeFile})
                                && runCurl(curlAuth + largeHeaders + curlLargeUp);
                        }),
                    run);
                const Measurement qt = keepFastest(qtUp,
                    timeUpload(reference,
                        [&] {
                            return qtUpload(server, {{largeFile, reference}}, largeHeaders, 1);
                        }),
                    run);
                const Measurement qtSync = keepFastest(qtSyncUp,
                    timeUpload(
                        reference, [&] { return qtSynchronousUpload(server, largeFile, reference, largeHeaders); }),
                    run);
                removeOnServer(reference);
                const Measurement ours = keepFastest(oursUp,
                    timeUpload(large,
                        [&] {
                            return up->run(account, {transferItem(large, largeSize, SyncFileItem::Up)}, largeSize + 1);
                        }),
                    run);
                const Measurement oursKnown = keepFastest(oursKnownUp,
                    timeUpload(large, [&] { return up->run(account, {knownChecksumItem()}, largeSize + 1); }), run);
                std::printf("run %d, MiB/s: curl %.1f (without our headers %.1f), openssl dgst then curl %.1f, ours "
                            "%.1f (%.1f%%; %.1f%% of openssl and curl), ours with the checksum known %.1f (%.1f%%), "
                            "bare Qt %.1f (%.1f%%), bare Qt synchronous on a thread %.1f (%.1f%%, peak +%lld KiB)\n",
                    run + 1, rate(curl), rate(curlPlain), rate(curlHashed), rate(ours),
                    100 * curl.seconds / ours.seconds, 100 * curlHashed.seconds / ours.seconds, rate(oursKnown),
                    100 * curl.seconds / oursKnown.seconds, rate(qt), 100 * curl.seconds / qt.seconds, rate(qtSync),
                    100 * curl.seconds / qtSync.seconds, static_cast<long long>(qtSync.peakGrowthKiB));
            }
            std::printf("curl up without checksum and modification time: %.3f s %.1f MiB/s\n", curlPlainUp.seconds,
                rate(curlPlainUp));
            report("large file up, one PUT", largeSize, oursUp, curlUp);
            std::printf("    ours at %5.1f%% of the rate of openssl dgst then curl (%.3f s)\n",
                100.0 * curlHashedUp.seconds / oursUp.seconds, curlHashedUp.seconds);
            report("large file up, one PUT, checksum known", largeSize, oursKnownUp, curlUp);
            reportQt("bare QNetworkAccessManager", largeSize, qtUp, curlUp);
            reportQt("bare Qt, synchronous on a thread", largeSize, qtSyncUp, curlUp);
            removeOnServer(reference);
            if (parts.contains("up")) {
                const auto oursChunked = bestUpload(
                    large, [&] { return up->run(account, {transferItem(large, largeSize, SyncFileItem::Up)}); });
                report("large file up, chunks of 100 MiB", largeSize, oursChunked, curlUp);
                // The same chunks sent by curl: what the server takes for them.
                const QStringList chunkFiles = cutIntoChunks(largeFile);
                const auto curlChunked = bestUpload(large,
                    [&] { return curlChunkedUploadV1(server, curlAuth, chunkFiles, largeSize, large, largeHeaders); });
                report("large file up, chunks of 100 MiB by curl", largeSize, curlChunked, curlUp);
                std::printf("    ours at %5.1f%% of the rate of curl's chunks\n",
                    100.0 * curlChunked.seconds / oursChunked.seconds);
                // The same upload folder, chunks and assembly sent by curl.
                double assemblySeconds = 0;
                const auto curlUploadFolder = bestUpload(large, [&] {
                    return curlChunkedUpload(
                        server, curlAuth, chunkFiles, largeSize, large, largeHeaders, &assemblySeconds);
                });
                for (const QString &file : chunkFiles)
                    QFile::remove(file);
                report("large file up, upload folder by curl", largeSize, curlUploadFolder, curlUp);
                // The server's capabilities decide the protocol: here the upload folders are announced.
                QVariantMap withUploadFolders = capabilities;
                QVariantMap dav = withUploadFolders.value(QStringLiteral("dav")).toMap();
                dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
                withUploadFolders.insert(QStringLiteral("dav"), dav);
                account->setCapabilities(withUploadFolders);
                const auto oursUploadFolder = bestUpload(
                    large, [&] { return up->run(account, {transferItem(large, largeSize, SyncFileItem::Up)}); });
                account->setCapabilities(capabilities);
                report("large file up, upload folder", largeSize, oursUploadFolder, curlUp);
                std::printf("    the assembly (MOVE) of curl's last run took %.3f s; ours at %5.1f%% of curl's upload "
                            "folder rate\n",
                    assemblySeconds, 100.0 * curlUploadFolder.seconds / oursUploadFolder.seconds);
            }
        } else {
            // The download needs the file on the server, and its record.
            up->run(account, {transferItem(QStringLiteral("large.bin"), largeSize, SyncFileItem::Up)});
        }

        // The same file down.
        SyncJournalFileRecord record;
        if (!up->journal.getFileRecord("large.bin", &record) || !record.isValid()) {
            std::fprintf(stderr, "the upload failed\n");
            return 1;
        }
        if (parts.contains("down")) {
            const QString target = dir.filePath(QStringLiteral("downloaded.bin"));
            const auto curlDown = best([&] {
                QFile::remove(target);
                return measure(
                    [&] {
                        return runCurl(curlAuth
                            + QStringList {QStringLiteral("-o"), target, server.davUrl(QStringLiteral("large.bin"))});
                    },
                    freshLarge);
            });
            const auto oursRequest = best([&] {
                QFile file(target);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                    return Measurement();
                return measure(
                    [&] {
                        auto job = new GETFileJob(account, QStringLiteral("large.bin"), &file, {}, {}, 0);
                        QEventLoop loop;
                        QObject::connect(job, &GETFileJob::finishedSignal, &loop, &QEventLoop::quit);
                        job->start();
                        loop.exec();
                        return file.size() == largeSize;
                    },
                    freshLarge);
            });
            report("large file down, the request alone", largeSize, oursRequest, curlDown);
            QFile::remove(target);
            const auto oursDown = best([&] {
                auto down = newSyncFolder();
                const Measurement m = measure(
                    [&] {
                        auto item = transferItem(QStringLiteral("large.bin"), largeSize, SyncFileItem::Down);
                        item->_etag = record._etag;
                        item->_checksumHeader = record._checksumHeader;
                        return down->run(account, {item});
                    },
                    freshLarge);
                // As curl's copy, this one goes before the next run: each run starts with the same
                // amount of the disk's data not written yet.
                QFile::remove(down->localPath + QStringLiteral("large.bin"));
                return m;
            });
            report("large file down, whole download", largeSize, oursDown, curlDown);
        }
    }

    if (parts.contains("small")) {
        // Many small files up. The uploads take turns, and each run stores new files in a folder of
        // its own: the server's file system slows down as it replaces files, which would favour
        // whichever upload went first.
        auto up = newSyncFolder();
        const QString curlFolder = dir.filePath(QStringLiteral("curl"));
        QDir().mkpath(curlFolder);
        QStringList names;
        for (int i = 0; i < manyFiles; ++i) {
            const QString name = QStringLiteral("small-%1.bin").arg(i);
            if (!writeFile(up->localPath + name, smallFileSize)
                || !writeFile(curlFolder + QLatin1Char('/') + name, smallFileSize))
                return 1;
            names.append(name);
        }
        const auto freshItems = [&] {
            SyncFileItemVector items;
            for (const QString &name : std::as_const(names))
                items.append(transferItem(name, smallFileSize, SyncFileItem::Up));
            return items;
        };
        // The small files all have the same content.
        const QStringList smallHeaders = uploadHeaders(curlFolder + QStringLiteral("/small-0.bin"));
        const QString configPath = dir.filePath(QStringLiteral("curl-many.conf"));
        Measurement curlMany, oursMany, qtMany, oursBulk;
        for (int run = 0; run < repetitions; ++run) {
            const QString folder = QStringLiteral("run-%1/").arg(run);
            for (const QString &sub : {QString(), QStringLiteral("single/"), QStringLiteral("bulk/")}) {
                if (!runCurl(curlAuth
                        + QStringList {QStringLiteral("-X"), QStringLiteral("MKCOL"), QStringLiteral("-o"),
                            QStringLiteral("/dev/null"), server.davUrl(folder + sub)}))
                    return 1;
            }
            QStringList curlConfig;
            QList<QPair<QString, QString>> qtFiles;
            for (const QString &name : std::as_const(names)) {
                curlConfig << QStringLiteral("upload-file = \"%1/%2\"").arg(curlFolder, name)
                           << QStringLiteral("url = \"%1\"").arg(server.davUrl(folder + QStringLiteral("curl-") + name))
                           << QStringLiteral("output = \"/dev/null\"");
                qtFiles.append({curlFolder + QLatin1Char('/') + name, folder + QStringLiteral("qt-") + name});
            }
            QFile config(configPath);
            if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || config.write(curlConfig.join(QLatin1Char('\n')).toUtf8()) < 0)
                return 1;
            config.close();

            const Measurement curl = keepFastest(curlMany, measure([&] {
                return runCurl(curlAuth + smallHeaders
                    + QStringList {QStringLiteral("-Z"), QStringLiteral("--parallel-max"), QStringLiteral("6"),
                        QStringLiteral("-K"), configPath});
            }),
                run);
            const Measurement ours = keepFastest(oursMany, measure([&] {
                return up->run(account, freshItems(), -1, false, QLatin1Char('/') + folder + QStringLiteral("single/"));
            }),
                run);
            const double oursEnd = up->finishRun();
            const Measurement qt
                = keepFastest(qtMany, measure([&] { return qtUpload(server, qtFiles, smallHeaders, 6); }), run);
            const Measurement bulk = keepFastest(oursBulk, measure([&] {
                return up->run(account, freshItems(), -1, true, QLatin1Char('/') + folder + QStringLiteral("bulk/"));
            }),
                run);
            const double bulkEnd = up->finishRun();
            std::printf(
                "run %d, files per second: curl %.0f, ours %.0f, bare Qt %.0f, ours in bulk %.0f (bulk at %.1f%% "
                "of curl's rate); journal work after the run: ours %.1f ms, in bulk %.1f ms\n",
                run + 1, manyFiles / curl.seconds, manyFiles / ours.seconds, manyFiles / qt.seconds,
                manyFiles / bulk.seconds, 100.0 * curl.seconds / bulk.seconds, oursEnd * 1e3, bulkEnd * 1e3);
        }
        report("1,000 files of 1 KiB up", qint64(manyFiles) * smallFileSize, oursMany, curlMany);
        reportQt("bare QNetworkAccessManager", qint64(manyFiles) * smallFileSize, qtMany, curlMany);
        report("1,000 files of 1 KiB up in bulk", qint64(manyFiles) * smallFileSize, oursBulk, curlMany);
        std::printf("files per second: ours %.0f, in bulk %.0f, curl %.0f\n", manyFiles / oursMany.seconds,
            manyFiles / oursBulk.seconds, manyFiles / curlMany.seconds);
    }

    if (!allOk)
        std::fprintf(stderr, "a transfer failed\n");
    return allOk ? 0 : 1;
}
