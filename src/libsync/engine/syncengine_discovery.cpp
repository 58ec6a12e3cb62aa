// The discovery phase of a run: the checks before it, its set-up from the journal, the options and
// the server's capabilities, its progress and root reports, and its end.
#include "account/account.h"
#include "account/capabilities.h"
#include "discovery/discoveryphase.h"
#include "discovery/processdirectoryjob.h"
#include "engine/syncengine.h"
#include "engine/syncengine_p.h"
#include "engine/syncfilestatustracker.h"
#include "excludedfiles.h"
#include "progress/progressinfo.h"
#include "propagation/brivelpropagator.h"
#include "propagation/propagateitemjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSslSocket>
#include <QSysInfo>
#include <algorithm>

namespace Qiv {

namespace {
/// Discovery reports the folder it lists at most this often.
constexpr qint64 folderProgressIntervalMsec = 200;
} // namespace

// Runs the checks and set-up steps in a fixed order, then starts the root job; from there the
// phase's signals drive the run. A step that stops the run has already called failSync or left
// unlock jobs running, so this method only returns. It can be entered twice in one run: the last
// unlock job to finish calls it again from the top. Items found go through slotItemDiscovered into
// _discoveredItems, and slotDiscoveryFinished sorts them and leads on to finishSync.
void SyncEngine::startDiscovery()
{
    if (waitForEncryptedFolderUnlocks())
        return;
    if (!checkFreeSpaceBeforeDiscovery())
        return;
    if (!openJournalForDiscovery())
        return;

    QStringList selectiveSyncBlackList;
    if (!readSelectiveSyncBlackList(&selectiveSyncBlackList))
        return;

    // Needs the open journal and must come before the root job starts, as it marks folders that
    // this discovery is to list from the server again.
    processCaseClashConflictsBeforeDiscovery();

    reportDiscoveryStart();

    _d->_remnantReadOnlyItems.clear();

    if (!createDiscoveryPhase(selectiveSyncBlackList))
        return;
    DiscoveryPhase &phase = *_d->_discoveryPhase;
    applyServerFileNameRules(phase);
    connectDiscoveryPhase(phase);

    ProcessDirectoryJob *rootJob = createRootDiscoveryJob(phase);
    // The root job's signals are connected before startJob, so that no early answer is missed.
    connect(rootJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(
        rootJob, &ProcessDirectoryJob::updatedRootFolderQuota, _d->_account.data(), &Account::rootFolderQuotaChanged);
    connect(rootJob, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    _d->_discoveryStartTime = PropagateItemJob::statusChangeClockNow();
    // The propagator must exist before the first item arrives: slotItemDiscovered has it settle
    // metadata updates of files while discovery is still going on.
    createPropagator();
    phase._recordWriter = _d->_propagator;
    phase.startJob(rootJob);
}

// Returns true when startDiscovery must stop here, either because the run has failed or because
// unlock jobs are under way. In the second case the done handler of the last job calls
// startDiscovery again, and this check then finds no locked folders if the server answered for
// each of them.
bool SyncEngine::waitForEncryptedFolderUnlocks()
{
    // Without a journal there are no recorded locks and no folders to list again. This is asked
    // before openJournalForDiscovery, which may create the journal.
    if (!_d->_journal->exists())
        return false;
    // A folder that an earlier run left locked may hold metadata stored under the lock, which the
    // unlock rolls back: discovery waits for the server's answers, as it must not read that.
    const auto lockedFolders = _d->_journal->e2EeLockedFolders();
    if (!lockedFolders.isEmpty()) {
        // The flag is already set on the second pass. Folders still locked then mean that the
        // unlock jobs ended without an answer; failing here keeps the run from unlocking and
        // restarting in a loop.
        if (_d->_encryptedFoldersUnlocked) {
            failSync(tr("An encrypted folder locked by an earlier sync could not be unlocked: the server did not "
                        "answer."));
            return true;
        }
        // Set before the jobs start, since their done handler leads back into this method.
        _d->_encryptedFoldersUnlocked = true;
        // The tokens are all decrypted before the first job starts, so a false result means that
        // no job is running that could call startDiscovery after the failure.
        if (!unlockEncryptedFolders(lockedFolders))
            failSync(tr("An encrypted folder locked by an earlier sync could not be unlocked: the lock's token "
                        "could not be decrypted."));
        return true;
    }
    // Reached only when no folder is locked. It marks encrypted folders with an older encryption
    // status than the server's, so that the coming discovery lists them again.
    scheduleEncryptedFoldersForRediscovery();
    return false;
}

// Stops the run only when the free space is known and below the limit. Exactly the limit is
// enough, and a volume whose free space cannot be determined does not block syncing.
bool SyncEngine::checkFreeSpaceBeforeDiscovery()
{
    const qint64 minFree = criticalFreeSpaceLimit();
    const qint64 freeBytes = Utility::freeDiskSpace(_d->_localPath);
    // A negative value stands for "unknown"; 0 is a real measurement and is compared with the
    // limit.
    if (freeBytes >= 0) {
        if (freeBytes < minFree) {
            qCWarning(lcEngine) << "Too little space available at" << _d->_localPath << ". Have" << freeBytes
                                << "bytes and require at least" << minFree << "bytes";
            // The follow-up is requested before failSync, so it is already in place when the run
            // ends.
            _d->_followUpSync = FollowUpDelayed;
            failSync(tr("Only %1 are available, need at least %2 to start")
                         .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree)));
            return false;
        }
        qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _d->_localPath;
    } else {
        qCWarning(lcEngine) << "Could not determine free space available at" << _d->_localPath;
    }
    return true;
}

// Resets what the last discovery collected, opens the journal and begins the transaction that
// slotDiscoveryFinished commits. Returns false after failSync when the journal cannot be opened or
// the virtual file suffix is missing.
bool SyncEngine::openJournalForDiscovery()
{
    _d->_discoveredItems.clear();
    _d->_needsPropagation = false;

    // Asked before open(), which creates a missing journal; afterwards a new sync could not be
    // told from a later one.
    if (_d->_journal->exists())
        qCInfo(lcEngine) << "Sync with existing sync journal";
    else
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    qCInfo(lcEngine).noquote() << "Using Qt " + QString::fromLatin1(qVersion()) + " SSL library "
            + QSslSocket::sslLibraryVersionString() + " on " + QSysInfo::prettyProductName();

    if (!_d->_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        // A journal that another program holds is waited for a few seconds at most, not for as long
        // as that program keeps it.
        failSync(_d->_journal->isBusy()
                ? tr("The local sync database is in use by another program: this folder is not synced while "
                     "another program is syncing this folder.")
                : tr("Unable to open or create the local sync database. Make sure you have write access in the sync "
                     "folder."));
        return false;
    }
    // What discovery records (metadata-only updates above all) is committed in one go when it has
    // finished; a run that ends earlier commits it in finalize. Each record repeats a change already
    // made on disk, so a lost transaction only makes the next run repeat it.
    _d->_journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Discovery"));
    _d->_journal->clearEtagStorageFilter();
    // Conflict files are left out of discovery exactly when the server does not want them
    // uploaded.
    _d->_excludedFiles->setExcludeConflictFiles(!_d->_account->capabilities().uploadConflictFiles());
    _d->_lastDiscoveryStyle = _d->_discoveryStyle;

    // Every file name ends with an empty suffix, so placeholders could not be told from real files
    // by name.
    if (_d->_syncOptions._vfs->mode() == Vfs::WithSuffix && _d->_syncOptions._vfs->fileSuffix().isEmpty()) {
        failSync(tr("Using virtual files with suffix, but suffix is not set"));
        return false;
    }
    return true;
}

// An empty list is a normal result and means that no folder is deselected, so failure is reported
// through the return value instead.
bool SyncEngine::readSelectiveSyncBlackList(QStringList *selectiveSyncBlackList)
{
    bool ok = false;
    *selectiveSyncBlackList = _d->_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // If a failed read passed for an empty list, folders the user had deselected would be treated
    // as selected.
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failSync(tr("Unable to read the blacklist from the local database"));
        return false;
    }
    qCInfo(lcEngine) << (selectiveSyncBlackList->isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");
    return true;
}

// Starts the stopwatch whose lap slotDiscoveryFinished logs, and reports two states in turn,
// Starting and then Discovering, so that listeners see both.
void SyncEngine::reportDiscoveryStart()
{
    _d->_stopWatch.start();
    _d->_progressInfo->_status = ProgressInfo::Starting;
    Q_EMIT transmissionProgress(*_d->_progressInfo);

    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _d->_account->serverVersion()
                     << (_d->_account->isHttp2Supported() ? "Using HTTP/2" : "");
    _d->_progressInfo->_status = ProgressInfo::Discovering;
    Q_EMIT transmissionProgress(*_d->_progressInfo);
}

// Replaces the phase of an earlier run with a new one and fills it before any job exists. The
// engine's private data owns the phase.
bool SyncEngine::createDiscoveryPhase(const QStringList &selectiveSyncBlackList)
{
    _d->_discoveryPhase = std::make_unique<DiscoveryPhase>();
    DiscoveryPhase &phase = *_d->_discoveryPhase;
    phase._filesystemPermissionsReliable = _d->_filesystemPermissionsAreReliable;
    phase._acceptedInvalidFileNames = _d->_acceptedInvalidFileNames;
    phase._account = _d->_account;
    // A plain pointer: the engine keeps ownership, and the phase sees the rules reloaded below
    // because it uses the same object.
    phase._excludedFiles = _d->_excludedFiles.get();

    const QString excludeFilePath = _d->_localPath + QStringLiteral(".sync-exclude.lst");
    // The sync folder's own exclude list is optional. The reload makes its patterns, as they stand
    // now, count for this run.
    if (QFile::exists(excludeFilePath)) {
        _d->_excludedFiles->addExcludeFilePath(excludeFilePath);
        _d->_excludedFiles->reloadExcludeFiles();
    }

    phase._journal = _d->_journal;
    phase._localRootPath = Utility::trailingSlashPath(_d->_localPath);
    phase._remoteRootPath = Utility::trailingSlashPath(_d->_remotePath);
    phase._syncOptions = _d->_syncOptions;
    phase._shouldDiscoverLocally = [this](const QString &path) { return shouldDiscoverLocally(path); };
    phase.setSelectiveSyncBlackList(selectiveSyncBlackList);
    bool ok = false;
    // The blacklist was read earlier, but this second read can fail by itself and has its own
    // check; an empty whitelist is no failure.
    phase.setSelectiveSyncWhiteList(_d->_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failSync(tr("Unable to read from the sync journal."));
        return false;
    }
    return true;
}

// Passes the server's naming rules to the phase, so it must run before the root job starts
// checking names.
void SyncEngine::applyServerFileNameRules(DiscoveryPhase &phase)
{
    const Capabilities &capabilities = _d->_account->capabilities();
    phase._forbiddenFileNames = capabilities.forbiddenFilenames();
    phase._forbiddenBaseNames = capabilities.forbiddenFilenameBasenames();
    phase._forbiddenExtensions = capabilities.forbiddenFilenameExtensions();
    phase._forbiddenCharacters = capabilities.forbiddenFilenameCharacters();
    // Windows-compatible names are enforced only if the server gives all four lists. With three
    // filled and one empty the switch is not set here, though the lists themselves have already
    // been passed on.
    if (!phase._forbiddenFileNames.isEmpty() && !phase._forbiddenBaseNames.isEmpty()
        && !phase._forbiddenExtensions.isEmpty() && !phase._forbiddenCharacters.isEmpty()) {
        _d->_enforceWindowsFileNameCompatibility = true;
        phase._enforceWindowsFileNameCompatibility = true;
    }
    // Null and empty differ here. Null means that the server named no pattern: one at 8.0.0 then
    // gets the built-in set, which matches a backslash or any of : ? * " < > |, while one at 8.1.0
    // gets no pattern. An empty but non-null pattern is taken as "no rule" at any version.
    QString invalidFileNamePattern = capabilities.invalidFilenameRegex();
    if (invalidFileNamePattern.isNull() && _d->_account->serverVersionInt() < Account::makeServerVersion(8, 1, 0))
        invalidFileNamePattern = QStringLiteral("[\\\\:?*\"<>|]");
    if (!invalidFileNamePattern.isEmpty())
        phase._invalidFileNameRegex = QRegularExpression(invalidFileNamePattern);
    phase._serverBlacklistedFiles = capabilities.blacklistedFiles();
    phase._ignoreHiddenFiles = _d->_ignoreHiddenFiles;
}

void SyncEngine::connectDiscoveryPhase(DiscoveryPhase &phase)
{
    connect(&phase, &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(&phase, &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(&phase, &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    // The error goes out before finalize, so listeners learn the reason before the run is closed
    // as failed.
    connect(&phase, &DiscoveryPhase::fatalError, this, [this](const QString &errorString, ErrorCategory category) {
        Q_EMIT syncError(errorString, category);
        finalize(false);
    });
    connect(&phase, &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    // The tracker is optional; without one, silently excluded paths are not passed on.
    if (_d->_syncFileStatusTracker) {
        connect(&phase, &DiscoveryPhase::silentlyExcluded, _d->_syncFileStatusTracker.get(),
            &SyncFileStatusTracker::slotAddSilentlyExcluded);
    }
    connect(
        &phase, &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this, &SyncEngine::remnantReadOnlyFolderDiscovered);
    connect(&phase, &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

// Picks where discovery starts: at the folder given for a single-item run, or at the root of the
// sync folder.
ProcessDirectoryJob *SyncEngine::createRootDiscoveryJob(DiscoveryPhase &phase)
{
    const qint64 lastSyncTime = _d->_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    ProcessDirectoryJob *rootJob = nullptr;
    // Set even when no folder item is given: the run then starts at the root but still carries the
    // one file it is meant for.
    if (_d->_singleItemDiscoveryOptions.isValid())
        phase._exclusiveFiles = QStringList {_d->_singleItemDiscoveryOptions.filePath};
    if (_d->_singleItemDiscoveryOptions.isValid() && _d->_singleItemDiscoveryOptions.discoveryDirItem) {
        phase._dataFingerprint = _d->_journal->dataFingerprint();
        const QString &discoveryPath = _d->_singleItemDiscoveryOptions.discoveryPath;
        // The folder is not being renamed, so the same path serves in all four places.
        const ProcessDirectoryJob::PathTuple path {discoveryPath, discoveryPath, discoveryPath, discoveryPath};
        SyncJournalFileRecord record;
        // Both checks count, as a lookup can succeed and still leave the record invalid when the
        // path is not in the journal.
        const bool known
            = _d->_journal->getFileRecord(_d->_singleItemDiscoveryOptions.discoveryDirItem->_file.toUtf8(), &record)
            && record.isValid();
        // AlwaysLocal stays when virtual files are off. Otherwise a folder new to the journal
        // starts as OnlineOnly. A known one uses its own stored state: a stored AlwaysLocal is
        // kept, while Inherited or no entry becomes Unspecified, because this job has no parent
        // job to inherit from.
        PinState pinState = PinState::AlwaysLocal;
        if (_d->_syncOptions._vfs && _d->_syncOptions._vfs->mode() != Vfs::Off) {
            pinState = PinState::OnlineOnly;
            if (known) {
                const auto stored = _d->_journal->internalPinStates().rawForPath(discoveryPath.toUtf8());
                pinState = stored && *stored != PinState::Inherited ? *stored : PinState::Unspecified;
            }
        }
        rootJob = new ProcessDirectoryJob(&phase, pinState, path, _d->_singleItemDiscoveryOptions.discoveryDirItem, {},
            known ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist, lastSyncTime, &phase);
    } else {
        rootJob = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, lastSyncTime, &phase);
    }
    return rootJob;
}

// Marks the parent folders of recorded case clash conflicts for a new remote listing, so that the
// clashing files are looked at again even if the folder has not changed on the server.
void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    // A set, so that a folder with several conflicts is scheduled once: "a/b/x" and "a/b/y" both
    // give "a/b".
    QSet<QByteArray> parents;
    const QByteArrayList paths = _d->_journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        // A file directly in the sync folder has no slash, so lastIndexOf gives -1 and nothing is
        // scheduled for it.
        const qsizetype slash = path.lastIndexOf('/');
        if (slash >= 0)
            parents.insert(path.left(slash));
    }
    for (const QByteArray &parent : std::as_const(parents))
        _d->_journal->schedulePathForRemoteDiscovery(parent);
}

// Called by slotItemDiscovered for folders kept for propagation; an item without an etag counts as
// local. Folders that come too soon after the last report are dropped, not queued: after a report
// at 0 ms, one at 150 ms is skipped and one at 210 ms is shown and restarts the interval.
void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // The timer is not valid before its first start, so the first folder is reported at once.
    if (_d->_lastFolderProgressTime.isValid() && _d->_lastFolderProgressTime.elapsed() < folderProgressIntervalMsec)
        return;
    _d->_lastFolderProgressTime.start();
    // Only one of the two names is set at a time; clearing the other keeps an old folder from
    // being shown beside the new one.
    if (local) {
        _d->_progressInfo->_currentDiscoveredLocalFolder = folder;
        _d->_progressInfo->_currentDiscoveredRemoteFolder.clear();
    } else {
        _d->_progressInfo->_currentDiscoveredRemoteFolder = folder;
        _d->_progressInfo->_currentDiscoveredLocalFolder.clear();
    }
    Q_EMIT transmissionProgress(*_d->_progressInfo);
}

// Keeps and announces the first non-empty etag; later ones are ignored until _rootEtag is empty
// again.
void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    if (!_d->_rootEtag.isEmpty())
        return;
    qCDebug(lcEngine) << "Root etag:" << etag;
    _d->_rootEtag = etag;
    Q_EMIT rootEtag(_d->_rootEtag, time);
}

// The first id wins. A separate flag records that it is known, so no id value, not even 0, has to
// stand for "unset".
void SyncEngine::slotRootFileIdReceived(qint64 fileId)
{
    if (_d->_rootFileIdKnown)
        return;
    _d->_rootFileId = fileId;
    _d->_rootFileIdKnown = true;
    Q_EMIT rootFileIdReceived(fileId);
}

// Turns the collected items into a sorted list, commits what discovery recorded, and then either
// ends the run or goes on to finishSync.
void SyncEngine::slotDiscoveryFinished()
{
    if (!_d->_discoveryPhase)
        return;

    qCInfo(lcEngine) << "#### Discovery end #################################################### "
                     << _d->_stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    // The items came in discovery's order; one sort gives the order of propagation. Of two equal
    // items the later one goes first.
    std::reverse(_d->_discoveredItems.begin(), _d->_discoveredItems.end());
    // A stable sort keeps the reversed order among equals. With A1 equal to A2 and both before B,
    // the arrivals A1, B, A2 are reversed to A2, B, A1 and sorted to A2, A1, B.
    std::stable_sort(_d->_discoveredItems.begin(), _d->_discoveredItems.end());
    // The list grew while discovery went on; propagation holds a second list of the same items.
    _d->_discoveredItems.squeeze();

    if (!_d->_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        failSync(tr("Cannot open the sync journal"));
        return;
    }
    // Comes before the exits below, so metadata updates already made on disk stay recorded even if
    // the run is restarted or stopped.
    _d->_journal->commit(QStringLiteral("Post discovery"));

    _d->_progressInfo->_currentDiscoveredLocalFolder.clear();
    _d->_progressInfo->_currentDiscoveredRemoteFolder.clear();
    _d->_progressInfo->_status = ProgressInfo::Reconciling;
    Q_EMIT transmissionProgress(*_d->_progressInfo);

    // Checked before handleMassDeletion, so that removals from a possibly incomplete listing are
    // not judged as real ones.
    if (shouldRestartSync()) {
        qCInfo(lcEngine) << "Restarting sync as discovery results might be incomplete.";
        _d->_followUpSync = FollowUpDelayed;
        // Makes shouldRestartSync answer false after the next discovery, so that removals which
        // turn up again are carried out instead of restarting the sync forever.
        _d->_restartedAfterIncompleteDiscovery = true;
        finalize(false);
        return;
    }
    // Discovery was accepted, so a later run may restart once again.
    _d->_restartedAfterIncompleteDiscovery = false;

    // True means that the run does not continue from here.
    if (handleMassDeletion())
        return;

    // Entries made locally where the server does not allow them stay on disk; their items are
    // reported as ignored with the reason.
    if (!_d->_remnantReadOnlyItems.isEmpty()) {
        QStringList paths;
        for (const SyncFileItemPtr &item : std::as_const(_d->_remnantReadOnlyItems))
            paths.append(item->_file);
        qCInfo(lcEngine) << "keeping local entries in read-only folders:" << paths.join(QStringLiteral(", "));
    }

    finishSync();
}

// A restart is worthwhile only if a removal would be sent to the server, as that could delete
// files there which discovery merely failed to see. One such item is enough; removals of local
// files do not count.
bool SyncEngine::shouldRestartSync() const
{
    if (_d->_restartedAfterIncompleteDiscovery)
        return false;
    if (_d->_syncOptions._vfs && _d->_syncOptions._vfs->mode() != Vfs::WindowsCfApi)
        return false;
    return std::any_of(_d->_discoveredItems.cbegin(), _d->_discoveredItems.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

} // namespace Qiv
