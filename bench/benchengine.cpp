// Whole sync runs of the engine against the standalone test server on loopback, beside a bare
// readdir+lstat walk of the same local tree plus one read of all journal records, measured in the
// same run:
//  - the first run over a tree that both sides already hold (no journal yet, nothing to transfer):
//    every file is settled by a metadata-only update, every folder by the propagator;
//  - a run without any change, with the peak memory it adds per file.
// The server serves a folder of its own with the same tree (empty files, same times). The engine's
// phase lines ("Discovery end" and the run's total) go to the standard error output.
// Usage: benchengine [folders below the root, default 1000] [files per folder, default 100]
#include "account/account.h"
#include "benchserverprocess.h"
#include "engine/syncengine.h"
#include "excludedfiles.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qiv;
using BenchHelpers::resetPeakMemory;
using BenchHelpers::statusField;
using BenchHelpers::walk;

namespace {
constexpr qint64 treeTime = 1709296200; // 1 March 2024, 12:30 UTC

/// Empty files with the same time in folderCount folders below root.
bool makeTree(const QString &root, int folderCount, int filesPerFolder)
{
    for (int folder = 0; folder < folderCount; ++folder) {
        const QByteArray folderPath
            = QFile::encodeName(root + QStringLiteral("/folder%1").arg(folder, 4, 10, QLatin1Char('0')));
        if (::mkdir(folderPath.constData(), 0755) != 0)
            return false;
        for (int file = 0; file < filesPerFolder; ++file) {
            const QByteArray filePath = folderPath + "/file" + QByteArray::number(file) + ".txt";
            const int fd = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return false;
            const timespec times[2] = {{treeTime, 0}, {treeTime, 0}};
            ::futimens(fd, times);
            ::close(fd);
        }
    }
    return true;
}

struct RunResult
{
    bool success = false;
    qint64 nsecs = 0;
    qint64 peakGrowthKiB = 0;
    int completedItems = 0;
};

RunResult runOnce(SyncEngine &engine)
{
    RunResult result;
    QEventLoop loop;
    const auto finished = QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool success) {
        result.success = success;
        loop.quit();
    });
    const auto completed
        = QObject::connect(&engine, &SyncEngine::itemCompleted, &loop, [&result] { ++result.completedItems; });
    resetPeakMemory();
    const qint64 before = statusField("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    result.nsecs = timer.nsecsElapsed();
    result.peakGrowthKiB = statusField("VmHWM:") - before;
    QObject::disconnect(finished);
    QObject::disconnect(completed);
    return result;
}

void report(const char *what, qint64 nsecs, qint64 referenceNsecs)
{
    std::printf("%-62s %10.1f ms  %5.2f x reference\n", what, nsecs / 1e6, double(nsecs) / double(referenceNsecs));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Per-item log lines would measure the terminal, not the engine; the engine's own are a dozen.
    QLoggingCategory::setFilterRules(
        QStringLiteral("corvyn.*.info=false\ncorvyn.*.warning=false\ncorvyn.sync.engine.info=true"));

    const int folders = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int filesPerFolder = argc > 2 ? QByteArray(argv[2]).toInt() : 100;
    if (folders <= 0 || filesPerFolder < 0) {
        std::fprintf(stderr, "usage: %s [folders below the root] [files per folder]\n", argv[0]);
        return 2;
    }
    const qint64 files = qint64(folders) * filesPerFolder;

    QTemporaryDir dir;
    const QString serverRoot = dir.filePath(QStringLiteral("server"));
    const QString localRoot = dir.filePath(QStringLiteral("sync")) + QLatin1Char('/');
    if (!QDir().mkpath(serverRoot) || !QDir().mkpath(localRoot) || !makeTree(serverRoot, folders, filesPerFolder)
        || !makeTree(localRoot, folders, filesPerFolder)) {
        std::fprintf(stderr, "cannot make the trees in %s\n", qPrintable(dir.path()));
        return 1;
    }
    // The standalone test server, serving the given folder.
    BenchHelpers::ServerProcess server;
    if (!server.start({QStringLiteral("--quiet"), serverRoot}, 600000)) {
        std::fprintf(stderr, "cannot start the test server\n");
        return 1;
    }

    const AccountPtr account = server.makeAccount();
    SyncJournalDb journal(localRoot + QStringLiteral(".sync_0123456789ab.db"));
    SyncOptions options;
    options.setIsCmd(true);
    SyncEngine engine(account, localRoot, options, QStringLiteral("/"), &journal);
    engine.excludedFiles().reloadExcludeFiles();
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    std::printf("%lld files in %d folders (the root and %d below it), empty files on both sides\n",
        static_cast<long long>(files), folders + 1, folders);

    const RunResult first = runOnce(engine);
    const RunResult unchanged = runOnce(engine);

    QElapsedTimer timer;
    timer.start();
    const qint64 entries = walk(QFile::encodeName(localRoot));
    qint64 records = 0;
    journal.getFilesBelowPath(QByteArray(), [&records](const SyncJournalFileRecord &) { ++records; });
    const qint64 referenceNsecs = timer.nsecsElapsed();

    std::printf("%-62s %10.1f ms  (%lld entries, %lld records)\n",
        "reference: readdir+lstat walk and one read of all records", referenceNsecs / 1e6,
        static_cast<long long>(entries), static_cast<long long>(records));
    report("first run, metadata only (records written, nothing sent)", first.nsecs, referenceNsecs);
    report("run without changes", unchanged.nsecs, referenceNsecs);
    std::printf("peak memory added: first run %lld KiB (%.0f bytes per file), run without changes %lld KiB "
                "(%.0f bytes per file)\n",
        static_cast<long long>(first.peakGrowthKiB), first.peakGrowthKiB * 1024.0 / double(files),
        static_cast<long long>(unchanged.peakGrowthKiB), unchanged.peakGrowthKiB * 1024.0 / double(files));
    if (!first.success || !unchanged.success || records != files + folders || unchanged.completedItems != 0) {
        std::fprintf(stderr, "runs ended %d/%d with %lld records and %d items completed in the unchanged run\n",
            first.success, unchanged.success, static_cast<long long>(records), unchanged.completedItems);
        return 1;
    }
    return 0;
}
