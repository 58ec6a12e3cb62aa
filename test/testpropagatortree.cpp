// The job tree built from a run's items: folders before their content, folder deletions last, items
// inside removed or conflicting folders, moves, the file filter, held-back uploads, and changes that
// this version cannot carry out failing cleanly.
#include "propagatortesthelpers.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace PropagatorTest;
using namespace TirvoEnums;

namespace {

// Lists the items in the order of their itemCompleted signals, by destination, so a moved item
// appears under its new name. This also covers items that the job log does not show, such as
// ignored ones.
QStringList completedNames(const QSignalSpy &completed)
{
    QStringList names;
    for (const auto &arguments : completed)
        names.append(arguments.first().value<SyncFileItemPtr>()->destination());
    return names;
}

} // namespace

// Most checks read the shape of the tree from its effects: the start order in the job log, the
// items that completed, and the instructions that the run changed on the items themselves, which
// the tests still hold through shared pointers.
class TestPropagatorTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A/b needs no job because deleting A removes it. A/c leaves the folder, so its move must be
    // done before the deletion, or the file would be gone.
    void removedFolderTakesItsContent()
    {
        Fixture fixture;
        const auto folder = makeFolder(QStringLiteral("A"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down);
        const auto child = makeItem(QStringLiteral("A/b"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down);
        const auto moved = makeItem(QStringLiteral("A/c"), TIRVO_INSTRUCTION_RENAME, SyncFileItem::Down);
        // The job log uses the destination, so this move shows up as D/c and not as A/c.
        moved->setRenameTarget(QStringLiteral("D/c"));
        const auto other = makeItem(QStringLiteral("e"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);

        QCOMPARE(fixture.run({folder, child, moved, other}), SyncFileItem::Success);
        // One deletion for the folder, counting its child; the move and the rest run before it.
        QCOMPARE(fixture.log.started, QStringList({QStringLiteral("D/c"), QStringLiteral("e"), QStringLiteral("A")}));
        // The deletion starts with nothing else in flight, so no transfer or move can still be
        // working inside the folder.
        QVERIFY(fixture.log.runningAtStart.value(QStringLiteral("A")).isEmpty());
        // The folder itself and A/b make two; the moved A/c is not counted because it is not
        // deleted.
        QCOMPARE(folder->_affectedItems, 2);
    }

    // Folder deletions are put off until the other work is done and then taken in reverse list
    // order: c comes first although it is listed last, then B, then A.
    void laterFolderDeletionsFirst()
    {
        Fixture fixture;
        QCOMPARE(fixture.run({makeFolder(QStringLiteral("A"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up),
                     makeFolder(QStringLiteral("B"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up),
                     makeItem(QStringLiteral("c"), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up)}),
            SyncFileItem::Success);
        QCOMPARE(fixture.log.started, QStringList({QStringLiteral("c"), QStringLiteral("B"), QStringLiteral("A")}));
    }

    // Deleting A locally would take along A/N, which is not on the server yet. The run therefore
    // turns the deletion of A into a creation in the other direction.
    void newLocalFolderInsideServerRemovedFolder()
    {
        Fixture fixture;
        const auto removed = makeFolder(QStringLiteral("A"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down);
        const auto newFolder = makeFolder(QStringLiteral("A/N"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        fixture.makeLocalFolders({removed, newFolder});
        // The message has to be announced before the run, as it is written while the run is under
        // way; if it does not come, the test fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WARNING: New directory to upload")));

        QCOMPARE(fixture.run({removed, newFolder}), SyncFileItem::Success);
        // Nothing is deleted: the folder is created on the server again, before its content.
        QCOMPARE(removed->_instruction, TIRVO_INSTRUCTION_NEW);
        QCOMPARE(removed->_direction, SyncFileItem::Up);
        QCOMPARE(fixture.log.started, QStringList({QStringLiteral("A"), QStringLiteral("A/N")}));
    }

    // A type change to a folder acts like a new folder: F is made first and F/x waits for it. Both
    // must happen in one run, so a further sync must not be asked for.
    void fileBecameFolder()
    {
        Fixture fixture;
        const auto folder = makeFolder(QStringLiteral("F"), TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up);
        const auto content = makeItem(QStringLiteral("F/x"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        fixture.makeLocalFolders({folder});

        QCOMPARE(fixture.run({folder, content}), SyncFileItem::Success);
        // The content goes up in the same run, once the folder is made.
        QCOMPARE(content->_instruction, TIRVO_INSTRUCTION_NEW);
        QVERIFY(!fixture.propagator->needsAnotherSync());
        QCOMPARE(fixture.log.started, QStringList({QStringLiteral("F"), QStringLiteral("F/x")}));
    }

    void folderBecameFile()
    {
        // The file that replaces a folder, and the folder's old content, go with the folder deletions.
        Fixture fixture;
        // f/old lies inside the folder that f replaces, so it gets no deletion of its own and does
        // not show up in the started list.
        QCOMPARE(fixture.run({makeFolder(QStringLiteral("A"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down),
                     makeItem(QStringLiteral("f"), TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down),
                     makeItem(QStringLiteral("f/old"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down),
                     makeItem(QStringLiteral("g"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down)}),
            SyncFileItem::Success);
        // g is ordinary work and runs first. The deferred jobs then run in reverse list order, so
        // f, listed after A, comes before it.
        QCOMPARE(fixture.log.started, QStringList({QStringLiteral("g"), QStringLiteral("f"), QStringLiteral("A")}));
    }

    // The conflict on X has to be settled before anything below that path makes sense. X/y is
    // switched to NONE and gets no job, which does not count as an error; Z, outside the conflict,
    // runs as usual.
    void nothingRunsInsideAConflict()
    {
        Fixture fixture;
        const auto conflict = makeItem(QStringLiteral("X"), TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        const auto inside = makeItem(QStringLiteral("X/y"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        const auto after = makeItem(QStringLiteral("Z"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);

        QCOMPARE(fixture.run({conflict, inside, after}), SyncFileItem::Success);
        QCOMPARE(inside->_instruction, TIRVO_INSTRUCTION_NONE);
        QCOMPARE(fixture.log.started, QStringList({QStringLiteral("X"), QStringLiteral("Z")}));
    }

    // When B cannot be created, its content has no place to go. Neither the file nor the subfolder
    // starts, and they are not reported as completed either, so the two lists below hold the same
    // names.
    void failedFolderJobBlocksItsContent()
    {
        Fixture fixture;
        // Outcomes are set per destination; jobs without an entry, here c, succeed.
        fixture.log.outcomes.insert(QStringLiteral("B"), SyncFileItem::NormalError);
        QSignalSpy completed(fixture.propagator.get(), &BrivelPropagator::itemCompleted);

        QCOMPARE(fixture.run({makeFolder(QStringLiteral("B"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up),
                     makeItem(QStringLiteral("B/z"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up),
                     makeFolder(QStringLiteral("B/sub"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up),
                     makeItem(QStringLiteral("c"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up)}),
            SyncFileItem::NormalError);
        // c is a sibling of B, so the failure does not reach it: a normal error blocks what lies
        // inside the folder, not the rest of the run.
        QCOMPARE(fixture.log.started, QStringList({QStringLiteral("B"), QStringLiteral("c")}));
        QCOMPARE(completedNames(completed), QStringList({QStringLiteral("B"), QStringLiteral("c")}));
    }

    // The file is listed under the new folder name, a path that exists after the move. Its job
    // therefore has to wait until the folder's job has ended, not merely started.
    void folderMovesBeforeItsContent()
    {
        Fixture fixture;
        const auto folder = makeFolder(QStringLiteral("old"), TIRVO_INSTRUCTION_RENAME, SyncFileItem::Up);
        folder->setRenameTarget(QStringLiteral("new"));
        const auto content = makeItem(QStringLiteral("new/f"), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up);
        fixture.makeLocalFolders({folder});

        QCOMPARE(fixture.run({folder, content}), SyncFileItem::Success);
        QCOMPARE(fixture.log.started, QStringList({QStringLiteral("new"), QStringLiteral("new/f")}));
        QVERIFY(fixture.log.runningAtStart.value(QStringLiteral("new/f")).isEmpty());
    }

    // Both rows put a job at P/R that is deferred to the end of the run: a plain folder deletion,
    // and a file that takes the place of a folder.
    void folderDeletionKeepsParentRecords_data()
    {
        QTest::addColumn<SyncFileItemPtr>("deferred");
        QTest::newRow("folder removed") << makeFolder(
            QStringLiteral("P/R"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down);
        QTest::newRow("folder replaced by a file")
            << makeItem(QStringLiteral("P/R"), TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down);
    }

    void folderDeletionKeepsParentRecords()
    {
        // The parent's new etag is not recorded before the job that runs with the folder deletions,
        // after the parent's own job, has happened.
        QFETCH(SyncFileItemPtr, deferred);
        Fixture fixture;
        const auto parent = makeFolder(QStringLiteral("P"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None);
        fixture.makeLocalFolders({parent});

        QCOMPARE(fixture.run({parent, deferred}), SyncFileItem::Success);
        // P came in with a metadata update; the run has cleared it, so P's own job has nothing to
        // write while the deferred job is still outstanding.
        QCOMPARE(parent->_instruction, TIRVO_INSTRUCTION_NONE);
        SyncJournalFileRecord record;
        // A true result says that the lookup worked; a missing entry shows in the invalid record.
        // Checking both keeps a database error from passing as "not recorded".
        QVERIFY(fixture.journal.getFileRecord(QByteArray("P"), &record));
        QVERIFY(!record.isValid());
    }

    void folderMovedOutOfKeepsItsRecord()
    {
        // The MOVE of an entry out of a folder fails after the folder's own job has ended: the
        // folder's new etag is not recorded, so that the next run lists it again.
        Fixture fixture;
        const auto parent = makeFolder(QStringLiteral("P"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None);
        const auto moved = renaming(QStringLiteral("P/f"), QStringLiteral("g"), SyncFileItem::Up);
        fixture.makeLocalFolders({parent});
        // The outcome is entered under the target name g, as the job log knows a move by its
        // destination.
        fixture.log.outcomes.insert(QStringLiteral("g"), SyncFileItem::SoftError);

        // The soft error of the move becomes the result of the run, although g lies at the top
        // level and P itself did not fail.
        QCOMPARE(fixture.run({parent, moved}), SyncFileItem::SoftError);
        QCOMPARE(fixture.log.completed, QStringList({QStringLiteral("g")}));
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(QByteArray("P"), &record));
        QVERIFY(!record.isValid());
    }

    // The pattern applies to files. The folders a and a/b do not match it, yet they run because
    // a/b/c.txt needs them; c.pdf and e are left out without an error.
    void fileFilter()
    {
        Fixture fixture;
        SyncOptions options;
        options.setFilePattern(QStringLiteral(".*\\.txt"));
        fixture.propagator->setSyncOptions(options);
        const SyncFileItemVector items {makeFolder(QStringLiteral("a"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down),
            makeFolder(QStringLiteral("a/b"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down),
            makeItem(QStringLiteral("a/b/c.txt"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down),
            makeItem(QStringLiteral("a/b/c.pdf"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down),
            makeItem(QStringLiteral("d.txt"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down),
            makeItem(QStringLiteral("e"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down)};
        fixture.makeLocalFolders(items);

        QCOMPARE(fixture.run(items), SyncFileItem::Success);
        QStringList started = fixture.log.started;
        // Sorted because this test is about which items run; the order of folders and content is
        // checked elsewhere.
        started.sort();
        QCOMPARE(started,
            QStringList(
                {QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c.txt"), QStringLiteral("d.txt")}));
    }

    void filesOfFileDropFolderWait()
    {
        Fixture fixture;
        const auto folder = makeFolder(QStringLiteral("E"), TIRVO_INSTRUCTION_NONE, SyncFileItem::None);
        // The flag makes the run treat E differently although the item comes in with nothing to
        // do.
        folder->_isFileDropDetected = true;
        const auto file = makeItem(QStringLiteral("E/f"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        fixture.makeLocalFolders({folder});
        QSignalSpy completed(fixture.propagator.get(), &BrivelPropagator::itemCompleted);

        // The result is left unchecked. What counts is that E is switched to a metadata update,
        // that another sync is requested, and that E/f waits for it without being started or
        // reported.
        fixture.run({folder, file});
        QCOMPARE(folder->_instruction, TIRVO_INSTRUCTION_UPDATE_METADATA);
        QVERIFY(fixture.propagator->needsAnotherSync());
        QVERIFY(!completedNames(completed).contains(QStringLiteral("E/f")));
        QVERIFY(fixture.log.started.isEmpty());
    }

    // An upload can be held back while the run is already going on. It then has its turn after the
    // ordinary jobs but before the folder deletions, which gives the order g, u, A.
    void heldBackUploadsRunBeforeFolderDeletions()
    {
        Fixture fixture;
        fixture.log.finish = JobLog::Finish::AtOnce;
        const auto upload = makeItem(QStringLiteral("u"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        QSignalSpy completed(fixture.propagator.get(), &BrivelPropagator::itemCompleted);
        // The upload is handed in from inside the signal for g, so it reaches the propagator in
        // the middle of the run and is not part of the list given to run().
        connect(fixture.propagator.get(), &BrivelPropagator::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            if (item->_file == QLatin1String("g"))
                fixture.propagator->pushDelayedUploadTask(upload);
        });

        fixture.run({makeFolder(QStringLiteral("A"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down),
            makeItem(QStringLiteral("g"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down)});
        QCOMPARE(
            completedNames(completed), QStringList({QStringLiteral("g"), QStringLiteral("u"), QStringLiteral("A")}));
        // The held-back uploads must be used up by the run, or a later one would find them again.
        QVERIFY(fixture.propagator->_delayedUploads.empty());
    }

    // Uses the propagator directly instead of the Fixture, so the folder job does its real work on
    // disk. The account pointer is null, which is why the items must get by without the server.
    void failedFolderKeepsItsContentsBack()
    {
        // A folder that could not be created fails with an error that names it; nothing inside it
        // runs, and nothing is recorded as synced.
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_0123456789ab.db")));
        QSet<QString> blockList;
        // The propagator is given the journal and the block list from outside, so both are
        // declared before it and destroyed after it.
        BrivelPropagator propagator(AccountPtr(), dir.path(), QStringLiteral("/"), &journal, blockList);
        QSignalSpy finished(&propagator, &BrivelPropagator::finished);
        QSignalSpy completed(&propagator, &BrivelPropagator::itemCompleted);

        // A file is in the way of the new folder.
        QFile blocker(dir.filePath(QStringLiteral("L")));
        // Opening for writing creates the empty file L; as long as it exists, a folder of that
        // name cannot be made.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto folder = makeFolder(QStringLiteral("L"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        const auto inside = makeItem(QStringLiteral("L/f"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        const auto ignored = makeItem(QStringLiteral("v"), TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None);
        propagator.start(sorted({folder, inside, ignored}));
        QTRY_COMPARE(finished.count(), 1);

        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        // L/f is missing because its folder failed, while v still completes: the failure stays
        // within L.
        QCOMPARE(completedNames(completed), QStringList({QStringLiteral("L"), QStringLiteral("v")}));
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
        // The message must hold the full local path, so that the user can find the file that is in
        // the way.
        QVERIFY2(folder->errorString().contains(dir.filePath(QStringLiteral("L"))), qPrintable(folder->errorString()));
        // NoStatus shows that the file was not tried at all, in contrast to a file that was tried
        // and failed.
        QCOMPARE(inside->_status, SyncFileItem::NoStatus);
        QCOMPARE(ignored->_status, SyncFileItem::FileIgnored);
        // Counts all records, so it would notice an entry for the failed folder as well as one for
        // the file inside it.
        QCOMPARE(journal.getFileRecordCount(), 0);
    }

    // The journal path is relative to the synced remote folder and has no leading slash. A root
    // with or without a closing slash must give the same result, and for "/" just the first slash
    // goes: /Photos/2024/a.jpg becomes Photos/2024/a.jpg.
    void journalPaths_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("journalPath");

        QTest::newRow("below a folder") << "/Photos/"
                                        << "/Photos/2024/a.jpg"
                                        << "2024/a.jpg";
        QTest::newRow("folder without slash") << "/Photos"
                                              << "/Photos/2024/a.jpg"
                                              << "2024/a.jpg";
        QTest::newRow("whole account") << "/"
                                       << "/Photos/2024/a.jpg"
                                       << "Photos/2024/a.jpg";
    }

    void journalPaths()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, fullPath);
        QFETCH(QString, journalPath);

        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_0123456789ab.db")));
        QSet<QString> blockList;
        // These conversions work on text alone, so no account, started run or existing file is
        // needed.
        BrivelPropagator propagator(AccountPtr(), dir.path(), remoteRoot, &journal, blockList);
        QCOMPARE(propagator.fulllRemotePathToPathInSyncJournalDb(fullPath), journalPath);
        // Compared with remotePath() and not with remoteRoot, because the root in the second row
        // has no closing slash and joining it directly would give /Photos2024/a.jpg.
        QCOMPARE(propagator.fullRemotePath(QStringLiteral("2024/a.jpg")), propagator.remotePath() + "2024/a.jpg");
        // The path passed in has no slash at its end, so the propagator has to put one between the
        // folder and the relative path.
        QCOMPARE(propagator.fullLocalPath(QStringLiteral("x/y")), dir.path() + QStringLiteral("/x/y"));
    }
};

// The tree tests are a program of their own with a QCoreApplication, whose event loop the
// propagator needs to start jobs and report the end of a run.
QTEST_GUILESS_MAIN(TestPropagatorTree)
#include "testpropagatortree.moc"
