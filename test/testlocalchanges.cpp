// Deletions, moves and new folders from the server carried to the local disk, in a sync folder
// with its journal: what each leaves on disk and in the journal, read-only folders kept read-only,
// and nothing deleted that changed after discovery saw it.
#include "childtestrun.h"
#include "propagation/propagateitemjob.h"
#include "propagatorserverfixture.h"

#include <QProcess>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qiv;
using namespace TestHelpers;
using namespace PropagatorTest;
using namespace TirvoEnums;

namespace {

/// Whether the owner may write the path.
bool ownerMayWrite(const QString &path)
{
    // This reads the owner's write bit from the file mode, not whether the current process could
    // write, so the answer is the same for root, who gets past the bit.
    return QFileInfo(path).permissions().testFlag(QFile::WriteOwner);
}

/// A fixture whose folder is the one an unprivileged child run was given.
QString unprivilegedFolder()
{
    // The parent run hands its temporary folder to the child through this environment variable. A
    // child run also makes a QTemporaryDir of its own, but the fixture has to open the folder
    // named here, where the parent may already have prepared files.
    return qEnvironmentVariable(unprivilegedFolderVariable);
}

/// Waits until the file system's clock has moved on, then returns the moment discovery is taken to
/// have begun: everything written before it counts as seen, everything written after as new.
QDateTime discoveryBeginsNow()
{
    // Both waits keep writes away from the returned moment. If the last write was at 0 ms, the
    // clock is read at about 100 ms, the start is set to 50 ms, and the caller's next write comes
    // at 200 ms or later. A coarse file time a few milliseconds off therefore can't land on the
    // wrong side of the start.
    QTest::qWait(100);
    // The start is in UTC and lies 50 ms back, between the two waits, so it has a margin on either
    // side.
    const QDateTime start = QDateTime::currentDateTimeUtc().addMSecs(-50);
    QTest::qWait(100);
    return start;
}

/// Whether the entry's status change time has no fraction of a second (as on file systems that
/// keep whole seconds only).
bool changeTimeInWholeSeconds(const QString &path)
{
    // lstat looks at the entry itself, not at what a symbolic link points to. A failed call counts
    // as whole seconds, so a missing file makes the caller try again or fail instead of passing
    // unnoticed. A fraction below one millisecond also counts: 400000 ns gives true, 1000000 ns
    // gives false.
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_ctim.tv_nsec < 1000000;
}

} // namespace

// Each private slot is one test, and a slot with the same name plus _data supplies its rows. A
// test usually builds its own ServerFixture, puts files on disk and records in the journal, runs
// items through the propagator, then checks item status, disk and journal. Tests share only _home
// and the XDG_DATA_HOME variable pointing into it, so what one test puts in the trash is still
// there for the next.
class TestLocalChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test, so the variable is set before any deletion
    // can reach a trash. If it fails, no test runs, which keeps files out of the trash of whoever
    // runs the tests.
    void initTestCase()
    {
        // Trashed files stay inside the test's folders.
        QVERIFY(_home.isValid());
        // On Linux the home trash lies in the folder Trash below XDG_DATA_HOME, so later tests
        // look for their files in data/Trash/files and data/Trash/info inside _home.
        qputenv("XDG_DATA_HOME", QFile::encodeName(_home.filePath(QStringLiteral("data"))));
    }

    // Local removal

    void removeFile_data()
    {
        // The second row leaves the file out but keeps its record. A deletion that finds nothing
        // to delete has reached its goal, so it must succeed and still clear the journal.
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("on disk") << true;
        QTest::newRow("already gone") << false;
    }

    void removeFile()
    {
        QFETCH(bool, onDisk);
        ServerFixture fixture;
        auto item = removal(QStringLiteral("A/f.txt"), SyncFileItem::Down);
        if (onDisk)
            QVERIFY(fixture.write(item->_file, "seen", item));
        // The record is stored in both rows, so the check at the end proves that it was removed
        // and not merely absent from the start.
        QVERIFY(fixture.storeRecord(item->_file, ItemTypeFile));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(fixture.localPath + item->_file));
        QVERIFY(!fixture.record(item->_file).isValid());
    }

    void removeFolderWithItsRecords_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("on disk") << true;
        QTest::newRow("already gone") << false;
    }

    void removeFolderWithItsRecords()
    {
        // Without the files, only the journal knows about the folder, and the records below it
        // must go all the same.
        QFETCH(bool, onDisk);
        ServerFixture fixture;
        if (onDisk) {
            QVERIFY(fixture.write(QStringLiteral("A/x"), "x"));
            // The hidden file guards the walk through the folder: if dot files were skipped, A/sub
            // would not be empty and could not be removed.
            QVERIFY(fixture.write(QStringLiteral("A/sub/.hidden"), "h"));
        }
        // AB starts with the same letter as the folder A but lies beside it. It catches a deletion
        // that picks files or records by the bare prefix "A" instead of "A/".
        QVERIFY(fixture.write(QStringLiteral("AB"), "stays"));
        for (const auto &path : {QStringLiteral("A"), QStringLiteral("A/sub")})
            QVERIFY(fixture.storeRecord(path, ItemTypeDirectory));
        for (const auto &path : {QStringLiteral("A/x"), QStringLiteral("A/sub/.hidden"), QStringLiteral("AB")})
            QVERIFY(fixture.storeRecord(path, ItemTypeFile));

        // The items inside the folder are taken care of by the folder's deletion.
        QCOMPARE(fixture.run({removal(QStringLiteral("A"), SyncFileItem::Down, ItemTypeDirectory),
                     removal(QStringLiteral("A/x"), SyncFileItem::Down),
                     removal(QStringLiteral("A/sub"), SyncFileItem::Down, ItemTypeDirectory),
                     removal(QStringLiteral("A/sub/.hidden"), SyncFileItem::Down)}),
            SyncFileItem::Success);
        // The list is compared whole, so a leftover from A fails here just as a missing AB does.
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("AB")});
        for (const auto &path : {QStringLiteral("A"), QStringLiteral("A/sub"), QStringLiteral("A/x")})
            QVERIFY(!fixture.record(path).isValid());
        QVERIFY(fixture.record(QStringLiteral("AB")).isValid());
    }

    void removeRefusesWhatChangedAfterDiscovery_data()
    {
        // The rows go from an obvious change to one that leaves name, size, modification time and
        // even the file itself the same, so comparing size and time alone is not enough to pass
        // them all.
        QTest::addColumn<QString>("change");
        QTest::newRow("content") << "content";
        QTest::newRow("modification time") << "time";
        QTest::newRow("replaced by another file") << "replaced";
        QTest::newRow("rewritten with the same size and time") << "rewritten";
        QTest::newRow("now a folder") << "folder";
    }

    void removeRefusesWhatChangedAfterDiscovery()
    {
        QFETCH(QString, change);
        ServerFixture fixture;
        auto item = removal(QStringLiteral("f.txt"), SyncFileItem::Down);
        // The item is passed along with this first write only. Later writes in this test leave it
        // out, so the item keeps describing the file as discovery saw it.
        QVERIFY(fixture.write(item->_file, "seen by discovery", item));
        QVERIFY(fixture.storeRecord(item->_file, ItemTypeFile));
        const QString path = fixture.localPath + item->_file;
        // This has to come after the first write and before the change below, because the
        // difference between the two is what the test is about.
        fixture.discoveryStartTime = discoveryBeginsNow();

        QByteArray expected = "seen by discovery";
        if (change == QLatin1String("content")) {
            expected = "the user's newer text";
            QVERIFY(fixture.write(item->_file, expected));
        } else if (change == QLatin1String("time")) {
            // The time moves backwards by 100, so a check that looked only for newer files would
            // miss it. Any difference from the time seen by discovery must stop the deletion.
            QVERIFY(FileSystem::setModTime(path, item->_previousModtime - 100));
        } else if (change == QLatin1String("replaced")) {
            // Both texts are 17 bytes long, and the modification time is put back after the
            // rename. Size and time then match what discovery saw, and what still gives the new
            // file away is its status change time, which the system sets and setModTime can't turn
            // back.
            expected = "SEEN BY DISCOVERY";
            QVERIFY(fixture.write(QStringLiteral("new.txt"), expected));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(fixture.localPath + QStringLiteral("new.txt"), path));
            QVERIFY(FileSystem::setModTime(path, item->_previousModtime));
        } else if (change == QLatin1String("rewritten")) {
            expected = "SEEN BY DISCOVERY";
            QFile file(path);
            // ReadWrite opens without truncating, so the same 17 bytes are overwritten in place.
            // The file keeps its identity and its size, and after the time is put back the status
            // change time is what shows the rewrite.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(expected), expected.size());
            file.close();
            QVERIFY(FileSystem::setModTime(path, item->_previousModtime));
        } else {
            // The path still exists but is of another type, so there is no content to compare
            // afterwards and the read below is left out for this row.
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir(fixture.localPath).mkdir(item->_file));
        }

        fixture.run({item});
        // A soft error together with another sync being asked for means the change is looked at
        // again by a new discovery. The record must stay as well, since it is what the next run
        // compares the file against.
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(fixture.anotherSyncNeeded);
        QVERIFY(QFileInfo::exists(path));
        if (change != QLatin1String("folder"))
            QCOMPARE(fixture.read(item->_file), expected);
        QVERIFY(fixture.record(item->_file).isValid());
    }

    void removeWhatChangedJustBeforeDiscovery_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void removeWhatChangedJustBeforeDiscovery()
    {
        // Written by the previous run a moment before this one began: the file system keeps
        // fractions of a second, so no margin holds the deletion back.
        QFETCH(bool, folder);
        ServerFixture fixture;
        auto item = folder ? removal(QStringLiteral("A"), SyncFileItem::Down, ItemTypeDirectory)
                           : removal(QStringLiteral("f.txt"), SyncFileItem::Down);
        const QString written = folder ? QStringLiteral("A/x") : item->_file;
        // Attempt 0 always writes. Up to four more follow only while the change time falls in the
        // first millisecond of a second, where it can't be told from a whole second time. On a
        // file system with fractions that is about one write in a thousand, so one attempt is
        // normally enough.
        for (int attempt = 0; attempt < 5 && (attempt == 0 || changeTimeInWholeSeconds(fixture.localPath + written));
             ++attempt)
            QVERIFY(fixture.write(written, "written just before", folder ? SyncFileItemPtr() : item));
        // On a file system that keeps whole seconds all five attempts look alike and the test
        // stops here, because the result expected below holds only for times with a fraction.
        QVERIFY(!changeTimeInWholeSeconds(fixture.localPath + written));
        QVERIFY(fixture.storeRecord(item->_file, folder ? ItemTypeDirectory : ItemTypeFile));
        // The start lies at least some 50 ms after the write. That is well under a second, so a
        // deletion that kept a margin of whole seconds for every file would wrongly refuse this
        // one.
        fixture.discoveryStartTime = discoveryBeginsNow();

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(fixture.localPath + item->_file));
        QVERIFY(!fixture.record(item->_file).isValid());
    }

    // The new entry lies directly in the folder, in a subfolder or is hidden, so the search for
    // changes has to cover the whole tree. A trailing slash in a row tells the test to make a
    // folder instead of a file.
    void removeFolderRefusesWhatWasCreatedAfterDiscovery_data()
    {
        QTest::addColumn<QString>("newEntry");
        QTest::newRow("file") << "A/sub/new.txt";
        QTest::newRow("hidden file") << "A/.new";
        QTest::newRow("folder") << "A/sub/newdir/";
    }

    void statusChangeTimeAgainstDiscoveryStart_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<qint64>("secondsFromStart");
        // The values streamed into a row must have exactly the column's type, hence the qint64(0)
        // and 0L below. Here long matches the type of tv_nsec.
        QTest::addColumn<long>("nanoseconds");
        QTest::addColumn<bool>("changedAfter");

        // Discovery began half a second into a second.
        QTest::newRow("unknown") << false << qint64(0) << 0L << true;
        // 400000 ns is 0.4 ms, which would become zero if it were cut to milliseconds and then be
        // taken for a whole second time. The fraction has to be judged in nanoseconds: this change
        // lies about 1.5 s before the start and is an old one.
        QTest::newRow("in the first millisecond of the second before") << true << qint64(-1) << 400000L << false;
        QTest::newRow("in the first millisecond of the second discovery began in")
            << true << qint64(0) << 400000L << false;
        QTest::newRow("after discovery began") << true << qint64(0) << 600000000L << true;
        // A time without a fraction may stand for any moment within its second or be rounded, so
        // it gets a margin. 1.5 s before the start still counts as changed after it, while 3.5 s
        // before, in the next row, does not.
        QTest::newRow("whole seconds, one second before") << true << qint64(-1) << 0L << true;
        QTest::newRow("whole seconds, three seconds before") << true << qint64(-3) << 0L << false;
    }

    void statusChangeTimeAgainstDiscoveryStart()
    {
        QFETCH(bool, known);
        QFETCH(qint64, secondsFromStart);
        QFETCH(long, nanoseconds);
        QFETCH(bool, changedAfter);

        const qint64 startSecond = 1797484073;
        // The start is second 1797484073 plus 500 ms. With 0 seconds and 600000000 ns the change
        // comes 100 ms after it, with 0 seconds and 400000 ns it comes 499.6 ms before it.
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(startSecond * 1000 + 500, Qt::UTC);
        // An empty optional stands for a change time that could not be read. It must count as
        // changed after the start, so that doubt keeps the file instead of deleting it.
        std::optional<timespec> changed;
        if (known)
            changed = timespec {time_t(startSecond + secondsFromStart), nanoseconds};
        QCOMPARE(PropagateItemJob::statusChangedAfter(changed, start), changedAfter);
    }

    // This checks statusChangeClockNow and statusChangedAfter as a pair: a start taken from the
    // first must never make a later change look older to the second, or a user's new file could be
    // deleted as already seen.
    void aChangeJustAfterTheStartIsAfterIt()
    {
        // The kernel stamps a change with a clock coarser than the fine one: a change made just after
        // a start read from the fine clock often carries an earlier time.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // One round would often pass by luck, since the error shows only when the clocks differ at
        // that moment. A thousand quick rounds hit many positions within a clock tick.
        for (int i = 0; i < 1000; ++i) {
            // A file of its own each time: a file whose times were just read may get finer ones.
            QFile file(dir.filePath(QString::number(i)));
            // The start is read before the file is even created, so every change to the file
            // really happens after it.
            const QDateTime start = PropagateItemJob::statusChangeClockNow();
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray::number(i)) > 0);
            file.close();
            struct stat status = {};
            QCOMPARE(::lstat(QFile::encodeName(file.fileName()).constData(), &status), 0);
            QVERIFY2(PropagateItemJob::statusChangedAfter(status.st_ctim, start),
                qPrintable(QStringLiteral("write %1 at %2.%3 before the start %4")
                               .arg(i)
                               .arg(status.st_ctim.tv_sec)
                               .arg(status.st_ctim.tv_nsec, 9, 10, QLatin1Char('0'))
                               .arg(start.toMSecsSinceEpoch())));
        }
    }

    void removeFolderRefusesWhatWasCreatedAfterDiscovery()
    {
        QFETCH(QString, newEntry);
        ServerFixture fixture;
        QVERIFY(fixture.write(QStringLiteral("A/x"), "x"));
        QVERIFY(fixture.write(QStringLiteral("A/sub/y"), "y"));
        QVERIFY(fixture.storeRecord(QStringLiteral("A"), ItemTypeDirectory));
        // Everything above counts as seen by discovery. A/sub and A/sub/y have neither an item nor
        // a record, and still must not be what stops the deletion or what gets lost.
        fixture.discoveryStartTime = discoveryBeginsNow();
        if (newEntry.endsWith(u'/'))
            QVERIFY(QDir(fixture.localPath).mkpath(newEntry));
        else
            QVERIFY(fixture.write(newEntry, "written after discovery"));

        fixture.run({removal(QStringLiteral("A"), SyncFileItem::Down, ItemTypeDirectory),
            removal(QStringLiteral("A/x"), SyncFileItem::Down)});
        QVERIFY(fixture.anotherSyncNeeded);
        // The old files are still there too, although nothing about them changed. The whole folder
        // has to be checked before the first entry is deleted, as a check made along the way would
        // leave it half empty.
        QCOMPARE(fixture.read(QStringLiteral("A/x")), QByteArray("x"));
        QCOMPARE(fixture.read(QStringLiteral("A/sub/y")), QByteArray("y"));
        QVERIFY(QFileInfo::exists(fixture.localPath + newEntry));
        QVERIFY(fixture.record(QStringLiteral("A")).isValid());
    }

    void removePlaceholderWhoseSizeIsNotTheFiles()
    {
        ServerFixture fixture;
        auto item = removal(QStringLiteral("f.txt") + placeholderSuffix, SyncFileItem::Down);
        item->_type = ItemTypeVirtualFile;
        QVERIFY(fixture.write(item->_file, QByteArray(), item));
        // The size is set after the write, which was given the item, so that it stays different
        // from the empty placeholder on disk. Comparing the two sizes would make every placeholder
        // look changed and never let it be deleted.
        item->_previousSize = 123456; // the size of the file on the server

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QVERIFY(fixture.entries().isEmpty());
    }

    void removeIntoTheTrashWhenTheUserPrefersIt_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void removeIntoTheTrashWhenTheUserPrefersIt()
    {
        QFETCH(bool, folder);
        ServerFixture fixture;
        fixture.options._moveFilesToTrash = true;
        // Both rows use the same trash, so the row's name goes into the file name: trashed-file
        // and trashed-folder. With one shared name the second would be stored under another name
        // and the checks below would find the wrong entry.
        const QString name = QStringLiteral("trashed-%1").arg(QString::fromLatin1(QTest::currentDataTag()));
        SyncFileItemVector items;
        if (folder) {
            QVERIFY(fixture.write(name + QStringLiteral("/inner"), "inner"));
            items = {removal(name, SyncFileItem::Down, ItemTypeDirectory),
                removal(name + QStringLiteral("/inner"), SyncFileItem::Down)};
        } else {
            items = {removal(name, SyncFileItem::Down)};
            // The item has to exist before the file is written, because the write is given the
            // item.
            QVERIFY(fixture.write(name, "kept in the trash", items.first()));
        }
        QVERIFY(fixture.storeRecord(name, folder ? ItemTypeDirectory : ItemTypeFile));

        QCOMPARE(fixture.run(items), SyncFileItem::Success);
        QVERIFY(fixture.entries().isEmpty());
        QVERIFY(!fixture.record(name).isValid());
        // The folder is looked for under its own name, so it must arrive in the trash as one entry
        // and not as its separate files.
        const QString trashed = _home.filePath(QStringLiteral("data/Trash/files/")) + name;
        QVERIFY2(QFileInfo::exists(trashed), qPrintable(trashed));
        // A trash on Linux keeps a .trashinfo file for each entry, recording where it came from.
        // Without it a file manager could not restore the entry, so a plain move into the files
        // folder is not enough.
        QVERIFY(QFileInfo::exists(
            _home.filePath(QStringLiteral("data/Trash/info/")) + name + QStringLiteral(".trashinfo")));
    }

    void newLocalFileInsideRemovedFolderGoesToTheTrash()
    {
        ServerFixture fixture;
        QVERIFY(fixture.write(QStringLiteral("R/old.txt"), "synced before"));
        // This file gets no record, as it was never synced. Deleting it with the folder would
        // destroy the only copy.
        QVERIFY(fixture.write(QStringLiteral("R/never-uploaded.txt"), "only here"));
        QVERIFY(fixture.storeRecord(QStringLiteral("R"), ItemTypeDirectory));
        QVERIFY(fixture.storeRecord(QStringLiteral("R/old.txt"), ItemTypeFile));
        auto newFile = removal(QStringLiteral("R/never-uploaded.txt"), SyncFileItem::Down);
        // The option is set on this item alone and the general trash preference is not switched on
        // here, so the same run must send one file to the trash and delete the other for good.
        newFile->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;

        QCOMPARE(fixture.run({removal(QStringLiteral("R"), SyncFileItem::Down, ItemTypeDirectory),
                     removal(QStringLiteral("R/old.txt"), SyncFileItem::Down), newFile}),
            SyncFileItem::Success);
        QVERIFY(fixture.entries().isEmpty());
        // "only here" is 9 bytes. The size of a missing file is 0, so this one comparison checks
        // both that the file is in the trash and that its content went with it.
        QCOMPARE(QFile(_home.filePath(QStringLiteral("data/Trash/files/never-uploaded.txt"))).size(), qint64(9));
        QVERIFY(!QFileInfo::exists(_home.filePath(QStringLiteral("data/Trash/files/old.txt"))));
    }

    void newLocalFileIsKeptWhenTheTrashRefusesIt()
    {
        // Without a trash that takes it, a file that never reached the server stays, and so does its
        // folder; what was synced before is deleted and leaves the journal.
        QTemporaryDir noTrash;
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        // XDG_DATA_HOME will point at a regular file. No Trash folder can be created below a file,
        // not even by root, so moving to the trash fails whoever runs the test.
        QFile blocker(noTrash.filePath(QStringLiteral("data")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
        // QVERIFY and QCOMPARE return from the function when they fail. The guard puts the
        // variable back on that path too, otherwise the tests after this one would run without a
        // working trash.
        const auto restore = qScopeGuard([&previous] { qputenv("XDG_DATA_HOME", previous); });

        ServerFixture fixture;
        QVERIFY(fixture.write(QStringLiteral("R/old.txt"), "synced before"));
        QVERIFY(fixture.write(QStringLiteral("R/sub/old2.txt"), "synced before"));
        QVERIFY(fixture.write(QStringLiteral("R/never-uploaded.txt"), "only here"));
        for (const auto &path : {QStringLiteral("R"), QStringLiteral("R/sub")})
            QVERIFY(fixture.storeRecord(path, ItemTypeDirectory));
        for (const auto &path : {QStringLiteral("R/old.txt"), QStringLiteral("R/sub/old2.txt")})
            QVERIFY(fixture.storeRecord(path, ItemTypeFile));
        auto removedFolder = removal(QStringLiteral("R"), SyncFileItem::Down, ItemTypeDirectory);
        auto newFile = removal(QStringLiteral("R/never-uploaded.txt"), SyncFileItem::Down);
        newFile->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;

        fixture.run({removedFolder, removal(QStringLiteral("R/old.txt"), SyncFileItem::Down), newFile});
        // The folder's own item carries the error, since the folder could not be removed. The rest
        // of the work is still done: the subfolder and the synced files are gone, although R/sub
        // has no item of its own.
        QCOMPARE(removedFolder->_status, SyncFileItem::NormalError);
        QCOMPARE(fixture.entries(QStringLiteral("R")), QStringList {QStringLiteral("never-uploaded.txt")});
        QCOMPARE(fixture.read(QStringLiteral("R/never-uploaded.txt")), QByteArray("only here"));
        // The folder still exists on disk, so its record has to stay. Dropping it would make the
        // next discovery take R for a new local folder.
        QVERIFY(fixture.record(QStringLiteral("R")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("R/old.txt")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("R/sub")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("R/sub/old2.txt")).isValid());
    }

    void partialFolderDeletion()
    {
        // Something the sync cannot delete stays, with its folders and their records; the records of
        // what was deleted go.
        QTemporaryDir tmp;
        // This part belongs to the parent run, which needs root to give files away. The child
        // comes through the same function without root and must skip it, working on the folder
        // prepared here.
        if (!isChildRun()) {
            if (::geteuid() != 0)
                QSKIP("an entry the sync user cannot delete needs another owner: run as root");
            ServerFixture setup(tmp.path());
            QVERIFY(setup.write(QStringLiteral("A/gone.txt"), "1"));
            QVERIFY(setup.write(QStringLiteral("A/sub/gone.txt"), "2"));
            QVERIFY(setup.write(QStringLiteral("A/stuck/locked.txt"), "3"));
            for (const auto &path : {QStringLiteral("A"), QStringLiteral("A/sub"), QStringLiteral("A/stuck")})
                QVERIFY(setup.storeRecord(path, ItemTypeDirectory));
            for (const auto &path :
                {QStringLiteral("A/gone.txt"), QStringLiteral("A/sub/gone.txt"), QStringLiteral("A/stuck/locked.txt")})
                QVERIFY(setup.storeRecord(path, ItemTypeFile));
            // The journal is closed before the owner changes and before the child opens the same
            // database, so that the records are on disk and no second connection gets in the way.
            setup.journal.close();
            // Everything belongs to the sync user but one folder and its file.
            QCOMPARE(QProcess::execute(
                         QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), tmp.path()}),
                0);
            QCOMPARE(
                QProcess::execute(QStringLiteral("chown"),
                    {QStringLiteral("-R"), QStringLiteral("root:root"), setup.localPath + QStringLiteral("A/stuck")}),
                0);
        }
        MERRIXDESK_RUN_UNPRIVILEGED(tmp.path());
        QVERIFY2(::geteuid() != 0, "root deletes everything");

        ServerFixture fixture(unprivilegedFolder());
        auto folder = removal(QStringLiteral("A"), SyncFileItem::Down, ItemTypeDirectory);
        fixture.run({folder});
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
        // Deleting a file needs write permission on the folder that holds it. The sync user lacks
        // it on A/stuck, so locked.txt stays, and A/stuck and A can't be removed because they are
        // not empty.
        QCOMPARE(fixture.entries(QStringLiteral("A")), QStringList {QStringLiteral("stuck")});
        QVERIFY(fixture.record(QStringLiteral("A")).isValid());
        QVERIFY(fixture.record(QStringLiteral("A/stuck")).isValid());
        QVERIFY(fixture.record(QStringLiteral("A/stuck/locked.txt")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("A/gone.txt")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("A/sub")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("A/sub/gone.txt")).isValid());
    }

    void removeInsideReadOnlyFolder()
    {
        QTemporaryDir tmp;
        MERRIXDESK_RUN_UNPRIVILEGED(tmp.path());
        QVERIFY2(::geteuid() != 0, "root writes into read-only folders");

        ServerFixture fixture(unprivilegedFolder());
        QVERIFY(fixture.write(QStringLiteral("R/f.txt"), "f"));
        QVERIFY(fixture.write(QStringLiteral("R/D/g.txt"), "g"));
        const QString readOnly = fixture.localPath + QStringLiteral("R");
        // The folder is made read-only after its contents are written, since the unprivileged user
        // could not add them later.
        QVERIFY(FileSystem::setFolderPermissions(readOnly, FileSystem::FolderPermissions::ReadOnly));

        QCOMPARE(fixture.run({removal(QStringLiteral("R/f.txt"), SyncFileItem::Down),
                     removal(QStringLiteral("R/D"), SyncFileItem::Down, ItemTypeDirectory)}),
            SyncFileItem::Success);
        QCOMPARE(fixture.entries(QStringLiteral("R")), QStringList());
        // The deletions succeed only if the folder becomes writable for a while, so the test also
        // checks that it ends up read-only again, after two items that each needed it open.
        QVERIFY(!ownerMayWrite(readOnly));
    }

    // Local folders

    void mkdirWithItsParents()
    {
        ServerFixture fixture;
        // Only the innermost folder has an item. a and b don't exist yet and have to be created on
        // the way.
        auto item = folderCreation(QStringLiteral("a/b/c"), SyncFileItem::Down);
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QVERIFY(QFileInfo(fixture.localPath + QStringLiteral("a/b/c")).isDir());
        QVERIFY(fixture.record(QStringLiteral("a/b/c")).isValid());
        QVERIFY(fixture.touchedFiles.contains(fixture.localPath + QStringLiteral("a/b/c")));
    }

    void mkdirOverAnExistingFile_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("changedAfterDiscovery");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::newRow("type change") << int(TIRVO_INSTRUCTION_TYPE_CHANGE) << false << int(SyncFileItem::Success)
                                     << QString();
        // %1 stands for the sync folder's path, which is filled in when the test runs because each
        // fixture has its own.
        QTest::newRow("type change, file changed after discovery")
            << int(TIRVO_INSTRUCTION_TYPE_CHANGE) << true << int(SyncFileItem::SoftError)
            << QStringLiteral("The file %1N changed since discovery and was not replaced by the folder");
        QTest::newRow("conflict") << int(TIRVO_INSTRUCTION_CONFLICT) << false << int(SyncFileItem::Conflict)
                                  << QString();
        QTest::newRow("new") << int(TIRVO_INSTRUCTION_NEW) << false << int(SyncFileItem::NormalError)
                             << QStringLiteral("Could not create folder %1N");
    }

    void mkdirOverAnExistingFile()
    {
        QFETCH(int, instruction);
        QFETCH(bool, changedAfterDiscovery);
        QFETCH(int, status);
        QFETCH(QString, error);

        ServerFixture fixture;
        auto item = folderCreation(QStringLiteral("N"), SyncFileItem::Down, SyncInstructions(instruction));
        QVERIFY(fixture.write(QStringLiteral("N"), "a file", item));
        if (changedAfterDiscovery) {
            fixture.discoveryStartTime = discoveryBeginsNow();
            // This write leaves the item out, so the item still describes "a file" while "a newer
            // file" is on disk.
            QVERIFY(fixture.write(QStringLiteral("N"), "a newer file"));
        }

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        // For rows without a message, arg leaves the empty text empty, so this also checks that a
        // successful item reports no error.
        QCOMPARE(item->errorString(), error.arg(fixture.localPath));
        const QStringList names = fixture.entries();
        switch (SyncInstructions(instruction)) {
        case TIRVO_INSTRUCTION_TYPE_CHANGE:
            // Either the folder has replaced the file or the newer file is still there. In both
            // cases exactly one entry is left, so no copy was set aside.
            QCOMPARE(QFileInfo(fixture.localPath + QStringLiteral("N")).isDir(), !changedAfterDiscovery);
            QCOMPARE(names.size(), 1);
            break;
        case TIRVO_INSTRUCTION_CONFLICT: {
            QVERIFY(QFileInfo(fixture.localPath + QStringLiteral("N")).isDir());
            QCOMPARE(names.size(), 2);
            // The copy's name goes on with parts that differ from run to run, so it is found as
            // the entry that is not N and only its beginning is compared. Its content must be the
            // old file's, and the journal must know it as a conflict.
            const QString copy = names.at(0) == QLatin1String("N") ? names.at(1) : names.at(0);
            QVERIFY2(copy.startsWith(QLatin1String("N (conflicted copy ")), qPrintable(copy));
            QCOMPARE(fixture.read(copy), QByteArray("a file"));
            QVERIFY(fixture.journal.conflictRecord(copy.toUtf8()).isValid());
            break;
        }
        default:
            // A new folder was not expected to meet a file, so the file is left as it is. No
            // record may be written for a folder that was never created.
            QCOMPARE(fixture.read(QStringLiteral("N")), QByteArray("a file"));
            QVERIFY(!fixture.record(QStringLiteral("N")).isValid());
            break;
        }
    }

    void mkdirReadOnlyByServerPermissions_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("no change rights") << "GS" << true;
        QTest::newRow("may add files") << "GSC" << false;
        QTest::newRow("unknown") << QString() << false;
    }

    void mkdirReadOnlyByServerPermissions()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, readOnly);
        ServerFixture fixture;
        auto item = folderCreation(QStringLiteral("N"), SyncFileItem::Down);
        // A null string means the server sent no permissions, and the item's field stays unset.
        // Unknown rights must not make a folder read-only, or the user could not add files to it.
        if (!permissions.isNull()) {
            item->_remotePerm = RemotePermissions::fromServerString(
                permissions, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
        }
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(ownerMayWrite(fixture.localPath + QStringLiteral("N")), !readOnly);
    }

    void mkdirInsideReadOnlyFolder()
    {
        QTemporaryDir tmp;
        MERRIXDESK_RUN_UNPRIVILEGED(tmp.path());
        QVERIFY2(::geteuid() != 0, "root writes into read-only folders");

        ServerFixture fixture(unprivilegedFolder());
        const QString parent = fixture.localPath + QStringLiteral("R");
        QVERIFY(QDir().mkpath(parent));
        QVERIFY(FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly));

        QCOMPARE(fixture.run({folderCreation(QStringLiteral("R/N"), SyncFileItem::Down)}), SyncFileItem::Success);
        QVERIFY(QFileInfo(parent + QStringLiteral("/N")).isDir());
        QVERIFY(!ownerMayWrite(parent));
        // The list is compared with its order and repeats: the parent and then the new folder, and
        // both once more. A report left out, added or moved fails here.
        QCOMPARE(fixture.touchedFiles,
            QStringList({parent, parent + QStringLiteral("/N"), parent, parent + QStringLiteral("/N")}));
    }

    // Local renames

    void renameFile()
    {
        ServerFixture fixture;
        auto vfs = QSharedPointer<TestVfs>::create();
        vfs->pinStates.insert(QStringLiteral("a.txt"), PinState::AlwaysLocal);
        fixture.options._vfs = vfs;
        auto old = makeRecord("a.txt", ItemTypeFile);
        // The item carries no checksum, so the value found under the new name can only come from
        // the old record. Losing it would mean reading the file again to compute it.
        old._checksumHeader = "SHA1:abc";
        QVERIFY(fixture.journal.setFileRecord(old));
        QVERIFY(fixture.write(QStringLiteral("a.txt"), "content"));

        auto item = renaming(QStringLiteral("a.txt"), QStringLiteral("b.txt"), SyncFileItem::Down);
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("b.txt")});
        QVERIFY(!fixture.record(QStringLiteral("a.txt")).isValid());
        QCOMPARE(fixture.record(QStringLiteral("b.txt"))._checksumHeader, QByteArray("SHA1:abc"));
        // The pin state belongs to the path, so it has to be carried over by hand when the name
        // changes.
        QCOMPARE(vfs->pinStates.value(QStringLiteral("b.txt")), PinState::AlwaysLocal);
    }

    void renameFolderMovesTheRecordsBelowIt()
    {
        ServerFixture fixture;
        QVERIFY(fixture.write(QStringLiteral("docs/x"), "x"));
        QVERIFY(fixture.write(QStringLiteral("docs/sub/y"), "y"));
        QVERIFY(fixture.storeRecord(QStringLiteral("docs"), ItemTypeDirectory));
        QVERIFY(fixture.storeRecord(QStringLiteral("docs/sub"), ItemTypeDirectory));
        QVERIFY(fixture.storeRecord(QStringLiteral("docs/x"), ItemTypeFile));
        auto locked = makeRecord("docs/sub/y", ItemTypeFile);
        locked._lockInfo.edit()._locked = true;
        locked._lockInfo.edit()._lockToken = QStringLiteral("tok");
        QVERIFY(fixture.journal.setFileRecord(locked));
        // A record whose path would leave the sync folder is not carried along.
        QVERIFY(fixture.storeRecord(QStringLiteral("docs/../../evil"), ItemTypeFile));
        // docsx lies beside docs and shares its first letters. Neither its record nor its entry in
        // the selective sync list may change when "docs" becomes "papers".
        QVERIFY(fixture.storeRecord(QStringLiteral("docsx"), ItemTypeFile));
        QVERIFY(fixture.journal.setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("docs/sub/"), QStringLiteral("docsx/")}));

        QCOMPARE(fixture.run({renaming(
                     QStringLiteral("docs"), QStringLiteral("papers"), SyncFileItem::Down, ItemTypeDirectory)}),
            SyncFileItem::Success);
        QCOMPARE(fixture.entries(QStringLiteral("papers")), QStringList({QStringLiteral("sub"), QStringLiteral("x")}));
        QCOMPARE(fixture.renamedFolders, (QMap<QString, QString> {{QStringLiteral("docs"), QStringLiteral("papers")}}));
        for (const auto &path : {QStringLiteral("docs/x"), QStringLiteral("docs/sub"), QStringLiteral("docs/sub/y")})
            QVERIFY2(!fixture.record(path).isValid(), qPrintable(path));
        QVERIFY(fixture.record(QStringLiteral("papers/x")).isValid());
        QVERIFY(fixture.record(QStringLiteral("papers/sub")).isValid());
        const auto moved = fixture.record(QStringLiteral("papers/sub/y"));
        QVERIFY(moved.isValid());
        // The lock belonged to the file at its old path, so the moved record must not keep the
        // lock or its token.
        QVERIFY(!moved._lockInfo->_locked);
        QVERIFY(moved._lockInfo->_lockToken.isEmpty());
        // The record reads docs/../../evil. Replacing only the first part would give
        // papers/../../evil, which leads one level above the sync folder.
        QVERIFY(!fixture.record(QStringLiteral("papers/../../evil")).isValid());
        QVERIFY(fixture.record(QStringLiteral("docsx")).isValid());
        bool ok = false;
        QStringList blocked = fixture.journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // The list's order is not part of what is tested, so it is sorted before the comparison.
        std::sort(blocked.begin(), blocked.end());
        QCOMPARE(blocked, QStringList({QStringLiteral("docsx/"), QStringLiteral("papers/sub/")}));
    }

    void renameChangingOnlyTheLetterCase()
    {
        ServerFixture fixture;
        QVERIFY(fixture.write(QStringLiteral("Photo.JPG"), "p"));
        // On a file system that ignores letter case the new name already exists, as it is the same
        // file. The check for an existing target must not refuse this rename, while on other file
        // systems it is an ordinary one.
        QCOMPARE(fixture.run({renaming(QStringLiteral("Photo.JPG"), QStringLiteral("photo.jpg"), SyncFileItem::Down)}),
            SyncFileItem::Success);
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("photo.jpg")});
    }

    void renameOntoAnExistingFileFails()
    {
        ServerFixture fixture;
        QVERIFY(fixture.write(QStringLiteral("a.txt"), "a"));
        QVERIFY(fixture.write(QStringLiteral("b.txt"), "b"));
        QVERIFY(fixture.storeRecord(QStringLiteral("a.txt"), ItemTypeFile));
        auto item = renaming(QStringLiteral("a.txt"), QStringLiteral("b.txt"), SyncFileItem::Down);

        // A plain rename on POSIX systems replaces the target without a word, so the job has to
        // notice b.txt itself. Both files and the journal must be as before.
        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(!item->errorString().isEmpty());
        QCOMPARE(fixture.read(QStringLiteral("a.txt")), QByteArray("a"));
        QCOMPARE(fixture.read(QStringLiteral("b.txt")), QByteArray("b"));
        QVERIFY(fixture.record(QStringLiteral("a.txt")).isValid());
        QVERIFY(!fixture.record(QStringLiteral("b.txt")).isValid());
    }

    void renameWithoutRecordOrDiskChange_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("renamed on disk") << "b.txt";
        QTest::newRow("same name") << "a.txt";
    }

    void renameWithoutRecordOrDiskChange()
    {
        QFETCH(QString, target);
        ServerFixture fixture;
        QVERIFY(fixture.write(QStringLiteral("a.txt"), "a"));
        // There is no record to carry over in either row, so a new one has to be made from the
        // item. In the second row source and target are the same path, and the existing file must
        // not be taken for an obstacle.
        QCOMPARE(fixture.run({renaming(QStringLiteral("a.txt"), target, SyncFileItem::Down)}), SyncFileItem::Success);
        QCOMPARE(fixture.entries(), QStringList {target});
        QVERIFY(fixture.record(target).isValid());
    }

    void renameBetweenReadOnlyFolders()
    {
        QTemporaryDir tmp;
        MERRIXDESK_RUN_UNPRIVILEGED(tmp.path());
        QVERIFY2(::geteuid() != 0, "root writes into read-only folders");

        ServerFixture fixture(unprivilegedFolder());
        QVERIFY(fixture.write(QStringLiteral("From/file.txt"), "f"));
        QVERIFY(fixture.write(QStringLiteral("From/Folder/inner"), "i"));
        QVERIFY(QDir(fixture.localPath).mkpath(QStringLiteral("To")));
        const QString from = fixture.localPath + QStringLiteral("From");
        const QString to = fixture.localPath + QStringLiteral("To");
        // A folder that moves to another folder must be writable for the move: the server keeps
        // this one read-only.
        QVERIFY(FileSystem::setFolderPermissions(
            from + QStringLiteral("/Folder"), FileSystem::FolderPermissions::ReadOnly));
        FileSystem::setFileReadOnly(from + QStringLiteral("/file.txt"), true);
        QVERIFY(FileSystem::setFolderPermissions(from, FileSystem::FolderPermissions::ReadOnly));
        QVERIFY(FileSystem::setFolderPermissions(to, FileSystem::FolderPermissions::ReadOnly));
        auto folder = renaming(
            QStringLiteral("From/Folder"), QStringLiteral("To/Folder"), SyncFileItem::Down, ItemTypeDirectory);
        // The permissions sent by the server are set on the folder's item, so that it is made
        // read-only again in its new place after having been writable for the move.
        folder->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("G"),
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());

        QCOMPARE(
            fixture.run(
                {renaming(QStringLiteral("From/file.txt"), QStringLiteral("To/file.txt"), SyncFileItem::Down), folder}),
            SyncFileItem::Success);
        QCOMPARE(
            fixture.entries(QStringLiteral("To")), QStringList({QStringLiteral("Folder"), QStringLiteral("file.txt")}));
        QCOMPARE(fixture.read(QStringLiteral("To/Folder/inner")), QByteArray("i"));
        // Four places had to be restored, each for its own reason: both parents were opened to
        // take an entry out or in, the folder was opened for its own move, and the file has to
        // keep the mode it had.
        QVERIFY(!ownerMayWrite(from));
        QVERIFY(!ownerMayWrite(to));
        QVERIFY(!ownerMayWrite(to + QStringLiteral("/Folder")));
        QVERIFY(!ownerMayWrite(to + QStringLiteral("/file.txt")));
    }

    // Paths from the server or the journal

    void pathsOutsideTheSyncFolderAreRefused_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        QTest::newRow("local removal") << removal(QStringLiteral("../outside.txt"), SyncFileItem::Down);
        // A/../.. begins inside the sync folder but ends at its parent. Looking only at the first
        // part would let it through, and the deletion would take the sync folder and everything
        // beside it.
        QTest::newRow("folder removal through a folder")
            << removal(QStringLiteral("A/../.."), SyncFileItem::Down, ItemTypeDirectory);
        QTest::newRow("local rename to the parent")
            << renaming(QStringLiteral("inside.txt"), QStringLiteral("../moved.txt"), SyncFileItem::Down);
        QTest::newRow("local rename from the parent")
            << renaming(QStringLiteral("../outside.txt"), QStringLiteral("moved.txt"), SyncFileItem::Down);
        QTest::newRow("absolute local folder")
            << folderCreation(QStringLiteral("/tmp/merrixdesk-outside"), SyncFileItem::Down);
        QTest::newRow("empty segment") << removal(QStringLiteral("A//x"), SyncFileItem::Down);
        // System calls end a path at NUL, so "x", NUL, "y" would be checked as one name and used
        // as "x". The character is added separately because it would end a plain literal too.
        QTest::newRow("NUL") << removal(QStringLiteral("x") + QChar(0) + QStringLiteral("y"), SyncFileItem::Down);
        QTest::newRow("server deletion") << removal(QStringLiteral("../outside.txt"), SyncFileItem::Up);
        QTest::newRow("server move") << renaming(
            QStringLiteral("inside.txt"), QStringLiteral("../x"), SyncFileItem::Up);
    }

    void pathsOutsideTheSyncFolderAreRefused()
    {
        QFETCH(SyncFileItemPtr, item);
        ServerFixture fixture;
        // The server must really be listening. Otherwise the empty request list at the end would
        // prove nothing.
        QVERIFY(fixture.listening);
        QVERIFY(fixture.write(QStringLiteral("inside.txt"), "in"));
        // This file lies right beside the sync folder, where the ../outside.txt rows lead, so a
        // path that got through would delete or move something that the checks below miss.
        QVERIFY(fixture.write(QStringLiteral("../outside.txt"), "out"));

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("inside.txt")});
        QCOMPARE(fixture.read(QStringLiteral("../outside.txt")), QByteArray("out"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/merrixdesk-outside")));
        // The two rows going up to the server must be refused before anything is sent, not after
        // the server has answered.
        QVERIFY(fixture.server.requests().isEmpty());
    }

private:
    // The folder is removed with the test object, after the last test, and takes the trash filled
    // by the tests with it.
    QTemporaryDir _home;
};

// The guiless main sets up a QCoreApplication, which provides the event loop that the waits and
// the fixture's server need, without a display. The moc file is included because the class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLocalChanges)
#include "testlocalchanges.moc"
