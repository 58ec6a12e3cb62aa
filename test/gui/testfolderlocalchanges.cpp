// A folder's side of local changes, through the watcher's signals: the filters a changed path
// passes, the spurious-change rule and a real change right after a spurious notice, the warning for
// items created in a blocked folder, failures released by a change under them, and office lock
// files: LOCK and UNLOCK on the test server, and folders that act only on their own requests.
#include "account/capabilities.h"
#include "engine/localdiscoverytracker.h"
#include "excludedfiles.h"
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "guitestmain.h"
#include "platform/filesystem.h"
#include "syncjournalfilerecord.h"

#include <algorithm>

using namespace Qiv;
using namespace FolderTest;
using namespace Qiv::Testing;

namespace {

// Looks for the exact relative path in the set of paths that the next local discovery visits. A
// tracked parent or child of the path does not count.
bool tracked(const Folder *folder, const QString &relativePath)
{
    return folder->localChanges()->localDiscoveryTracker().localDiscoveryPaths().count(relativePath) > 0;
}

// Gives the account a "files" capability that announces locking, with or without lock types. A
// test may call this before the folder exists or, as lockHandlersFollowTheCapability does, while
// the folder is already running.
void enableFileLocking(FolderFixture &fixture, bool lockTypes)
{
    QVariantMap files {{QStringLiteral("locking"), QStringLiteral("1.0")}};
    if (lockTypes)
        files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
    fixture.dav.account->setCapabilities({{QStringLiteral("files"), files}});
}

} // namespace

// Most tests run one real sync to fill the journal, then emit the folder watcher's signals by
// hand, so that a notice arrives at a known moment instead of when the system delivers it. Each
// test builds its own FolderFixture, so no journal, queue or server state passes from one to the
// next.
class TestFolderLocalChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Tracking and scheduling are separate results. A path can be remembered for the next local
    // discovery without a run being asked for, which is what the plain spurious change expects.
    void changedPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("isTracked");
        QTest::addColumn<bool>("scheduled");
        // The folder holds the synced file "synced.txt" with the content "synced". A null content
        // leaves the file as it is.
        QTest::newRow("real change") << "synced.txt" << QByteArray("changed!") << false << false << true << true;
        QTest::newRow("spurious change") << "synced.txt" << QByteArray() << false << false << true << false;
        // The file is as untouched as in the row above, but the unlock reason alone is enough to
        // schedule a run.
        QTest::newRow("spurious change, unlocked") << "synced.txt" << QByteArray() << true << false << true << true;
        // Another file of the same size and time (a restore, `cp -p`): its inode tells.
        QTest::newRow("replaced, size and time kept")
            << "synced.txt" << QByteArray("SYNCED") << false << true << true << true;
        // The same file written to, its size and time kept: its status change time tells.
        QTest::newRow("rewritten, size and time kept")
            << "synced.txt" << QByteArray("SYNCED") << false << false << true << true;
        QTest::newRow("new file") << "new.txt" << QByteArray("new") << false << false << true << true;
        // A hidden file is dropped before tracking, so neither result is set.
        QTest::newRow("hidden file") << ".hidden" << QByteArray("x") << false << false << false << false;
        // An excluded name is not dropped like a hidden one: the conflict copy is expected to be
        // tracked and to start a run although the pattern added in the test matches it.
        QTest::newRow("excluded conflict copy")
            << "synced (conflicted copy 2024-03-01 123000).txt" << QByteArray("x") << false << false << true << true;
        // The path leaves the folder and enters a sibling "F", which differs from the folder's own
        // name only in letter case. It must not be taken for a path inside the folder.
        QTest::newRow("other letter case")
            << "../F/synced.txt" << QByteArray("synced") << false << false << false << false;
    }

    // Syncs "synced.txt" so that the journal holds a record to compare with, alters the disk as
    // the row says, reports the path once and checks tracking, schedule and signal.
    void changedPaths()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(bool, unlock);
        QFETCH(bool, replaced);
        QFETCH(bool, isTracked);
        QFETCH(bool, scheduled);
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("synced.txt"), QByteArray("synced"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        // Syncing is off from here on, so that a scheduled folder can stay in the queue for the
        // last check instead of being run and leaving it.
        fixture.manager->setSyncEnabled(false);
        folder->syncEngine().excludedFiles().addManualExclude(QStringLiteral("*conflicted copy*"));

        // cleanPath resolves the ".." of the letter case row. The directory is then created,
        // because in that row it does not exist yet.
        const QString absolute = QDir::cleanPath(folder->path() + path);
        QDir().mkpath(QFileInfo(absolute).path());
        // The replaced file is kept aside (hidden, so ignored) while the new one is written, so that
        // the file system cannot hand its inode out again.
        const QString held = folder->path() + QStringLiteral(".held");
        if (replaced)
            QVERIFY(QFile::rename(absolute, held));
        // Tests for null rather than empty: a row with an empty but non-null content would still
        // write the file.
        if (!content.isNull())
            QVERIFY(FolderFixture::writeFile(absolute, content));
        if (replaced)
            QVERIFY(QFile::remove(held));
        QSignalSpy external(folder, &Folder::watchedFileChangedExternally);
        QVERIFY(folder->localChanges()->folderWatcher());
        // The watcher's signal carries only a path, so a notice with the unlock reason has to go
        // to the slot directly.
        if (unlock)
            folder->localChanges()->slotWatchedPathChanged(absolute, Folder::ChangeReason::UnLock);
        else
            Q_EMIT folder->localChanges()->folderWatcher()->pathChanged(absolute);
        // These checks follow the notice without waiting, so tracking, the schedule flag and the
        // signal must all be settled by the time the emit or the slot returns.
        QCOMPARE(tracked(folder, path), isTracked);
        QCOMPARE(folder->selfSchedule().isScheduledSoon(), scheduled);
        QCOMPARE(external.size(), scheduled ? 1 : 0);
        // The queue entry may come later than the schedule flag, hence the retrying comparison. It
        // must hold this folder and nothing else.
        if (scheduled)
            QTRY_COMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({folder}));
    }

    // A change at a path or below it may have removed what made the path fail lately (a lock, an
    // attribute, a mount, a folder whose listing was too slow): the notice releases the blacklist
    // entries of the path and of the folders above it, so that the next run tries them at once.
    // Entries of other paths, and of paths below, keep their wait.
    void aChangeReleasesTheFailuresAtAndAboveIt()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        fixture.manager->setSyncEnabled(false);
        // The changed path itself and each folder above it, from "A/slow/sub" up to "A".
        const QStringList released {QStringLiteral("A"), QStringLiteral("A/slow"), QStringLiteral("A/slow/sub"),
            QStringLiteral("A/slow/sub/new.txt")};
        // A sibling, a name that merely begins like a released folder, an unrelated folder and a
        // path below the changed one. "A/slowness" would be released by mistake if paths were
        // compared as plain string prefixes without the separator.
        const QStringList kept {QStringLiteral("A/slow/sub/other.txt"), QStringLiteral("A/slowness"),
            QStringLiteral("B"), QStringLiteral("A/slow/sub/new.txt/x")};
        for (const QString &path : released + kept) {
            SyncJournalErrorBlacklistRecord entry;
            entry._path = path;
            entry._lastTryEtag = "etag";
            // Tried just now and ignored for 3600 seconds, so no entry runs out during the test.
            // One that is gone afterwards was released by the notice.
            entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
            entry._ignoreDuration = 3600;
            entry._errorCategory = SyncJournalErrorBlacklistRecord::FolderListing;
            QVERIFY(folder->journalDb().setErrorBlacklistEntry(entry));
        }

        const QString changed = folder->path() + QStringLiteral("A/slow/sub/new.txt");
        // The parent directories were never synced here, only named in the blacklist, so they must
        // be created before the file can be written.
        QVERIFY(QDir().mkpath(QFileInfo(changed).path()));
        QVERIFY(FolderFixture::writeFile(changed, QByteArray("new")));
        QVERIFY(folder->localChanges()->folderWatcher());
        Q_EMIT folder->localChanges()->folderWatcher()->pathChanged(changed);
        for (const QString &path : released)
            QVERIFY2(!folder->journalDb().errorBlacklistEntry(path).isValid(), qPrintable(path));
        for (const QString &path : kept)
            QVERIFY2(folder->journalDb().errorBlacklistEntry(path).isValid(), qPrintable(path));
    }

    // A notice the folder finds spurious starts no run, so the same path reported again within the
    // watcher's repeat window (a file opened for writing, closed, then written) is not a repeat.
    void realChangeRightAfterASpuriousNotice()
    {
        Timings timings = FolderFixture::folderTimings();
        // With a window of an hour the second notice surely falls inside it. A short window could
        // expire between the two, and the test would pass without showing anything.
        timings.folderWatcherRepeatWindow = std::chrono::hours(1);
        FolderFixture fixture(timings);
        fixture.dav.tree.addFile(QStringLiteral("synced.txt"), QByteArray("synced"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        fixture.manager->setSyncEnabled(false);
        QVERIFY(folder->localChanges()->folderWatcher());
        const QString path = folder->path() + QStringLiteral("synced.txt");
        QSignalSpy external(folder, &Folder::watchedFileChangedExternally);

        // Enters through changeDetected, ahead of the watcher's repeat filter. Emitting
        // pathChanged, as other tests do, would skip the filter that this test is about.
        folder->localChanges()->folderWatcher()->changeDetected(QStringList {path});
        QVERIFY(!folder->selfSchedule().isScheduledSoon());
        QVERIFY(external.isEmpty());

        // The content grows from 6 to 8 bytes, so the file now differs from its journal record and
        // the second notice is a real change.
        QVERIFY(FolderFixture::writeFile(path, QByteArray("changed!")));
        folder->localChanges()->folderWatcher()->changeDetected(QStringList {path});
        // Exactly one signal for two notices: the first was spurious, and the second must not be
        // swallowed as its repeat.
        QCOMPARE(external.size(), 1);
        QVERIFY(folder->selfSchedule().isScheduledSoon());
    }

    // Relies on real file system events rather than emitted ones, because the permission test file
    // is made by the watcher's own start.
    void theWatchersOwnTestFilesScheduleNothing()
    {
        FolderFixture fixture;
        fixture.manager->setSyncEnabled(false);
        Qiv::FolderDefinition definition = fixture.definition(QStringLiteral("f"));
        // The test file's name begins with a dot. With hidden files ignored, the hidden filter
        // would drop it and the test would say nothing about the rule for the watcher's own files.
        definition.ignoreHiddenFiles = false;
        Folder *folder = fixture.manager->addFolder(fixture.accountState.data(), definition);
        QVERIFY(folder && folder->localChanges()->folderWatcher());
        QSignalSpy changed(folder->localChanges()->folderWatcher(), &FolderWatcher::pathChanged);
        // The system reports a folder's events in order: once the marker (a journal file, which
        // the folder ignores) is reported, so is the permission test file made before it.
        const QString marker = folder->path() + QStringLiteral(".sync_marker.db");
        QVERIFY(FolderFixture::writeFile(marker, "x"));
        // Searches all reports so far, since the marker and the test file may come among reports
        // of other paths.
        const auto reported = [&changed](const QString &path) {
            return std::any_of(changed.cbegin(), changed.cend(),
                [&path](const QList<QVariant> &arguments) { return arguments.first().toString() == path; });
        };
        QTRY_VERIFY(reported(marker));
        // Shows that the watcher did report the file, so the two checks below prove that the
        // folder ignored it and not that the notice was absent.
        QVERIFY(reported(folder->path() + QStringLiteral(".merrixpermissions.log")));
        QVERIFY(!folder->selfSchedule().isScheduledSoon());
        QVERIFY(!tracked(folder, QStringLiteral(".merrixpermissions.log")));
    }

    // A folder whose place a link took tests no permissions through the link at the next start:
    // nothing is created, changed or removed where it leads.
    void noPermissionTestThroughALinkInTheFolderPlace()
    {
        FolderFixture fixture;
        fixture.manager->setSyncEnabled(false);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(folder);
        // The path is copied while the folder object exists. After the restart the old pointer is
        // not used again; it is looked up anew once the folders are set up.
        const QString root = QDir::cleanPath(folder->path());
        fixture.restartManager();
        // The restarted manager has to be told again not to sync.
        fixture.manager->setSyncEnabled(false);

        const QString outside = fixture.localFolder(QStringLiteral("outside"));
        // A file with the very name the permission test uses. If the test ran through the link,
        // overwriting, removing or changing the mode of this file would show in the checks below.
        const QString own = outside + QStringLiteral(".merrixpermissions.log");
        QVERIFY(FolderFixture::writeFile(own, "the user's own"));
        const QFileDevice::Permissions mode = QFile::permissions(own);
        // The real directory is moved away first, because the link needs its name to be free.
        QVERIFY(QFile::rename(root, fixture.dir.filePath(QStringLiteral("moved"))));
        QVERIFY(QFile::link(QDir::cleanPath(outside), root));
        const qint64 old = 1600000000;
        // Must be the last step before the setup. Creating or removing an entry updates a
        // directory's modification time, so even a test file that was made and deleted again would
        // move it away from this old value.
        QVERIFY(Qiv::FileSystem::setModTime(outside, old));

        // The folder still counts as set up and can be found by its name; the trouble shows in its
        // status, SetupError, and not in a missing folder.
        QCOMPARE(fixture.manager->setupFolders(), 1);
        folder = fixture.manager->folder(QStringLiteral("f"));
        QVERIFY(folder);
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QCOMPARE(qint64(Qiv::FileSystem::getModTime(outside)), old);
        // Hidden entries are listed too, as a leftover with a leading dot would otherwise go
        // unseen.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral(".merrixpermissions.log")});
        QCOMPARE(FolderFixture::readFile(own), QByteArray("the user's own"));
        QCOMPARE(QFile::permissions(own), mode);
    }

    // Blocks one folder and one file, creates both on disk and reports them. Both get a message,
    // each with its own wording.
    void itemCreatedInABlockedFolderIsReported()
    {
        FolderFixture fixture;
        GuiLogRecorder log;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.manager->setSyncEnabled(false);
        folder->selectiveSyncLists().appendPathToSelectiveSyncList(
            QStringLiteral("Blocked"), SyncJournalDb::SelectiveSyncBlackList);
        folder->selectiveSyncLists().appendPathToSelectiveSyncList(
            QStringLiteral("blocked.txt"), SyncJournalDb::SelectiveSyncBlackList);
        QDir().mkpath(folder->path() + QStringLiteral("Blocked/inner"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("blocked.txt"), "x"));
        Q_EMIT folder->localChanges()->folderWatcher()->pathChanged(folder->path() + QStringLiteral("Blocked"));
        Q_EMIT folder->localChanges()->folderWatcher()->pathChanged(folder->path() + QStringLiteral("blocked.txt"));
        // The third notice concerns an item below the blocked folder that is not itself on the
        // list. It adds no message, so the exact comparison expects two messages for three
        // notices.
        Q_EMIT folder->localChanges()->folderWatcher()->pathChanged(folder->path() + QStringLiteral("Blocked/inner"));
        QCOMPARE(log.messages,
            QStringList({QStringLiteral("The folder %1 was created but was excluded from synchronization previously. "
                                        "Data inside it will not be synchronized.")
                             .arg(folder->path() + QStringLiteral("Blocked")),
                QStringLiteral("The file %1 was created but was excluded from synchronization previously. It will not "
                               "be synchronized.")
                    .arg(folder->path() + QStringLiteral("blocked.txt"))}));
    }

    // The watcher's reason is passed on to the user at the end of a single message, after a blank
    // line. Only that ending is compared, so the text before it may change.
    void unreliableWatcherIsReported()
    {
        FolderFixture fixture;
        GuiLogRecorder log;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        Q_EMIT folder->localChanges()->folderWatcher()->becameUnreliable(QStringLiteral("too many folders"));
        QCOMPARE(log.messages.size(), 1);
        QVERIFY(log.messages.first().endsWith(QLatin1String("\n\ntoo many folders")));
    }

    // A folder answers for its own root's id as well as for the ids in its journal.
    void fileIds()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(folder->runState()->rootFileId() != 0);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("a.txt"), &record));
        QVERIFY(folder->localChanges()->hasFileIds({folder->runState()->rootFileId()}));
        // One matching id in the set is enough, even beside an unknown one. The number comes from
        // the first eight characters of the recorded id; leading zeros fall away, so "00000042"
        // would give 42.
        QVERIFY(folder->localChanges()->hasFileIds({424242, record._fileId.left(8).toLongLong()}));
        QVERIFY(!folder->localChanges()->hasFileIds({424242}));
    }

    // Follows one document through a whole round: opened, locked on the server, lock synced into
    // the journal, closed, unlocked, and the journal synced again. Syncing stays enabled here,
    // because the journal learns of both changes through the runs that follow the replies.
    void openingADocumentLocksItAndClosingUnlocks()
    {
        FolderFixture fixture;
        enableFileLocking(fixture, true);
        fixture.dav.tree.addFile(QStringLiteral("doc.odt"), QByteArray("document"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        const QString document = folder->path() + QStringLiteral("doc.odt");
        const QString davPath = TestHelpers::DavServer::davPath(QStringLiteral("doc.odt"));

        // A new document without a record is not locked.
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("new.odt"), "new"));
        Q_EMIT folder->localChanges()->folderWatcher()->lockedFilesFound({folder->path() + QStringLiteral("new.odt")});
        QVERIFY(
            fixture.dav.server.requests("LOCK", TestHelpers::DavServer::davPath(QStringLiteral("new.odt"))).isEmpty());

        QSignalSpy finished(folder, &Folder::syncFinished);
        Q_EMIT folder->localChanges()->folderWatcher()->lockedFilesFound({document});
        // The request reaches the server asynchronously, so the count is polled.
        QTRY_COMPARE(fixture.dav.server.requests("LOCK", davPath).size(), 1);
        // The success starts a sync, which brings the lock into the journal.
        QVERIFY(finished.wait(TestTimeouts::wait));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("doc.odt"), &record));
        // The lock that came back is a token lock held by this account's own user, which is the
        // kind the folder may release later.
        QVERIFY(record._lockInfo->_locked);
        QCOMPARE(record._lockInfo->_lockOwnerType, qint64(SyncFileItemEnums::LockOwnerType::TokenLock));
        QCOMPARE(record._lockInfo->_lockOwnerId, fixture.dav.account->davUser());

        // Locked already: no second request.
        Q_EMIT folder->localChanges()->folderWatcher()->lockedFilesFound({document});
        // The release is reported after the repeated lock notice. Once the UNLOCK has arrived, the
        // LOCK count of 1 below therefore covers the repeated notice as well.
        Q_EMIT folder->localChanges()->folderWatcher()->filesLockReleased({document});
        QTRY_COMPARE(fixture.dav.server.requests("UNLOCK", davPath).size(), 1);
        QCOMPARE(fixture.dav.server.requests("LOCK", davPath).size(), 1);
        // The unlock is followed by a run of its own. Only after it does the journal show the
        // document as unlocked.
        QVERIFY(finished.wait(TestTimeouts::wait));
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("doc.odt"), &record));
        QVERIFY(!record._lockInfo->_locked);
    }

    // A lock is released only if it belongs to the account's user, "alice" in the test below.
    // Where the server knows lock types, it must be a token lock too.
    void onlyOwnTokenLocksAreReleased_data()
    {
        QTest::addColumn<bool>("lockTypes");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("own token lock") << true << int(SyncFileItemEnums::LockOwnerType::TokenLock) << "alice" << true;
        QTest::newRow("own user lock, lock types")
            << true << int(SyncFileItemEnums::LockOwnerType::UserLock) << "alice" << false;
        // Without lock types the recorded type does not matter, so the same user lock that the row
        // above keeps is released here.
        QTest::newRow("own user lock, no lock types")
            << false << int(SyncFileItemEnums::LockOwnerType::UserLock) << "alice" << true;
        QTest::newRow("someone else's lock")
            << false << int(SyncFileItemEnums::LockOwnerType::TokenLock) << "bob" << false;
    }

    // Writes the lock straight into the journal record, with no LOCK request before it, and then
    // reports the file as released. The decision is thus tested against the record alone.
    void onlyOwnTokenLocksAreReleased()
    {
        QFETCH(bool, lockTypes);
        QFETCH(int, ownerType);
        QFETCH(QString, owner);
        QFETCH(bool, unlocked);
        FolderFixture fixture;
        fixture.dav.account->setDavUser(QStringLiteral("alice"));
        enableFileLocking(fixture, lockTypes);
        fixture.dav.tree.addFile(QStringLiteral("doc.odt"), QByteArray("document"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        // A run could replace the edited record with the server's state, so none may start between
        // the edit and the notice.
        fixture.manager->setSyncEnabled(false);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("doc.odt"), &record));
        record._lockInfo.edit()._locked = true;
        record._lockInfo.edit()._lockOwnerType = ownerType;
        record._lockInfo.edit()._lockOwnerId = owner;
        QVERIFY(folder->journalDb().setFileRecord(record));

        Q_EMIT folder->localChanges()->folderWatcher()->filesLockReleased({folder->path() + QStringLiteral("doc.odt")});
        // A lambda, so that QTRY_COMPARE counts the requests afresh at each attempt.
        const auto requests = [&] {
            return fixture.dav.server.requests("UNLOCK", TestHelpers::DavServer::davPath(QStringLiteral("doc.odt")))
                .size();
        };
        if (unlocked) {
            QTRY_COMPARE(requests(), 1);
        } else {
            // Long enough for a request that was sent to arrive.
            QTest::qWait(300);
            QCOMPARE(requests(), 0);
        }
    }

    // Emits the same notice before and after the server announces locking. Only the later one may
    // lead to a request.
    void lockHandlersFollowTheCapability()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("doc.odt"), QByteArray("document"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        fixture.manager->setSyncEnabled(false);
        const QString document = folder->path() + QStringLiteral("doc.odt");
        QSignalSpy lockFinished(fixture.dav.account.data(), &Account::lockFileSuccess);
        Q_EMIT folder->localChanges()->folderWatcher()->lockedFilesFound({document});
        // A capability update connects the handlers, once however often it comes.
        enableFileLocking(fixture, true);
        // The second, identical update is the point: if it connected the handlers again, the one
        // notice below would send two LOCK requests.
        enableFileLocking(fixture, true);
        Q_EMIT folder->localChanges()->folderWatcher()->lockedFilesFound({document});
        // Waiting for the success ensures that the request has reached the server before it is
        // counted. The total of 1 also shows that the notice given before the capability had no
        // effect, not even a delayed one.
        QVERIFY(lockFinished.wait(TestTimeouts::wait));
        QCOMPARE(
            fixture.dav.server.requests("LOCK", TestHelpers::DavServer::davPath(QStringLiteral("doc.odt"))).size(), 1);
    }

    // Both folders belong to one account, whose lock signals are shared, so each must tell its own
    // replies from the other's. The document has the same path within both folders, "doc.odt";
    // only the remote folders "/A" and "/B" set them apart.
    void aFolderIgnoresAnotherFoldersLockReply()
    {
        FolderFixture fixture;
        enableFileLocking(fixture, true);
        fixture.dav.tree.addFile(QStringLiteral("A/doc.odt"), QByteArray("a"));
        fixture.dav.tree.addFile(QStringLiteral("B/doc.odt"), QByteArray("b"));
        Folder *a = fixture.addFolder(QStringLiteral("a"), QStringLiteral("/A"));
        Folder *b = fixture.addFolder(QStringLiteral("b"), QStringLiteral("/B"));
        QVERIFY(FolderFixture::sync(a));
        QVERIFY(FolderFixture::sync(b));
        QVERIFY(FolderFixture::settle(a));
        QVERIFY(FolderFixture::settle(b));

        // B's request never gets an answer; A's succeeds.
        fixture.dav.model.addFault("LOCK", TestHelpers::DavServer::davPath(QStringLiteral("B/doc.odt")), Fault::hang());
        // Created after the first syncs, so that only runs started from here on are counted.
        QSignalSpy bStarted(b, &Folder::syncStarted);
        QSignalSpy aFinished(a, &Folder::syncFinished);
        // B asks first and stays unanswered, so it is still waiting for a reply of its own when
        // A's success arrives. That is when it could most easily mistake the reply for its own.
        Q_EMIT b->localChanges()->folderWatcher()->lockedFilesFound({b->path() + QStringLiteral("doc.odt")});
        Q_EMIT a->localChanges()->folderWatcher()->lockedFilesFound({a->path() + QStringLiteral("doc.odt")});
        // A's finished run shows that the success was delivered and acted on, which gives the
        // checks on B their meaning.
        QVERIFY(aFinished.wait(TestTimeouts::wait));
        QCOMPARE(bStarted.size(), 0);
        // B might have been queued behind A without having started, so the queue is checked as
        // well as the start signal.
        QVERIFY(!fixture.manager->syncQueue()->items().contains(b));
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
MERRIXDESK_GUI_TEST_MAIN(TestFolderLocalChanges)
#include "testfolderlocalchanges.moc"
