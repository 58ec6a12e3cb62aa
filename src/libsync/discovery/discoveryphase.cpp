#include "discovery/discoveryphase.h"

#include "config/configfile.h"
#include "discovery/discoveryrecordwriter.h"
#include "discovery/processdirectoryjob.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/propfindjob.h"
#include "jobs/dav/requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QMetaEnum>
#include <QScopedValueRollback>
#include <QTimer>
#include <algorithm>

namespace Qiv {

Q_LOGGING_CATEGORY(lcDiscovery, "corvyn.sync.discovery", QtInfoMsg)

QString adjustRenamedPath(const QMap<QString, QString> &renamedFolders, const QString &original)
{
    // Looks up the parent folders from the deepest to the topmost, so the closest renamed one
    // wins. With "a" renamed to "z", "a/b/c.txt" tries "a/b" at slash 3, then finds "a" at slash 1
    // and gives "z/b/c.txt". The full path itself is not looked up.
    qsizetype slashPos = original.size();
    while ((slashPos = original.lastIndexOf(u'/', slashPos - 1)) > 0) {
        const auto it = renamedFolders.constFind(original.left(slashPos));
        if (it != renamedFolders.constEnd())
            return *it + QStringView(original).mid(slashPos);
    }
    return original;
}

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    // This runs again for each deferred directory. The unique connection keeps
    // slotItemDiscovered() from being called several times per item.
    connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered, Qt::UniqueConnection);
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { topJobFinished(job); });
    _topJob = job;
    job->start();
}

void DiscoveryPhase::startLocalListing(QRunnable *listing)
{
    // The listing runs on a thread of the pool, so it must not touch discovery state without care
    // for threads.
    _localListingPool.start(listing);
}

void DiscoveryPhase::waitForLocalListings()
{
    // Blocks the calling thread until the pool has no listing left.
    _localListingPool.waitForDone();
}

void DiscoveryPhase::topJobFinished(ProcessDirectoryJob *job)
{
    _topJob.clear();
    if (job->dirItem())
        Q_EMIT itemDiscovered(job->dirItem());
    job->deleteLater();

    if (!_deferredDeletedDirectories.isEmpty()) {
        ProcessDirectoryJob *next = _deferredDeletedDirectories.take(_deferredDeletedDirectories.firstKey());
        startJob(next);
        return;
    }
    markPermanentDeletionRequests();
    if (moveRecordsOfFoldersMovedOnBothSides() && deleteStaleRecords())
        Q_EMIT finished();
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _selectiveSyncBlackList = list;
    std::sort(_selectiveSyncBlackList.begin(), _selectiveSyncBlackList.end());
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _selectiveSyncWhiteList = list;
    // checkSelectiveSyncNewFolder() inserts into this list with upper_bound, which needs it
    // sorted.
    std::sort(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end());
}

bool DiscoveryPhase::isInSelectiveSyncBlackList(const QString &path) const
{
    if (_selectiveSyncBlackList.isEmpty())
        return false;
    return SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncBlackList, path);
}

bool DiscoveryPhase::activeFolderSizeLimit() const
{
    // The limit is off at zero or below, and also in any virtual file mode.
    return _syncOptions._newBigFolderSizeLimit > 0 && _syncOptions._vfs->mode() == Vfs::Off;
}

bool DiscoveryPhase::notifyExistingFolderOverLimit() const
{
    return activeFolderSizeLimit() && ConfigFile().notifyExistingFoldersOverLimit();
}

void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback)
{
    // Without a limit the callback runs before this method returns, so callers must be ready for
    // both an immediate and a later answer.
    if (!activeFolderSizeLimit()) {
        completionCallback(false);
        return;
    }

    auto propfindJob = new PropfindJob(_account, _remoteRootPath + path, this);
    propfindJob->setProperties(
        {QByteArrayLiteral("resourcetype"), DavXml::propertyNamespaces().vu + QByteArrayLiteral(":size")});
    // A failed request counts as a folder below the limit, so the callback is still answered.
    connect(propfindJob, &PropfindJob::finishedWithError, this, [completionCallback] { completionCallback(false); });
    connect(propfindJob, &PropfindJob::result, this, [this, path, completionCallback](const QVariantMap &values) {
        bool isNumber = false;
        qint64 result = values.value(QStringLiteral("size")).toLongLong(&isNumber);
        // A missing or unreadable size becomes 0, which is below any active limit.
        if (!isNumber)
            result = 0;
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << result
                             << "limit:" << _syncOptions._newBigFolderSizeLimit;
        // A folder of exactly the limit is too big: with a limit of 500, a size of 500 gives true
        // and 499 gives false.
        completionCallback(result >= _syncOptions._newBigFolderSizeLimit);
    });
    propfindJob->start();
}

void DiscoveryPhase::checkSelectiveSyncNewFolder(
    const QString &path, RemotePermissions rp, const std::function<void(bool)> &callback)
{
    // Checked before the general white list lookup, which would let the entry of a parent folder
    // count. The second argument of newBigFolder tells external storage from a folder that is too
    // big.
    if (_syncOptions._confirmExternalStorage && _syncOptions._vfs->mode() == Vfs::Off
        && rp.testBit(RemotePermissions::MountedFlag)) {
        // Only an explicit confirmation of this very folder counts, not one of a folder above it.
        if (_selectiveSyncWhiteList.contains(path + u'/')) {
            callback(false);
            return;
        }
        Q_EMIT newBigFolder(path, true);
        callback(true);
        return;
    }

    if (SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncWhiteList, path)) {
        callback(false);
        return;
    }

    checkFolderSizeLimit(path, [this, path, callback](bool tooBig) {
        if (tooBig) {
            Q_EMIT newBigFolder(path, false);
            callback(true);
            return;
        }
        const QString entry = Utility::trailingSlashPath(path);
        // Remembers the folder as accepted, so the next check finds it without a request.
        // upper_bound gives the place that keeps the list sorted.
        _selectiveSyncWhiteList.insert(
            std::upper_bound(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end(), entry), entry);
        callback(false);
    });
}

void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    // Folders already in either list have been decided on and are not reported again. The cheap
    // checks spare a network request.
    if (_syncOptions._newBigFolderSizeLimit <= 0 || _syncOptions._vfs->mode() != Vfs::Off
        || !ConfigFile().notifyExistingFoldersOverLimit()
        || SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncWhiteList, path)
        || SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncBlackList, path)) {
        return;
    }
    checkFolderSizeLimit(path, [this, path](bool tooBig) {
        if (tooBig)
            Q_EMIT existingFolderNowBig(path);
    });
}

QString DiscoveryPhase::fullLocalPath(const QString &relativePath) const
{
    // Made at the first call and kept, so _localRootPath must be set before then.
    if (!_reachableLocalPaths)
        _reachableLocalPaths = std::make_unique<ReachablePaths>(_localRootPath);
    return _reachableLocalPaths->path(relativePath);
}

QString DiscoveryPhase::adjustRenamedPath(const QString &original, SyncFileItem::Direction direction) const
{
    // Renames found on the server apply to Down, those found locally to any other direction.
    return Qiv::adjustRenamedPath(direction == SyncFileItem::Down ? _serverRenames : _localRenames, original);
}

QString DiscoveryPhase::pathMovedOnBothSides(const QString &recordPath) const
{
    return Qiv::adjustRenamedPath(_targetsOfFoldersMovedOnBothSides, recordPath);
}

void DiscoveryPhase::noteFolderMovedOnBothSides(const QString &newPath, const QString &oldPath)
{
    _foldersMovedOnBothSides.insert(newPath, oldPath);
    _targetsOfFoldersMovedOnBothSides.insert(oldPath, newPath);
}

// Takes back a deletion when the path turns out to be still needed, for example as the source of a
// rename. Looks in both the discovered items and the deferred directories, and returns whether
// either held the path, with the etag it had. With no match the result is false and an empty etag.
QPair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &originalPath)
{
    bool result = false;
    QByteArray oldEtag;
    if (const auto it = _deletedItems.find(originalPath); it != _deletedItems.end()) {
        const SyncFileItemPtr &item = *it;
        const TirvoEnums::SyncInstructions instruction = item->_instruction;
        const bool isVirtualFile = item->_type == TirvoEnums::ItemTypeVirtualFile;
        if (instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE && isVirtualFile) {
            // A deleted placeholder that was set aside stays set aside.
        } else if (instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE
            || instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE
            || (instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW && (isVirtualFile || item->_isRestoration))) {
            // The item may already have been handed out through its shared pointer, so it is
            // neutralised in place; erasing it from the map alone would leave the removal
            // standing.
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
        } else {
            const auto yesNo = [](bool value) { return value ? "true" : "false"; };
            // Any other instruction breaks the rule that only deletions land in this map. The
            // details are logged and the sync is failed through fatalError.
            qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << originalPath;
            qCWarning(lcDiscovery) << "instruction == TIRVO_INSTRUCTION_REMOVE"
                                   << yesNo(instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE);
            qCWarning(lcDiscovery) << "((*it)->_type == ItemTypeVirtualFile && instruction == TIRVO_INSTRUCTION_NEW)"
                                   << yesNo(isVirtualFile && instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW);
            qCWarning(lcDiscovery) << "((*it)->_isRestoration && instruction == TIRVO_INSTRUCTION_NEW))"
                                   << yesNo(item->_isRestoration && instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW);
            qCWarning(lcDiscovery) << "instruction"
                                   << QMetaEnum::fromType<TirvoEnums::SyncInstructions>().valueToKey(instruction);
            qCWarning(lcDiscovery) << "(*it)->_type"
                                   << QMetaEnum::fromType<TirvoEnums::ItemType>().valueToKey(item->_type);
            qCWarning(lcDiscovery) << "(*it)->_isRestoration " << yesNo(item->_isRestoration);
            Q_EMIT addErrorToGui(SyncFileItem::FatalError, tr("Error while canceling deletion of a file"), originalPath,
                ErrorCategory::GenericError);
            Q_EMIT fatalError(
                tr("Error while canceling deletion of %1").arg(originalPath), ErrorCategory::GenericError);
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
        }
        // `item` refers into the map, so the etag has to be copied before the entry is erased.
        oldEtag = item->_etag;
        _deletedItems.erase(it);
        result = true;
    }

    // take() gives null for an unknown path. The etag is read before the job is deleted, and it
    // replaces one found above.
    if (ProcessDirectoryJob *job = _deferredDeletedDirectories.take(originalPath)) {
        oldEtag = job->dirItem()->_etag;
        delete job;
        result = true;
    }
    return {result, oldEtag};
}

void DiscoveryPhase::enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *directoryJob)
{
    // The job is only stored here; topJobFinished() starts it once the current top job is done,
    // which leaves time to cancel it.
    _deferredDeletedDirectories.insert(path, directoryJob);
    const SyncFileItemPtr &item = directoryJob->dirItem();
    // Folders that are to be downloaded again instead of deleted are also listed by path.
    if (item && item->_direction == SyncFileItem::Down && item->_isRestoration
        && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW) {
        _directoriesToRestore.append(path);
    }
}

bool DiscoveryPhase::moveRecordsOfFoldersMovedOnBothSides()
{
    // The deepest first: a folder moved out of another one that both sides moved takes its records
    // along before the outer folder takes what is left.
    QList<QString> newPaths = _foldersMovedOnBothSides.keys();
    std::sort(newPaths.begin(), newPaths.end(), [this](const QString &a, const QString &b) {
        return _foldersMovedOnBothSides.value(a).size() > _foldersMovedOnBothSides.value(b).size();
    });
    for (const QString &newPath : std::as_const(newPaths)) {
        const QString oldPath = _foldersMovedOnBothSides.value(newPath);
        QList<SyncJournalFileRecord> records(1);
        bool moved = _journal->getFileRecord(oldPath.toUtf8(), &records.first())
            && _journal->getFilesBelowPath(
                oldPath.toUtf8(), [&records](const SyncJournalFileRecord &record) { records.append(record); });
        for (SyncJournalFileRecord &record : records) {
            if (!moved || !record.isValid())
                continue;
            record._path = (newPath + record.path().mid(oldPath.size())).toUtf8();
            moved = bool(_recordWriter->writeRecord(record));
        }
        if (!moved || !_recordWriter->deleteRecord(oldPath, true)) {
            qCWarning(lcDiscovery) << "Failed to move the file records of" << oldPath << "to" << newPath;
            Q_EMIT fatalError(tr("Error while moving the file records of %1 in the database").arg(oldPath),
                ErrorCategory::GenericError);
            return false;
        }
    }
    return true;
}

bool DiscoveryPhase::deleteStaleRecords()
{
    for (const QString &path : std::as_const(_staleRecords)) {
        if (!_recordWriter->deleteRecord(path, true)) {
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path;
            Q_EMIT fatalError(
                tr("Error while deleting file record %1 from the database").arg(path), ErrorCategory::GenericError);
            return false;
        }
    }
    return true;
}

void DiscoveryPhase::markPermanentDeletionRequests()
{
    for (const QString &path : std::as_const(_permanentDeletionRequests)) {
        const SyncFileItemPtr item = _deletedItems.value(path);
        if (!item) {
            // The path may have been cancelled since it was requested, so a missing item is only
            // logged.
            qCWarning(lcDiscovery) << "didn't find an item for" << path << "(yet)";
        } else if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up) {
            qCDebug(lcDiscovery) << "requested permanent server-side deletion for" << path;
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
        } else {
            qCInfo(lcDiscovery) << "will not request permanent deletion for" << path
                                << "as the instruction is not TIRVO_INSTRUCTION_REMOVE, or the direction is not Up";
        }
    }
}

void DiscoveryPhase::scheduleMoreJobs()
{
    if (_startingJobs) {
        // The walk that started the calling job is not over.
        QTimer::singleShot(0, this, &DiscoveryPhase::scheduleMoreJobs);
        return;
    }
    // Starting jobs can lead back into this method. The flag sends such calls to the event loop,
    // and the rollback resets it on leaving the scope.
    const QScopedValueRollback starting(_startingJobs, true);
    // Waiting requests take free slots first; the directory jobs get the rest. With a limit of 6
    // and 4 active after this call, processSubJobs() gets 2.
    startWaitingRequests();
    // At least one, since a setting of 0 would let nothing start.
    const int limit = std::max(1, _syncOptions._parallelNetworkJobs);
    if (_topJob && limit - _activeJobCount > 0)
        _topJob->processSubJobs(limit - _activeJobCount);
}

void DiscoveryPhase::startRequest(RequestEtagJob *job)
{
    // Connected before the job can start, so its result gives the slot back and lets the next
    // waiting request in.
    connect(job, &RequestEtagJob::finishedWithResult, this, [this] {
        --_activeJobCount;
        startWaitingRequests();
    });
    _waitingRequests.push_back(job);
    startWaitingRequests();
}

void DiscoveryPhase::startWaitingRequests()
{
    const int limit = std::max(1, _syncOptions._parallelNetworkJobs);
    while (_activeJobCount < limit && !_waitingRequests.empty()) {
        const QPointer<RequestEtagJob> job = _waitingRequests.front();
        _waitingRequests.pop_front();
        // An entry that has become null is dropped without taking a slot.
        if (!job)
            continue;
        // Counted before the start, so a request that finishes at once does not lower the count
        // below its true value.
        ++_activeJobCount;
        job->start();
    }
}

void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    // Both flags are only raised here, never lowered, so one matching item marks the whole
    // discovery.
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down)
        _hasDownloadRemovedItems = true;
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up)
        _hasUploadErrorItems = true;
}

} // namespace Qiv

#include "moc_discoveryphase.cpp"
