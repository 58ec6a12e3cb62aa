// Journal throughput: writes file records in one transaction, reads them all back, and looks each
// one up by path, inode and file id. Usage: benchjournal [record count, default 100000]
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qiv;

namespace {

constexpr int filesPerFolder = 100;

// Depends on the index alone, so the lookups can work out the expected path again instead of
// storing it. Index 250 gives "folder2/file250.txt".
QByteArray pathOf(int i)
{
    return "folder" + QByteArray::number(i / filesPerFolder) + "/file" + QByteArray::number(i) + ".txt";
}

// Index 41 gives "00000042ocbench". Numbers longer than eight digits are not cut, so the ids stay
// distinct for every index.
QByteArray fileIdOf(int i)
{
    return QByteArray::number(i + 1).rightJustified(8, '0') + "ocbench";
}

// Takes the time of the whole step, not of one record: 100,000 records in 500,000,000 ns print as
// 500.0 ms, 200000 /s and 5.00 us each.
void report(const char *what, int count, qint64 nsecs)
{
    const double msecs = nsecs / 1e6;
    std::printf("%-48s %9d %10.1f ms %12.0f /s %8.2f us each\n", what, count, msecs, count / (nsecs / 1e9),
        nsecs / 1e3 / count);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Per-record info lines would measure the terminal, not the journal.
    QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.database.info=false"));

    // Text that isn't a number converts to 0 and so ends in the usage message too.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [record count]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir;
    SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_0123456789ab.db")));
    if (!journal.open()) {
        std::fprintf(stderr, "cannot open the journal\n");
        return 1;
    }

    QElapsedTimer timer;
    // The time runs from before the transaction starts until after its commit, so the cost of both
    // is part of the write figure.
    timer.start();
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("benchmark"));
    // One record serves all writes; the fields set here stay the same, and the loop replaces those
    // that differ per file.
    SyncJournalFileRecord record;
    record._type = TirvoEnums::ItemTypeFile;
    record._modtime = 1700000000;
    record._checksumHeader = "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709";
    record._remotePerm = RemotePermissions::fromDbValue("GWDNVR");
    for (int i = 0; i < count; ++i) {
        record._path = pathOf(i);
        // Counted from 1, so no record has inode 0; the lookups below rely on the same formula.
        record._inode = quint64(i) + 1;
        record._fileId = fileIdOf(i);
        record._etag = QByteArray::number(i, 16);
        record._fileSize = i;
        if (!journal.setFileRecord(record)) {
            std::fprintf(stderr, "write %d failed\n", i);
            return 1;
        }
    }
    journal.commit(QStringLiteral("benchmark"), false);
    report("write records, one transaction", count, timer.nsecsElapsed());

    int seen = 0;
    timer.restart();
    // The figure is reported for the records that really arrived, not for the number written.
    journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &) { ++seen; });
    report("read all records (subtree order)", seen, timer.nsecsElapsed());

    int children = 0;
    // Rounded up so that a last, partly filled folder is listed too: 250 records give (250 + 99) /
    // 100 = 3 folders.
    const int folders = (count + filesPerFolder - 1) / filesPerFolder;
    timer.restart();
    for (int folder = 0; folder < folders; ++folder) {
        journal.listFilesInPath(
            "folder" + QByteArray::number(folder), [&](const SyncJournalFileRecord &) { ++children; });
    }
    report("list children of each folder (records)", children, timer.nsecsElapsed());

    // Runs one kind of lookup for every index and returns true only if each succeeded. A miss
    // doesn't stop the loop, so the time always covers the full count.
    const auto lookups = [&](const char *what, const std::function<bool(int)> &lookup) {
        int found = 0;
        QElapsedTimer lookupTimer;
        lookupTimer.start();
        for (int i = 0; i < count; ++i) {
            found += lookup(i) ? 1 : 0;
        }
        report(what, count, lookupTimer.nsecsElapsed());
        if (found != count) {
            std::fprintf(stderr, "%s: found %d of %d\n", what, found, count);
        }
        return found == count;
    };

    SyncJournalFileRecord found;
    // Each lookup also compares a field other than its key, so getting the wrong record counts as
    // a miss. The && chain skips the remaining kinds once one has failed.
    const bool allFound = lookups("look up by path", [&](int i) {
        return journal.getFileRecord(pathOf(i), &found) && found._inode == quint64(i) + 1;
    }) && lookups("look up by inode", [&](int i) {
        return journal.getFileRecordByInode(quint64(i) + 1, &found) && found._path == pathOf(i);
    }) && lookups("look up by file id", [&](int i) {
        // Reset for each index, so an id for which the callback never runs counts as not found.
        bool match = false;
        journal.getFileRecordsByFileId(
            fileIdOf(i), [&](const SyncJournalFileRecord &rec) { match = rec._path == pathOf(i); });
        return match;
    });

    journal.close();
    std::printf("journal file size: %.1f MiB\n",
        QFileInfo(dir.filePath(QStringLiteral(".sync_0123456789ab.db"))).size() / 1048576.0);
    // A failed lookup still lets the file size print, but shows in the exit code.
    return allFound ? 0 : 1;
}
