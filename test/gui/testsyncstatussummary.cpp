// The tray window's sync status row over the current account's folders, its File Provider domain
// (through a fake service) and its connection: the texts, icons and progress for each state, the
// failed folders that keep "All synced!" away, progress reports, and load() with and without a
// current user.
#include "config/theme.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderservice.h"
#include "progress/progressinfo.h"
#include "style/basetheme.h"
#include "timingstesthelpers.h"
#include "tray/syncstatussummary.h"
#include "tray/usermodel.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qiv;
using namespace FolderTest;

namespace {

// Takes a pointer to one of BaseTheme's icon getters and calls it on the shared instance with
// "qml", so a data row can name its icon by getter. Inside the body the parameter hides the
// function's own name.
QUrl icon(QString (BaseTheme::*icon)(const QString &) const)
{
    return QUrl((BaseTheme::instance()->*icon)(QStringLiteral("qml")));
}

/// A File Provider service whose accounts all have a domain with the status the test sets.
class FakeFileProvider : public Mac::FileProviderService
{
public:
    // Installs itself as the File Provider service for the whole process, so it must exist before
    // the summary under test loads an account.
    FakeFileProvider()
        : Mac::FileProviderService(AccountManager::instance())
    {
        Mac::FileProvider::installService(this);
    }
    // Puts null back as the installed service, so that later tests do not reach a destroyed
    // object. Declare the fake before the summary, so that the summary is destroyed first.
    ~FakeFileProvider() override { Mac::FileProvider::installService(nullptr); }
    bool vfsEnabledForAccount(const QString &) const override { return true; }
    SyncResult::Status latestReceivedSyncStatusForAccount(const AccountPtr &) const override { return status; }
    // Read afresh on each query, for whichever account is asked about. A test sets it before
    // loadAccount().
    SyncResult::Status status = SyncResult::Undefined;
};

// A size of 0 leaves the file count as the only measure of progress; the byte tests pass a real
// size. The tests build an item again with the same name and size whenever they refer to the same
// file.
SyncFileItem newFile(const QString &name, qint64 size = 0)
{
    SyncFileItem item;
    item._file = name;
    item._size = size;
    item._type = TirvoEnums::ItemTypeFile;
    item._instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
    return item;
}

/// Makes the progress that of a propagation of ten empty files, "file0" to "file9".
void propagateTenFiles(ProgressInfo &progress)
{
    progress._status = ProgressInfo::Propagating;
    for (int i = 0; i < 10; ++i)
        progress.adjustTotalsForFile(newFile(QStringLiteral("file%1").arg(i)));
}

// Each test makes its own fixture and then drives the summary by hand: folder states through
// report(), progress by emitting the folder's signal, the connection through connect() and
// disconnect().
struct SummaryFixture : FolderFixture
{
    /// The folders' states are the test's alone: no sync runs. The program's users follow the
    /// fixture's folders, as the GUI controller has them.
    SummaryFixture()
    {
        // Comes before a test adds its folders, so that adding one cannot start a run whose states
        // would mix with the reported ones.
        manager->setSyncEnabled(false);
        UserModel::instance()->setContext(trayContext());
    }

    /// Sets the folder's state and reports it as the folder manager does.
    void report(Folder *folder, SyncResult::Status status)
    {
        // The signal carries only the folder, not the status, so the state has to be in place
        // before it is emitted.
        folder->setSyncState(status);
        Q_EMIT manager->folderSyncStateChange(folder);
    }
};

} // namespace

// The test table keeps its cells as meta-type values, so the list type is declared for addColumn()
// and QFETCH.
Q_DECLARE_METATYPE(QList<SyncResult::Status>)

class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsAllSynced()
    {
        SummaryFixture fixture;
        // Without accounts there is no current user for load() to take, so the checks below see
        // what a summary shows with no account behind it.
        AccountManager::instance()->shutdown();
        SyncStatusSummary summary;
        summary.load();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        QCOMPARE(summary.syncProgress(), 1.0);
        QVERIFY(!summary.syncing());
    }

    // The last two rows depend on which folder gets which state; the rows with one state report it
    // for the first folder only.
    void showsTheFoldersStates_data()
    {
        QTest::addColumn<QList<SyncResult::Status>>("states");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QUrl>("icon");
        QTest::addColumn<bool>("syncing");
        using S = SyncResult;
        using L = QList<S::Status>;
        const QString allSynced = QStringLiteral("All synced!");
        const QString errors = QStringLiteral("Some files couldn't be synced!");
        QTest::newRow("success") << L {S::Success} << allSynced << QString() << icon(&BaseTheme::syncSuccessIcon)
                                 << false;
        // A folder with the Problem status alone does not count as failed: the row expects the
        // same text and icon as Success.
        QTest::newRow("problem without conflicts")
            << L {S::Problem} << allSynced << QString() << icon(&BaseTheme::syncSuccessIcon) << false;
        QTest::newRow("running") << L {S::SyncRunning} << QStringLiteral("Checking folder changes") << QString()
                                 << icon(&BaseTheme::syncingIcon) << true;
        QTest::newRow("preparing") << L {S::SyncPrepare} << QStringLiteral("Checking folder changes") << QString()
                                   << icon(&BaseTheme::syncingIcon) << true;
        QTest::newRow("error") << L {S::Error} << errors << QStringLiteral("See below for errors")
                               << icon(&BaseTheme::syncErrorIcon) << false;
        QTest::newRow("setup error") << L {S::SetupError} << errors << QStringLiteral("See below for errors")
                                     << icon(&BaseTheme::syncErrorIcon) << false;
        QTest::newRow("paused") << L {S::Paused} << QStringLiteral("Sync paused") << QString()
                                << icon(&BaseTheme::syncPausedIcon) << false;
        QTest::newRow("abort requested") << L {S::SyncAbortRequested} << QStringLiteral("Sync paused") << QString()
                                         << icon(&BaseTheme::syncPausedIcon) << false;
        // Error goes to folder "one" and Success to folder "two". Folder "one" is still failed, so
        // the error text must stay although the latest report was a success.
        QTest::newRow("error, then the other folder succeeds")
            << L {S::Error, S::Success} << errors << QStringLiteral("See below for errors")
            << icon(&BaseTheme::syncErrorIcon) << false;
        // Error goes to folder "one", Undefined turns the next report back to it, and Success then
        // clears its failure. With no failed folder left, the text returns to "All synced!".
        QTest::newRow("error, then the same folder succeeds")
            << L {S::Error, S::Undefined, S::Success} << allSynced << QString() << icon(&BaseTheme::syncSuccessIcon)
            << false;
    }

    /// States reported one after the other, alternately by two folders of the account, except
    /// that an Undefined entry means "the first folder again for the next state".
    void showsTheFoldersStates()
    {
        QFETCH(QList<SyncResult::Status>, states);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        // This local hides the helper icon() for the rest of the method.
        QFETCH(QUrl, icon);
        QFETCH(bool, syncing);
        SummaryFixture fixture;
        Folder *folders[] = {fixture.addFolder(QStringLiteral("one")), fixture.addFolder(QStringLiteral("two"))};
        SyncStatusSummary summary;
        summary.loadAccount(fixture.accountState);
        int next = 0;
        for (const SyncResult::Status state : std::as_const(states)) {
            // Undefined is only a marker in the table and is never reported to the summary.
            if (state == SyncResult::Undefined) {
                next = 0;
                continue;
            }
            fixture.report(folders[next], state);
            // Flips the index between 0 and 1, so a third state in a row would go to the first
            // folder again.
            next = 1 - next;
        }
        QCOMPARE(summary.syncStatusString(), status);
        QCOMPARE(summary.syncStatusDetailString(), detail);
        QCOMPARE(summary.syncIcon(), icon);
        QCOMPARE(summary.syncing(), syncing);
    }

    void followsTheConnection()
    {
        SummaryFixture fixture;
        SyncStatusSummary summary;
        summary.loadAccount(fixture.accountState);
        // The account has no folder yet, which is a state of its own with the pause icon, neither
        // synced nor offline.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("No synchronisation configured"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->pause());

        Folder *folder = fixture.addFolder(QStringLiteral("one"));
        fixture.disconnect();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncIcon(), icon(&BaseTheme::syncOfflineIcon));
        // A folder's success must not cover up the lost connection.
        fixture.report(folder, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));

        fixture.connect();
        // The text recovers through the connection change alone; no folder reports between
        // connect() and this check.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());

        // The terms of service show when a folder's state is worked out.
        fixture.accountState->slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        // Makes sure the validator result really moved the account into this state, as the checks
        // below would otherwise test something else.
        QCOMPARE(fixture.accountState->state(), AccountState::NeedToSignTermsOfService);
        fixture.report(folder, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        // The status text is the same "Offline" as for a lost connection, so only the detail tells
        // the two cases apart.
        QCOMPARE(summary.syncStatusDetailString(), QStringLiteral("You need to accept the terms of service"));
    }

    void asksForSandboxReapproval()
    {
        SummaryFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("one"));
        SyncStatusSummary summary;
        // Watches from before the load, because the change from false to true happens during
        // loadAccount().
        QSignalSpy changed(&summary, &SyncStatusSummary::needsSandboxReapprovalChanged);
        folder->sandboxAccess()->setNeedsSandboxBookmark(true);
        summary.loadAccount(fixture.accountState);
        QVERIFY(summary.needsSandboxReapproval());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Reauthorization required"));
        QCOMPARE(summary.syncStatusDetailString(), QStringLiteral("Please grant access to your sync folders"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->error());
        // Clearing the folder's flag is followed by another load, which reads the flag again; the
        // report after it then brings the normal status text back.
        folder->sandboxAccess()->setNeedsSandboxBookmark(false);
        summary.loadAccount(fixture.accountState);
        QVERIFY(!summary.needsSandboxReapproval());
        fixture.report(folder, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
    }

    void fileProviderErrorsShowAsSuccess_data()
    {
        QTest::addColumn<SyncResult::Status>("reported");
        QTest::addColumn<QString>("status");
        // Error and Problem of the domain both read as synced, while a running or paused domain
        // shows as it is.
        QTest::newRow("error") << SyncResult::Error << QStringLiteral("All synced!");
        QTest::newRow("problem") << SyncResult::Problem << QStringLiteral("All synced!");
        QTest::newRow("running") << SyncResult::SyncRunning << QStringLiteral("Checking folder changes");
        QTest::newRow("paused") << SyncResult::Paused << QStringLiteral("Sync paused");
    }

    void fileProviderErrorsShowAsSuccess()
    {
        QFETCH(SyncResult::Status, reported);
        QFETCH(QString, status);
        SummaryFixture fixture;
        FakeFileProvider fileProvider;
        // Set before the load, as the first check relies on loadAccount() alone to ask the
        // service; no folder exists and no signal has been sent by then.
        fileProvider.status = reported;
        SyncStatusSummary summary;
        summary.loadAccount(fixture.accountState);
        QCOMPARE(summary.syncStatusString(), status);

        // A failed folder still wins over the domain's success.
        Folder *folder = fixture.addFolder(QStringLiteral("one"));
        fixture.report(folder, SyncResult::Error);
        // Sent after the folder's error on purpose: if the latest report simply won, the text
        // would now be "All synced!".
        Q_EMIT fileProvider.syncStateChanged(fixture.accountState->account(), SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files couldn't be synced!"));
    }

    void showsProgress()
    {
        // Every report at once.
        const Timings::Override everyReport(TestHelpers::withInterval(&Timings::trayStatusProgressCoalescing, {}));
        SummaryFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("one"));
        SyncStatusSummary summary;
        summary.loadAccount(fixture.accountState);
        QSignalSpy progressChanged(&summary, &SyncStatusSummary::syncProgressChanged);

        ProgressInfo progress;
        propagateTenFiles(progress);
        for (int i = 0; i < 3; ++i)
            progress.setProgressComplete(newFile(QStringLiteral("file%1").arg(i)));
        // Three files are complete and "file3" is under way, so the current file is the fourth
        // while the progress counts only the finished ones: 3 / 10 = 0.3.
        progress.setProgressItem(newFile(QStringLiteral("file3")), 0);
        QCOMPARE(progress.currentFile(), 4);
        // Empty files give no byte counts to show, so the detail must be the same after the report
        // as before it.
        const QString detailBefore = summary.syncStatusDetailString();
        Q_EMIT folder->progressInfo(progress);
        QCOMPARE(summary.syncProgress(), 0.3);
        QCOMPARE(summary.totalFiles(), 10);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 4 of 10"));
        QCOMPARE(summary.syncStatusDetailString(), detailBefore);
        // A second load does not deliver the reports twice; a report without files leaves the
        // status line alone.
        summary.loadAccount(fixture.accountState);
        // The load works the status out anew, so "Syncing file 4 of 10" is gone.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing changes"));
        progressChanged.clear();
        Q_EMIT folder->progressInfo(ProgressInfo());
        // A count of 2 would mean that the second load had connected the folder's signal again.
        QCOMPARE(progressChanged.size(), 1);
        // A report without totals gives 0.0, so the empty case must not divide by zero.
        QCOMPARE(summary.syncProgress(), 0.0);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing changes"));

        ProgressInfo bytes;
        bytes._status = ProgressInfo::Propagating;
        bytes.adjustTotalsForFile(newFile(QStringLiteral("big"), 3000));
        // No file is finished and 1000 of 3000 bytes are done, so the status line reads file 1 of
        // 1 and the detail carries the byte counts.
        bytes.setProgressItem(newFile(QStringLiteral("big"), 3000), 1000);
        Q_EMIT folder->progressInfo(bytes);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 1 of 1"));
        // Only the beginning is compared; whatever text follows the byte counts is left open.
        QVERIFY(summary.syncStatusDetailString().startsWith(
            QStringLiteral("%1 of %2").arg(Utility::octetsToString(1000), Utility::octetsToString(3000))));
    }

    // A sync reports progress for every file; the summary shows a report at most once per tray
    // progress interval: the latest one of a burst, with its own texts, when the interval is over.
    void progressOfABurstIsShownOnce()
    {
        // Time on this clock moves only through advance(), so the whole burst falls within one
        // interval however slowly the test runs.
        TestHelpers::ManualClock clock;
        const Timings::Override stoppedClock(clock.timings());
        SummaryFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("one"));
        SyncStatusSummary summary;
        summary.loadAccount(fixture.accountState);
        QSignalSpy statusChanged(&summary, &SyncStatusSummary::syncStatusStringChanged);

        ProgressInfo progress;
        propagateTenFiles(progress);
        for (int i = 0; i < 10; ++i) {
            // The order matters: file i is made current, reported, and only then completed. Report
            // i therefore has i files done and names file i + 1; the last one reads file 10 of 10
            // with progress 0.9. After the loop all ten are complete, which no report has shown
            // yet.
            progress.setProgressItem(newFile(QStringLiteral("file%1").arg(i)), 0);
            Q_EMIT folder->progressInfo(progress);
            progress.setProgressComplete(newFile(QStringLiteral("file%1").arg(i)));
        }
        // The first report of the burst shows at once and the other nine are held back.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 1 of 10"));
        statusChanged.clear();
        QTRY_COMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 10 of 10"));
        // One change means the texts for files 2 to 9 were skipped and not replayed one by one.
        QCOMPARE(statusChanged.size(), 1);
        QCOMPARE(summary.syncProgress(), 0.9);

        // A report held back when the sync state changes is dropped: a timer started after the
        // change, with a longer interval than the held report's, fires without it having shown.
        Q_EMIT folder->progressInfo(progress);
        Q_EMIT FolderMan::instance()->folderSyncStateChange(folder);
        bool later = false;
        QTimer::singleShot(2 * Timings::current().trayStatusProgressCoalescing, [&later] { later = true; });
        QTRY_VERIFY(later);
        // The dropped report had all ten files complete, so it would have raised the progress to
        // 1.0 had it been shown.
        QCOMPARE(summary.syncProgress(), 0.9);
        // Once the interval is over, the next report shows at once.
        clock.advance(Timings::current().trayStatusProgressCoalescing);
        Q_EMIT folder->progressInfo(progress);
        QCOMPARE(summary.syncProgress(), 1.0);

        // A report held back shows the texts of its own numbers when its turn comes.
        ProgressInfo bytes;
        bytes._status = ProgressInfo::Propagating;
        bytes.adjustTotalsForFile(newFile(QStringLiteral("big"), 3000));
        bytes.setProgressItem(newFile(QStringLiteral("big"), 3000), 2000);
        Q_EMIT folder->progressInfo(bytes);
        // Still the value of the report before: the new one arrived within the interval and has to
        // wait.
        QCOMPARE(summary.syncProgress(), 1.0);
        QTRY_VERIFY(summary.syncStatusDetailString().startsWith(
            QStringLiteral("%1 of %2").arg(Utility::octetsToString(2000), Utility::octetsToString(3000))));
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 1 of 1"));
        // 2000 / 3000 is 0.666…, so the expected value shows that the summary rounds progress to
        // two decimals.
        QCOMPARE(summary.syncProgress(), 0.67);
    }

    void loadTakesTheCurrentUser()
    {
        SummaryFixture fixture;
        fixture.addFolder(QStringLiteral("one"));
        // load() is given no account and goes by the user model, so without a current user the
        // rest would test nothing.
        QVERIFY(UserModel::instance()->currentUser());
        SyncStatusSummary summary;
        // Before the load the summary has no account, so it needs one; after the load the same
        // account must not ask for another.
        QVERIFY(summary.reloadNeeded(fixture.accountState.data()));
        summary.load();
        QVERIFY(!summary.reloadNeeded(fixture.accountState.data()));
        // Shows that load() also made the summary follow the account: the text changes without a
        // further load.
        fixture.disconnect();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSyncStatusSummary)

#include "testsyncstatussummary.moc"
