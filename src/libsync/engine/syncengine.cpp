#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "asserts.h"
#include "discovery/discoveryphase.h"
#include "discovery/foldercreationtrace.h"
#include "discovery/movetrace.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "engine/syncfilestatustracker.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "platform/filesystem.h"
#include "progress/progressinfo.h"
#include "propagation/brivelpropagator.h"
#include "propagation/cleanuppollsjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEngine, "corvyn.sync.engine", QtInfoMsg)

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
    const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(std::make_unique<ProgressInfo>())
    , _syncOptions(syncOptions)
    , _delayedSync([this] { return _isSyncRunning || !s_anySyncRunning; }, [this] { startDelayedRun(); })
{
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    QIV_ASSERT(_localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = std::make_unique<ExcludedFiles>(_localPath);

    _touchedFilesClearTimer.setSingleShot(true);
    connect(&_touchedFilesClearTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);
}

SyncFileStatusTracker &SyncEngine::syncFileStatusTracker()
{
    if (!_syncFileStatusTracker)
        _syncFileStatusTracker = std::make_unique<SyncFileStatusTracker>(this);
    return *_syncFileStatusTracker;
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (_discoveryPhase)
        _delayedSync.schedule(_discoveryPhase->_filesNeedingScheduledSync);
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (_discoveryPhase)
        _delayedSync.unschedule(_discoveryPhase->_filesToUnschedule);
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    _delayedSync.cleanup();
}

void SyncEngine::startDelayedRun()
{
    if (_isSyncRunning) {
        // The run going on may have passed these files already; the run after it looks at them.
        qCInfo(lcEngine) << "A sync run is in progress: asking for another run after it";
        if (_followUpSync == FollowUpNone)
            _followUpSync = FollowUpImmediate;
    } else {
        startSync();
    }
}

SyncEngine::~SyncEngine()
{
    abort();
    if (_isSyncRunning) {
        // An aborted propagator reports its end too late for this engine; other engines may run.
        s_anySyncRunning = false;
        _propagator.reset();
    }
    _excludedFiles.reset();
}

void SyncEngine::startSync()
{
    // One run at a time, in this engine and in the process; a refused start has no effect at all.
    if (s_anySyncRunning || _isSyncRunning)
        return;

    s_anySyncRunning = true;
    _isSyncRunning = true;
    _followUpSync = FollowUpNone;
    _youngFilesOldEnoughAt = QDateTime();
    _touchedFilesClearTimer.stop();
    _hasRemovals = false;
    _hasKeptSyncedFiles = false;
    _wholeTreeDiscovered = false;
    _encryptedFoldersUnlocked = false;
    _conflictFilesSeen.clear();
    _progressInfo->reset();
    // Each run reports the root's ETag, so that the caller can compare later polls with it.
    _rootEtag.clear();

    // Nothing inside the folder is read before it is known to be the one synced.
    _localRootRefused = false;
    if (!checkLocalRoot())
        return;

    // Uploads that the server completes in the background are settled first, once per start.
    if (_journal->exists() && !_journal->getPollInfos().isEmpty()) {
        qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
        _cleanupPollsJob = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
        connect(_cleanupPollsJob, &CleanupPollsJob::finished, this, &SyncEngine::startDiscovery);
        connect(_cleanupPollsJob, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
        _cleanupPollsJob->start();
        return;
    }
    startDiscovery();
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    Q_EMIT syncError(error, category);
    finalize(false);
}

void SyncEngine::failSync(const QString &message)
{
    Q_EMIT syncError(message, ErrorCategory::GenericError);
    finalize(false);
}

bool SyncEngine::checkLocalRoot()
{
    const SyncRootIdentity found = SyncRootIdentity::read(_localPath, _journal->databaseFilePath());
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(_localPath));
    QString error;
    switch (found.kind()) {
    case SyncRootIdentity::Missing:
    case SyncRootIdentity::NotAFolder:
        // Gone (deleted, or renamed away) for now: it may come back, so the run is retried later.
        _followUpSync = FollowUpDelayed;
        failSync(QStringLiteral("Unable to find local sync folder."));
        return false;
    case SyncRootIdentity::Link:
        error = tr("The local folder %1 has been replaced by a symbolic link. It is not synced: remove the folder "
                   "connection and add the folder again.")
                    .arg(folder);
        break;
    case SyncRootIdentity::Folder:
        if (_localRootIdentity.isValid() && !_localRootIdentity.isSameFolder(found)) {
            error = tr("The local folder %1 has been replaced by another folder. It is not synced: remove the folder "
                       "connection and add the folder again.")
                        .arg(folder);
        } else if (_journal->hasVanished()) {
            error = tr("The sync database of the local folder %1 has disappeared. The folder is not synced: remove "
                       "the folder connection and add the folder again.")
                        .arg(folder);
        }
        break;
    }
    if (!error.isEmpty()) {
        qCWarning(lcEngine) << "Refusing to sync" << _localPath << "recorded as" << _localRootIdentity.toString()
                            << "found" << found.kind() << found.toString() << "journal vanished"
                            << _journal->hasVanished();
        _localRootRefused = true;
        failSync(error);
        return false;
    }
    // A first run takes the identity; a later one what changed of it (a device number after a new
    // mount, a journal made since).
    if (found != _localRootIdentity) {
        qCInfo(lcEngine) << "The local root" << _localPath << "is" << found.toString() << "recorded as"
                         << _localRootIdentity.toString();
        _localRootIdentity = found;
    }
    return true;
}

void SyncEngine::finishSync()
{
    const QByteArray storedFingerprint = _journal->dataFingerprint();
    if (!storedFingerprint.isEmpty() && _discoveryPhase && _discoveryPhase->_dataFingerprint != storedFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << storedFingerprint
                         << _discoveryPhase->_dataFingerprint;
        restoreOldFiles(_discoveredItems);
    }

    if (_discoveryPhase) {
        if (_discoveryPhase->_anotherSyncNeeded) {
            if (!_discoveryPhase->_filesNeedingScheduledSync.isEmpty())
                slotScheduleFilesDelayedSync();
            else if (_followUpSync == FollowUpNone)
                _followUpSync = FollowUpImmediate;
        }
        if (!_discoveryPhase->_filesToUnschedule.isEmpty())
            slotUnscheduleFilesDelayedSync();
        if (_discoveryPhase->_hasDownloadRemovedItems && _discoveryPhase->_hasUploadErrorItems)
            _followUpSync = FollowUpImmediate;
    }

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    _pathsToDiscoverLocally.clear();
    Q_EMIT aboutToPropagate(_discoveredItems);
    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->_status = ProgressInfo::Propagating;
    Q_EMIT transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    _journal->commit(QStringLiteral("post treewalk"));

    // Local entries that changed since discovery began may not have been seen; no deletion touches them.
    _propagator->_discoveryStartTime = _discoveryStartTime;
    setNetworkLimits(_uploadLimit, _downloadLimit);

    // A run that looked at some paths only knows nothing about the side records of the others.
    if (isRestrictedRun()) {
        qCInfo(lcEngine) << "Restricted run: keeping the resume, temporary and blacklist records of other items";
        deleteDownloadInfosOfItemsNotDownloaded(_discoveredItems);
    } else {
        deleteStaleDownloadInfos(_discoveredItems);
        deleteStaleUploadInfos(_discoveredItems);
        deleteStaleErrorBlacklistEntries(_discoveredItems);
    }
    _journal->commit(QStringLiteral("post stale entry removal"));
    _wholeTreeDiscovered = !isRestrictedRun()
        && std::none_of(_discoveredItems.cbegin(), _discoveredItems.cend(),
            [](const SyncFileItemPtr &item) { return item->_contentUnseen; });

    if (_needsPropagation)
        Q_EMIT started();

    // The job tree takes the items over; the list itself goes now, not (emptied, with its room for
    // every item) at the end of the run.
    _propagator->start(std::exchange(_discoveredItems, {}));

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::createPropagator()
{
    _propagator
        = QSharedPointer<BrivelPropagator>::create(_account, _localPath, _remotePath, _journal, _bulkUploadBlockList);
    _propagator->setSyncOptions(_syncOptions);
    connect(_propagator.data(), &BrivelPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_propagator.data(), &BrivelPropagator::progress, this, &SyncEngine::slotProgress);
    connect(_propagator.data(), &BrivelPropagator::finished, this, &SyncEngine::slotPropagationFinished,
        Qt::QueuedConnection);
    connect(_propagator.data(), &BrivelPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    // The folder watcher reports a deep entry by its full path, not by the folder it was reached through.
    connect(_propagator.data(), &BrivelPropagator::touchedFile, this,
        [this, propagator = _propagator.data()](
            const QString &fileName) { slotAddTouchedFile(propagator->realLocalPath(fileName)); });
    connect(_propagator.data(), &BrivelPropagator::placedFile, this, &SyncEngine::placedFile);
    connect(_propagator.data(), &BrivelPropagator::insufficientLocalStorage, this,
        &SyncEngine::slotInsufficientLocalStorage);
    connect(_propagator.data(), &BrivelPropagator::insufficientRemoteStorage, this,
        &SyncEngine::slotInsufficientRemoteStorage);
    connect(_propagator.data(), &BrivelPropagator::newItem, this, &SyncEngine::slotNewItem);
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    _progressInfo->setProgressComplete(*item);
    Q_EMIT transmissionProgress(*_progressInfo);
    Q_EMIT itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progressInfo->adjustTotalsForFile(*item);
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    if (_propagator->needsAnotherSync() && _followUpSync == FollowUpNone)
        _followUpSync = FollowUpImmediate;
    _youngFilesOldEnoughAt = _propagator->youngFilesOldEnoughAt();

    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discoveryPhase
        && !_journal->setDataFingerprint(_discoveryPhase->_dataFingerprint))
        qCWarning(lcEngine) << "Could not store the server's data fingerprint";

    // Nothing of this client is in flight once a run ended without errors, and a run that discovered
    // the whole tree met every pair and every folder a trace could still tell about.
    if (status == SyncFileItem::Success && _wholeTreeDiscovered) {
        MoveTrace::removeAll(*_journal);
        FolderCreationTrace::removeAll(*_journal);
    }

    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    if (!_journal->deleteStaleFlagsEntries())
        qCWarning(lcEngine) << "Could not delete the pin states of paths that are gone";
    _journal->commit(QStringLiteral("All Finished."), false);

    _progressInfo->_lastCompletedItem = SyncFileItem();
    _progressInfo->_status = ProgressInfo::Finished;
    Q_EMIT transmissionProgress(*_progressInfo);

    finalize(status == SyncFileItem::Success);
}

void SyncEngine::finalize(bool success)
{
    // Whatever the outcome, the next run's discovery knows when this one ended; a run refused for its
    // root leaves the journal alone. Written before the checkpoint, which then leaves the log empty:
    // closing the journal has nothing more to copy and waits for the disk no more.
    if (!_localRootRefused
        && !_journal->keyValueStoreSet(
            QStringLiteral("last_sync"), Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc())))
        qCWarning(lcEngine) << "Could not record the time of the last sync";
    // A run that ended before propagation leaves nothing of discovery uncommitted.
    _journal->commit(QStringLiteral("Sync finished"), false);
    // The checkpoint waits for the disk: it comes once no request of the run waits for this thread.
    _journal->walCheckpoint();
    _singleItemDiscoveryOptions = {};
    qCInfo(lcEngine) << "Sync run took " << _stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _stopWatch.stop();

    for (const auto &unlockJob : std::as_const(_encryptedFolderUnlocks)) {
        if (unlockJob)
            unlockJob->disconnect(this);
    }
    _encryptedFolderUnlocks.clear();
    if (_cleanupPollsJob) {
        _cleanupPollsJob->disconnect(this);
        _cleanupPollsJob->deleteLater();
        _cleanupPollsJob = nullptr;
    }
    if (_discoveryPhase) {
        // A run that ended early (a failed server listing) may leave local folder listings
        // running; they end before the owner learns that the run is over.
        _discoveryPhase->waitForLocalListings();
        // A discovery phase that already reported its end or an error says nothing more to this run.
        _discoveryPhase->disconnect(this);
        _discoveryPhase.release()->deleteLater();
    }
    s_anySyncRunning = false;
    _isSyncRunning = false;

    // Cleared before finished: a receiver may start the next run at once.
    _conflictFilesSeen.clear();
    _reportedSummaryErrors.clear();
    _pathsToDiscoverLocally.clear();
    _discoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    _touchedFilesClearTimer.start(Timings::current().touchedFilesClearDelay);
    _acceptedInvalidFileNames.clear();
    _pendingQuestion.reset();
    // A run that ended before propagation holds no items until the next one.
    _discoveredItems = {};

    Q_EMIT finished(success);

    // Only now: the propagator's own call that ended the run has returned long ago (queued).
    _propagator.reset();
}

void SyncEngine::abort()
{
    if (_propagator && _propagator->hasStarted()) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort(BrivelPropagator::AbortCause::Requested);
    } else if (_discoveryPhase) {
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    } else if (_cleanupPollsJob || !_encryptedFolderUnlocks.isEmpty()) {
        qCInfo(lcEngine) << "Aborting sync before discovery...";
        finalize(false);
    }
}

void SyncEngine::restoreOldFiles(SyncFileItemVector &items)
{
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (item->_direction != SyncFileItem::Down || item->_isSelectiveSync)
            continue;
        switch (item->_instruction) {
        case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
            break;
        case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
            if (item->_type != TirvoEnums::ItemTypeVirtualFile
                && item->_type != TirvoEnums::ItemTypeVirtualFileDownload) {
                qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
                item->_direction = SyncFileItem::Up;
            }
            break;
        default:
            break;
        }
    }
}

void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    if (item->isDirectory() || item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_NEW
        || item->_direction != SyncFileItem::Up || item->_status != SyncFileItem::Success
        || item->_locked == SyncFileItemEnums::LockStatus::LockedItem || !_account->capabilities().filesLockAvailable()
        || !FileSystem::isMatchingOfficeFileExtension(item->_file))
        return;

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item->_file.toUtf8(), &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                            << item->_file;
        return;
    }
    const QString localFile = _localPath + item->_file;
    const QStringList lockFiles = FileSystem::findAllLockFilesInDir(QFileInfo(localFile).absolutePath());
    for (const QString &lockFile : lockFiles) {
        const QString pattern = FileSystem::filePathLockFilePatternMatch(lockFile);
        const auto target = FileSystem::lockFileTargetFilePath(lockFile, pattern);
        if (target.type == FileSystem::FileLockingInfo::Type::Locked && target.path == localFile) {
            qCInfo(lcEngine) << "Newly-created office file lock detected. Let FolderWatcher take it from here..."
                             << item->_file;
            Q_EMIT lockFileDetected(lockFile);
        }
    }
}

void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator)
        return;
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0)
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
}

void SyncEngine::reportSummaryError(const QString &message, ErrorCategory category)
{
    if (_reportedSummaryErrors.contains(message))
        return;
    _reportedSummaryErrors.insert(message);
    Q_EMIT syncError(message, category);
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    reportSummaryError(tr("There is insufficient space available on the server for some uploads."),
        ErrorCategory::InsufficientRemoteStorage);
}

void SyncEngine::slotSummaryError(const QString &message)
{
    reportSummaryError(message, ErrorCategory::GenericError);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

bool SyncEngine::isRestrictedRun() const
{
    return _singleItemDiscoveryOptions.isValid() || _lastDiscoveryStyle == LocalDiscoveryEnums::DatabaseAndFilesystem;
}

} // namespace Qiv

#include "moc_syncengine.cpp"
