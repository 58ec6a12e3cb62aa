// The file-manager status of each path of a sync folder as its engine's runs go: syncing while items
// below a path propagate, errors and warnings of the last run (by the file system's case rule),
// local changes waiting for a run, excluded paths and the shared mark.
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "excludedfiles.h"
#include "propagatortesthelpers.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace PropagatorTest;
using namespace TirvoEnums;
using Tag = SyncFileStatus::SyncFileStatusTag;

namespace {

/// An engine over a fresh sync folder and journal, and the status pushes of its tracker.
struct TrackerFixture
{
    // Members are built in declaration order and destroyed in reverse. The paths and the journal
    // need the directory first, and on the way out the engine and journal go before the directory
    // is deleted under them.
    QTemporaryDir dir;
    // The sync folder is a subfolder, so the journal file in the parent directory does not lie
    // among the synced files. The trailing slash matters: relative paths are appended to this
    // string directly.
    QString localPath = dir.path() + QStringLiteral("/sync/");
    SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    // The engine gets a null account and a raw pointer to the journal, which must therefore
    // outlive it. Most tests never start a run; they emit the engine's signals by hand and look at
    // what the tracker makes of them.
    SyncEngine engine {AccountPtr(), localPath, SyncOptions(), QStringLiteral("/"), &journal};
    SyncFileStatusTracker &tracker = engine.syncFileStatusTracker();
    // The spy must come after the tracker it watches. It stores the absolute path as argument 0
    // and the status as argument 1 of each push.
    QSignalSpy pushes {&tracker, &SyncFileStatusTracker::fileStatusChanged};

    // The folder is created only here, after the engine has been constructed with its path.
    TrackerFixture() { QDir().mkpath(localPath); }

    // Puts a path into the journal, so that the tracker knows it: a path without a record answers
    // TagNone instead of TagUpToDate. The default permissions hold no "S", the letter that
    // sharedMark() uses for a shared item.
    void record(const QByteArray &path, const QByteArray &permissions = "GWDNV")
    {
        SyncJournalFileRecord record;
        record._path = path;
        record._modtime = 1712345678;
        record._remotePerm = RemotePermissions::fromDbValue(permissions);
        // A failure here returns from this helper only; the calling test is marked as failed but
        // runs on.
        QVERIFY(journal.setFileRecord(record));
    }

    // Asks the tracker for the current status of a relative path, the empty string being the root.
    // This is a separate route from pushedTags(), which reads what was announced, and the two can
    // differ for a path without a record.
    Tag tag(const QString &path) { return tracker.fileStatus(path).tag(); }

    /// The tags pushed for one relative path ("" for the root), in order.
    QList<Tag> pushedTags(const QString &path) const
    {
        // The root is pushed without its trailing slash: with a localPath of "/t/sync/", the root
        // is looked up as "/t/sync" and "a/b" as "/t/sync/a/b".
        const QString systemPath = path.isEmpty() ? localPath.chopped(1) : localPath + path;
        QList<Tag> tags;
        for (const auto &arguments : pushes) {
            // Whole paths are compared, with letter case, so the pushes of "a/x" do not count as
            // pushes of "a".
            if (arguments.at(0).toString() == systemPath)
                tags.append(arguments.at(1).value<SyncFileStatus>().tag());
        }
        return tags;
    }

    // Announces the items of a run as the engine would, without discovery or transfers. An empty
    // list stands for a run that found nothing to do.
    void aboutToPropagate(SyncFileItemVector items) { emit engine.aboutToPropagate(items); }
    void complete(const SyncFileItemPtr &item, SyncFileItem::Status status)
    {
        // The status has to be on the item before the signal goes out, because the item is what
        // carries the outcome to the tracker.
        item->_status = status;
        emit engine.itemCompleted(item, ErrorCategory::NoError);
    }
};

// Only the description of a new file coming from the server; nothing is transferred.
SyncFileItemPtr download(const QString &path)
{
    return makeItem(path, TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
}

} // namespace

// Every test builds its own TrackerFixture, so no journal record, error or push carries over from
// one test or data row to the next.
class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Follows the root through a run with one good and one failing item, then through an empty
    // run.
    void rootFollowsTheRun()
    {
        TrackerFixture fixture;
        // The root is up to date without a journal record, unlike other unrecorded paths, which
        // answer TagNone.
        QCOMPARE(fixture.tag(QString()), SyncFileStatus::TagUpToDate);

        const auto fine = download(QStringLiteral("fine.txt"));
        const auto broken = download(QStringLiteral("broken.txt"));
        emit fixture.engine.started();
        fixture.aboutToPropagate({fine, broken});
        QCOMPARE(fixture.tag(QString()), SyncFileStatus::TagSyncing);
        fixture.complete(fine, SyncFileItem::Success);
        // One of the two items is still open, so the root must not leave the syncing state yet.
        QCOMPARE(fixture.tag(QString()), SyncFileStatus::TagSyncing);
        fixture.complete(broken, SyncFileItem::NormalError);
        emit fixture.engine.finished(false);

        // An error anywhere makes the root warn until a run clears it.
        QCOMPARE(fixture.tag(QString()), SyncFileStatus::TagWarning);
        // This first push comes from started(). In folderPushedWhenItsCountChanges(), which does
        // not emit started(), the first push of the root is already TagSyncing.
        QCOMPARE(fixture.pushedTags(QString()).first(), SyncFileStatus::TagUpToDate);
        QCOMPARE(fixture.pushedTags(QString()).last(), SyncFileStatus::TagWarning);
        // The announcement of the next run is what drops the old errors; finished() left the
        // warning in place.
        fixture.aboutToPropagate({});
        QCOMPARE(fixture.tag(QString()), SyncFileStatus::TagUpToDate);
    }

    // The failing file itself shows the error, while each folder on the way up to the root shows
    // only a warning.
    void errorWarnsFoldersAbove()
    {
        TrackerFixture fixture;
        // "a/bc" begins with the same characters as "a/b" but does not lie below it. It would
        // catch a search for problems that compares bare prefixes and forgets the slash.
        for (const char *path : {"a", "a/b", "a/b/c.txt", "a/bc"})
            fixture.record(path);
        const auto item = download(QStringLiteral("a/b/c.txt"));
        fixture.aboutToPropagate({item});
        fixture.complete(item, SyncFileItem::NormalError);

        QCOMPARE(fixture.tag(QStringLiteral("a/b/c.txt")), SyncFileStatus::TagError);
        QCOMPARE(fixture.tag(QStringLiteral("a/b")), SyncFileStatus::TagWarning);
        QCOMPARE(fixture.tag(QStringLiteral("a")), SyncFileStatus::TagWarning);
        QCOMPARE(fixture.tag(QString()), SyncFileStatus::TagWarning);
        QCOMPARE(fixture.tag(QStringLiteral("a/bc")), SyncFileStatus::TagUpToDate);
        // The folders above were pushed with their warning.
        QCOMPARE(fixture.pushedTags(QStringLiteral("a")).last(), SyncFileStatus::TagWarning);
        // Problem paths follow the file system's case rule: on a case-sensitive one, another
        // letter case names another file.
        QCOMPARE(fixture.tag(QStringLiteral("A/B/C.TXT")) == SyncFileStatus::TagError, Utility::fsCasePreserving());
        // Both sides are booleans, so one line checks both case rules: the tags must match where
        // the function returns true and must differ where it returns false. The folder warning has
        // to follow the same rule as the error itself.
        QCOMPARE(fixture.tag(QStringLiteral("A")) == SyncFileStatus::TagWarning, Utility::fsCasePreserving());
    }

    // Each row gives an item's instruction, final status and blacklist flag, and the tag that must
    // result. The enums travel as int and are cast back in itemStatuses().
    void itemStatuses_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("blacklisted");
        QTest::addColumn<int>("tag");

        QTest::newRow("success") << int(TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Success) << false
                                 << int(SyncFileStatus::TagUpToDate);
        QTest::newRow("fatal") << int(TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::FatalError) << false
                               << int(SyncFileStatus::TagError);
        QTest::newRow("blacklisted") << int(TIRVO_INSTRUCTION_IGNORE) << int(SyncFileItem::BlacklistedError) << false
                                     << int(SyncFileStatus::TagError);
        // A soft error shows as an error only when the item also has a blacklist entry. The next
        // row is the same item without the entry, and it ends as up to date.
        QTest::newRow("soft error with a blacklist entry")
            << int(TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::SoftError) << true << int(SyncFileStatus::TagError);
        QTest::newRow("soft error") << int(TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::SoftError) << false
                                    << int(SyncFileStatus::TagUpToDate);
        // This row and the two after it end as excluded and not as errors: an ignored file, a
        // conflict and a locked file.
        QTest::newRow("ignored") << int(TIRVO_INSTRUCTION_IGNORE) << int(SyncFileItem::FileIgnored) << false
                                 << int(SyncFileStatus::TagExcluded);
        QTest::newRow("conflict") << int(TIRVO_INSTRUCTION_CONFLICT) << int(SyncFileItem::Conflict) << false
                                  << int(SyncFileStatus::TagExcluded);
        QTest::newRow("locked") << int(TIRVO_INSTRUCTION_SYNC) << int(SyncFileItem::FileLocked) << false
                                << int(SyncFileStatus::TagExcluded);
    }

    void itemStatuses()
    {
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(bool, blacklisted);
        QFETCH(int, tag);

        TrackerFixture fixture;
        // The record lets the query after the run find the path. Without it the rows that expect
        // TagUpToDate would meet an unknown path.
        fixture.record("f");
        const auto item = makeItem(QStringLiteral("f"), SyncInstructions(instruction), SyncFileItem::Down);
        item->_hasBlacklistEntry = blacklisted;
        fixture.aboutToPropagate({item});
        fixture.complete(item, SyncFileItem::Status(status));
        // The tag is checked after the end of the run, so an error or exclusion has to outlast
        // finished().
        emit fixture.engine.finished(true);
        QCOMPARE(int(fixture.tag(QStringLiteral("f"))), tag);
        // The last push must agree with the query, or a file manager that relies on pushes would
        // keep showing an outdated mark.
        QCOMPARE(int(fixture.pushedTags(QStringLiteral("f")).last()), tag);
    }

    // A folder is pushed when its number of open items leaves zero and when it returns to zero,
    // not at the steps between. With two files the count of "x" goes 0, 2, 1, 0, which gives two
    // pushes.
    void folderPushedWhenItsCountChanges()
    {
        TrackerFixture fixture;
        fixture.record("x");
        const auto first = download(QStringLiteral("x/f1"));
        const auto second = download(QStringLiteral("x/f2"));
        fixture.aboutToPropagate({first, second});
        QCOMPARE(fixture.tag(QStringLiteral("x")), SyncFileStatus::TagSyncing);
        fixture.complete(first, SyncFileItem::Success);
        QCOMPARE(fixture.tag(QStringLiteral("x")), SyncFileStatus::TagSyncing);
        fixture.complete(second, SyncFileItem::Success);

        // The whole list is compared, so an extra push for the second item or after the first
        // completion fails the test.
        QCOMPARE(fixture.pushedTags(QStringLiteral("x")),
            QList<Tag>({SyncFileStatus::TagSyncing, SyncFileStatus::TagUpToDate}));
        QCOMPARE(fixture.pushedTags(QString()), QList<Tag>({SyncFileStatus::TagSyncing, SyncFileStatus::TagUpToDate}));
        // The file has no journal record, yet it is pushed as up to date: the push reflects the
        // outcome of the item, not a lookup in the journal.
        QCOMPARE(fixture.pushedTags(QStringLiteral("x/f1")),
            QList<Tag>({SyncFileStatus::TagSyncing, SyncFileStatus::TagUpToDate}));
    }

    // A folder with an item of its own counts that item in addition to those below it. Here "a"
    // has two open items, its own and "a/b/f", "a/b" has one and the root has three.
    void folderItemSyncsUntilItAndEverythingBelowAreDone()
    {
        TrackerFixture fixture;
        for (const QByteArray path : {"a", "a/b", "c"})
            fixture.record(path);
        const auto folder = makeFolder(QStringLiteral("a"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        const auto deep = download(QStringLiteral("a/b/f"));
        const auto top = download(QStringLiteral("c"));
        // The file below stands ahead of its folder in the list, so the counts must not depend on
        // parents coming first.
        fixture.aboutToPropagate({top, deep, folder});
        QCOMPARE(fixture.tag(QStringLiteral("a/b")), SyncFileStatus::TagSyncing);
        fixture.complete(deep, SyncFileItem::Success);
        QCOMPARE(fixture.pushedTags(QStringLiteral("a/b")).last(), SyncFileStatus::TagUpToDate);
        // "a/b" has reached zero, but the item of "a" itself is still open.
        QCOMPARE(fixture.tag(QStringLiteral("a")), SyncFileStatus::TagSyncing);
        fixture.complete(top, SyncFileItem::Success);
        // Two of the three items are done; the folder item alone keeps the root syncing.
        QCOMPARE(fixture.tag(QString()), SyncFileStatus::TagSyncing);
        fixture.complete(folder, SyncFileItem::Success);
        QCOMPARE(fixture.pushedTags(QStringLiteral("a")).last(), SyncFileStatus::TagUpToDate);
        QCOMPARE(fixture.pushedTags(QString()).last(), SyncFileStatus::TagUpToDate);
        emit fixture.engine.finished(true);

        // The next run counts its own paths.
        const auto again = download(QStringLiteral("a/b/f"));
        // Only "a/b/f" is in this run. Its parents sync again through it, while "c", an item of
        // the run before, must stay up to date.
        fixture.aboutToPropagate({again});
        QCOMPARE(fixture.tag(QStringLiteral("a/b/f")), SyncFileStatus::TagSyncing);
        QCOMPARE(fixture.tag(QStringLiteral("a")), SyncFileStatus::TagSyncing);
        QCOMPARE(fixture.tag(QStringLiteral("c")), SyncFileStatus::TagUpToDate);
        fixture.complete(again, SyncFileItem::Success);
        QCOMPARE(fixture.pushedTags(QString()).last(), SyncFileStatus::TagUpToDate);
    }

    // A folder that only needs its metadata updated, with no direction, must not be counted as
    // work. It is pushed once as up to date, and neither it nor the root turns to syncing,
    // although no completion follows.
    void itemsWithoutWorkAreNotCounted()
    {
        TrackerFixture fixture;
        fixture.record("d");
        const auto folder = makeFolder(QStringLiteral("d"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None);
        fixture.aboutToPropagate({folder});
        QCOMPARE(fixture.tag(QStringLiteral("d")), SyncFileStatus::TagUpToDate);
        QCOMPARE(fixture.tag(QString()), SyncFileStatus::TagUpToDate);
        QCOMPARE(fixture.pushedTags(QStringLiteral("d")), QList<Tag> {SyncFileStatus::TagUpToDate});
    }

    // An item completes that the run never announced. Although it succeeded, its path shows as
    // syncing until finished() resets it and pushes the final status.
    void unmatchedCompletionSyncsUntilTheEnd()
    {
        TrackerFixture fixture;
        fixture.record("f");
        const auto item = download(QStringLiteral("f"));
        fixture.aboutToPropagate({});
        fixture.complete(item, SyncFileItem::Success);
        QCOMPARE(fixture.tag(QStringLiteral("f")), SyncFileStatus::TagSyncing);
        emit fixture.engine.finished(true);
        QCOMPARE(fixture.tag(QStringLiteral("f")), SyncFileStatus::TagUpToDate);
        QCOMPARE(fixture.pushedTags(QStringLiteral("f")).last(), SyncFileStatus::TagUpToDate);
    }

    void localChangeWaitsForTheNextRun()
    {
        TrackerFixture fixture;
        // The path has no record and no pending change, so there is nothing to show for it.
        QCOMPARE(fixture.tag(QStringLiteral("new.txt")), SyncFileStatus::TagNone);
        // This slot takes the absolute path, as a folder watcher would report it, whereas
        // fileStatus() takes the relative one.
        fixture.tracker.slotPathTouched(fixture.localPath + QStringLiteral("new.txt"));
        QCOMPARE(fixture.tag(QStringLiteral("new.txt")), SyncFileStatus::TagSyncing);
        QCOMPARE(fixture.pushedTags(QStringLiteral("new.txt")), QList<Tag> {SyncFileStatus::TagSyncing});

        // A run that does not list the path pushes its status again.
        fixture.aboutToPropagate({});
        // The pending mark lasts only until the next run is announced. The file still has no
        // record, so it falls back to TagNone, and that has to be pushed to remove the syncing
        // mark.
        QCOMPARE(fixture.tag(QStringLiteral("new.txt")), SyncFileStatus::TagNone);
        QCOMPARE(fixture.pushedTags(QStringLiteral("new.txt")).last(), SyncFileStatus::TagNone);
    }

    // When an error disappears without a new item for its path, the path and the folders above it
    // still have to be pushed, or their old marks would stay on display.
    void vanishedErrorIsPushedAgain()
    {
        TrackerFixture fixture;
        fixture.record("a");
        const auto item = download(QStringLiteral("a/x"));
        fixture.aboutToPropagate({item});
        fixture.complete(item, SyncFileItem::NormalError);
        emit fixture.engine.finished(false);
        QCOMPARE(fixture.tag(QStringLiteral("a")), SyncFileStatus::TagWarning);
        // From here on the spy holds only what the next run pushes.
        fixture.pushes.clear();

        // The erroneous file was deleted: the next run has no item for it.
        fixture.aboutToPropagate({});
        QCOMPARE(fixture.tag(QStringLiteral("a")), SyncFileStatus::TagUpToDate);
        // "a/x" was never recorded and is therefore pushed as TagNone, while the recorded "a" and
        // the root become up to date. Each of the three gets exactly one push.
        QCOMPARE(fixture.pushedTags(QStringLiteral("a/x")), QList<Tag> {SyncFileStatus::TagNone});
        QCOMPARE(fixture.pushedTags(QStringLiteral("a")), QList<Tag> {SyncFileStatus::TagUpToDate});
        QCOMPARE(fixture.pushedTags(QString()), QList<Tag> {SyncFileStatus::TagUpToDate});
    }

    void silentlyExcludedPaths()
    {
        TrackerFixture fixture;
        // This slot takes a relative path and pushes the exclusion at once, without a run.
        fixture.tracker.slotAddSilentlyExcluded(QStringLiteral("skip"));
        QCOMPARE(fixture.tag(QStringLiteral("skip")), SyncFileStatus::TagExcluded);
        QCOMPARE(fixture.pushedTags(QStringLiteral("skip")), QList<Tag> {SyncFileStatus::TagExcluded});

        // Discovery later finds the path with nothing to do. By the file system's case rule, "Skip"
        // is the same path, or another one.
        fixture.tracker.slotCheckAndRemoveSilentlyExcluded(QStringLiteral("Skip"));
        fixture.tracker.slotCheckAndRemoveSilentlyExcluded(QStringLiteral("skip"));
        // One push came from adding the path and one from the single call that matched it.
        // Whichever spelling finds no entry must stay silent.
        QCOMPARE(fixture.pushes.count(), 2);
        // Where case is ignored, "Skip" already removes the entry and is pushed in that spelling,
        // leaving nothing for "skip". Elsewhere "Skip" matches nothing and the second call does
        // the removal.
        const QString removedAs = Utility::fsCasePreserving() ? QStringLiteral("Skip") : QStringLiteral("skip");
        QCOMPARE(fixture.pushedTags(removedAs).last(), SyncFileStatus::TagUpToDate);
    }

    void excludedByTheRules()
    {
        TrackerFixture fixture;
        fixture.record("x.tmp");
        // The rule is added when the tracker already exists and the file is already recorded. It
        // must still take effect at the next query and win over the record.
        fixture.engine.excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        QCOMPARE(fixture.tag(QStringLiteral("x.tmp")), SyncFileStatus::TagExcluded);
        QCOMPARE(fixture.tag(QStringLiteral("x.txt")), SyncFileStatus::TagNone);
    }

    // A pattern for folders only: a path the journal knows is judged by its recorded type, whatever
    // lies on disk; an unknown path by the entry on disk.
    void excludedFoldersByType_data()
    {
        // Holds "folder", "file" or nothing; an empty value means that the path gets no journal
        // record.
        QTest::addColumn<QByteArray>("recorded");
        QTest::addColumn<bool>("folderOnDisk");
        QTest::addColumn<int>("expected");
        QTest::newRow("recorded folder, nothing on disk")
            << QByteArray("folder") << false << int(SyncFileStatus::TagExcluded);
        QTest::newRow("recorded file, folder on disk")
            << QByteArray("file") << true << int(SyncFileStatus::TagUpToDate);
        QTest::newRow("unknown, folder on disk") << QByteArray() << true << int(SyncFileStatus::TagExcluded);
        QTest::newRow("unknown, nothing on disk") << QByteArray() << false << int(SyncFileStatus::TagNone);
    }
    void excludedFoldersByType()
    {
        QFETCH(QByteArray, recorded);
        QFETCH(bool, folderOnDisk);
        QFETCH(int, expected);
        TrackerFixture fixture;
        if (!recorded.isEmpty()) {
            SyncJournalFileRecord record;
            record._path = "build";
            record._type = recorded == "folder" ? ItemTypeDirectory : ItemTypeFile;
            record._modtime = 1712345678;
            QVERIFY(fixture.journal.setFileRecord(record));
        }
        if (folderOnDisk)
            QVERIFY(QDir().mkpath(fixture.localPath + QStringLiteral("build")));
        // The trailing slash limits the pattern to folders, so the outcome depends on which type
        // the tracker assumes for "build".
        fixture.engine.excludedFiles().addManualExclude(QStringLiteral("build/"));
        QCOMPARE(int(fixture.tag(QStringLiteral("build"))), expected);
    }

    void sharedMark()
    {
        TrackerFixture fixture;
        // The "S" among the permissions is what makes an item shared; the other file differs only
        // in lacking it.
        fixture.record("shared.txt", "GWS");
        fixture.record("own.txt", "GW");
        QVERIFY(fixture.tracker.fileStatus(QStringLiteral("shared.txt")).shared());
        QVERIFY(!fixture.tracker.fileStatus(QStringLiteral("own.txt")).shared());
        QVERIFY(!fixture.tracker.fileStatus(QStringLiteral("unknown.txt")).shared());

        const auto item = download(QStringLiteral("shared.txt"));
        // The item carries the same permissions as the record. The mark must stay on every push of
        // the path during the run, whatever its tag, and on the error status afterwards.
        item->_remotePerm = RemotePermissions::fromDbValue("GWS");
        fixture.aboutToPropagate({item});
        fixture.complete(item, SyncFileItem::NormalError);
        for (const auto &arguments : std::as_const(fixture.pushes)) {
            if (arguments.at(0).toString().endsWith(QLatin1String("shared.txt")))
                QVERIFY(arguments.at(1).value<SyncFileStatus>().shared());
        }
        const SyncFileStatus status = fixture.tracker.fileStatus(QStringLiteral("shared.txt"));
        QCOMPARE(status.tag(), SyncFileStatus::TagError);
        QVERIFY(status.shared());
    }

    void finishedRecordsTheLastSync()
    {
        TrackerFixture fixture;
        // Together with the clock reading after the run this encloses the stored time. Both are
        // whole seconds, so equal values are allowed.
        const qint64 before = Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc());
        // A run that fails at once, its folder gone, still ends the way every run ends.
        QVERIFY(QDir(fixture.localPath).removeRecursively());
        QSignalSpy finished(&fixture.engine, &SyncEngine::finished);
        fixture.engine.startSync();
        // The run has already ended when startSync() returns, so the test needs no event loop.
        QCOMPARE(finished.count(), 1);
        // The default of 0 lies before the first clock reading, so a missing entry fails the
        // comparison below.
        const qint64 lastSync = fixture.journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
        QVERIFY(lastSync >= before);
        QVERIFY(lastSync <= Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc()));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "testsyncfilestatustracker.moc"
