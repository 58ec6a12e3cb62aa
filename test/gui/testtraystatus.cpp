// The tray icon and its tooltip: the folder manager's summary of its folders, the controller's
// summary of all accounts, folders and File Provider domains, the log rotation at the end of runs and
// the gathering of progress reports. Real folders of alice's account on the test server.

#include "app/brivelgui.h"
#include "folderfixture.h"
#include "folders/foldertraysummary.h"
#include "guitestmain.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderservice.h"
#include "platformfakes.h"
#include "progress/progressdispatcher.h"
#include "progress/progressinfo.h"
#include "style/basetheme.h"
#include "timings.h"
#include "tray/systray.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace std::chrono_literals;

namespace {

/// One folder of a table row: its last result, whether it is paused and has conflicts.
struct FolderState
{
    // Table rows fill the members by position, so {S::Success, false, true} is a successful folder
    // that isn't paused and has conflicts. Members left out of a row keep these defaults.
    SyncResult::Status status = SyncResult::Success;
    bool paused = false;
    bool conflicts = false;
};

/// File Provider domains as the test decides them: every account listed has one.
class FakeFileProviderService : public Mac::FileProviderService
{
public:
    FakeFileProviderService()
        : Mac::FileProviderService(AccountManager::instance())
    {
        // The object registers itself as the service in use and its destructor clears that again,
        // so it has to outlive whatever asks for the service during a test.
        Mac::FileProvider::installService(this);
    }
    ~FakeFileProviderService() override { Mac::FileProvider::installService(nullptr); }

    // Membership in the list decides, so with the initial empty list no account has a domain. The
    // entries must have exactly the form of userIdAtHostWithPort().
    [[nodiscard]] bool vfsEnabledForAccount(const QString &userIdAtHostWithPort) const override
    {
        return accounts.contains(userIdAtHostWithPort);
    }
    // The account passed in is ignored here and in the status below: one setting answers for all
    // accounts, which is enough while a test lists a single one.
    [[nodiscard]] bool fileProviderDomainReachable(const QString &) const override { return reachable; }
    [[nodiscard]] SyncResult::Status latestReceivedSyncStatusForAccount(const AccountPtr &) const override
    {
        return status;
    }

    QStringList accounts;
    bool reachable = true;
    SyncResult::Status status = SyncResult::Undefined;
};

// Takes a pointer to one of the theme's icon getters, so that the tables can name an icon by its
// state. The result is a path, to be compared with what Systray::iconPath() returns.
QString trayIcon(QString (BaseTheme::*icon)(const QString &) const)
{
    return (BaseTheme::instance()->*icon)(QStringLiteral("tray"));
}

/// The item of a file of `size` bytes that the run adds.
SyncFileItem newFile(const QString &name, qint64 size = 0)
{
    // The size decides how progress is worded: files of the default size 0 are counted ("3 of
    // 10"), while a file with bytes makes the text show an amount of data.
    SyncFileItem item;
    item._file = name;
    item._size = size;
    item._type = TirvoEnums::ItemTypeFile;
    item._instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
    return item;
}

/// Lets the estimates of the progress follow a run that stopped going forward, until it no longer
/// trusts them.
bool distrustEstimates(ProgressInfo &progress)
{
    // Each call stands for one tick of the estimates, invoked by name through the meta-object so
    // that no real time has to pass. The limit of 30 ends the loop if trust never drops; the
    // result is then false and the caller's QVERIFY fails.
    for (int i = 0; i < 30 && progress.trustEta(); ++i)
        QMetaObject::invokeMethod(&progress, "updateEstimates");
    return !progress.trustEta();
}

} // namespace

// QTest keeps table columns as meta types, so addColumn and QFETCH need this list type declared.
// The macro has to stand at global scope, outside the namespace that holds FolderState.
Q_DECLARE_METATYPE(QList<FolderState>)

class TestTrayStatus : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderTest::FolderFixture> _fixture;

    /// Folders "f0", "f1", ... of alice's account in the given states, without syncing.
    QList<Folder *> makeFolders(const QList<FolderState> &states)
    {
        // The order follows the table row and the index becomes the alias, which the "{f0}" and
        // "{f1}" placeholders of the expected tooltips rely on. If a folder can't be added, the
        // result is empty rather than partial, so a comparison with the size of a non-empty row
        // fails.
        QList<Folder *> folders;
        for (qsizetype i = 0; i < states.size(); ++i) {
            const QString alias = QStringLiteral("f%1").arg(i);
            Folder *folder = _fixture->addFolder(alias);
            if (!folder)
                return {};
            // A paused folder keeps the result given, to show that pausing decides.
            if (states[i].paused)
                folder->setSyncPaused(true);
            // The state is set directly instead of by a run, which is why init() turns syncing off
            // first. Conflicts are likewise only announced through the dispatcher, under the
            // folder's alias; no conflict file is created here.
            folder->setSyncState(states[i].status);
            if (states[i].conflicts)
                Q_EMIT ProgressDispatcher::instance()->folderConflicts(alias, {QStringLiteral("a (conflict).txt")});
            folders.append(folder);
        }
        return folders;
    }

private Q_SLOTS:
    void init()
    {
        // QTest calls init() before each row of a table, so every row starts with a new fixture
        // and without folders of the row before.
        _fixture = std::make_unique<FolderTest::FolderFixture>();
        _fixture->manager->setSyncEnabled(false);
    }

    // Resetting is harmless when the test has already dropped the fixture itself, as noAccount()
    // does.
    void cleanup() { _fixture.reset(); }

    void overallStatus_data()
    {
        QTest::addColumn<QList<FolderState>>("folders");
        QTest::addColumn<SyncResult::Status>("expected");
        QTest::addColumn<bool>("conflicts");

        using S = SyncResult;
        QTest::newRow("none") << QList<FolderState>() << S::Undefined << false;
        // A single folder is judged differently from several. Alone, Undefined becomes Error,
        // while two undefined folders stay Undefined, as a row below expects.
        QTest::newRow("one undefined is an error") << QList<FolderState> {{S::Undefined}} << S::Error << false;
        QTest::newRow("one problem is a success") << QList<FolderState> {{S::Problem}} << S::Success << false;
        // Alone, the requested abort is passed on as it is; beside another folder it turns into
        // Paused, see the row on several folders below.
        QTest::newRow("one abort requested")
            << QList<FolderState> {{S::SyncAbortRequested}} << S::SyncAbortRequested << false;
        // The folder's own result is Success, yet the expected status is Paused: the pause flag
        // wins over the result.
        QTest::newRow("one paused") << QList<FolderState> {{S::Success, true}} << S::Paused << false;
        QTest::newRow("one with conflicts") << QList<FolderState> {{S::Success, false, true}} << S::Success << true;
        QTest::newRow("two undefined") << QList<FolderState> {{S::Undefined}, {S::Undefined}} << S::Undefined << false;
        // Paused outranks running and success wherever it stands in the list; here it comes last
        // and still decides. Without it, the next row gives SyncRunning.
        QTest::newRow("success, running, paused")
            << QList<FolderState> {{S::Success}, {S::SyncRunning}, {S::Paused}} << S::Paused << false;
        QTest::newRow("success, running")
            << QList<FolderState> {{S::Success}, {S::SyncRunning}} << S::SyncRunning << false;
        // The error belongs to the paused folder and therefore doesn't count. If it did, the
        // overall status would be Error.
        QTest::newRow("a paused folder with an error is paused")
            << QList<FolderState> {{S::Error, true}, {S::Success}} << S::Paused << false;
        QTest::newRow("abort among several counts as paused")
            << QList<FolderState> {{S::Success}, {S::SyncAbortRequested}} << S::Paused << false;
        QTest::newRow("setup error") << QList<FolderState> {{S::Success}, {S::SetupError}} << S::Error << false;
        QTest::newRow("conflicts of a later folder")
            << QList<FolderState> {{S::Success}, {S::Problem, false, true}} << S::Success << true;
        // The conflict flag stays false because an error comes first in the list. In the row
        // before, where no error precedes it, the second folder's conflicts are reported.
        QTest::newRow("the first error hides later conflicts")
            << QList<FolderState> {{S::Error}, {S::Success, false, true}} << S::Error << false;
    }

    void overallStatus()
    {
        QFETCH(QList<FolderState>, folders);
        QFETCH(SyncResult::Status, expected);
        QFETCH(bool, conflicts);
        const QList<Folder *> list = makeFolders(folders);
        QCOMPARE(list.size(), folders.size());

        // The out parameters start with values that no row expects: SyncPrepare is in no row, and
        // the conflict flag starts as the opposite of the expected one. A function that leaves
        // either unwritten therefore fails, also for the empty list.
        SyncResult::Status status = SyncResult::SyncPrepare;
        bool unresolvedConflicts = !conflicts;
        // A progress object of the caller's own, recognisable by its address. With no folder or
        // with several, the pointer must still point to it after the call.
        const ProgressInfo callersProgress;
        const ProgressInfo *progress = &callersProgress;
        FolderTraySummary::overallStatus(list, &status, &unresolvedConflicts, &progress);
        QCOMPARE(status, expected);
        QCOMPARE(unresolvedConflicts, conflicts);
        // Only a single folder hands out its progress.
        QCOMPARE(progress, list.size() == 1 ? &list.first()->syncEngine().progressInfo() : &callersProgress);
    }

    void tooltipText_data()
    {
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("expected");

        using S = SyncResult;
        QTest::newRow("undefined") << S::Undefined << false << false << QStringLiteral("Undefined state.");
        QTest::newRow("not yet started") << S::NotYetStarted << false << false
                                         << QStringLiteral("Waiting to start syncing.");
        QTest::newRow("prepare") << S::SyncPrepare << false << false << QStringLiteral("Preparing for sync.");
        // These rows pass no progress, so a running sync gets this general sentence.
        // tooltipProgress() covers the texts with numbers.
        QTest::newRow("running without progress")
            << S::SyncRunning << false << false << QStringLiteral("Sync is running.");
        QTest::newRow("abort") << S::SyncAbortRequested << false << false
                               << QStringLiteral("Sync request was cancelled.");
        QTest::newRow("success") << S::Success << false << false << QStringLiteral("Last sync was successful.");
        QTest::newRow("problem with conflicts")
            << S::Problem << true << false << QStringLiteral("Sync finished with unresolved conflicts.");
        // A plain error has no text of its own. The pause suffix is appended regardless, so the
        // next row consists of the suffix alone, with its leading space.
        QTest::newRow("error") << S::Error << false << false << QString();
        QTest::newRow("error, paused") << S::Error << false << true << QStringLiteral(" (Sync is paused)");
        QTest::newRow("setup error") << S::SetupError << false << false << QStringLiteral("Setup error.");
        // The status and the pause flag each add their part, so a paused folder with the status
        // Paused mentions the pause twice.
        QTest::newRow("paused, paused") << S::Paused << false << true
                                        << QStringLiteral("Sync is paused. (Sync is paused)");
    }

    void tooltipText()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, expected);
        QCOMPARE(FolderTraySummary::tooltipStatusString(status, conflicts, paused, nullptr), expected);
    }

    void tooltipProgress()
    {
        // Status and flags are fixed to a running sync, so differences between the texts below
        // come from the progress alone.
        const auto text = [](const ProgressInfo &progress) {
            return FolderTraySummary::tooltipStatusString(SyncResult::SyncRunning, false, false, &progress);
        };

        ProgressInfo progress;
        progress._status = ProgressInfo::Discovering;
        // Announces ten files of size 0. During discovery these totals aren't shown yet, and the
        // text remains the general one.
        for (int i = 0; i < 10; ++i)
            progress.adjustTotalsForFile(newFile(QStringLiteral("file%1").arg(i)));
        QCOMPARE(text(progress), QStringLiteral("Sync is running."));

        // Nothing transferred yet: without a rate there is no estimate to trust.
        progress._status = ProgressInfo::Propagating;
        QVERIFY(!progress.trustEta());
        QCOMPARE(text(progress), QStringLiteral("Syncing 0 of 10"));

        // Two files are complete and a third is in hand. The file in hand is counted as the
        // current one, which gives 2 + 1 = 3 of 10.
        progress.setProgressComplete(newFile(QStringLiteral("file0")));
        progress.setProgressComplete(newFile(QStringLiteral("file1")));
        progress.setProgressItem(newFile(QStringLiteral("file2")), 0);
        // Progress was made just before, so the estimates may be trusted at first. The text with
        // plain counts is expected once that trust is gone, so it has to be lost before comparing.
        QVERIFY(distrustEstimates(progress));
        QCOMPARE(text(progress), QStringLiteral("Syncing 3 of 10"));

        // More files in hand than announced: both numbers are the current one.
        for (int i = 2; i < 10; ++i)
            progress.setProgressComplete(newFile(QStringLiteral("file%1").arg(i)));
        // By now file0 to file9 are complete, which is 10. Two more files in hand make the current
        // number 12, above the 10 announced, so the total is raised to 12 as well.
        progress.setProgressItem(newFile(QStringLiteral("late1")), 0);
        progress.setProgressItem(newFile(QStringLiteral("late2")), 0);
        QVERIFY(!progress.trustEta());
        QCOMPARE(text(progress), QStringLiteral("Syncing 12 of 12"));

        ProgressInfo bytes;
        bytes._status = ProgressInfo::Propagating;
        // A file with a size switches the text from counts to data. One byte of 100000000 is done,
        // and the expected text names the full size without an "of" part.
        bytes.adjustTotalsForFile(newFile(QStringLiteral("big"), 100000000));
        bytes.setProgressItem(newFile(QStringLiteral("big"), 100000000), 1);
        QVERIFY(distrustEstimates(bytes));
        QCOMPARE(text(bytes), QStringLiteral("Syncing %1").arg(Utility::octetsToString(100000000)));
    }

    // The icon and tooltip over accounts and folders.
    void trayStatus_data()
    {
        // The column lists accounts besides alice's, which the fixture always provides. Tooltips
        // hold placeholders in braces because display names and local paths are known only once
        // the test has created its accounts and folders.
        QTest::addColumn<QList<AccountState::State>>("others");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<QList<FolderState>>("folders");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");

        using S = SyncResult;
        using A = QList<AccountState::State>;
        using F = QList<FolderState>;
        const QString offline = trayIcon(&BaseTheme::syncOfflineIcon);
        const QString paused = trayIcon(&BaseTheme::syncPausedIcon);
        const QString syncing = trayIcon(&BaseTheme::syncingIcon);
        const QString success = trayIcon(&BaseTheme::syncSuccessIcon);
        const QString warning = trayIcon(&BaseTheme::syncWarningIcon);
        const QString error = trayIcon(&BaseTheme::syncErrorIcon);

        // An account that isn't connected is reported before any folder: the tooltip lists
        // accounts instead of folder lines.
        QTest::newRow("signed out") << A() << true << F() << offline
                                    << QStringLiteral("Disconnected from accounts:\n\nAccount {alice}: Signed out");
        // Of three accounts only other1 is disconnected, and that is enough for the offline icon.
        // The connected accounts aren't listed, and neither is the folder that synced
        // successfully.
        QTest::newRow("one disconnected among connected")
            << A {AccountState::Connected, AccountState::Disconnected} << false << F {{S::Success}} << offline
            << QStringLiteral("Disconnected from accounts:\n\nAccount {other1}: Disconnected");
        QTest::newRow("no folders") << A() << false << F() << paused
                                    << QStringLiteral("Account synchronization is disabled");
        // With every folder paused the outcome is the same as with no folder at all. The Error
        // kept by the second one shows neither in the icon nor in the tooltip.
        QTest::newRow("all paused") << A() << false << F {{S::Success, true}, {S::Error, true}} << paused
                                    << QStringLiteral("Account synchronization is disabled");
        QTest::newRow("success") << A() << false << F {{S::Success}} << success
                                 << QStringLiteral("{f0}: Last sync was successful.");
        // A Problem without conflicts reads like a success. It is the conflict flag, in the next
        // row, that brings the warning icon and its own text.
        QTest::newRow("problem") << A() << false << F {{S::Problem}} << success
                                 << QStringLiteral("{f0}: Last sync was successful.");
        QTest::newRow("conflicts") << A() << false << F {{S::Success, false, true}} << warning
                                   << QStringLiteral("{f0}: Sync finished with unresolved conflicts.");
        QTest::newRow("not yet started") << A() << false << F {{S::NotYetStarted}} << syncing
                                         << QStringLiteral("{f0}: Waiting to start syncing.");
        QTest::newRow("running") << A() << false << F {{S::SyncRunning}} << syncing
                                 << QStringLiteral("{f0}: Sync is running.");
        QTest::newRow("abort") << A() << false << F {{S::SyncAbortRequested}} << paused
                               << QStringLiteral("{f0}: Sync request was cancelled.");
        // An error has no status text, so the line ends after the colon and the space.
        QTest::newRow("error") << A() << false << F {{S::Error}} << error << QStringLiteral("{f0}: ");
        QTest::newRow("setup error") << A() << false << F {{S::SetupError}} << error
                                     << QStringLiteral("{f0}: Setup error.");
        // This takes two folders, since a single undefined one counts as an error and would show
        // the error icon.
        QTest::newRow("two undefined") << A() << false << F {{S::Undefined}, {S::Undefined}} << warning
                                       << QStringLiteral("{f0}: Undefined state.\n{f1}: Undefined state.");
        // The icon follows the paused folder, but the tooltip still has one line for each folder,
        // in the order of their aliases.
        QTest::newRow("one paused, one running")
            << A() << false << F {{S::Paused, true}, {S::SyncRunning}} << paused
            << QStringLiteral("{f0}: Sync is paused. (Sync is paused)\n{f1}: Sync is running.");
    }

    void trayStatus()
    {
        QFETCH(QList<AccountState::State>, others);
        QFETCH(bool, signedOut);
        QFETCH(QList<FolderState>, folders);
        QFETCH(QString, icon);
        QFETCH(QString, toolTip);

        // The accounts are set up before the folders and before the GUI object, so the status is
        // computed from a finished arrangement.
        QList<AccountStatePtr> otherStates;
        for (qsizetype i = 0; i < others.size(); ++i) {
            const AccountStatePtr state(AccountManager::instance()->addAccount(TestHelpers::makeAccount(
                _fixture->dav.server.url(), new TestHelpers::TestCredentials, QStringLiteral("other%1").arg(i))));
            // Connected accounts go through the fixture. Any other state is produced by a
            // validator result of NotConfigured, so rows can ask for Disconnected but not for
            // further states.
            if (others[i] == AccountState::Connected)
                FolderTest::FolderFixture::connect(state.data());
            else
                state->slotConnectionValidatorResult(ConnectionValidator::NotConfigured, {});
            // The index in the name ties a placeholder to its place in the row: {other1} is the
            // second entry of the column. Placeholders a row doesn't use are simply not found.
            toolTip.replace(QStringLiteral("{other%1}").arg(i), state->account()->displayName());
            otherStates.append(state);
        }
        if (signedOut)
            _fixture->accountState->signOutByUi();
        const QList<Folder *> list = makeFolders(folders);
        QCOMPARE(list.size(), folders.size());
        // Folder lines in the tooltip begin with the short local path, which depends on where the
        // fixture put the folder.
        for (Folder *folder : list)
            toolTip.replace(u'{' + folder->alias() + u'}', folder->shortGuiLocalPath());
        toolTip.replace(QStringLiteral("{alice}"), _fixture->accountState->account()->displayName());
        // Checks the arrangement itself: the expected texts say "Disconnected", so the validator
        // result above must really have led to that state.
        for (const AccountStatePtr &state : std::as_const(otherStates)) {
            if (state->state() != AccountState::Connected)
                QCOMPARE(state->state(), AccountState::Disconnected);
        }

        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        gui.slotComputeOverallSyncStatus();
        QCOMPARE(Systray::instance()->iconPath(), icon);
        QCOMPARE(Systray::instance()->toolTip(), toolTip);
    }

    void noAccount()
    {
        // Dropping the fixture takes alice's account away. The offline icon is the same as when
        // signed out, but the tooltip asks to sign in instead of listing accounts.
        _fixture.reset();
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        gui.slotComputeOverallSyncStatus();
        QCOMPARE(Systray::instance()->iconPath(), trayIcon(&BaseTheme::syncOfflineIcon));
        QCOMPARE(Systray::instance()->toolTip(), QStringLiteral("Please sign in"));
    }

    // The domains of File Provider accounts merged into the folders' status.
    void fileProvider_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<SyncResult::Status>("domain");
        QTest::addColumn<QList<FolderState>>("folders");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");

        using S = SyncResult;
        using F = QList<FolderState>;
        // A paused domain gives a warning but no line of its own, so the tooltip reads as if
        // nothing were configured. The same text comes with a success icon when the domain hasn't
        // started.
        QTest::newRow("paused domain, no folders") << true << S::Paused << F() << trayIcon(&BaseTheme::syncWarningIcon)
                                                   << QStringLiteral("There are no sync folders configured.");
        QTest::newRow("not started, no folders")
            << true << S::NotYetStarted << F() << trayIcon(&BaseTheme::syncSuccessIcon)
            << QStringLiteral("There are no sync folders configured.");
        QTest::newRow("succeeded, no folders") << true << S::Success << F() << trayIcon(&BaseTheme::syncSuccessIcon)
                                               << QStringLiteral("macOS VFS for {name}: Last sync was successful.");
        // Being unreachable overrides the domain's last result: it reports Success, yet both the
        // icon and its line show a problem.
        QTest::newRow("unreachable") << false << S::Success << F {{S::Success}} << trayIcon(&BaseTheme::syncWarningIcon)
                                     << QStringLiteral("{f0}: Last sync was successful.\n"
                                                       "macOS VFS for {name}: A problem was encountered.");
        QTest::newRow("syncing over success")
            << true << S::SyncRunning << F {{S::Success}} << trayIcon(&BaseTheme::syncingIcon)
            << QStringLiteral("{f0}: Last sync was successful.\nmacOS VFS for {name}: Sync is running.");
        // A folder's error keeps the error icon although the domain is busy. For a domain,
        // SyncPrepare is worded like a running sync.
        QTest::newRow("syncing under error")
            << true << S::SyncPrepare << F {{S::Error}} << trayIcon(&BaseTheme::syncErrorIcon)
            << QStringLiteral("{f0}: \nmacOS VFS for {name}: Sync is running.");
        // A domain's error yields the warning icon, not the error icon a folder's error gives, and
        // it prevails over the syncing folder.
        QTest::newRow("domain error") << true << S::Error << F {{S::SyncRunning}}
                                      << trayIcon(&BaseTheme::syncWarningIcon)
                                      << QStringLiteral("{f0}: Sync is running.\n"
                                                        "macOS VFS for {name}: A problem was encountered.");
    }

    void fileProvider()
    {
        QFETCH(bool, reachable);
        QFETCH(SyncResult::Status, domain);
        QFETCH(QList<FolderState>, folders);
        QFETCH(QString, icon);
        QFETCH(QString, toolTip);

        // Declared before the GUI object and hence destroyed after it, so the service stays
        // installed for as long as the GUI exists.
        FakeFileProviderService fileProvider;
        const AccountPtr account = _fixture->accountState->account();
        fileProvider.accounts = QStringList {account->userIdAtHostWithPort()};
        fileProvider.reachable = reachable;
        fileProvider.status = domain;
        const QList<Folder *> list = makeFolders(folders);
        for (Folder *folder : list)
            toolTip.replace(u'{' + folder->alias() + u'}', folder->shortGuiLocalPath());
        toolTip.replace(QStringLiteral("{name}"), account->displayName());

        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        // The spy must be connected before the signal is emitted, because the recomputation
        // happens within the emission. No event loop runs before the count of exactly one is
        // checked.
        QSignalSpy computed(&gui, &BrivelGui::trayStatusComputed);
        // A new status of a domain recomputes the tray at once.
        Q_EMIT fileProvider.syncStateChanged(account, domain);
        QCOMPARE(computed.size(), 1);
        QCOMPARE(Systray::instance()->iconPath(), icon);
        QCOMPARE(Systray::instance()->toolTip(), toolTip);
    }

    // The end of a run, its abort or failure starts a new log file; other states do not.
    void logRotation_data()
    {
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("success") << SyncResult::Success << true;
        QTest::newRow("problem") << SyncResult::Problem << true;
        QTest::newRow("abort") << SyncResult::SyncAbortRequested << true;
        QTest::newRow("error") << SyncResult::Error << true;
        // Unlike Error, a setup error leaves the current log file in place.
        QTest::newRow("setup error") << SyncResult::SetupError << false;
        QTest::newRow("running") << SyncResult::SyncRunning << false;
        QTest::newRow("paused") << SyncResult::Paused << false;
    }

    void logRotation()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, rotates);
        // A new directory for each row, so the files counted below can stem from this row alone.
        QTemporaryDir logDir;
        Logger *logger = Logger::instance();
        logger->setLogDir(logDir.path());
        const QString before = logger->logFile();
        // The state is set before the GUI object exists, so the explicit call to
        // slotSyncStateChange() below is what reports it. value(0) gives a null pointer if the
        // folder couldn't be made, which the next check catches.
        Folder *folder = makeFolders({{status}}).value(0);
        QVERIFY(folder);

        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        QSignalSpy logged(logger, &Logger::logWindowLog);
        gui.slotSyncStateChange(folder);
        QVERIFY(logged.size() >= 1);
        QVERIFY2(logged.first().first().toString().contains(QStringLiteral("Sync state changed for folder http")),
            qPrintable(logged.first().first().toString()));
        // The closing star of the pattern also admits names with a further suffix after ".log". A
        // rotation must leave one such file and change the logger's current file; otherwise there
        // is none and the name stays.
        const QStringList logs = QDir(logDir.path()).entryList({QStringLiteral("*_merrix.log*")}, QDir::Files);
        QCOMPARE(logs.size(), rotates ? 1 : 0);
        QCOMPARE(logger->logFile() != before, rotates);
        // The logger is shared by the whole process, while the directory vanishes at the end of
        // this test. Clearing both settings keeps later tests from logging into it.
        logger->setLogDir(QString());
        logger->setLogFile(QString());
    }

    // Reports of the propagation phase are gathered: however many arrive, the tray is recomputed once
    // per interval; the end of propagation recomputes it once more, later.
    void progressCoalescing()
    {
        Timings timings = Timings::current();
        timings.trayStatusProgressCoalescing = 50ms;
        timings.trayStatusAfterPropagation = 100ms;
        // In force before the GUI object is built, so that it works with the short intervals from
        // the start.
        const Timings::Override override(timings);
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        QSignalSpy computed(&gui, &BrivelGui::trayStatusComputed);

        ProgressInfo progress;
        progress._status = ProgressInfo::Discovering;
        gui.slotUpdateProgress(QStringLiteral("f0"), progress);
        progress._status = ProgressInfo::Propagating;
        // The loop never returns to the event loop, so no timer can fire meanwhile. The count of 0
        // shows that neither the discovery report nor any of the 100 others recomputes the tray
        // directly.
        for (int i = 0; i < 100; ++i)
            gui.slotUpdateProgress(QStringLiteral("f0"), progress);
        QCOMPARE(computed.size(), 0);
        QVERIFY(computed.wait());
        QCOMPARE(computed.size(), 1);

        // The final report isn't acted on at once either: the count is still 1 right after the
        // call and reaches 2 once the delay has passed.
        progress._status = ProgressInfo::Finished;
        gui.slotUpdateProgress(QStringLiteral("f0"), progress);
        QCOMPARE(computed.size(), 1);
        QVERIFY(computed.wait());
        QCOMPARE(computed.size(), 2);
        // 150 ms is longer than both intervals, 50 and 100 ms, so a superfluous recomputation
        // still pending would show up as a third one.
        QTest::qWait(150);
        QCOMPARE(computed.size(), 2);
    }

    // A folder that goes leaves the icon and tooltip at once, with no other folder's change to
    // recompute them: a paused folder removed beside a synced one, or the account with its folders.
    void removedFoldersLeaveTheSummaryAtOnce_data()
    {
        QTest::addColumn<bool>("wholeAccount");
        QTest::addColumn<QString>("icon");
        QTest::newRow("folder removed") << false << trayIcon(&BaseTheme::syncSuccessIcon);
        QTest::newRow("account removed") << true << trayIcon(&BaseTheme::syncOfflineIcon);
    }

    void removedFoldersLeaveTheSummaryAtOnce()
    {
        QFETCH(bool, wholeAccount);
        QFETCH(QString, icon);
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        const QList<Folder *> folders = makeFolders({{SyncResult::Success, true}, {SyncResult::Success}});
        QCOMPARE(folders.size(), 2);
        // Sets the starting point: f0 is paused and f1 successful, so the icon is the paused one.
        // Both expected icons differ from it, which makes a missing update visible.
        gui.slotComputeOverallSyncStatus();
        QCOMPARE(Systray::instance()->iconPath(), trayIcon(&BaseTheme::syncPausedIcon));
        if (wholeAccount)
            AccountManager::instance()->deleteAccount(_fixture->accountState.data());
        else
            _fixture->manager->removeFolder(folders.first());
        // Nothing asks for a recomputation after the removal, and no event loop runs in between,
        // so the GUI must have reacted during the call. Without f0 the successful f1 remains;
        // without the account the offline icon applies.
        QCOMPARE(Systray::instance()->iconPath(), icon);
        QVERIFY(!Systray::instance()->toolTip().contains(QStringLiteral("f0")));
    }

    // The icon and tooltip are handed to the tray only when they changed.
    void unchangedStatusIsNotSetAgain()
    {
        GuiTest::FakeTrayIcon trayIconFake;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        // The tray is computed once without folders and again with a successful one. The status
        // surely differs between the two, so the fake receives an icon and a tooltip whatever an
        // earlier test left behind.
        gui.slotComputeOverallSyncStatus();
        makeFolders({{SyncResult::Success}});
        gui.slotComputeOverallSyncStatus();
        QCOMPARE(trayIconFake.toolTip, Systray::instance()->toolTip());
        QVERIFY(!trayIconFake.icon.isNull());
        // Emptying the fake makes a repeated hand-over detectable: the third computation has the
        // same result as the second, so both fields must stay empty.
        trayIconFake.toolTip.clear();
        trayIconFake.icon = QIcon();
        gui.slotComputeOverallSyncStatus();
        QVERIFY(trayIconFake.toolTip.isEmpty());
        QVERIFY(trayIconFake.icon.isNull());
    }
};

// The test class is declared in this source file and uses Q_OBJECT, so the generated moc file has
// to be included after it.
MERRIXDESK_GUI_TEST_MAIN(TestTrayStatus)
#include "testtraystatus.moc"
