// The journal's answer to "does any record have one of these file ids", asked for every push
// notification that names file ids: 50 ids that no record has, against a journal of 100000 records,
// beside 50 lookups of single file ids in the same run. The ratio must stay a small constant (no
// scan of the records). Then the costs of a folder's "Restore Files" (emptying the file table) and
// of switching virtual files on and off on the same journal.
// Usage: benchfileids [record count, default 100000]
#include "engine/syncengine.h"
#include "syncjournaldb.h"
#include "vfs.h"
#include "vfsoff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qiv;

namespace {

QByteArray fileIdOf(int i)
{
    return QByteArray::number(i + 1).rightJustified(8, '0') + "ocbench";
}

bool fill(SyncJournalDb &journal, int count)
{
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("benchmark"));
    SyncJournalFileRecord record;
    record._type = TirvoEnums::ItemTypeFile;
    record._modtime = 1700000000;
    for (int i = 0; i < count; ++i) {
        record._path = "folder" + QByteArray::number(i / 100) + "/file" + QByteArray::number(i) + ".txt";
        record._fileId = fileIdOf(i);
        record._etag = "etag" + QByteArray::number(i);
        if (!journal.setFileRecord(record))
            return false;
    }
    journal.commit(QStringLiteral("benchmark"));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("corvyn.*.info=false\ncorvyn.*.debug=false"));
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [record count]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/");
    SyncJournalDb journal(root + QStringLiteral(".sync_0123456789ab.db"));
    if (!journal.open() || !fill(journal, count)) {
        std::fprintf(stderr, "cannot fill the journal\n");
        return 1;
    }

    constexpr int idCount = 50;
    QList<qint64> absent;
    for (int i = 0; i < idCount; ++i)
        absent.append(qint64(count) + 1000 + i);

    QElapsedTimer timer;
    timer.start();
    int singleHits = 0;
    for (int i = 0; i < idCount; ++i) {
        journal.getFileRecordsByFileId(
            fileIdOf(count + 1000 + i), [&](const SyncJournalFileRecord &) { ++singleHits; });
    }
    const qint64 singleNs = timer.nsecsElapsed();

    timer.restart();
    const bool found = journal.hasFileIds(absent);
    const qint64 idsNs = timer.nsecsElapsed();
    if (found || singleHits) {
        std::fprintf(stderr, "absent ids were found\n");
        return 1;
    }
    std::printf("records %d\n", count);
    std::printf("%d single lookups by file id: %10.3f ms\n", idCount, singleNs / 1e6);
    std::printf("hasFileIds of %d absent ids:   %10.3f ms\n", idCount, idsNs / 1e6);
    std::printf("ratio hasFileIds / single lookups: %.2f\n", double(idsNs) / double(singleNs));

    VfsOff off;
    timer.restart();
    SyncEngine::switchToVirtualFiles(root, journal, off);
    std::printf("switching virtual files on, %d records: %10.1f ms\n", count, timer.nsecsElapsed() / 1e6);
    timer.restart();
    SyncEngine::wipeVirtualFiles(root, journal, off);
    std::printf("switching virtual files off, %d records: %10.1f ms\n", count, timer.nsecsElapsed() / 1e6);
    timer.restart();
    journal.clearFileTable();
    std::printf("emptying the file table (Restore Files), %d records: %10.1f ms\n", count, timer.nsecsElapsed() / 1e6);
    return 0;
}
