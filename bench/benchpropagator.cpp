// The propagator's own cost: a run of items that need no transfer (folders whose journal record is
// updated, files whose placeholder state is refreshed) through the job tree and the scheduler, beside
// a bare readdir+lstat walk of the same local tree plus one read of all journal records, measured in
// the same run. Usage: benchpropagator [folders, default 1001] [files per folder, default 100]
#include "benchserverprocess.h"
#include "discovery/syncfileitem.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace Qiv;
using BenchHelpers::walk;

namespace {

// Pads the number with zeros to at least four digits: 7 gives folder0007, and 12345 stays
// folder12345, so every folder keeps a name of its own.
QString folderName(int folder)
{
    return QStringLiteral("folder%1").arg(folder, 4, 10, QLatin1Char('0'));
}

// On Linux ru_maxrss is in KiB and is the highest value since the process began. It never falls,
// so a difference of two readings shows only growth beyond the earlier peak.
long peakResidentKiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Turns one total into milliseconds and microseconds per unit: 50,000,000 ns for 1,000 units
// prints 50.0 ms and 50.00 us each.
void report(const char *what, qint64 count, qint64 nsecs)
{
    std::printf("%-58s %8lld %10.1f ms %8.2f us each\n", what, static_cast<long long>(count), nsecs / 1e6,
        nsecs / 1e3 / double(count));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Per-item log lines would measure the terminal, not the propagator.
    QLoggingCategory::setFilterRules(QStringLiteral("corvyn.*.info=false\ncorvyn.*.warning=false"));

    // toInt() gives 0 for text that is not a number. Such a folder count is rejected below, while
    // such a file count passes as 0 and the run has folders only.
    const int folders = argc > 1 ? QByteArray(argv[1]).toInt() : 1001;
    const int filesPerFolder = argc > 2 ? QByteArray(argv[2]).toInt() : 100;
    if (folders <= 0 || filesPerFolder < 0) {
        std::fprintf(stderr, "usage: %s [folders] [files per folder]\n", argv[0]);
        return 2;
    }

    // The journal lies beside the sync folder, not in it, so the walk of localRoot does not count
    // the database.
    QTemporaryDir dir;
    const QString localRoot = dir.filePath(QStringLiteral("sync"));
    SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_0123456789ab.db")));
    if (!journal.open()) {
        std::fprintf(stderr, "cannot open the journal\n");
        return 1;
    }

    // The tree on disk and in the journal, and the run's items: every folder's record is brought up to
    // date, every file's placeholder state refreshed.
    SyncFileItemVector items;
    // One item for the folder itself plus one per file: 1001 * 101 = 101,101 by default. The cast
    // comes first so that the product is not computed in int.
    items.reserve(qsizetype(folders) * (filesPerFolder + 1));
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("benchmark setup"));
    for (int folder = 0; folder < folders; ++folder) {
        const QString folderPath = folderName(folder);
        // Also creates localRoot on the first pass, and has to come before the files below are
        // created in the folder.
        QDir().mkpath(localRoot + QLatin1Char('/') + folderPath);
        auto folderItem = SyncFileItemPtr::create();
        folderItem->_file = folderPath;
        folderItem->_type = TirvoEnums::ItemTypeDirectory;
        folderItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        folderItem->_modtime = 1700000000;
        folderItem->_etag = "folder-etag";
        items.append(folderItem);
        for (int file = 0; file < filesPerFolder; ++file) {
            auto fileItem = SyncFileItemPtr::create();
            fileItem->_file = folderPath + QStringLiteral("/file%1.txt").arg(file);
            fileItem->_type = TirvoEnums::ItemTypeFile;
            fileItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_VFS_METADATA;
            fileItem->_modtime = 1700000000;
            // Creates an empty file; the temporary QFile closes it at the end of the statement,
            // before the record is made from the same path.
            QFile(localRoot + QLatin1Char('/') + fileItem->_file).open(QIODevice::WriteOnly);
            journal.setFileRecord(
                fileItem->toSyncJournalFileRecordWithInode(localRoot + QLatin1Char('/') + fileItem->_file));
            items.append(fileItem);
        }
    }
    journal.commit(QStringLiteral("benchmark setup"), false);
    std::sort(items.begin(), items.end());
    // Taken now because items is moved into the propagator below, while the reports still need the
    // count.
    const qint64 itemCount = items.size();
    std::printf("%d folders, %lld files, %lld items\n", folders,
        static_cast<long long>(qint64(folders) * filesPerFolder), static_cast<long long>(itemCount));

    QElapsedTimer timer;
    timer.start();
    const qint64 entries = walk(QFile::encodeName(localRoot));
    qint64 records = 0;
    journal.getFilesBelowPath(QByteArray(), [&records](const SyncJournalFileRecord &) { ++records; });
    const qint64 referenceNsecs = timer.nsecsElapsed();
    // The count adds disk entries and journal records: with the defaults 1001 folders, 100,100
    // files and 100,100 file records make 201,201. The time per unit is therefore not per item;
    // the ratio below compares total times.
    report("reference: readdir+lstat walk and one read of all records", entries + records, referenceNsecs);

    const long memoryBefore = peakResidentKiB();
    QSet<QString> blockList;
    BrivelPropagator propagator(AccountPtr(), localRoot, QStringLiteral("/"), &journal, blockList);
    int completed = 0;
    QObject::connect(&propagator, &BrivelPropagator::itemCompleted, [&completed] { ++completed; });
    bool finished = false;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QObject::connect(&propagator, &BrivelPropagator::finished, [&](SyncFileItem::Status result) {
        finished = true;
        status = result;
    });

    // The timed span includes the final commit, so the cost of writing the records counts as part
    // of the run.
    timer.restart();
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("benchmark run"));
    propagator.start(std::move(items));
    // processEvents() returns when nothing is pending, so this loop polls without sleeping until
    // the finished signal sets the flag.
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    journal.commit(QStringLiteral("benchmark run"), false);
    const qint64 propagationNsecs = timer.nsecsElapsed();
    report("propagation of the items (job tree, scheduler, records)", itemCount, propagationNsecs);

    std::printf("ratio propagation / reference: %.2f\n", double(propagationNsecs) / double(referenceNsecs));
    // With 100,100 completed items this prints 300.3 s.
    std::printf("a scheduler that starts one job per 3 ms tick needs at least %.1f s for these jobs\n",
        double(completed) * 0.003);
    std::printf("peak memory: %ld KiB before the run, %ld KiB after (%.0f bytes per item)\n", memoryBefore,
        peakResidentKiB(), double(peakResidentKiB() - memoryBefore) * 1024.0 / double(itemCount));
    // Expects one itemCompleted per file, 1001 * 100 = 100,100 by default; the folders are not
    // part of that number.
    if (status != SyncFileItem::Success || completed != folders * filesPerFolder) {
        std::fprintf(stderr, "run ended with status %d after %d completed items\n", int(status), completed);
        return 1;
    }
    return 0;
}
