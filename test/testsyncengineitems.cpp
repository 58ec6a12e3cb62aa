// What a run does with the discovered items around propagation: the error blacklist holding back
// items that failed recently, the journal's side records swept after discovery (not by runs that
// looked at some items only), conflict records, the data-fingerprint change, the question before
// mass deletions, entries the server's permissions do not allow, the limits on transfers in flight,
// which discovery traces the run keeps, and the end of the journal's traces of moves and of folder
// creations.
#include "config/configfile.h"
#include "configfolders.h"
#include "discovery/foldercreationtrace.h"
#include "discovery/movetrace.h"
#include "logrecorder.h"
#include "syncenginetesthelpers.h"
#include "utility.h"

#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

qint64 now()
{
    // Whole seconds in UTC, the unit in which the blacklist entries below keep their last try and
    // waiting time. It reads the real clock, so a test that moves time has to ask Timings instead.
    return Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc());
}

// Builds the entry of a file that failed once. An upload is matched to it by modification time,
// which is why it carries the fixture's default one; a download is matched by etag, which the
// caller has to fill in. Only a last try plus waiting time that lies ahead holds an item back.
SyncJournalErrorBlacklistRecord blacklistEntry(const QString &path, qint64 lastTryTime, qint64 ignoreDuration)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._path = path;
    entry._retryCount = 1;
    entry._errorString = QStringLiteral("boom");
    entry._lastTryModtime = EngineFixture::defaultModificationTime;
    entry._lastTryTime = lastTryTime;
    entry._ignoreDuration = ignoreDuration;
    return entry;
}

/// A file with the same content on the server and locally; the first run records it.
void addSyncedFile(EngineFixture &fixture, const QString &path, const QByteArray &content = "same")
{
    // Nothing counts as synced yet: both sides merely hold equal content, and the caller has to
    // run the engine once before the journal has a record of the file.
    fixture.tree.addFile(path, content);
    QVERIFY(fixture.writeLocalFile(path, content));
}

/// Restricts the next run: 1 to one file of the root, 2 to walking one local path; 0 leaves it whole.
void restrictNextRun(EngineFixture &fixture, int restriction, const QString &path)
{
    if (restriction == 1)
        fixture.engine->setSingleItemDiscoveryOptions({QStringLiteral("/"), path, {}});
    else if (restriction == 2)
        fixture.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {path});
}

/// What goes wrong in the run after which the journal's traces are looked at.
enum class TraceRunFailure {
    None,
    Upload, ///< an upload fails: the run ends with an error
    Listing, ///< a folder's listing fails: the run skips the folder
};

// The expected outcome of a massDeletion() row. The test handles Deleted and Declined first and
// returns from each; what follows them is the Asked case.
enum class MassDeletion {
    Deleted, ///< the run deletes without asking
    Asked, ///< the owner is asked first
    Declined, ///< nobody can be asked: the run fails and deletes nothing
};

} // namespace

Q_DECLARE_METATYPE(TraceRunFailure)
Q_DECLARE_METATYPE(MassDeletion)

class TestSyncEngineItems : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An item is held back only while its entry is both unexpired and still about the same version
    // of the file; each of the other rows breaks one of these two conditions, for uploads and
    // downloads alike.
    void blacklist_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("heldBack");

        QTest::newRow("upload held back") << true << false << false << true;
        QTest::newRow("upload, entry expired") << true << true << false << false;
        QTest::newRow("upload, file changed") << true << false << true << false;
        QTest::newRow("download held back") << false << false << false << true;
        QTest::newRow("download, entry expired") << false << true << false << false;
        QTest::newRow("download, server file changed") << false << false << true << false;
    }

    void blacklist()
    {
        QFETCH(bool, upload);
        QFETCH(bool, expired);
        QFETCH(bool, changed);
        QFETCH(bool, heldBack);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.txt");
        // Expired: the last try plus its waiting time lies exactly now.
        SyncJournalErrorBlacklistRecord entry
            = expired ? blacklistEntry(path, now() - 3600, 3600) : blacklistEntry(path, now(), 3600);
        // The two directions express "changed" on opposite sides. For an upload the file gets a
        // modification time other than the one in the entry; for a download the file stays as it
        // is and the entry gets an etag the server does not have.
        if (upload) {
            QVERIFY(fixture.writeLocalFile(path, "local", changed ? 1709300000 : fixture.defaultModificationTime));
        } else {
            fixture.tree.addFile(path, QByteArray("server"));
            // The etag exists only once the file is in the server tree, so it has to be read after
            // addFile().
            entry._lastTryEtag = changed ? QByteArray("older") : fixture.tree.item(path).etag;
        }
        // The entry has to be in the journal before the engine's first run, so the test opens the
        // journal itself rather than leaving that to the run.
        QVERIFY(fixture.journal.open());
        QVERIFY(fixture.journal.setErrorBlacklistEntry(entry));

        QVERIFY(fixture.run());
        const SyncFileItemPtr item = fixture.log.item(path);
        QVERIFY(item);
        // A held-back item is still reported in the log, so the request count is what proves that
        // no transfer was tried. One request, not more, is expected when the item is let through.
        QCOMPARE(fixture.requestCount(upload ? "PUT" : "GET"), heldBack ? 0 : 1);
        if (heldBack) {
            QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
            QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
            // Only the start of the text is compared, because the remaining time that follows
            // depends on how many seconds have passed since the entry was made.
            QVERIFY2(
                item->errorString().startsWith(QStringLiteral("boom (skipped due to earlier error, trying again in ")),
                qPrintable(item->errorString()));
            // The entry stays for the next try.
            QVERIFY(fixture.journal.errorBlacklistEntry(path).isValid());
        } else {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(fixture.log.finished, QList<bool> {true});
            // A successful transfer has to clear the entry, even one that had already expired;
            // otherwise the old failure would stay on record for a file that is in sync.
            QVERIFY(!fixture.journal.errorBlacklistEntry(path).isValid());
        }
    }

    void blacklistAfterTheClockWasSetBack_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }

    // The wall clock was set back a day after an item failed (its last try lies a day ahead): the
    // item waits its own interval from then on, not the day on top, and is tried again after it.
    void blacklistAfterTheClockWasSetBack()
    {
        QFETCH(bool, upload);
        ManualClock clock;
        // Has to be in force before the fixture is built and until it is gone. Locals are
        // destroyed in reverse order, so declaring the clock and the override first makes them
        // outlive the engine that reads them.
        const Timings::Override movableClock(clock.timings(Timings::current()));
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.txt");
        // Taken from the overridden clock rather than from now(), so that the entry, the engine
        // and the expected retry time below share one time base.
        const qint64 clockNow = Utility::qDateTimeToTime_t(Timings::current().currentDateTimeUtc());
        constexpr qint64 interval = 60;
        // With a last try at clockNow + 86400 and an interval of 60, simply adding the two would
        // hold the item back until clockNow + 86460. The run is expected to bring that down to
        // clockNow + 60.
        SyncJournalErrorBlacklistRecord entry = blacklistEntry(path, clockNow + 86400, interval);
        if (upload) {
            QVERIFY(fixture.writeLocalFile(path, "local"));
        } else {
            fixture.tree.addFile(path, QByteArray("server"));
            entry._lastTryEtag = fixture.tree.item(path).etag;
        }
        QVERIFY(fixture.journal.open());
        QVERIFY(fixture.journal.setErrorBlacklistEntry(entry));

        QVERIFY(fixture.run());
        SyncFileItemPtr item = fixture.log.item(path);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
        // The whole text is compared here, unlike in blacklist(): the wait must be exactly the
        // interval, 60 seconds, passed to the formatter as 60000 milliseconds.
        QCOMPARE(item->errorString(),
            QStringLiteral("boom (skipped due to earlier error, trying again in %1)")
                .arg(Utility::durationToDescriptiveString1(interval * 1000)));
        // The journal itself must give the shortened time, not just the message, since the retry
        // is due by what is stored there.
        QCOMPARE(fixture.journal.errorBlacklistNextRetryTime(clockNow), clockNow + interval);
        QCOMPARE(fixture.requestCount(upload ? "PUT" : "GET"), 0);

        // Moves the clock exactly onto the retry time. The item must be tried at that moment
        // already, the same boundary as in the expired rows of blacklist().
        clock.advance(std::chrono::seconds(interval));
        QVERIFY(fixture.run());
        item = fixture.log.item(path);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        // Requests are not cleared between the runs, so the count covers both: none from the first
        // run and one from the second.
        QCOMPARE(fixture.requestCount(upload ? "PUT" : "GET"), 1);
        QVERIFY(!fixture.journal.errorBlacklistEntry(path).isValid());
    }

    // Two uploads are held back for the same reason, yet the owner gets one message for the run
    // instead of one for each file.
    void insufficientRemoteStorageReportedOnce()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        QVERIFY(fixture.journal.open());
        for (const QString &path : {QStringLiteral("a.bin"), QStringLiteral("b.bin")}) {
            QVERIFY(fixture.writeLocalFile(path, "local"));
            SyncJournalErrorBlacklistRecord entry = blacklistEntry(path, now(), 3600);
            // The category is what turns these entries into a summary for the whole run; the
            // entries of blacklist() leave it at its default and are reported by their own error
            // text.
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            QVERIFY(fixture.journal.setErrorBlacklistEntry(entry));
        }

        QVERIFY(fixture.run());
        // The complete list is compared, so a second message, or an additional one for a single
        // file, would fail the test.
        QCOMPARE(fixture.log.syncErrors,
            QStringList {QStringLiteral("There is insufficient space available on the server for some uploads.")});
        QCOMPARE(fixture.log.syncErrorCategories, QList<ErrorCategory> {ErrorCategory::InsufficientRemoteStorage});
        QCOMPARE(fixture.requestCount("PUT"), 0);
    }

    // The number selects how the second run is limited in staleSideRecords(): 0 not at all, 1
    // through the single-item options, 2 through the local discovery options.
    void staleSideRecords_data()
    {
        QTest::addColumn<int>("restriction");

        QTest::newRow("whole run") << 0;
        QTest::newRow("run restricted to one file") << 1;
        QTest::newRow("run walking one local path") << 2;
    }

    void staleSideRecords()
    {
        QFETCH(int, restriction);
        const bool restricted = restriction != 0;

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.account->setCapabilities({{QStringLiteral("dav"), QVariantMap {{QStringLiteral("chunking"), "1.0"}}}});
        addSyncedFile(fixture, QStringLiteral("same.txt"));
        addSyncedFile(fixture, QStringLiteral("other.txt"));
        QVERIFY(fixture.runSucceeds());

        // Left by earlier runs: an interrupted download with its temporary file, two interrupted
        // uploads (one that never got a transfer id) and a blacklist entry of a file now in sync.
        const QString temporaryFile = QStringLiteral(".gone.txt.~1a2b");
        QVERIFY(fixture.writeLocalFile(temporaryFile, "partial"));
        SyncJournalDb::DownloadInfo download;
        download._tmpfile = temporaryFile;
        download._etag = "e1";
        download._valid = true;
        QVERIFY(fixture.journal.setDownloadInfo(QStringLiteral("gone.txt"), download));
        for (const auto &[path, transferId] :
            {std::pair {QStringLiteral("up.bin"), 7u}, {QStringLiteral("zero.bin"), 0u}}) {
            SyncJournalDb::UploadInfo upload;
            upload._valid = true;
            upload._transferid = transferId;
            upload._size = 100;
            upload._modtime = fixture.defaultModificationTime;
            QVERIFY(fixture.journal.setUploadInfo(path, upload));
        }
        QVERIFY(fixture.journal.setErrorBlacklistEntry(blacklistEntry(QStringLiteral("same.txt"), now(), 3600)));
        fixture.journal.commit(QStringLiteral("test"));
        fixture.server.clearRequests();

        restrictNextRun(fixture, restriction, QStringLiteral("other.txt"));
        QVERIFY(fixture.runSucceeds());

        const QString uploadsPath = QStringLiteral("/remote.php/dav/uploads/%1/").arg(fixture.account->davUser());
        // The engine does not wait for the deletion of a stale upload folder: it may reach the server
        // after the run has ended.
        QTRY_COMPARE(fixture.server.requests("DELETE", uploadsPath + u'7').size(), restricted ? 0 : 1);
        QCOMPARE(fixture.server.requests("DELETE", uploadsPath + u'0').size(), 0);
        QCOMPARE(fixture.journal.getDownloadInfo(QStringLiteral("gone.txt"))._valid, restricted);
        QCOMPARE(QFileInfo::exists(fixture.localPath(temporaryFile)), restricted);
        QCOMPARE(fixture.journal.getUploadInfo(QStringLiteral("up.bin"))._valid, restricted);
        QCOMPARE(fixture.journal.getUploadInfo(QStringLiteral("zero.bin"))._valid, restricted);
        QCOMPARE(fixture.journal.errorBlacklistEntry(QStringLiteral("same.txt")).isValid(), restricted);
    }

    // Traces of requests whose outcome stayed unknown, and whose items no later run meets again, go
    // at the end of a run that discovered the whole tree without errors; any other run may leave
    // unseen what they could still tell about.
    void journalTracesAfterTheRun_data()
    {
        QTest::addColumn<int>("restriction");
        QTest::addColumn<TraceRunFailure>("failure");
        QTest::addColumn<bool>("traceKept");

        QTest::newRow("whole run") << 0 << TraceRunFailure::None << false;
        QTest::newRow("run restricted to one file") << 1 << TraceRunFailure::None << true;
        QTest::newRow("run walking one local path") << 2 << TraceRunFailure::None << true;
        QTest::newRow("whole run with an error") << 0 << TraceRunFailure::Upload << true;
        QTest::newRow("whole run with a folder it could not list") << 0 << TraceRunFailure::Listing << true;
    }

    void journalTracesAfterTheRun()
    {
        QFETCH(int, restriction);
        QFETCH(TraceRunFailure, failure);
        QFETCH(bool, traceKept);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("a.txt"));
        addSyncedFile(fixture, QStringLiteral("other.txt"));
        addSyncedFile(fixture, QStringLiteral("D/d.txt"));
        QVERIFY(fixture.runSucceeds());

        // Left by a client killed once its MOVE, or its MKCOL, was sent; the file and the new folder
        // were deleted here before the next run, which never meets them again.
        QVERIFY(MoveTrace::store(fixture.journal, QStringLiteral("a.txt"), QStringLiteral("b.txt")));
        QVERIFY(FolderCreationTrace::store(fixture.journal, QStringLiteral("n")));
        fixture.journal.commit(QStringLiteral("test"));
        QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("a.txt"))));
        if (failure == TraceRunFailure::Upload) {
            QVERIFY(fixture.writeLocalFile(QStringLiteral("new.txt"), "new"));
            fixture.model.addFault("PUT", DavServer::davPath(QStringLiteral("new.txt")), Fault::status(500), -1);
        } else if (failure == TraceRunFailure::Listing) {
            fixture.tree.addFile(QStringLiteral("D/e.txt"), QByteArray("e"));
            fixture.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("D")) + u'*', Fault::status(503), -1);
        }

        // A run given the deleted file alone would decline to delete every file it saw: the run
        // restricted to one file is given the other one.
        restrictNextRun(fixture, restriction, restriction == 1 ? QStringLiteral("other.txt") : QStringLiteral("a.txt"));
        QVERIFY(fixture.run());

        QCOMPARE(fixture.log.finished.last(), failure != TraceRunFailure::Upload);
        QCOMPARE(fixture.tree.contains(QStringLiteral("a.txt")), restriction == 1);
        QCOMPARE(MoveTrace::isStored(fixture.journal, QStringLiteral("a.txt"), QStringLiteral("b.txt")), traceKept);
        QCOMPARE(FolderCreationTrace::isStored(fixture.journal, QStringLiteral("n")), traceKept);
    }

    // Conflict records are kept in step with the copies on disk in both directions: a copy without
    // a record gets one, and a record without a copy is removed.
    void conflictRecords()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("a.txt"));
        QVERIFY(fixture.runSucceeds());

        // A conflict copy that came without its record, and case-clash and conflict records whose
        // copies are gone.
        const QString conflictCopy = Utility::makeConflictFileName(
            QStringLiteral("a.txt"), QDateTime(QDate(2024, 3, 1), QTime(12, 30), Qt::UTC), QStringLiteral("alice"));
        QVERIFY(fixture.writeLocalFile(conflictCopy, "mine"));
        ConflictRecord goneConflict;
        goneConflict._path = "b (conflicted copy 2024-03-01 123000).txt";
        goneConflict._initialBasePath = "b.txt";
        QVERIFY(fixture.journal.setConflictRecord(goneConflict));
        ConflictRecord goneClash;
        goneClash._path = "c (case clash from 2024-03-01 123000).txt";
        goneClash._initialBasePath = "C.txt";
        QVERIFY(fixture.journal.setCaseConflictRecord(goneClash));
        fixture.journal.commit(QStringLiteral("test"));

        QVERIFY(fixture.run());
        // The only source for this record is the name of the copy, from which the run works out
        // that it belongs to a.txt.
        const ConflictRecord record = fixture.journal.conflictRecord(conflictCopy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, QByteArray("a.txt"));
        // The file id comes from the journal's record of a.txt, which is why that file had to be
        // synced before the copy appeared.
        QCOMPARE(record._baseFileId, fixture.record(QStringLiteral("a.txt"))._fileId);
        // The modification time of the base at the time of the conflict is not recovered; -1 takes
        // its place.
        QCOMPARE(record._baseModtime, qint64(-1));
        QVERIFY(!fixture.journal.conflictRecord(goneConflict._path).isValid());
        // Case-clash records are stored apart from conflict records and looked up by QString
        // instead of UTF-8 bytes, hence the conversion.
        QVERIFY(!fixture.journal.caseConflictRecordByPath(QString::fromUtf8(goneClash._path)).isValid());

        // Once the copy is gone, so is its record.
        QVERIFY(QFile::remove(fixture.localPath(conflictCopy)));
        QVERIFY(fixture.run());
        QVERIFY(!fixture.journal.conflictRecord(conflictCopy.toUtf8()).isValid());
    }

    // Both rows meet the same server state. Only a fingerprint that was stored and now differs
    // tells of a restored server; with none stored there is nothing to compare, and the server's
    // changes are taken as ordinary ones.
    void dataFingerprintChange_data()
    {
        QTest::addColumn<QByteArray>("storedFingerprint");
        QTest::addColumn<bool>("restored");

        QTest::newRow("changed") << QByteArray("before") << true;
        QTest::newRow("none stored") << QByteArray() << false;
    }

    void dataFingerprintChange()
    {
        QFETCH(QByteArray, storedFingerprint);
        QFETCH(bool, restored);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("kept.txt"), "local version");
        addSyncedFile(fixture, QStringLiteral("gone.txt"), "only here");
        QVERIFY(fixture.runSucceeds());

        // The server came back from a backup: an older kept.txt, and no gone.txt.
        fixture.tree.addFile(QStringLiteral("kept.txt"), QByteArray("backup version"));
        fixture.tree.remove(QStringLiteral("gone.txt"));
        fixture.tree.setDataFingerprint("after");
        // Set after the first run, so that it replaces whatever fingerprint that run left in the
        // journal.
        QVERIFY(fixture.journal.setDataFingerprint(storedFingerprint));
        fixture.journal.commit(QStringLiteral("test"));

        QVERIFY(fixture.run());
        // The new fingerprint is stored in both rows, so a later run compares against "after" and
        // does not treat the same restore as a new one.
        QCOMPARE(fixture.journal.dataFingerprint(), QByteArray("after"));
        if (restored) {
            // Nothing local is lost: the removed file goes back up, the changed one is kept aside.
            QVERIFY(fixture.tree.contains(QStringLiteral("gone.txt")));
            QCOMPARE(fixture.readLocalFile(QStringLiteral("gone.txt")), QByteArray("only here"));
            // The name of the copy is not predicted: the pattern takes in kept.txt and anything
            // named after it, and one of these files must hold the local version.
            const QStringList copies = QDir(fixture.localRoot).entryList({QStringLiteral("kept*")}, QDir::Files);
            QStringList contents;
            for (const QString &copy : copies)
                contents.append(QString::fromUtf8(fixture.readLocalFile(copy)));
            QVERIFY2(contents.contains(QStringLiteral("local version")), qPrintable(contents.join(u'|')));
        } else {
            // Without the restore handling the server wins as in any sync: its deletion removes
            // the local file and its older content replaces the newer one.
            QVERIFY(!QFileInfo::exists(fixture.localPath(QStringLiteral("gone.txt"))));
            QCOMPARE(fixture.readLocalFile(QStringLiteral("kept.txt")), QByteArray("backup version"));
        }
    }

    // The desktop client asks above 100 deletions, or when no synced file would be left, unless
    // the prompt is off. The command-line client cannot ask: it goes ahead while a synced file
    // remains and refuses when none does, whatever the prompt setting.
    void massDeletion_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("kept");
        QTest::addColumn<bool>("onServer");
        // A file made just before the run on the side that keeps its files.
        QTest::addColumn<bool>("newFile");
        QTest::addColumn<MassDeletion>("outcome");

        // Exactly 100 deletions pass without a question and 101 do not. The one kept file matters
        // here: without it the rule about losing every file would apply as well and hide the
        // threshold.
        QTest::newRow("at the threshold") << true << false << 100 << 1 << true << false << MassDeletion::Deleted;
        QTest::newRow("above the threshold") << true << false << 101 << 1 << true << false << MassDeletion::Asked;
        QTest::newRow("every file, one file") << true << false << 1 << 0 << true << false << MassDeletion::Asked;
        QTest::newRow("every file, and a new local file")
            << true << false << 3 << 0 << true << true << MassDeletion::Asked;
        // The same number of deletions as above, and with no file kept, so this row shows that
        // switching the prompt off lifts both rules at once.
        QTest::newRow("prompt off") << false << false << 101 << 0 << true << false << MassDeletion::Deleted;
        QTest::newRow("command-line client, above the threshold")
            << true << true << 101 << 1 << true << false << MassDeletion::Deleted;
        QTest::newRow("command-line client, every local file")
            << false << true << 3 << 0 << true << false << MassDeletion::Declined;
        QTest::newRow("command-line client, every local file, and a new local file")
            << false << true << 3 << 0 << true << true << MassDeletion::Declined;
        QTest::newRow("command-line client, every file on the server")
            << false << true << 3 << 0 << false << false << MassDeletion::Declined;
        QTest::newRow("command-line client, every file on the server, and a new one there")
            << false << true << 3 << 0 << false << true << MassDeletion::Declined;
    }

    void massDeletion()
    {
        QFETCH(bool, prompt);
        QFETCH(bool, commandLine);
        QFETCH(int, removed);
        QFETCH(int, kept);
        QFETCH(bool, onServer);
        QFETCH(bool, newFile);
        QFETCH(MassDeletion, outcome);

        // Comes before the first use of ConfigFile, so that the prompt setting written below goes
        // to temporary folders and not to the configuration of whoever runs the test.
        TemporaryConfigFolders configFolders;
        QVERIFY(configFolders.isValid());
        ConfigFile().setPromptDeleteFiles(prompt);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.options.setIsCmd(commandLine);
        // The changed options need a newly made engine. The signal is connected further down, to
        // this engine and not to the one it replaces.
        fixture.makeEngine();
        // Pads to three digits, so name(7) is "F/007.txt". Indexes below "removed" are the ones
        // deleted; as every row removes at least one file, name(0) can stand for all of them.
        const auto name = [](int i) { return QStringLiteral("F/%1.txt").arg(i, 3, 10, QLatin1Char('0')); };
        for (int i = 0; i < removed + kept; ++i)
            addSyncedFile(fixture, name(i));
        QVERIFY(fixture.runSucceeds());
        // Removed on the server the files are to be deleted locally, and the other way round.
        for (int i = 0; i < removed; ++i) {
            if (onServer)
                fixture.tree.remove(name(i));
            else
                QVERIFY(QFile::remove(fixture.localPath(name(i))));
        }
        // A new file is no synced file that the run keeps.
        if (newFile && onServer)
            QVERIFY(fixture.writeLocalFile(QStringLiteral("new.txt"), "new"));
        else if (newFile)
            fixture.tree.addFile(QStringLiteral("new.txt"), QByteArray("new"));
        // Looks at the side opposite to the one where the test removed the files, because that is
        // where the run would carry the deletion over to.
        const auto deleted = [&] {
            return onServer ? !QFileInfo::exists(fixture.localPath(name(0))) : !fixture.tree.contains(name(0));
        };

        QList<SyncFileItem::Direction> directions;
        std::function<void(bool)> answer;
        QObject::connect(fixture.engine.get(), &SyncEngine::aboutToRemoveAllFiles,
            [&](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                directions.append(direction);
                // Keeps the callback beyond the signal, so that the test can check the waiting
                // engine first and answer later, even twice.
                answer = callback;
            });

        if (outcome == MassDeletion::Deleted) {
            QVERIFY(fixture.runSucceeds());
            QVERIFY(directions.isEmpty());
            QVERIFY(deleted());
            return;
        }
        if (outcome == MassDeletion::Declined) {
            // Nobody is asked; the run fails with the reason before propagation, and the next run
            // declines again.
            const int started = fixture.log.started;
            for (int run = 0; run < 2; ++run) {
                QVERIFY(fixture.run());
                QCOMPARE(fixture.log.finished.last(), false);
                QVERIFY(directions.isEmpty());
                QVERIFY(!deleted());
                // Each declined run adds exactly one error: one after the first, two after the
                // second.
                QCOMPARE(fixture.log.syncErrors.size(), run + 1);
                QVERIFY2(fixture.log.syncErrors.last().contains(onServer
                                 ? QStringLiteral("All local files would be deleted")
                                 : QStringLiteral("All files would be deleted on the server")),
                    qPrintable(fixture.log.syncErrors.last()));
                QCOMPARE(fixture.log.started, started);
                // The record must survive the refusal. Without it the next run would no longer see
                // a deletion but a file that is new on the other side, and would not decline
                // again.
                QVERIFY(fixture.record(name(0)).isValid());
            }
            return;
        }

        // Cancelled: nothing is deleted.
        fixture.engine->startSync();
        QTRY_COMPARE(directions.size(), 1);
        // The Asked rows all remove files on the server, so the deletions would go down to the
        // local side.
        QCOMPARE(directions.first(), SyncFileItem::Down);
        // The one finished run is the initial sync. The current one must be neither finished nor
        // aborted while the question is open.
        QVERIFY(fixture.log.finished.size() == 1 && fixture.engine->isSyncRunning());
        // The argument means "cancel", not "delete". The run ends within the call, as a failed
        // one, which is why the next line does not have to wait.
        answer(true);
        QCOMPARE(fixture.log.finished, (QList<bool> {true, false}));
        QVERIFY(QFileInfo::exists(fixture.localPath(name(0))));
        // A second answer to the same question does nothing.
        answer(false);
        QVERIFY(!fixture.engine->isSyncRunning());

        // Confirmed: the run goes on and deletes.
        fixture.engine->startSync();
        // The cancelled run left the journal as it was, so the same deletions are found and the
        // owner is asked anew.
        QTRY_COMPARE(directions.size(), 2);
        answer(false);
        // The first answer counts. A cancel that comes after the confirmation must not stop the
        // deletions that have been let through.
        answer(true);
        QTRY_COMPARE(fixture.log.finished.size(), 3);
        QCOMPARE(fixture.log.finished.last(), true);
        QVERIFY(!QFileInfo::exists(fixture.localPath(name(0))));
    }

    void entriesTheServerDoesNotAllowAreKept()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFolder(QStringLiteral("RO"));
        QVERIFY(QDir().mkpath(fixture.localPath(QStringLiteral("RO"))));
        QVERIFY(fixture.runSucceeds());
        // The server no longer lets anything be added to the folder.
        fixture.tree.setPermissions(QStringLiteral("RO"), "GDNV");
        // Lets the client take in the new permissions while the folder is still empty, so the
        // files added below meet a folder already known to be closed.
        QVERIFY(fixture.runSucceeds());
        // Gives the owner write access back in case the run made the local folder read-only to
        // match the server; the test could not put its files there otherwise.
        QVERIFY(QFile::setPermissions(
            fixture.localPath(QStringLiteral("RO")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("RO/mine.txt"), "mine"));
        QVERIFY(QDir().mkpath(fixture.localPath(QStringLiteral("RO/Sub"))));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("RO/Sub/deep.txt"), "deep"));
        fixture.server.clearRequests();

        QVERIFY(fixture.run());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("RO/mine.txt")), QByteArray("mine"));
        // The file sits inside a folder that is itself refused. It must survive as well, although
        // its parent never reaches the server.
        QCOMPARE(fixture.readLocalFile(QStringLiteral("RO/Sub/deep.txt")), QByteArray("deep"));
        QCOMPARE(fixture.requestCount("PUT"), 0);
        QCOMPARE(fixture.requestCount("MKCOL"), 0);
        const SyncFileItemPtr file = fixture.log.item(QStringLiteral("RO/mine.txt"));
        QVERIFY(file);
        // The new file is ignored with a reason the owner can read. It is neither uploaded nor
        // removed to make the local folder match the server.
        QCOMPARE(file->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        QCOMPARE(file->_status, SyncFileItem::FileIgnored);
        QCOMPARE(file->errorString(),
            QStringLiteral("Not allowed because you don't have permission to add files in that folder"));
        const SyncFileItemPtr folder = fixture.log.item(QStringLiteral("RO/Sub"));
        QVERIFY(folder);
        QCOMPARE(folder->_status, SyncFileItem::FileIgnored);
    }

    // Discovery describes every entry it acts on; only a removal's description is needed again, in
    // its deletion log line. The others' are dropped as the engine receives the items, so that a
    // large first sync does not hold one for every file until propagation begins.
    void discoveryTraceKeptForRemovalsOnly()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addSyncedFile(fixture, QStringLiteral("gone.txt"));
        addSyncedFile(fixture, QStringLiteral("kept.txt"));
        QVERIFY(fixture.runSucceeds());
        QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("gone.txt"))));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("new.txt"), "new"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("newer.txt"), "newer"));

        // Each item the engine announces is looked at again when the next one comes.
        SyncFileItemVector discovered;
        QStringList tracesKept;
        // An item may still hold its trace while it is being announced, so the handler checks only
        // the items that came before and appends the current one afterwards. The last item gets no
        // check here.
        QObject::connect(fixture.engine.get(), &SyncEngine::itemDiscovered, [&](const SyncFileItemPtr &item) {
            for (const SyncFileItemPtr &earlier : std::as_const(discovered)) {
                // Every earlier item is checked again at each announcement, so the name is added
                // only once to keep the comparison with a single expected entry valid.
                if (!earlier->discoveryTrace().isEmpty() && !tracesKept.contains(earlier->_file))
                    tracesKept.append(earlier->_file);
            }
            discovered.append(item);
        });
        // Created after the first run, so the lines searched below come from the run that deletes.
        LogRecorder log;
        QVERIFY(fixture.runSucceeds());

        QCOMPARE(tracesKept, QStringList {QStringLiteral("gone.txt")});
        const SyncFileItemPtr removal = fixture.log.item(QStringLiteral("gone.txt"));
        const SyncFileItemPtr upload = fixture.log.item(QStringLiteral("new.txt"));
        QVERIFY(removal && upload);
        QCOMPARE(removal->_instruction, TirvoEnums::TIRVO_INSTRUCTION_REMOVE);
        QCOMPARE(upload->_instruction, TirvoEnums::TIRVO_INSTRUCTION_NEW);
        // Checks the trace once more after the run, which also covers an upload that was announced
        // last.
        QVERIFY(upload->discoveryTrace().isEmpty());
        const QString trace = QString::fromUtf8(removal->discoveryTrace());
        // The three flags show why this is a removal: the journal and the server know the file,
        // the local side does not.
        QVERIFY2(trace.startsWith(QStringLiteral("Processing gone.txt | (db/local/remote) | valid: true/false/true")),
            qPrintable(trace));
        const QStringList deletions = log.lines().filter(QStringLiteral("delete \"gone.txt\" \"Processing gone.txt"));
        QCOMPARE(deletions.size(), 1);
        // The log line must hold the complete trace, not just the beginning that the filter looks
        // for.
        QVERIFY2(deletions.first().contains(trace), qPrintable(deletions.first()));
        QVERIFY(!fixture.tree.contains(QStringLiteral("gone.txt")));
    }

    void transfersInFlight_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<int>("expectedLimit");

        // Large files: the limit of transfers, not the extra room for quick jobs, applies.
        QTest::newRow("downloads") << QByteArray("GET") << 0 << 3;
        QTest::newRow("uploads") << QByteArray("PUT") << 0 << 3;
        // The 12 files come to 2,457,600 bytes, far less than the number set as the limit. It is
        // the presence of a limit, not its size, that brings the downloads down to one at a time.
        QTest::newRow("downloads with a bandwidth limit") << QByteArray("GET") << 50'000'000 << 1;
    }

    void transfersInFlight()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, downloadLimit);
        QFETCH(int, expectedLimit);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        // 204,800 bytes for each file, enough for the engine not to count the transfers as quick
        // jobs.
        const QByteArray content(200 * 1024, 'x');
        for (int i = 0; i < 12; ++i) {
            const QString path = QStringLiteral("F/%1.bin").arg(i);
            if (method == "GET")
                fixture.tree.addFile(path, content);
            else
                QVERIFY(fixture.writeLocalFile(path, content));
        }
        // Slow answers make the transfers overlap as far as the engine lets them.
        fixture.model.addFault(method, DavServer::davPath(QStringLiteral("F/*")), Fault::delayed(100), -1);
        fixture.engine->setNetworkLimits(0, downloadLimit);

        QVERIFY(fixture.runSucceeds());
        // One request for each file: none is split into several or sent again, so the peak below
        // counts whole transfers.
        QCOMPARE(fixture.requestCount(method), 12);
        const int inFlight = fixture.server.maxInFlight(method);
        // An upper bound rather than an exact number, since how far the transfers overlap depends
        // on timing. The lower bound makes sure that the server counted any transfers of this
        // method at all.
        QVERIFY2(inFlight >= 1 && inFlight <= expectedLimit, qPrintable(QString::number(inFlight)));
    }
};

// Runs the tests with an event loop but without a GUI. The moc include that follows is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncEngineItems)
#include "testsyncengineitems.moc"
