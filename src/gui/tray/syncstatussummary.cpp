/*
 * Turns folder sync results, progress reports, File Provider domain states and the account's
 * connection into the icon, texts and progress value of one status row. State changes go through
 * setSyncStateForFolder() or the domain slot into setSyncState(), which picks texts and icon;
 * progress takes its own path through onFolderProgressInfo() and showProgress(), thinned out by a
 * timer. Both paths share _totalFiles, which tells a sync that still looks for changes from one
 * that transfers files. The set of failed folders outlives single state changes and holds back a
 * success. loadAccount() must run before folder progress arrives, since it makes those
 * connections.
 */
#include "tray/syncstatussummary.h"

#include "common/utility.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderservice.h"
#include "progress/progressinfo.h"
#include "style/basetheme.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <cmath>

namespace Qiv {

namespace {

// Takes the icon getter as a pointer to a BaseTheme member, so that each state names only its
// getter and the "qml" argument is given in one place.
QUrl styleIcon(QString (BaseTheme::*icon)(const QString &) const)
{
    return QUrl((BaseTheme::instance()->*icon)(QStringLiteral("qml")));
}

} // namespace

template<typename T>
void SyncStatusSummary::assign(T &member, const T &value, void (SyncStatusSummary::*changed)())
{
    bool differs = member != value;
    if constexpr (std::is_floating_point_v<T>)
        differs = differs || std::isnan(member) || std::isnan(value);
    if (!differs)
        return;
    // Stored before the signal goes out, so that a slot or QML binding that reads the property in
    // answer sees the new value.
    member = value;
    Q_EMIT(this->*changed)();
}

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
    , _folderManager(FolderMan::instance())
{
    // There may be no folder manager yet. The row then follows just the File Provider domain and
    // the connection, and the other methods test the pointer again, as the manager can also go
    // away later.
    if (FolderMan *manager = _folderManager) {
        connect(manager, &FolderMan::folderListChanged, this, &SyncStatusSummary::onFolderListChanged);
        connect(manager, &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::onFolderSyncStateChanged);
    }
    connect(Mac::FileProvider::instance()->service(), &Mac::FileProviderService::syncStateChanged, this,
        &SyncStatusSummary::onFileProviderDomainSyncStateChanged);
    // Single shot, because each held report starts its own wait; while nothing is held, the timer
    // rests.
    _heldProgressTimer.setSingleShot(true);
    connect(&_heldProgressTimer, &QTimer::timeout, this, [this] {
        // The report is moved out before it is shown: showProgress() resets _heldProgress while it
        // still reads its argument, which therefore must not refer into that member.
        if (const auto held = std::exchange(_heldProgress, std::nullopt))
            showProgress(*held);
    });
}

void SyncStatusSummary::load()
{
    const User *user = UserModel::instance()->currentUser();
    if (!user)
        return;
    loadAccount(user->accountState());
}

// The order matters. The account comes first, because the later steps compare folders with
// _accountState. The errors are cleared before initSyncState(), which marks the folders that still
// fail again; clearing them afterwards would let "All synced!" cover a failed folder.
void SyncStatusSummary::loadAccount(const AccountStatePtr &state)
{
    setAccountState(state);
    clearFolderErrors();
    if (const FolderMan *manager = _folderManager)
        connectToFoldersProgress(manager->map());
    initSyncState();
}

// Moves just the connection signal to the new account. The texts and the folders' progress
// connections still belong to the old one until loadAccount() has done its remaining steps.
void SyncStatusSummary::setAccountState(const AccountStatePtr &state)
{
    if (state == _accountState)
        return;
    if (_accountState)
        disconnect(
            _accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
    _accountState = state;
    if (_accountState)
        connect(
            _accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
}

// Runs on each load and each change of the folder list. The unique connection keeps a folder that
// stays in the list from delivering a report twice, and the disconnect cuts off the folders of an
// account shown before; for a folder that was never connected it does nothing.
void SyncStatusSummary::connectToFoldersProgress(const Folder::Map &folderMap)
{
    for (Folder *folder : folderMap) {
        if (_accountState && folder->accountState() == _accountState.data())
            connect(
                folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo, Qt::UniqueConnection);
        else
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo);
    }
}

void SyncStatusSummary::onFolderListChanged(const Folder::Map &folderMap)
{
    connectToFoldersProgress(folderMap);
}

// The folder manager reports the folders of all accounts, so a null folder and those of other
// accounts are dropped here.
void SyncStatusSummary::onFolderSyncStateChanged(const Folder *folder)
{
    if (folder && _accountState && folder->accountState() == _accountState.data())
        setSyncStateForFolder(folder);
}

void SyncStatusSummary::onIsConnectedChanged()
{
    setSyncStateToConnectedState();
}

// The set keeps aliases, not pointers, so an entry stays harmless when its folder is deleted.
// Marking a folder twice leaves one entry, and unmarking an unknown one does nothing.
void SyncStatusSummary::markFolderAsError(const Folder *folder)
{
    _foldersWithErrors.insert(folder->alias());
}

void SyncStatusSummary::markFolderAsSuccess(const Folder *folder)
{
    _foldersWithErrors.erase(folder->alias());
}

bool SyncStatusSummary::folderError(const Folder *folder) const
{
    return _foldersWithErrors.count(folder->alias()) > 0;
}

// False without an account: having none is not being offline, and setSyncStateToConnectedState()
// has its own text for it.
bool SyncStatusSummary::isDisconnected() const
{
    return _accountState && !_accountState->isConnected();
}

// A true result also promises that _accountState and its account are set, which initSyncState()
// relies on when it passes the account on.
bool SyncStatusSummary::fileProviderEnabled() const
{
    return _accountState && _accountState->account()
        && Mac::FileProvider::instance()->service()->vfsEnabledForAccount(
            _accountState->account()->userIdAtHostWithPort());
}

// The zero in _totalFiles matters beyond the display: it makes the next running state read
// "Checking folder changes" again. The progress value stays as it is.
void SyncStatusSummary::resetCounters()
{
    setSyncing(false);
    setTotalFiles(0);
}

// Folders are applied in map order and the domain last, each overwriting the row, except that a
// success gives way to a marked folder. With folder A in error and B successful after it, A's
// error text stays. The plain connection state is shown when the account has neither folder nor
// domain.
void SyncStatusSummary::initSyncState()
{
    bool hasSyncTarget = false;
    if (const FolderMan *manager = _folderManager) {
        for (Folder *folder : manager->map()) {
            if (folder->accountState() != _accountState.data())
                continue;
            if (_accountState)
                setSyncStateForFolder(folder);
            hasSyncTarget = true;
        }
    }
    if (fileProviderEnabled()) {
        onFileProviderDomainSyncStateChanged(_accountState->account(),
            Mac::FileProvider::instance()->service()->latestReceivedSyncStatusForAccount(_accountState->account()));
        hasSyncTarget = true;
    }
    if (!hasSyncTarget)
        setSyncStateToConnectedState();
}

void SyncStatusSummary::setSyncStateForFolder(const Folder *folder)
{
    if (isDisconnected()) {
        resetCounters();
        setSyncStatusString(tr("Offline"));
        setSyncStatusDetailString(QString());
        // isDisconnected() is true just with an account set, so the pointer can be used here
        // without a test.
        if (_accountState->state() == AccountState::NeedToSignTermsOfService)
            setSyncStatusDetailString(tr("You need to accept the terms of service"));
        setSyncIcon(styleIcon(&BaseTheme::syncOfflineIcon));
        return;
    }
    // The folder counts as failed, so that the success of another folder or of the domain can't
    // replace the request for access.
    if (folder->sandboxAccess()->needsSandboxBookmark()) {
        markFolderAsError(folder);
        resetCounters();
        setSyncStatusString(tr("Reauthorization required"));
        setSyncStatusDetailString(tr("Please grant access to your sync folders"));
        setSyncIcon(Theme::instance()->error());
        setNeedsSandboxReapproval(true);
        return;
    }
    const SyncResult result = folder->syncResult();
    SyncResult::Status state = result.status();
    switch (state) {
    case SyncResult::Success:
    case SyncResult::Problem:
        // The conflict count decides here, not the reported status. A Success with 0 new and 2 old
        // conflicts becomes a Problem and marks the folder; a Problem without conflicts becomes a
        // Success and removes the mark.
        if (result.numNewConflictItems() + result.numOldConflictItems() > 0) {
            state = SyncResult::Problem;
            markFolderAsError(folder);
        } else {
            state = SyncResult::Success;
            markFolderAsSuccess(folder);
        }
        break;
    // Shown as running, because setSyncState() would read Undefined as a warning and SyncPrepare
    // as a success.
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        state = SyncResult::SyncRunning;
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        markFolderAsError(folder);
        break;
    // These states leave the folder's error mark alone: a folder that failed keeps it while it
    // syncs again, until a result is known.
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        break;
    }
    // This folder has its access, but another one of the account may still lack it, so the flag is
    // worked out over all of them.
    updateNeedsSandboxReapproval();
    setSyncState(state);
}

void SyncStatusSummary::setSyncState(SyncResult::Status state)
{
    // A progress report held back from before the change is out of date.
    _heldProgressTimer.stop();
    _heldProgress.reset();
    if (isDisconnected()) {
        resetCounters();
        setSyncStatusString(tr("Offline"));
        setSyncStatusDetailString(QString());
        setSyncIcon(styleIcon(&BaseTheme::syncOfflineIcon));
        return;
    }
    switch (state) {
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        // _totalFiles is 0 until the first progress report with files. A running state at 0 reads
        // "Checking folder changes", one that comes in at 12 reads "Syncing changes".
        setSyncStatusString(_totalFiles <= 0 ? tr("Checking folder changes") : tr("Syncing changes"));
        setSyncStatusDetailString(QString());
        setSyncIcon(styleIcon(&BaseTheme::syncingIcon));
        break;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        // Leaves before resetCounters(), so a success changes nothing in the row while a folder is
        // marked.
        if (folderErrors())
            break;
        resetCounters();
        setSyncStatusString(tr("All synced!"));
        setSyncStatusDetailString(QString());
        setSyncIcon(styleIcon(&BaseTheme::syncSuccessIcon));
        break;
    case SyncResult::Undefined:
    case SyncResult::Problem:
        resetCounters();
        setSyncStatusString(tr("Some files could not be synced!"));
        setSyncStatusDetailString(tr("See below for warnings"));
        setSyncIcon(styleIcon(&BaseTheme::syncWarningIcon));
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        resetCounters();
        setSyncStatusString(tr("Some files couldn't be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(styleIcon(&BaseTheme::syncErrorIcon));
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        resetCounters();
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(styleIcon(&BaseTheme::syncPausedIcon));
        break;
    }
}

void SyncStatusSummary::onFileProviderDomainSyncStateChanged(const AccountPtr &account, SyncResult::Status status)
{
    // The signal names its account, so the domains of other accounts are dropped here, as is
    // whatever arrives while this account is offline.
    if (!_accountState || !_accountState->isConnected() || account != _accountState->account())
        return;
    // A domain never shows an error in this row; folders with errors still win over its success.
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        status = SyncResult::Success;
        break;
    default:
        break;
    }
    setSyncState(status);
}

void SyncStatusSummary::onFolderProgressInfo(const ProgressInfo &progress)
{
    // Only the numbers are taken here: the texts are made for the reports that are shown.
    ShownProgress shown;
    shown.completedSize = progress.completedSize();
    shown.currentFile = progress.currentFile();
    shown.completedFiles = progress.completedFiles();
    // The totals are raised to what is already done, so that the row can't read "12 MB of 10 MB":
    // 12 completed of a reported 10 gives a total of 12.
    shown.totalSize = qMax(shown.completedSize, progress.totalSize());
    shown.totalFiles = qMax(shown.currentFile, progress.totalFiles());
    shown.trustEta = progress.trustEta();
    // Filled in under the same two conditions under which showProgress() prints the remaining
    // time.
    if (shown.trustEta && shown.totalSize > 0)
        shown.estimatedEta = progress.totalProgress().estimatedEta;

    const Timings &timings = Timings::current();
    const auto now = timings.steadyNow();
    if (_progressShownAt && now - *_progressShownAt < timings.trayStatusProgressCoalescing) {
        _heldProgress = shown;
        // A running timer is not restarted, or a steady stream of reports would put off the
        // display for ever. With an interval of 100 ms and a report shown 30 ms ago, the timer
        // runs 70 ms, and later reports in that time just replace the held one.
        if (!_heldProgressTimer.isActive())
            _heldProgressTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(
                timings.trayStatusProgressCoalescing - (now - *_progressShownAt)));
        return;
    }
    showProgress(shown);
}

void SyncStatusSummary::showProgress(const ShownProgress &shown)
{
    // Whatever was held is older than this report or is this report, so it goes, and a new
    // interval starts now.
    _heldProgressTimer.stop();
    _heldProgress.reset();
    _progressShownAt = Timings::current().steadyNow();
    // Must come before setTotalFiles(), which overwrites the old count tested here.
    if (_totalFiles <= 0 && shown.totalFiles > 0)
        setSyncStatusString(tr("Syncing"));
    setTotalFiles(shown.totalFiles);
    if (shown.totalFiles > 0) {
        // Each file weighs as much as one byte, so a sync of empty files still advances: 1 of 4
        // files with 0 of 0 bytes gives 25 percent, stored as 0.25. The divisor is above zero
        // because totalFiles is. Rounding to whole percents spares QML a signal for each tiny
        // step.
        const double percent = std::round(
            double(shown.completedSize + shown.completedFiles) / double(shown.totalSize + shown.totalFiles) * 100.0);
        setSyncProgress(qBound(0.0, percent, 100.0) / 100.0);
    } else {
        setSyncProgress(0.0);
    }
    // Without bytes to transfer, the detail line keeps its text.
    if (shown.totalSize > 0) {
        const QString completed = Utility::octetsToString(shown.completedSize);
        const QString total = Utility::octetsToString(shown.totalSize);
        setSyncStatusDetailString(shown.trustEta
                ? tr("%1 of %2 · %3 left")
                      .arg(completed, total, Utility::durationToDescriptiveString1(shown.estimatedEta))
                : tr("%1 of %2").arg(completed, total));
    }
    if (shown.totalFiles > 0)
        setSyncStatusString(tr("Syncing file %1 of %2").arg(shown.currentFile).arg(shown.totalFiles));
}

// Serves connection changes and accounts with nothing to sync. It reads no sync result: offline
// comes first, then whether a folder or a domain exists, and last the text for nothing configured,
// which also covers having no account.
void SyncStatusSummary::setSyncStateToConnectedState()
{
    resetCounters();
    setSyncStatusDetailString(QString());
    if (_accountState) {
        if (!_accountState->isConnected()) {
            setSyncStatusString(tr("Offline"));
            setSyncIcon(styleIcon(&BaseTheme::syncOfflineIcon));
            return;
        }
        const FolderMan *manager = _folderManager;
        const bool hasFolder = manager
            && std::any_of(manager->map().cbegin(), manager->map().cend(),
                [this](const Folder *folder) { return folder->accountState() == _accountState.data(); });
        if (fileProviderEnabled() || hasFolder) {
            setSyncStatusString(tr("All synced!"));
            setSyncIcon(Theme::instance()->syncStatusOk());
            return;
        }
    }
    setSyncStatusString(tr("No synchronisation configured"));
    setSyncIcon(Theme::instance()->pause());
}

void SyncStatusSummary::updateNeedsSandboxReapproval()
{
    const FolderMan *manager = _folderManager;
    // Gives false without a manager or an account, and so lowers the flag again once the last
    // folder of the account has its access.
    setNeedsSandboxReapproval(
        manager && std::any_of(manager->map().cbegin(), manager->map().cend(), [this](const Folder *folder) {
            return _accountState && folder->accountState() == _accountState.data()
                && folder->sandboxAccess()->needsSandboxBookmark();
        }));
}

// The value is a fraction from 0.0 to 1.0, not a percentage.
void SyncStatusSummary::setSyncProgress(double value)
{
    assign(_progress, value, &SyncStatusSummary::syncProgressChanged);
}

void SyncStatusSummary::setSyncing(bool value)
{
    assign(_isSyncing, value, &SyncStatusSummary::syncingChanged);
}

void SyncStatusSummary::setTotalFiles(qint64 value)
{
    assign(_totalFiles, value, &SyncStatusSummary::totalFilesChanged);
}

void SyncStatusSummary::setNeedsSandboxReapproval(bool value)
{
    assign(_needsSandboxReapproval, value, &SyncStatusSummary::needsSandboxReapprovalChanged);
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    assign(_syncStatusString, value, &SyncStatusSummary::syncStatusStringChanged);
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    assign(_syncStatusDetailString, value, &SyncStatusSummary::syncStatusDetailStringChanged);
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    assign(_syncIcon, value, &SyncStatusSummary::syncIconChanged);
}

} // namespace Qiv

#include "moc_syncstatussummary.cpp"
