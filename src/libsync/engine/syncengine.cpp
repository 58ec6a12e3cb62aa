#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "asserts.h"
#include "discovery/discoveryphase.h"
#include "discovery/foldercreationtrace.h"
#include "discovery/movetrace.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "engine/syncengine_p.h"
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

SyncEnginePrivate::SyncEnginePrivate(SyncEngine &engine, AccountPtr account, const QString &localPath,
    const SyncOptions &syncOptions, const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(std::make_unique<ProgressInfo>())
    , _syncOptions(syncOptions)
    , _delayedSync(
          [this] { return _isSyncRunning || !SyncEngine::s_anySyncRunning; }, [&engine] { engine.startDelayedRun(); })
{
}

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
    const QString &remotePath, SyncJournalDb *journal)
    : _d(std::make_unique<SyncEnginePrivate>(*this, std::move(account), localPath, syncOptions, remotePath, journal))
{
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    QIV_ASSERT(_d->_localPath.endsWith(QLatin1Char('/')));

    _d->_excludedFiles = std::make_unique<ExcludedFiles>(_d->_localPath);

    _d->_touchedFilesClearTimer.setSingleShot(true);
    connect(&_d->_touchedFilesClearTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);
}

AccountPtr SyncEngine::account() const
{
    return _d->_account;
}

const QString &SyncEngine::localPath() const
{
    return _d->_localPath;
}

const QString &SyncEngine::remotePath() const
{
    return _d->_remotePath;
}

SyncJournalDb *SyncEngine::journal() const
{
    return _d->_journal;
}

const SyncOptions &SyncEngine::syncOptions() const
{
    return _d->_syncOptions;
}

ExcludedFiles &SyncEngine::excludedFiles() const
{
    return *_d->_excludedFiles;
}

bool SyncEngine::ignoreHiddenFiles() const
{
    return _d->_ignoreHiddenFiles;
}

bool SyncEngine::isSyncRunning() const
{
    return _d->_isSyncRunning;
}

const ProgressInfo &SyncEngine::progressInfo() const
{
    return *_d->_progressInfo;
}

SyncEngine::FollowUpSync SyncEngine::isAnotherSyncNeeded() const
{
    return _d->_followUpSync;
}

QDateTime SyncEngine::youngFilesOldEnoughAt() const
{
    return _d->_youngFilesOldEnoughAt;
}

LocalDiscoveryEnums::LocalDiscoveryStyle SyncEngine::lastLocalDiscoveryStyle() const
{
    return _d->_lastDiscoveryStyle;
}

const SyncEngine::SingleItemDiscoveryOptions &SyncEngine::singleItemDiscoveryOptions() const
{
    return _d->_singleItemDiscoveryOptions;
}

void SyncEngine::setFilesystemPermissionsReliable(bool reliable)
{
    _d->_filesystemPermissionsAreReliable = reliable;
}

void SyncEngine::setLocalRootIdentity(const SyncRootIdentity &identity)
{
    _d->_localRootIdentity = identity;
}

const SyncRootIdentity &SyncEngine::localRootIdentity() const
{
    return _d->_localRootIdentity;
}

void SyncEngine::setSingleItemDiscoveryOptions(const Qiv::SyncEngine::SingleItemDiscoveryOptions &options)
{
    _d->_singleItemDiscoveryOptions = options;
}

int SyncEngine::uploadLimit() const
{
    return _d->_uploadLimit;
}

int SyncEngine::downloadLimit() const
{
    return _d->_downloadLimit;
}

void SyncEngine::setSyncOptions(const Qiv::SyncOptions &options)
{
    _d->_syncOptions = options;
}

void SyncEngine::setIgnoreHiddenFiles(bool ignore)
{
    _d->_ignoreHiddenFiles = ignore;
}

void SyncEngine::setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool enforce)
{
    _d->_enforceWindowsFileNameCompatibility = enforce;
}

void SyncEngine::addAcceptedInvalidFileName(const QString &filePath)
{
    _d->_acceptedInvalidFileNames.append(filePath);
}

void SyncEngine::remnantReadOnlyFolderDiscovered(const Qiv::SyncFileItemPtr &item)
{
    _d->_remnantReadOnlyItems.append(item);
}

SyncFileStatusTracker &SyncEngine::syncFileStatusTracker()
{
    if (!_d->_syncFileStatusTracker)
        _d->_syncFileStatusTracker = std::make_unique<SyncFileStatusTracker>(this);
    return *_d->_syncFileStatusTracker;
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (_d->_discoveryPhase)
        _d->_delayedSync.schedule(_d->_discoveryPhase->_filesNeedingScheduledSync);
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (_d->_discoveryPhase)
        _d->_delayedSync.unschedule(_d->_discoveryPhase->_filesToUnschedule);
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    _d->_delayedSync.cleanup();
}

void SyncEngine::startDelayedRun()
{
    if (_d->_isSyncRunning) {
        // The run going on may have passed these files already; the run after it looks at them.
        qCInfo(lcEngine) << "A sync run is in progress: asking for another run after it";
        if (_d->_followUpSync == FollowUpNone)
            _d->_followUpSync = FollowUpImmediate;
    } else {
        startSync();
    }
}

SyncEngine::~SyncEngine()
{
    abort();
    if (_d->_isSyncRunning) {
        // An aborted propagator reports its end too late for this engine; other engines may run.
        s_anySyncRunning = false;
        _d->_propagator.reset();
    }
    _d->_excludedFiles.reset();
}

void SyncEngine::startSync()
{
    // One run at a time, in this engine and in the process; a refused start has no effect at all.
    if (s_anySyncRunning || _d->_isSyncRunning)
        return;

    s_anySyncRunning = true;
    _d->_isSyncRunning = true;
    _d->_followUpSync = FollowUpNone;
    _d->_youngFilesOldEnoughAt = QDateTime();
    // What earlier runs touched is not this run's: their events were read before it started, and a
    // change at such a path from now on is another hand's, though the run may let go of its record
    // (a removal on the server) and find nothing of its own there.
    _d->_touchedFilesClearTimer.stop();
    _d->_touchedFiles.clear();
    _d->_hasRemovals = false;
    _d->_hasKeptSyncedFiles = false;
    _d->_wholeTreeDiscovered = false;
    _d->_encryptedFoldersUnlocked = false;
    _d->_conflictFilesSeen.clear();
    _d->_progressInfo->reset();
    // Each run reports the root's ETag, so that the caller can compare later polls with it.
    _d->_rootEtag.clear();

    // Nothing inside the folder is read before it is known to be the one synced.
    _d->_localRootRefused = false;
    if (!checkLocalRoot())
        return;

    // Uploads that the server completes in the background are settled first, once per start.
    if (_d->_journal->exists() && !_d->_journal->getPollInfos().isEmpty()) {
        qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
        _d->_cleanupPollsJob
            = new CleanupPollsJob(_d->_account, _d->_journal, _d->_localPath, _d->_syncOptions._vfs, this);
        connect(_d->_cleanupPollsJob, &CleanupPollsJob::finished, this, &SyncEngine::startDiscovery);
        connect(_d->_cleanupPollsJob, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
        _d->_cleanupPollsJob->start();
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
    const SyncRootIdentity found = SyncRootIdentity::read(_d->_localPath, _d->_journal->databaseFilePath());
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(_d->_localPath));
    QString error;
    switch (found.kind()) {
    case SyncRootIdentity::Missing:
    case SyncRootIdentity::NotAFolder:
        // Gone (deleted, or renamed away) for now: it may come back, so the run is retried later.
        _d->_followUpSync = FollowUpDelayed;
        failSync(QStringLiteral("Unable to find local sync folder."));
        return false;
    case SyncRootIdentity::Link:
        error = tr("The local folder %1 has been replaced by a symbolic link. It is not synced: remove the folder "
                   "connection and add the folder again.")
                    .arg(folder);
        break;
    case SyncRootIdentity::Folder:
        if (_d->_localRootIdentity.isValid() && !_d->_localRootIdentity.isSameFolder(found)) {
            error = tr("The local folder %1 has been replaced by another folder. It is not synced: remove the folder "
                       "connection and add the folder again.")
                        .arg(folder);
        } else if (_d->_journal->hasVanished()) {
            error = tr("The sync database of the local folder %1 has disappeared. The folder is not synced: remove "
                       "the folder connection and add the folder again.")
                        .arg(folder);
        }
        break;
    }
    if (!error.isEmpty()) {
        qCWarning(lcEngine) << "Refusing to sync" << _d->_localPath << "recorded as"
                            << _d->_localRootIdentity.toString() << "found" << found.kind() << found.toString()
                            << "journal vanished" << _d->_journal->hasVanished();
        _d->_localRootRefused = true;
        failSync(error);
        return false;
    }
    // A first run takes the identity; a later one what changed of it (a device number after a new
    // mount, a journal made since).
    if (found != _d->_localRootIdentity) {
        qCInfo(lcEngine) << "The local root" << _d->_localPath << "is" << found.toString() << "recorded as"
                         << _d->_localRootIdentity.toString();
        _d->_localRootIdentity = found;
    }
    return true;
}

void SyncEngine::finishSync()
{
    const QByteArray storedFingerprint = _d->_journal->dataFingerprint();
    if (!storedFingerprint.isEmpty() && _d->_discoveryPhase
        && _d->_discoveryPhase->_dataFingerprint != storedFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << storedFingerprint
                         << _d->_discoveryPhase->_dataFingerprint;
        restoreOldFiles(_d->_discoveredItems);
    }

    if (_d->_discoveryPhase) {
        if (_d->_discoveryPhase->_anotherSyncNeeded) {
            if (!_d->_discoveryPhase->_filesNeedingScheduledSync.isEmpty())
                slotScheduleFilesDelayedSync();
            else if (_d->_followUpSync == FollowUpNone)
                _d->_followUpSync = FollowUpImmediate;
        }
        if (!_d->_discoveryPhase->_filesToUnschedule.isEmpty())
            slotUnscheduleFilesDelayedSync();
        if (_d->_discoveryPhase->_hasDownloadRemovedItems && _d->_discoveryPhase->_hasUploadErrorItems)
            _d->_followUpSync = FollowUpImmediate;
    }

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _d->_stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    _d->_pathsToDiscoverLocally.clear();
    Q_EMIT aboutToPropagate(_d->_discoveredItems);
    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _d->_stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _d->_progressInfo->_status = ProgressInfo::Propagating;
    Q_EMIT transmissionProgress(*_d->_progressInfo);
    _d->_progressInfo->startEstimateUpdates();

    _d->_journal->commit(QStringLiteral("post treewalk"));

    // Local entries that changed since discovery began may not have been seen; no deletion touches them.
    _d->_propagator->_discoveryStartTime = _d->_discoveryStartTime;
    setNetworkLimits(_d->_uploadLimit, _d->_downloadLimit);

    // A run that looked at some paths only knows nothing about the side records of the others.
    if (isRestrictedRun()) {
        qCInfo(lcEngine) << "Restricted run: keeping the resume, temporary and blacklist records of other items";
        deleteDownloadInfosOfItemsNotDownloaded(_d->_discoveredItems);
    } else {
        deleteStaleDownloadInfos(_d->_discoveredItems);
        deleteStaleUploadInfos(_d->_discoveredItems);
        deleteStaleErrorBlacklistEntries(_d->_discoveredItems);
    }
    _d->_journal->commit(QStringLiteral("post stale entry removal"));
    _d->_wholeTreeDiscovered = !isRestrictedRun()
        && std::none_of(_d->_discoveredItems.cbegin(), _d->_discoveredItems.cend(),
            [](const SyncFileItemPtr &item) { return item->_contentUnseen; });

    if (_d->_needsPropagation)
        Q_EMIT started();

    // The job tree takes the items over; the list itself goes now, not (emptied, with its room for
    // every item) at the end of the run.
    _d->_propagator->start(std::exchange(_d->_discoveredItems, {}));

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _d->_stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::createPropagator()
{
    _d->_propagator = QSharedPointer<BrivelPropagator>::create(
        _d->_account, _d->_localPath, _d->_remotePath, _d->_journal, _d->_bulkUploadBlockList);
    _d->_propagator->setSyncOptions(_d->_syncOptions);
    connect(_d->_propagator.data(), &BrivelPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_d->_propagator.data(), &BrivelPropagator::progress, this, &SyncEngine::slotProgress);
    connect(_d->_propagator.data(), &BrivelPropagator::finished, this, &SyncEngine::slotPropagationFinished,
        Qt::QueuedConnection);
    connect(_d->_propagator.data(), &BrivelPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    // The folder watcher reports a deep entry by its full path, not by the folder it was reached through.
    connect(_d->_propagator.data(), &BrivelPropagator::touchedFile, this,
        [this, propagator = _d->_propagator.data()](
            const QString &fileName) { slotAddTouchedFile(propagator->realLocalPath(fileName)); });
    connect(_d->_propagator.data(), &BrivelPropagator::placedItem, this,
        [this, propagator = _d->_propagator.data()](const QString &fileName, const LocalItemIdentity &item) {
            _d->_touchedFiles.addPlaced(propagator->realLocalPath(fileName), item);
        });
    connect(_d->_propagator.data(), &BrivelPropagator::placedFile, this, &SyncEngine::placedFile);
    connect(_d->_propagator.data(), &BrivelPropagator::insufficientLocalStorage, this,
        &SyncEngine::slotInsufficientLocalStorage);
    connect(_d->_propagator.data(), &BrivelPropagator::insufficientRemoteStorage, this,
        &SyncEngine::slotInsufficientRemoteStorage);
    connect(_d->_propagator.data(), &BrivelPropagator::newItem, this, &SyncEngine::slotNewItem);
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    _d->_progressInfo->setProgressComplete(*item);
    Q_EMIT transmissionProgress(*_d->_progressInfo);
    Q_EMIT itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _d->_progressInfo->setProgressItem(item, current);
    Q_EMIT transmissionProgress(*_d->_progressInfo);
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _d->_progressInfo->adjustTotalsForFile(*item);
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    if (_d->_propagator->needsAnotherSync() && _d->_followUpSync == FollowUpNone)
        _d->_followUpSync = FollowUpImmediate;
    _d->_youngFilesOldEnoughAt = _d->_propagator->youngFilesOldEnoughAt();

    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _d->_discoveryPhase
        && !_d->_journal->setDataFingerprint(_d->_discoveryPhase->_dataFingerprint))
        qCWarning(lcEngine) << "Could not store the server's data fingerprint";

    // Nothing of this client is in flight once a run ended without errors, and a run that discovered
    // the whole tree met every pair and every folder a trace could still tell about.
    if (status == SyncFileItem::Success && _d->_wholeTreeDiscovered) {
        MoveTrace::removeAll(*_d->_journal);
        FolderCreationTrace::removeAll(*_d->_journal);
    }

    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    if (!_d->_journal->deleteStaleFlagsEntries())
        qCWarning(lcEngine) << "Could not delete the pin states of paths that are gone";
    _d->_journal->commit(QStringLiteral("All Finished."), false);

    _d->_progressInfo->_lastCompletedItem = SyncFileItem();
    _d->_progressInfo->_status = ProgressInfo::Finished;
    Q_EMIT transmissionProgress(*_d->_progressInfo);

    finalize(status == SyncFileItem::Success);
}

void SyncEngine::finalize(bool success)
{
    // Whatever the outcome, the next run's discovery knows when this one ended; a run refused for its
    // root leaves the journal alone. Written before the checkpoint, which then leaves the log empty:
    // closing the journal has nothing more to copy and waits for the disk no more.
    if (!_d->_localRootRefused
        && !_d->_journal->keyValueStoreSet(
            QStringLiteral("last_sync"), Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc())))
        qCWarning(lcEngine) << "Could not record the time of the last sync";
    // A run that ended before propagation leaves nothing of discovery uncommitted.
    _d->_journal->commit(QStringLiteral("Sync finished"), false);
    // The checkpoint waits for the disk: it comes once no request of the run waits for this thread.
    _d->_journal->walCheckpoint();
    _d->_singleItemDiscoveryOptions = {};
    qCInfo(lcEngine) << "Sync run took " << _d->_stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _d->_stopWatch.stop();

    for (const auto &unlockJob : std::as_const(_d->_encryptedFolderUnlocks)) {
        if (unlockJob)
            unlockJob->disconnect(this);
    }
    _d->_encryptedFolderUnlocks.clear();
    if (_d->_cleanupPollsJob) {
        _d->_cleanupPollsJob->disconnect(this);
        _d->_cleanupPollsJob->deleteLater();
        _d->_cleanupPollsJob = nullptr;
    }
    if (_d->_discoveryPhase) {
        // A run that ended early (a failed server listing) may leave local folder listings
        // running; they end before the owner learns that the run is over.
        _d->_discoveryPhase->waitForLocalListings();
        // A discovery phase that already reported its end or an error says nothing more to this run.
        _d->_discoveryPhase->disconnect(this);
        _d->_discoveryPhase.release()->deleteLater();
    }
    s_anySyncRunning = false;
    _d->_isSyncRunning = false;

    // Cleared before finished: a receiver may start the next run at once.
    _d->_conflictFilesSeen.clear();
    _d->_reportedSummaryErrors.clear();
    _d->_pathsToDiscoverLocally.clear();
    _d->_discoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    _d->_touchedFilesClearTimer.start(Timings::current().touchedFilesClearDelay);
    _d->_acceptedInvalidFileNames.clear();
    _d->_pendingQuestion.reset();
    // A run that ended before propagation holds no items until the next one.
    _d->_discoveredItems = {};

    Q_EMIT finished(success);

    // Only now: the propagator's own call that ended the run has returned long ago (queued).
    _d->_propagator.reset();
}

void SyncEngine::abort()
{
    if (_d->_propagator && _d->_propagator->hasStarted()) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _d->_propagator->abort(BrivelPropagator::AbortCause::Requested);
    } else if (_d->_discoveryPhase) {
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    } else if (_d->_cleanupPollsJob || !_d->_encryptedFolderUnlocks.isEmpty()) {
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
        || item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        || !_d->_account->capabilities().filesLockAvailable()
        || !FileSystem::isMatchingOfficeFileExtension(item->_file))
        return;

    SyncJournalFileRecord record;
    if (!_d->_journal->getFileRecord(item->_file.toUtf8(), &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                            << item->_file;
        return;
    }
    const QString localFile = _d->_localPath + item->_file;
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
    _d->_uploadLimit = upload;
    _d->_downloadLimit = download;
    if (!_d->_propagator)
        return;
    _d->_propagator->_uploadLimit = upload;
    _d->_propagator->_downloadLimit = download;
    if (upload != 0 || download != 0)
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
}

void SyncEngine::reportSummaryError(const QString &message, ErrorCategory category)
{
    if (_d->_reportedSummaryErrors.contains(message))
        return;
    _d->_reportedSummaryErrors.insert(message);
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
    return _d->_singleItemDiscoveryOptions.isValid()
        || _d->_lastDiscoveryStyle == LocalDiscoveryEnums::DatabaseAndFilesystem;
}

} // namespace Qiv

#include "moc_syncengine.cpp"
