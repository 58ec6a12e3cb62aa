// Discovery of an unchanged tree with a filled journal, against the test server on loopback, beside
// a bare readdir + lstat walk of the same local tree measured in the same run. Prints the times of
// the whole discovery and of its local side on its own (every folder's listing and its journal
// records, as many listings in flight as the discovery runs), the peak heap the discovery adds per
// file (with every item kept, as the engine keeps them; sampled in a round of its own, which is not
// timed), the server requests and the log lines it wrote; the peak heap that the discovery of a first
// upload of as many files (on disk only) adds per file, items kept, beside the size of one item. Then
// the same for a folder of many files renamed locally, whose files must all be found as renames, in
// time linear in their number. Last, the listing of one folder of many files from the standalone test
// server, as the discovery lists it: the peak memory it adds beside the size of its reply body,
// fetched once before without being kept.
// Usage: benchdiscovery [folders, default 1000] [files per folder, default 100] [rounds, default 3]
//                       [files of the renamed folder, default 10000]
//                       [files of the listed folder, default 100000]
#include "benchserverprocess.h"
#include "davtesthelpers.h"
#include "discovery/discoveryphase.h"
#include "discovery/discoverysingledirectoryjob.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "discovery/processdirectoryjob.h"
#include "excludedfiles.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace Qiv;

namespace {

int logLines = 0;

/// The messages the program would write at the default logging level: counted, not printed, so
/// that the terminal is not measured.
void countMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++logLines;
}

/// Every entry below the folder, read and examined as the discovery must at least do.
qint64 bareWalk(const QByteArray &folder)
{
    qint64 entries = 0;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        const QByteArray path = folder + '/' + entry->d_name;
        struct stat sb;
        if (::lstat(path.constData(), &sb) != 0)
            continue;
        ++entries;
        if (S_ISDIR(sb.st_mode))
            entries += bareWalk(path);
    }
    ::closedir(dir);
    return entries;
}

/// CPU time of the calling thread, or of all threads of the process.
qint64 cpuNsecs(clockid_t clock)
{
    timespec time;
    ::clock_gettime(clock, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

/// Heap bytes in use, in every arena.
qint64 heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

struct Run
{
    qint64 nsecs = 0;
    qint64 engineThreadNsecs = 0;
    qint64 allThreadsNsecs = 0;
    qsizetype items = 0;
    qsizetype itemsInSync = 0;
    qsizetype renames = 0;
    bool finished = false;
    qint64 peakHeap = 0;
    int logLines = 0;
    qsizetype serverRequests = 0;
};

/// One discovery. When the heap is sampled (every few milliseconds, on the engine's thread, which
/// takes time of its own), the times are not those of the discovery alone.
Run discover(TestHelpers::DavServer &server, SyncJournalDb &journal, ExcludedFiles &excludedFiles,
    const QString &localRoot, bool sampleHeap)
{
    Run run;
    server.server.clearRequests();
    QList<SyncFileItemPtr> items;
    QEventLoop loop;
    const qint64 baseHeap = heapInUse();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
        [&run, baseHeap] { run.peakHeap = std::max(run.peakHeap, heapInUse() - baseHeap); });
    if (sampleHeap)
        sampler.start(5);
    logLines = 0;
    QElapsedTimer timer;
    timer.start();
    const qint64 threadStart = cpuNsecs(CLOCK_THREAD_CPUTIME_ID);
    const qint64 processStart = cpuNsecs(CLOCK_PROCESS_CPUTIME_ID);
    {
        QSet<QString> bulkUploadBlockList;
        const auto propagator = QSharedPointer<BrivelPropagator>::create(
            server.account, localRoot, QStringLiteral("/"), &journal, bulkUploadBlockList);
        DiscoveryPhase phase;
        phase._localRootPath = localRoot;
        phase._remoteRootPath = QStringLiteral("/");
        phase._journal = &journal;
        phase._recordWriter = propagator;
        phase._account = server.account;
        phase._excludedFiles = &excludedFiles;
        phase._shouldDiscoverLocally = [](const QString &) { return true; };
        phase._syncOptions.fillFromEnvironmentVariables();
        QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, [&items](const SyncFileItemPtr &item) {
            // The engine keeps the discovery's description of an entry for removals only.
            if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
                item->setDiscoveryTrace({});
            items.append(item);
        });
        QObject::connect(&phase, &DiscoveryPhase::finished, [&run, &loop] {
            run.finished = true;
            loop.quit();
        });
        QObject::connect(&phase, &DiscoveryPhase::fatalError, [&loop](const QString &error) {
            std::fprintf(stderr, "discovery failed: %s\n", qPrintable(error));
            loop.quit();
        });
        phase.startJob(new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase));
        loop.exec();
        run.nsecs = timer.nsecsElapsed();
        run.engineThreadNsecs = cpuNsecs(CLOCK_THREAD_CPUTIME_ID) - threadStart;
        run.allThreadsNsecs = cpuNsecs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        if (sampleHeap)
            run.peakHeap = std::max(run.peakHeap, heapInUse() - baseHeap);
    }
    run.logLines = logLines;
    run.items = items.size();
    run.itemsInSync = std::count_if(items.cbegin(), items.cend(),
        [](const SyncFileItemPtr &item) { return item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE; });
    run.renames = std::count_if(items.cbegin(), items.cend(),
        [](const SyncFileItemPtr &item) { return item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME; });
    run.serverRequests = server.server.requests().size();
    return run;
}

/// The local side of a discovery on its own: every folder listed (read, each entry examined) on the
/// thread pool with as many listings in flight as the discovery has, and its journal records read
/// when its listing is in, on this thread, as the discovery does. Returns the time, or -1 when a
/// listing or the journal failed.
qint64 localListing(SyncJournalDb &journal, const QString &localRoot)
{
    const DiscoveryPhase phase;
    const SyncOptions &options = phase._syncOptions;
    const int limit = std::max(1, options._parallelNetworkJobs);
    QStringList waiting {QString()};
    int inFlight = 0;
    bool failed = false;
    QEventLoop loop;
    QObject context;
    std::function<void()> startMore = [&] {
        while (inFlight < limit && !waiting.isEmpty()) {
            const QString folder = waiting.takeLast();
            auto job = new DiscoverySingleLocalDirectoryJob(
                localRoot + folder, folder, options._vfs.data(), phase._filesystemPermissionsReliable);
            QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finished, &context,
                [&, folder](const QList<LocalInfo> &entries) {
                    QList<SyncJournalFileRecord> records;
                    failed |= !journal.listFilesInPath(
                        folder.toUtf8(), [&records](const SyncJournalFileRecord &record) { records.append(record); });
                    for (const LocalInfo &entry : entries) {
                        if (entry.isDirectory)
                            waiting.append(folder.isEmpty() ? entry.name : folder + u'/' + entry.name);
                    }
                    --inFlight;
                    startMore();
                });
            const auto fail = [&](const QString &error) {
                std::fprintf(stderr, "listing failed: %s\n", qPrintable(error));
                failed = true;
                --inFlight;
                startMore();
            };
            QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, &context, fail);
            QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, &context, fail);
            ++inFlight;
            QThreadPool::globalInstance()->start(job);
        }
        if (inFlight == 0)
            loop.quit();
    };
    QElapsedTimer timer;
    timer.start();
    startMore();
    if (inFlight > 0)
        loop.exec();
    return failed ? -1 : timer.nsecsElapsed();
}

/// A file of one byte with that modification time.
bool writeFile(const QByteArray &path, qint64 modificationTime)
{
    const struct utimbuf times = {modificationTime, modificationTime};
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1 || ::close(fd) != 0 || ::utime(path.constData(), &times) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.constData());
        return false;
    }
    return true;
}

/// The same tree on the server and on disk, recorded in the journal as synced: folders named
/// folder0000 and on, each with files named file0 and on.
bool prepareTree(
    TestHelpers::DavServer &server, SyncJournalDb &journal, const QString &localRoot, int folders, int filesPerFolder)
{
    const qint64 modificationTime = 1709296200;
    server.tree.setScriptTime(modificationTime);
    for (int folder = 0; folder < folders; ++folder) {
        const QString folderName = QStringLiteral("folder%1").arg(folder, 4, 10, QLatin1Char('0'));
        for (int file = 0; file < filesPerFolder; ++file)
            server.tree.addFile(folderName + QStringLiteral("/file%1.txt").arg(file), 1);
    }
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("benchmark"));
    for (const auto &[folderName, folderItem] : server.tree.root().children) {
        const QByteArray localFolder = QFile::encodeName(localRoot + folderName);
        ::mkdir(localFolder.constData(), 0755);
        for (const auto &[fileName, fileItem] : folderItem->children) {
            if (!writeFile(localFolder + '/' + QFile::encodeName(fileName), modificationTime))
                return false;
        }
        const auto record = [&](const Testing::DavItem &item) {
            SyncJournalFileRecord record;
            record._path = item.path().toUtf8();
            record._type = item.isCollection ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
            record._etag = item.etag;
            record._fileId = server.tree.remoteId(item);
            record._remotePerm = RemotePermissions::fromServerString(QString::fromLatin1(item.permissions),
                RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString> {});
            record._modtime = item.modificationTime;
            record._fileSize = item.isCollection ? 0 : item.size;
            struct stat sb;
            if (::lstat(QFile::encodeName(localRoot + item.path()).constData(), &sb) == 0)
                record._inode = sb.st_ino;
            return bool(journal.setFileRecord(record));
        };
        if (!record(*folderItem))
            return false;
        for (const auto &[fileName, fileItem] : folderItem->children) {
            if (!record(*fileItem))
                return false;
        }
    }
    journal.commit(QStringLiteral("benchmark"), false);
    return true;
}

/// The best of the timed rounds of discovery, of its local side alone and of the bare walk of the same
/// tree; the peak heap from a round of its own, before them.
bool measure(TestHelpers::DavServer &server, SyncJournalDb &journal, ExcludedFiles &excludedFiles,
    const QString &localRoot, qint64 minimumEntries, int rounds, Run *best, qint64 *walkNsecs,
    qint64 *localNsecs = nullptr)
{
    const Run memoryRun = discover(server, journal, excludedFiles, localRoot, true);
    if (!memoryRun.finished)
        return false;
    const QByteArray encodedRoot = QFile::encodeName(localRoot);
    *walkNsecs = std::numeric_limits<qint64>::max();
    if (localNsecs)
        *localNsecs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const qint64 walked = bareWalk(encodedRoot);
        *walkNsecs = std::min(*walkNsecs, timer.nsecsElapsed());
        if (walked < minimumEntries) {
            std::fprintf(stderr, "the walk saw %lld entries\n", walked);
            return false;
        }
        if (localNsecs) {
            const qint64 local = localListing(journal, localRoot);
            if (local < 0)
                return false;
            *localNsecs = std::min(*localNsecs, local);
        }
        const Run run = discover(server, journal, excludedFiles, localRoot, false);
        if (!run.finished)
            return false;
        if (round == 0 || run.nsecs < best->nsecs)
            *best = run;
    }
    best->peakHeap = memoryRun.peakHeap;
    return true;
}

/// A folder of that many files renamed locally: the best discovery and walk.
bool measureFolderRename(int files, int rounds, Run *best, qint64 *walkNsecs)
{
    QTemporaryDir dir;
    const QString localRoot = dir.filePath(QStringLiteral("root")) + u'/';
    QDir().mkpath(localRoot);
    TestHelpers::DavServer server;
    if (!server.listening)
        return false;
    server.server.setKeepRequests(true);
    SyncJournalDb journal(localRoot + QStringLiteral(".sync_0123456789ab.db"));
    ExcludedFiles excludedFiles(localRoot);
    if (!prepareTree(server, journal, localRoot, 1, files))
        return false;
    if (!QDir(localRoot).rename(QStringLiteral("folder0000"), QStringLiteral("renamed")))
        return false;
    return measure(server, journal, excludedFiles, localRoot, files + 1, rounds, best, walkNsecs);
}

/// The discovery of a first upload: that many files on disk only (nothing on the server, nothing
/// in the journal), every item kept as the engine keeps them until propagation begins.
bool measureFirstUpload(int folders, int filesPerFolder, Run *run)
{
    QTemporaryDir dir;
    const QString localRoot = dir.filePath(QStringLiteral("root")) + u'/';
    QDir().mkpath(localRoot);
    for (int folder = 0; folder < folders; ++folder) {
        const QByteArray localFolder
            = QFile::encodeName(localRoot + QStringLiteral("folder%1").arg(folder, 4, 10, QLatin1Char('0')));
        ::mkdir(localFolder.constData(), 0755);
        for (int file = 0; file < filesPerFolder; ++file) {
            if (!writeFile(localFolder + "/file" + QByteArray::number(file) + ".txt", 1709296200))
                return false;
        }
    }
    TestHelpers::DavServer server;
    if (!server.listening)
        return false;
    SyncJournalDb journal(localRoot + QStringLiteral(".sync_0123456789ab.db"));
    ExcludedFiles excludedFiles(localRoot);
    *run = discover(server, journal, excludedFiles, localRoot, true);
    return run->finished && run->items == qint64(folders) * (filesPerFolder + 1);
}

struct Listing
{
    qint64 bodyBytes = 0;
    qint64 peakGrowthKiB = 0;
    qsizetype entries = 0;
};

/// A folder of that many empty files on the standalone test server, listed as the discovery lists a
/// folder: the bytes of the reply body (read once in pieces, nothing kept) and the peak resident
/// memory that the listing adds until its entries are delivered.
bool measureListing(int files, Listing *listing)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.filePath(QStringLiteral("big")));
    if (::mkdir(folder.constData(), 0755) != 0)
        return false;
    for (int file = 0; file < files; ++file) {
        const QByteArray path = folder + "/file" + QByteArray::number(file) + ".txt";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return false;
    }
    BenchHelpers::ServerProcess server;
    if (!server.start({QStringLiteral("--quiet"), dir.path()}, 600000))
        return false;
    const AccountPtr account = server.makeAccount();
    const QString path = QStringLiteral("big");

    // The reference: the reply body of the same request, counted as it arrives.
    {
        QNetworkRequest request;
        request.setRawHeader("Depth", "1");
        QNetworkReply *reply = account->sendRawRequest("PROPFIND", QUrl(server.davUrl(QStringLiteral("big"))), request,
            DavXml::propfindBody(
                LsColJob::defaultProperties(LsColJob::ChildFolder, account), DavXml::VuPrefix::Declared));
        QEventLoop loop;
        QObject::connect(
            reply, &QNetworkReply::readyRead, [&] { listing->bodyBytes += reply->skip(reply->bytesAvailable()); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        listing->bodyBytes += reply->skip(reply->bytesAvailable());
        const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 207;
        reply->deleteLater();
        if (!ok)
            return false;
    }

    BenchHelpers::resetPeakMemory();
    const qint64 before = BenchHelpers::statusField("VmRSS:");
    bool ok = false;
    {
        QEventLoop loop;
        auto job = new DiscoverySingleDirectoryJob(
            account, path, QStringLiteral("/"), {}, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        QObject::connect(
            job, &DiscoverySingleDirectoryJob::finished, &loop, [&](const HttpResult<QList<RemoteInfo>> &result) {
                ok = bool(result);
                listing->entries = ok ? result->size() : 0;
                listing->peakGrowthKiB = BenchHelpers::statusField("VmHWM:") - before;
                loop.quit();
            });
        job->start();
        loop.exec();
    }
    return ok && listing->entries == files;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int folders = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int filesPerFolder = argc > 2 ? QByteArray(argv[2]).toInt() : 100;
    const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
    const int renamedFiles = argc > 4 ? QByteArray(argv[4]).toInt() : 10000;
    const int listedFiles = argc > 5 ? QByteArray(argv[5]).toInt() : 100000;
    if (folders <= 0 || filesPerFolder <= 0 || rounds <= 0 || renamedFiles < 10 || listedFiles <= 0) {
        std::fprintf(stderr,
            "usage: %s [folders] [files per folder] [rounds] [files of the renamed folder] [files of the listed "
            "folder]\n",
            argv[0]);
        return 2;
    }
    const qint64 files = qint64(folders) * filesPerFolder;

    QTemporaryDir dir;
    const QString localRoot = dir.filePath(QStringLiteral("root")) + u'/';
    QDir().mkpath(localRoot);
    TestHelpers::DavServer server;
    if (!server.listening) {
        std::fprintf(stderr, "the test server does not listen\n");
        return 1;
    }
    server.server.setKeepRequests(true);
    SyncJournalDb journal(localRoot + QStringLiteral(".sync_0123456789ab.db"));
    ExcludedFiles excludedFiles(localRoot);

    // The same tree on the server and on disk, recorded in the journal as synced.
    std::printf("preparing %lld files in %d folders (and the root)...\n", files, folders);
    qInstallMessageHandler(countMessage);
    if (!prepareTree(server, journal, localRoot, folders, filesPerFolder))
        return 1;
    Run best;
    qint64 walkNsecs = 0;
    qint64 localNsecs = 0;
    if (!measure(server, journal, excludedFiles, localRoot, files + folders, rounds, &best, &walkNsecs, &localNsecs))
        return 1;
    std::printf("a first upload of as many files...\n");
    Run firstUpload;
    if (!measureFirstUpload(folders, filesPerFolder, &firstUpload)) {
        std::fprintf(stderr, "the discovery of the first upload failed\n");
        return 1;
    }
    std::printf("renaming a folder of %d files, and one of %d...\n", renamedFiles / 10, renamedFiles);
    Run smallRename;
    qint64 smallRenameWalkNsecs = 0;
    Run rename;
    qint64 renameWalkNsecs = 0;
    if (!measureFolderRename(renamedFiles / 10, rounds, &smallRename, &smallRenameWalkNsecs)
        || !measureFolderRename(renamedFiles, rounds, &rename, &renameWalkNsecs)) {
        return 1;
    }
    std::printf("listing a folder of %d files...\n", listedFiles);
    Listing listing;
    if (!measureListing(listedFiles, &listing)) {
        std::fprintf(stderr, "the listing of %d files failed\n", listedFiles);
        return 1;
    }
    qInstallMessageHandler(nullptr);

    std::printf("%-52s %10lld\n", "files", files);
    std::printf("%-52s %10d\n", "folders (and the root)", folders);
    std::printf("%-52s %10.1f ms\n", "bare readdir + lstat walk (reference)", walkNsecs / 1e6);
    std::printf("%-52s %10.1f ms  (%.2fx the walk)\n", "local side alone (listings with journal records)",
        localNsecs / 1e6, double(localNsecs) / walkNsecs);
    std::printf("%-52s %10.1f ms  (%.2fx the walk)\n", "discovery, nothing changed", best.nsecs / 1e6,
        double(best.nsecs) / walkNsecs);
    std::printf("%-52s %10.1f ms\n", "  CPU time of the engine's thread", best.engineThreadNsecs / 1e6);
    std::printf("%-52s %10.1f ms\n", "  CPU time of all threads", best.allThreadsNsecs / 1e6);
    std::printf("%-52s %10.0f bytes per file  (%.1f MiB)\n", "peak heap added by the discovery, items kept",
        double(best.peakHeap) / files, best.peakHeap / 1048576.0);
    std::printf("%-52s %10lld of %lld in sync\n", "items", qint64(best.itemsInSync), qint64(best.items));
    std::printf("%-52s %10zu bytes\n", "size of an item (sizeof SyncFileItem)", sizeof(SyncFileItem));
    std::printf("%-52s %10.0f bytes per file  (%.1f MiB)\n", "peak heap added by a first upload's discovery",
        double(firstUpload.peakHeap) / files, firstUpload.peakHeap / 1048576.0);
    std::printf("%-52s %10lld\n", "server requests", qint64(best.serverRequests));
    std::printf("%-52s %10d\n", "log lines at the default level", best.logLines);
    const auto printRename = [](int renamed, const Run &run, qint64 walk) {
        std::printf("folder of %d files renamed locally\n", renamed);
        std::printf("%-52s %10.1f ms\n", "  bare readdir + lstat walk (reference)", walk / 1e6);
        std::printf("%-52s %10.1f ms  (%.2fx the walk, %.1f us per file)\n", "  discovery", run.nsecs / 1e6,
            double(run.nsecs) / walk, run.nsecs / 1e3 / renamed);
        std::printf("%-52s %10lld of %lld\n", "  renames found", qint64(run.renames), qint64(run.items));
        std::printf("%-52s %10lld\n", "  server requests", qint64(run.serverRequests));
    };
    printRename(renamedFiles / 10, smallRename, smallRenameWalkNsecs);
    printRename(renamedFiles, rename, renameWalkNsecs);
    std::printf("listing of one folder of %lld files\n", qint64(listing.entries));
    std::printf("%-52s %10.1f MiB\n", "  reply body (reference)", listing.bodyBytes / 1048576.0);
    std::printf("%-52s %10.1f MiB  (%.2fx the body)\n", "  peak memory added by the listing",
        listing.peakGrowthKiB / 1024.0, listing.peakGrowthKiB * 1024.0 / double(listing.bodyBytes));
    const bool renamesFound = smallRename.renames == renamedFiles / 10 + 1 && rename.renames == renamedFiles + 1;
    return best.itemsInSync == files + folders && renamesFound ? 0 : 1;
}
