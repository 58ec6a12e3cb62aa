#include "folders/folder.h"

#include "account/capabilities.h"
#include "account/lockfilestaterequest.h"
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "dialogs/vfsdownloaderrordialog.h"
#include "engine/localdiscoverytracker.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "folders/etagpoller.h"
#include "folders/folderman.h"
#include "folders/folderowner.h"
#include "folders/foldersyncqueue.h"
#include "folders/folderwatcher.h"
#include "folders/syncrunfilelog.h"
#include "jobs/dav/requestetagjob.h"
#include "platform/filesystem.h"
#include "progress/progressdispatcher.h"
#include "progress/progressinfo.h"
#include "timings.h"
#include "utility.h"
#include "vfs.h"
#include "vfsoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSslSocket>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFolder, "corvyn.gui.folder", QtInfoMsg)

namespace {

using namespace std::chrono_literals;

/// The server's parallel-upload figure is taken only up to this many network jobs.
constexpr int maxParallelNetworkJobs = 100;

/// The full-local-discovery interval, read once per process.
std::chrono::milliseconds fullLocalDiscoveryInterval()
{
    static const std::chrono::milliseconds interval = [] {
        const QByteArray env = qgetenv("BRIVEL_FULL_LOCAL_DISCOVERY_INTERVAL");
        bool ok = false;
        const qint64 value = env.toLongLong(&ok);
        // The variable counts only when it is a whole number: "60000" gives 60000 ms, while "abc"
        // or an empty value falls back to the configuration. A negative number is taken as it is
        // and switches the periodic full discovery off in chooseLocalDiscovery.
        if (!env.isEmpty() && ok)
            return std::chrono::milliseconds(value);
        return ConfigFile().fullLocalDiscoveryInterval();
    }();
    return interval;
}

} // namespace

Folder::Folder(
    const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent)
    : QObject(parent)
    , _sandboxAccess(std::make_unique<FolderSandboxAccess>(*this))
    , _settingsEntry(std::make_unique<FolderSettingsEntry>(*this))
    , _removal(std::make_unique<FolderRemoval>(*this))
    , _accountState(accountState)
    , _definition(definition)
    , _lastSyncDoneAt(FolderSyncQueue::now())
    , _lastSyncStartAt(FolderSyncQueue::now())
    , _journal(_definition.absoluteJournalPath())
    , _runState(std::make_unique<FolderRunState>())
    , _vfsState(std::make_unique<FolderVfsState>(*this, std::move(vfs)))
{
    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    const bool localPathOk = checkLocalPath();
    _leftovers = std::make_unique<FolderLeftovers>(_journal, path(), cleanPath());
    _syncResult.setFolder(_definition.alias);

    _engine = std::make_unique<SyncEngine>(
        _accountState->account(), path(), initializeSyncOptions(), _definition.targetPath, &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    if (!_definition.localRootIdentity.isValid() && localPathOk)
        _definition.localRootIdentity
            = SyncRootIdentity::read(_definition.localPath, _definition.absoluteJournalPath());
    _engine->setLocalRootIdentity(_definition.localRootIdentity);
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!reloadExcludes())
        qCWarning(lcFolder) << "Could not read system exclude file";

    connect(_accountState.data(), &AccountState::termsOfServiceChanged, this, &Folder::onTermsOfServiceChanged);
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);
    connect(_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(_engine.get(), &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    connect(_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
        [this](SyncFileItem::Direction direction, std::function<void(bool)> callback) {
            _removal->askAboutToRemoveAllFiles(direction, std::move(callback));
        });
    connect(_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(_engine.get(), &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    connect(_engine.get(), &SyncEngine::seenLockedFile, this, [this](const QString &file) {
        if (_owner)
            _owner->slotSyncOnceFileUnlocks(file);
    });
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(_engine.get(), &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);
    // Counts the engine's ends of runs as they happen, so that a start can tell whether it ran.
    connect(_engine.get(), &SyncEngine::finished, this, [this] { ++_engineFinishes; });

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _localChanges = std::make_unique<FolderLocalChanges>(*this);
    connect(_engine.get(), &SyncEngine::finished, &_localChanges->localDiscoveryTracker(),
        &LocalDiscoveryTracker::slotSyncFinished);
    connect(_engine.get(), &SyncEngine::itemCompleted, &_localChanges->localDiscoveryTracker(),
        &LocalDiscoveryTracker::slotItemCompleted);

    const AccountPtr account = _accountState->account();
    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    connect(account.data(), &Account::wantsFoldersSynced, this, &Folder::onWantsFoldersSynced);

    _vfsState->upgradeLegacyVfsMode();
    if (localPathOk)
        _vfsState->startVfs();
}

Folder::~Folder()
{
    if (vfs())
        vfs()->stop();
    _engine.reset();
}

// Paths and names

bool Folder::checkLocalPath()
{
    // The identity is read once and serves both the choice of the path below and the check after
    // it. Form C gives a name one spelling: an "e" followed by a combining accent becomes the
    // single accented character.
    const SyncRootIdentity root = SyncRootIdentity::read(_definition.localPath, _definition.absoluteJournalPath());
    // A link in the folder's place is not followed, not even for the folder's path.
    _canonicalLocalPath = root.kind() == SyncRootIdentity::Link
        ? _definition.localPath
        : QFileInfo(_definition.localPath).canonicalFilePath().normalized(QString::NormalizationForm_C);
    // canonicalFilePath is empty for a folder that does not exist as well as for a broken link.
    // The configured path then stands in, so that the later path functions do not work on an empty
    // root.
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalLocalPath = _definition.localPath;
    }
    _canonicalLocalPath = Utility::trailingSlashPath(_canonicalLocalPath);

    // Only the folder itself is synced, never where a link in its place leads, nor another folder
    // put under its name.
    QString rootError;
    // The folders are compared only when both identities are valid. Without a recorded one the
    // present folder is accepted, and the constructor records it as the one to expect from then
    // on.
    if (root.kind() == SyncRootIdentity::Link) {
        rootError = tr("Please choose a different location. %1 is a symbolic link, not a folder.");
    } else if (root.isValid() && _definition.localRootIdentity.isValid()
        && !_definition.localRootIdentity.isSameFolder(root)) {
        rootError = tr("The local folder %1 has been replaced by another folder since it was last synced. Remove the "
                       "folder connection and add the folder again to sync it.");
    }
    // Both refusals come before the test for a readable directory, since a link's target or a
    // replacing folder could well pass that test. SetupError keeps canSync false, which also holds
    // back the ETag requests.
    if (!rootError.isEmpty()) {
        _syncResult.appendErrorString(rootError.arg(_definition.localPath));
        _syncResult.setStatus(SyncResult::SetupError);
        return false;
    }
    if (FileSystem::isDir(_definition.localPath) && FileSystem::isReadable(_definition.localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }
    const QFileInfo check(_definition.localPath);
    QString error;
    if (!check.exists())
        error = tr("Please choose a different location. The folder %1 doesn't exist.").arg(_definition.localPath);
    else if (!check.isDir())
        error = tr("Please choose a different location. %1 isn't a valid folder.").arg(_definition.localPath);
    else if (!check.isReadable())
        error = tr("Please choose a different location. %1 isn't a readable folder.").arg(_definition.localPath);
    // This look is taken later than the test above, so the folder may have appeared or become
    // readable in between. With nothing to complain about it counts as usable.
    if (error.isEmpty())
        return true;
    _syncResult.appendErrorString(error);
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

QString Folder::cleanPath() const
{
    QString cleaned = QDir::cleanPath(_canonicalLocalPath);
    // QDir::cleanPath drops a trailing slash except at a root. For a drive root "C:/" becomes
    // "C:", so that here too a slash can be appended before comparing.
    if (cleaned.length() == 3 && cleaned.endsWith(QLatin1String(":/")))
        cleaned.chop(1);
    return cleaned;
}

QString Folder::shortGuiLocalPath() const
{
    QString path = _definition.localPath;
    // The slash belongs to the prefix: with the home "/home/ann", "/home/ann/Docs/" is shortened
    // to "Docs", but "/home/anna/Docs" stays whole.
    const QString home = QDir::homePath() + QLatin1Char('/');
    if (path.startsWith(home))
        path = path.mid(home.length());
    // The length test keeps a lone "/" from turning into an empty text.
    if (path.length() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return QDir::toNativeSeparators(path);
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath());
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

QString Folder::shortGuiRemotePathOrAppName() const
{
    // "/Photos" is shown as "Photos"; for the remote root, given as "/" or empty, there is no name
    // to show and the application's name is used.
    const QString remote = remotePath();
    if (!remote.isEmpty() && remote != QLatin1String("/"))
        return remote.startsWith(QLatin1Char('/')) ? remote.mid(1) : remote;
    return Theme::instance()->appNameGUI();
}

QString Folder::sidebarDisplayName() const
{
    const QString name = shortGuiRemotePathOrAppName();
    // The account's name is appended only when there are several accounts to tell apart, as in
    // "Photos - Work".
    if (AccountManager::instance()->accounts().size() >= 2)
        return QStringLiteral("%1 - %2").arg(name, _accountState->account()->shortcutName());
    return name;
}

QString Folder::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(fullRemotePath, remotePathTrailingSlash());
}

QString Folder::filePath(const QString &fileName) const
{
    // A plain join: QDir::filePath returns an absolute name unchanged and leaves ".." in place.
    // Where a name must stay below the root, pathInsideFolder is the one to use.
    return QDir(path()).filePath(fileName);
}

// Settings entry

void Folder::saveToSettings() const
{
    _settingsEntry->saveToSettings();
}

// Sync state

void Folder::setSyncState(SyncResult::Status state)
{
    _syncResult.setStatus(
        _runState->_silenceErrorsUntilNextSync && state == SyncResult::Error ? SyncResult::Success : state);
}

bool Folder::isBusy() const
{
    return isSyncRunning();
}

bool Folder::isSyncRunning() const
{
    return _engine->isSyncRunning() || (vfs() && vfs()->isHydrating());
}

void Folder::setSyncPaused(bool paused)
{
    // The user's choice replaces a pause for the terms of service, and is kept as made.
    if (std::exchange(_pausedForTerms, false) && paused == _definition.paused) {
        // The folder is already paused for the terms and the user now pauses it as well. The state
        // in force does not change, so no signals go out, but the entry on disk still says
        // unpaused and has to be written.
        saveToSettings();
        return;
    }
    if (paused == _definition.paused)
        return;
    _definition.paused = paused;
    saveToSettings();
    applyPause(paused);
}

// Puts the pause in force without saving it: setSyncPaused saves first for the user's choice,
// while the pause for the terms of service stays out of the settings.
void Folder::applyPause(bool paused)
{
    _definition.paused = paused;
    setSyncState(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    Q_EMIT syncPausedChanged(this, paused);
    Q_EMIT syncStateChange();
    Q_EMIT canSyncChanged();
}

bool Folder::canSync() const
{
    // A run that ended in Error does not stop the next one; of the result states only SetupError
    // does.
    return !syncPaused() && _accountState->isConnected() && _syncResult.status() != SyncResult::SetupError;
}

// Has to come before a run, as startSync does not clear the result itself. slotSyncFinished takes
// any error string in it as a failure, so a text left from the last run would make a good one end
// in Error.
void Folder::prepareToSync()
{
    _syncResult.reset();
    _syncResult.setFolder(_definition.alias);
    _syncResult.setStatus(SyncResult::NotYetStarted);
}

qint64 Folder::msecSinceLastSync() const
{
    return (FolderSyncQueue::now() - _lastSyncDoneAt).count();
}

void Folder::onTermsOfServiceChanged()
{
    // Only the pause made here is undone here: a folder the user paused stays paused.
    const bool needToSign = _accountState->state() == AccountState::NeedToSignTermsOfService;
    // A folder that is already paused is not marked, so when the terms are signed it stays paused.
    // A repeated signal finds the pause in place and does nothing.
    if (needToSign && !_definition.paused) {
        // Marked before applyPause sends its signals, so that a save made by a receiver already
        // writes the folder as unpaused.
        _pausedForTerms = true;
        applyPause(true);
    } else if (!needToSign && _pausedForTerms) {
        _pausedForTerms = false;
        applyPause(false);
    }
}

void Folder::onWantsFoldersSynced()
{
    // Through the queue: a start outside it would be refused while another folder syncs.
    _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
    if (_owner)
        _owner->scheduleFolderForImmediateSync(this);
}

SyncOptions Folder::initializeSyncOptions() const
{
    SyncOptions options;
    ConfigFile config;
    const auto [limitOn, limitMb] = config.newBigFolderSizeLimit();
    options._newBigFolderSizeLimit = limitOn ? limitMb * 1000000LL : -1;
    options._confirmExternalStorage = config.confirmExternalStorage();
    options._moveFilesToTrash = config.moveToTrash();
    options._vfs = _vfsState->sharedVfs();

    const AccountPtr account = _accountState->account();
    const int serverParallel = account->capabilities().maxConcurrentChunkUploads();
    if (serverParallel >= 1)
        options._parallelNetworkJobs = std::min(serverParallel, maxParallelNetworkJobs);
    else
        options._parallelNetworkJobs = account->isHttp2Supported() ? 20 : 6;

    options.setMinChunkSize(config.minChunkSize());
    const qint64 serverMaxChunk = account->capabilities().maxChunkSize();
    if (serverMaxChunk != 0) {
        options.setMaxChunkSize(serverMaxChunk);
        options._initialChunkSize = serverMaxChunk;
    } else {
        options.setMaxChunkSize(config.maxChunkSize());
        options._initialChunkSize
            = std::max(std::min(config.chunkSize(), config.maxChunkSize()), config.minChunkSize());
    }
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    return options;
}

bool Folder::reloadExcludes()
{
    return _engine->excludedFiles().reloadExcludeFiles();
}

void Folder::setDirtyNetworkLimits()
{
    const AccountPtr account = _accountState->account();
    const auto manual = Account::AccountNetworkTransferLimitSetting::ManualLimit;
    // The limits are multiplied by 1000 for the engine, 500 becoming 500000, and 0 is passed where
    // no manual limit is set. The comparison relies on the order of the enum's values.
    // setNetworkLimits takes the upload first.
    const int download = account->downloadLimitSetting() >= manual ? int(account->downloadLimit() * 1000) : 0;
    const int upload = account->uploadLimitSetting() >= manual ? int(account->uploadLimit() * 1000) : 0;
    _engine->setNetworkLimits(upload, download);
}

void Folder::scheduleThisFolderSoon()
{
    _selfSchedule.scheduleSoon();
}

void Folder::slotScheduleThisFolder()
{
    if (_owner)
        _owner->scheduleFolder(this);
}

void Folder::slotNextSyncFullLocalDiscovery()
{
    // With no time of a last full discovery, chooseLocalDiscovery reads the whole tree from disk,
    // even if the watcher is reliable. A run for a single item still goes first and leaves this
    // request standing.
    _lastFullLocalDiscoveryAt.reset();
}

// The sync run

void Folder::startSync(const QStringList &pathList)
{
    Q_UNUSED(pathList)
    _runState->_silenceErrorsUntilNextSync = false;

    const auto singleItem = _engine->singleItemDiscoveryOptions();
    if (singleItem.discoveryDirItem && singleItem.discoveryDirItem->_type != TirvoEnums::ItemTypeDirectory
        && singleItem.discoveryDirItem->_type != TirvoEnums::ItemTypeVirtualDirectory) {
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";
    }

    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR tirvo is still running and new sync requested.";
        return;
    }

    _statusBeforeStart = _syncResult.status();
    _lastSyncStartAt = FolderSyncQueue::now();
    _runStartedByEtag = std::exchange(_etagChangeScheduled, false);
    _runChangedItems = false;
    // The run tries the items that are due; its end tells when the next ones are.
    _runState->setErrorBlacklistRetryIn(std::nullopt);
    setSyncState(SyncResult::SyncPrepare);
    Q_EMIT syncStateChange();
    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString() << " -" << Theme::instance()->appNameGUI()
                     << "client version" << Theme::instance()->version();

    _runState->_fileLog->start(path());

    if (!reloadExcludes()) {
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::GenericError);
        QMetaObject::invokeMethod(
            this, [this] { slotSyncFinished(false); }, Qt::QueuedConnection);
        return;
    }
    if (!takeRunLock()) {
        slotSyncError(tr("Not synced: another program is syncing this folder. The folder is tried again later."),
            ErrorCategory::GenericError);
        QMetaObject::invokeMethod(
            this, [this] { slotSyncFinished(false); }, Qt::QueuedConnection);
        return;
    }

    setDirtyNetworkLimits();
    _engine->setSyncOptions(initializeSyncOptions());
    // The run takes up the paths reported so far, those the watcher has not read yet included: a
    // path left to the next run may be gone by then with the folder it was in (this run's removal
    // of a folder the server removed, its move of a folder the server moved). The same paths
    // changing again are news.
    FolderWatcher *watcher = _localChanges->folderWatcher();
    if (watcher) {
        watcher->readPendingChanges();
        watcher->forgetLastBatch();
    }
    chooseLocalDiscovery();
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    _engine->setFilesystemPermissionsReliable(watcher && watcher->canSetPermissions());
    _vfsState->correctPlaceholderFiles();

    QMetaObject::invokeMethod(
        this,
        [this] {
            const int finishesBefore = _engineFinishes;
            _engine->startSync();
            if (!_engine->isSyncRunning() && _engineFinishes == finishesBefore)
                handleRefusedStart();
        },
        Qt::QueuedConnection);
    Q_EMIT syncStarted();
}

bool Folder::takeRunLock()
{
    // Held in a local until it is won, so a failed attempt drops its own object and leaves
    // _runLock as it was. Destroying a QLockFile releases the lock, which is how resetting
    // _runLock ends the hold.
    auto lock = std::make_unique<QLockFile>(SyncJournalDb::runLockFilePath(path()));
    if (!SyncJournalDb::takeRunLock(*lock)) {
        qCWarning(lcFolder) << "Another program holds the run lock of" << path();
        return false;
    }
    _runLock = std::move(lock);
    return true;
}

void Folder::handleRefusedStart()
{
    _runLock.reset();
    qCWarning(lcFolder) << "The sync of" << _definition.alias
                        << "could not start while another sync runs; it is scheduled again later";
    setSyncState(_statusBeforeStart);
    Q_EMIT syncStateChange();
    reportSyncFinished();
    // The request is not lost: the folder asks to be scheduled again.
    scheduleThisFolderSoon();
}

void Folder::chooseLocalDiscovery()
{
    const auto interval = fullLocalDiscoveryInterval();
    const auto singleItem = _engine->singleItemDiscoveryOptions();
    const bool periodicFullDue = interval >= 0ms && _lastFullLocalDiscoveryAt
        && FolderSyncQueue::now() - *_lastFullLocalDiscoveryAt > interval;
    if (singleItem.isValid() && singleItem.discoveryPath != QLatin1String("/")) {
        qCInfo(lcFolder) << "Going to sync just one file";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {singleItem.discoveryPath});
        _localChanges->localDiscoveryTracker().startSyncPartialDiscovery();
    } else if (const FolderWatcher *watcher = _localChanges->folderWatcher();
               watcher && watcher->isReliable() && _lastFullLocalDiscoveryAt && !periodicFullDue) {
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(
            LocalDiscoveryEnums::DatabaseAndFilesystem, _localChanges->localDiscoveryTracker().localDiscoveryPaths());
        _localChanges->localDiscoveryTracker().startSyncPartialDiscovery();
    } else {
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
        _localChanges->localDiscoveryTracker().startSyncFullDiscovery();
    }
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    setSyncState(SyncResult::SyncRunning);
    Q_EMIT syncStateChange();
}

void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " TLS library"
                     << QSslSocket::sslLibraryVersionString();
    const bool syncError = !_syncResult.errorStrings().isEmpty();
    if (syncError)
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    else
        qCInfo(lcFolder) << "SyncEngine finished without problem.";
    _runState->_fileLog->finish();
    _runLock.reset();
    showSyncResultPopup();

    const auto followUp = _engine->isAnotherSyncNeeded();
    const Timings &timings = Timings::current();
    const qint64 wallNow = Utility::qDateTimeToTime_t(timings.currentDateTimeUtc());
    if (const qint64 retryTime = _journal.errorBlacklistNextRetryTime(wallNow); retryTime != 0) {
        const std::chrono::seconds wait(retryTime - wallNow);
        _runState->setErrorBlacklistRetryIn(wait);
        qCInfo(lcFolder) << "Items held back by earlier errors are tried again in" << wait.count() << "s";
    }
    // A folder without a recorded identity has one since its first run.
    if (_engine->localRootIdentity() != _definition.localRootIdentity) {
        _definition.localRootIdentity = _engine->localRootIdentity();
        saveToSettings();
    }

    // A run that a pause stopped ends with files not synced but no error: the folder is paused until
    // it is resumed, whatever the aborted run found.
    if (syncError && !_definition.paused)
        setSyncState(_runState->_silenceErrorsUntilNextSync ? SyncResult::Success : SyncResult::Error);
    else if (_definition.paused)
        setSyncState(SyncResult::Paused);
    else if (_syncResult.foundFilesNotSynced())
        setSyncState(SyncResult::Problem);
    else
        setSyncState(SyncResult::Success);

    const auto status = _syncResult.status();
    const bool good = status == SyncResult::Success || status == SyncResult::Problem;
    _runState->countEtagRun(good, _runStartedByEtag, _runChangedItems);
    if (good) {
        _consecutiveFailingSyncs = 0;
    } else {
        ++_consecutiveFailingSyncs;
        qCInfo(lcFolder) << "the last" << _consecutiveFailingSyncs << "syncs failed";
    }
    if (success && good && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::FilesystemOnly)
        _lastFullLocalDiscoveryAt = FolderSyncQueue::now();

    Q_EMIT syncStateChange();

    QTimer::singleShot(Timings::current().folderSyncFinishedDelay, this, &Folder::slotEmitFinishedDelayed);

    const auto now = FolderSyncQueue::now();
    _lastSyncDuration = now - _lastSyncStartAt;
    _lastSyncDoneAt = now;

    if (followUp == SyncEngine::FollowUpImmediate) {
        ++_runState->_consecutiveFollowUpSyncs;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _runState->_consecutiveFollowUpSyncs << "times";
        if (_runState->_consecutiveFollowUpSyncs <= 3)
            _selfSchedule.scheduleWhenOldEnough(_engine->youngFilesOldEnoughAt());
    } else {
        _runState->_consecutiveFollowUpSyncs = 0;
    }
}

void Folder::reportSyncFinished()
{
    if (_owner)
        _owner->slotFolderSyncFinished(this);
    Q_EMIT syncFinished(_syncResult);
}

void Folder::slotEmitFinishedDelayed()
{
    reportSyncFinished();
    const auto status = _syncResult.status();
    if ((status == SyncResult::Success || status == SyncResult::Problem)
        && (_syncResult.firstItemDeleted() || _syncResult.firstItemNew() || _syncResult.firstItemRenamed()
            || _syncResult.firstItemUpdated() || _syncResult.firstNewConflictItem())) {
        slotRunEtagJob();
    }
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << _definition.alias << " Terminating!";
    if (_engine->isSyncRunning()) {
        _engine->abort();
        // An interim state: slotSyncFinished replaces it when the aborted run ends. It is set only
        // for a run of the engine, as no such end follows a placeholder's download.
        setSyncState(SyncResult::SyncAbortRequested);
    }
}

// ETag poll

bool Folder::getsFilePushes() const
{
    return EtagPoller::pushNotificationsFilesReady(_accountState->account());
}

void Folder::requestEtag()
{
    QMetaObject::invokeMethod(this, &Folder::slotRunEtagJob, Qt::QueuedConnection);
}

void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << remoteUrl().toString()
                     << "for changes via ETag check. (time since last sync:" << msecSinceLastSync() / 1000 << "s)";
    // One request at a time: a poll may meet one made after a finished run, and a second would
    // only ask the same question.
    if (_requestEtagJob) {
        qCInfo(lcFolder) << remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << remoteUrl().toString() << (_definition.paused ? "true" : "false")
                         << AccountState::stateString(_accountState->state());
        return;
    }
    // Owned by the folder and so deleted with it. It is not started here: the owner passes it on,
    // and the poller starts it when its turn comes.
    _requestEtagJob = new RequestEtagJob(_accountState->account(), remotePath(), this);
    _requestEtagJob->setTimeout(60000);
    connect(_requestEtagJob.data(), &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    if (_owner)
        _owner->slotScheduleETagJob(alias(), _requestEtagJob.data());
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &serverTime)
{
    if (_owner)
        _owner->setSyncEnabled(true);
    if (_runState->_lastEtag != etag) {
        if (const auto wait = _runState->etagRunWait(); FolderSyncQueue::now() - _lastSyncDoneAt < wait) {
            // The ETag is compared again at a later poll.
            qCInfo(lcFolder) << "The ETag changed, but the last" << _runState->unchangedEtagRuns()
                             << "runs that changed ETags started changed nothing: the next one waits till"
                             << wait.count() / 1000 << "s after the last run";
        } else {
            qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _runState->_lastEtag
                             << ", received:" << etag << "-> CHANGED";
            _runState->_lastEtag = etag;
            _etagChangeScheduled = true;
            slotScheduleThisFolder();
        }
    }
    _accountState->tagLastSuccessfullETagRequest(serverTime);
}

void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &serverTime)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->tagLastSuccessfullETagRequest(serverTime);
    _runState->_lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qint64 fileId)
{
    qCDebug(lcFolder) << "retrieved root fileId=" << fileId;
    _runState->_rootFileId = fileId;
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    Q_EMIT progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

void Folder::slotLogPropagationStart()
{
    _runState->_fileLog->logLap(QStringLiteral("Propagation starts"));
}

void Folder::slotCapabilitiesChanged()
{
    if (_accountState->account()->capabilities().filesLockAvailable())
        _localChanges->connectLockSignals();
}

// Results

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE
        || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA)
        return;
    if (!item->_contentWasCurrent
        && (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict))
        _runChangedItems = true;
    if (_runState->_silenceErrorsUntilNextSync && item->_status != SyncFileItem::NoStatus
        && item->_status != SyncFileItem::Success) {
        item->setErrorString({});
        item->_status = SyncFileItem::SoftError;
    }
    _syncResult.processCompletedItem(item);
    _runState->_fileLog->logItem(*item);
    Q_EMIT ProgressDispatcher::instance()->itemCompleted(alias(), item, category);
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    if (_runState->_silenceErrorsUntilNextSync)
        return;
    _syncResult.appendErrorString(message);
    Q_EMIT ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotAddErrorToGui(
    SyncFileItem::Status status, const QString &errorMessage, const QString &subject, ErrorCategory category)
{
    Q_EMIT ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    // The dispatcher is shared by the folders, so conflicts reported for the others arrive here
    // too.
    if (folder != alias())
        return;
    const int count = int(conflictPaths.size());
    // Raises the number of old conflicts until the total matches: 5 paths with 2 new and 1 old
    // make 3 old. A count that is not higher changes nothing, so the number is never lowered here.
    if (count > _syncResult.numNewConflictItems() + _syncResult.numOldConflictItems())
        _syncResult.setNumOldConflictItems(count - _syncResult.numNewConflictItems());
}

void Folder::showSyncResultPopup()
{
    if (const auto conflict = _syncResult.firstNewConflictItem())
        createGuiLog(conflict->destination(), LogStatusConflict, _syncResult.numNewConflictItems());
    if (const int errors = _syncResult.numErrorItems())
        createGuiLog(_syncResult.firstItemError()->_file, LogStatusError, errors);
    qCInfo(lcFolder) << "Folder" << _syncResult.folder() << "sync result: " << _syncResult.statusString();
}

void Folder::createGuiLog(const QString &filename, LogStatus status, int count, const QString &renameTarget)
{
    Q_UNUSED(renameTarget)
    if (count < 1)
        return;
    const QString file = QDir::toNativeSeparators(filename);
    QString text;
    switch (status) {
    case LogStatusConflict:
        // The first file is named and the rest counted: 3 conflicts give the name and "2 other".
        // tr fills in %n and picks the plural form, arg fills in the name.
        text = count == 1 ? tr("%1 has a sync conflict. Please check the conflict file!").arg(file)
                          : tr("%1 has and %n other file(s) have sync conflicts.", "", count - 1).arg(file);
        break;
    case LogStatusError:
        text = count == 1
            ? tr("%1 could not be synced due to an error. See the log for details.").arg(file)
            : tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.", "", count - 1)
                  .arg(file);
        break;
    }
    if (!text.isEmpty())
        Logger::instance()->postGuiLog(tr("Sync Activity"), text);
}

} // namespace Qiv
