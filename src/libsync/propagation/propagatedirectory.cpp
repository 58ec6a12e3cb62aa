/*
 * Runs one folder in two stages: its own job first, then the composite of its children, whose
 * result closes the folder. scheduleSelfOrChild() hands out work according to _state and to
 * whether _firstJob still exists; slotFirstJobFinished() releases that job, and its absence opens
 * the way to the children. When they have ended well, slotSubJobsFinished() does what can only be
 * settled last: stale rows, modification time, permissions, journal record. If the folder's own
 * job fails, none of this happens: the children are aborted and the path joins the propagator's
 * list of folders not propagated.
 */
#include "propagation/propagatedirectory.h"

#include "filesystembase.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/propagatelocalremove.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>

namespace Qiv {

Q_LOGGING_CATEGORY(lcDirectory, "corvyn.sync.propagator.directory", QtInfoMsg)

namespace {

QString octalPermissions(const QString &path)
{
    return QString::number(int(QFileInfo(path).permissions()), 8);
}

} // namespace

bool isReadOnlyFolder(RemotePermissions permissions)
{
    using Bit = RemotePermissions::PermissionBit;
    // With nothing known about the server's rights, the folder counts as writable, so a missing
    // permission set never locks it.
    if (permissions.isUnset())
        return false;
    // One granted bit is enough to keep the folder writable: with AddFileAllowed alone the result
    // is false, since new files must still be able to land in it.
    for (const Bit bit :
        {RemotePermissions::WriteAllowed, RemotePermissions::DeleteAllowed, RemotePermissions::RenameAllowed,
            RemotePermissions::MoveAllowed, RemotePermissions::AddFileAllowed, RemotePermissions::AddFolderAllowed}) {
        if (permissions.testBit(bit))
            return false;
    }
    return true;
}

// The item must not be null. When createJob() yields no job for it, scheduling goes straight to
// the children.
PropagateDirectory::PropagateDirectory(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _firstJob(propagator->createJob(item))
    , _subJobs(propagator, this)
{
    if (_firstJob) {
        connect(_firstJob.get(), &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        // Lets the folder's own job add follow-up jobs to the folder's children.
        _firstJob->_parentComposite = &_subJobs;
    }
    connect(&_subJobs, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

PropagateDirectory::~PropagateDirectory() = default;

PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    // While the folder's own job exists and must run alone, the whole folder does too. Once that
    // job is released, the children alone decide.
    if (_firstJob && _firstJob->parallelism() != FullParallelism)
        return WaitForFinished;
    return _subJobs.parallelism();
}

void PropagateDirectory::willDeleteItemToClientTrashBin(const SyncFileItemPtr &item)
{
    // The cast gives null unless the folder's own job is a local removal; the call then has no
    // effect.
    if (auto *localRemove = qobject_cast<PropagateLocalRemove *>(_firstJob.get())) {
        localRemove->_filesToMoveToTrash.insert(
            QDir::fromNativeSeparators(FileSystem::joinPath(propagator()->localPath(), item->_file)));
    }
}

qint64 PropagateDirectory::committedDiskSpace() const
{
    return _subJobs.committedDiskSpace();
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    // A finished folder offers no more work, and the check keeps _state from being set back to
    // Running below.
    if (_state == Finished) {
        qCDebug(lcDirectory) << "folder job finished" << _item->_file;
        return false;
    }
    _state = Running;

    if (_firstJob) {
        if (_firstJob->_state == Running) {
            // Nothing of the folder's content starts while the folder's own operation runs.
            qCDebug(lcDirectory) << "first job is running" << _item->_file;
            return false;
        }
        // The result is returned even when it is false: the children wait until
        // slotFirstJobFinished() has released the job, not merely until it has been scheduled.
        if (_firstJob->_state == NotYetStarted) {
            const bool started = _firstJob->scheduleSelfOrChild();
            qCDebug(lcDirectory) << (started ? "folder first job has more work to do" : "folder first job is done")
                                 << _item->_file;
            return started;
        }
    }

    const bool started = _subJobs.scheduleSelfOrChild();
    qCDebug(lcDirectory) << (started ? "folder child jobs have more work to do" : "folder child jobs are done")
                         << _item->_file;
    return started;
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    // This slot runs inside the job's own finished signal, so deleting the job here would destroy
    // an object that is still executing. release() empties the pointer at once, which lets
    // scheduleSelfOrChild() reach the children, and the deletion waits for the event loop.
    _firstJob.release()->deleteLater();

    // A conflict or a restoration also leaves the folder usable, so the children go ahead as after
    // a plain success.
    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration) {
        wakeUp();
        propagator()->scheduleNextJob();
        return;
    }
    // Without the folder, nothing inside it is propagated.
    propagator()->_foldersNotPropagated.append(_item->destination() + QLatin1Char('/'));
    // The folder's own job is already released, so the abort reaches only the children. The test
    // keeps a folder that has ended before from emitting finished a second time.
    if (_state != Finished) {
        abort(Synchronous);
        _state = Finished;
        qCInfo(lcPropagator) << "PropagateDirectory::slotFirstJobFinished"
                             << "emit finished" << status;
        emit finished(status);
    }
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    // An item with an empty path, or children that did not all succeed, skip the finishing steps;
    // the status is then passed on as it came.
    if (status == SyncFileItem::Success && !_item->_file.isEmpty()) {
        // The flags of the children move to the folder's item, where they hold back the journal
        // record further down.
        if (_subJobs._hasNameClashChild)
            _item->_hasNameClashChild = true;
        if (_subJobs._hasInvalidNameChild)
            _item->_hasInvalidNameChild = true;

        const auto instruction = _item->_instruction;
        // The old rows go recursively, and only after the children have ended. If this fails, the
        // folder ends here with a fatal error, before its time, permissions or record are touched.
        if (instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME && _item->_originalFile != _item->renameTarget()) {
            // The folder's journal rows below its old path are stale now.
            if (!propagator()->journal()->deleteFileRecord(_item->_originalFile, true)) {
                qCWarning(lcDirectory) << "could not delete file from local DB" << _item->_originalFile;
                _state = Finished;
                _item->_status = SyncFileItem::FatalError;
                _item->setErrorString(tr("Could not delete file %1 from local DB").arg(_item->_originalFile));
                qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                                     << "emit finished" << _item->_status;
                emit finished(SyncFileItem::FatalError);
                return;
            }
        }

        if (instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
            if (_item->_modtime <= 0) {
                _item->_status = SyncFileItem::NormalError;
                _item->setErrorString(tr("Error updating metadata due to invalid modification time"));
                status = SyncFileItem::NormalError;
                qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file;
            }
            // Creating entries inside a folder moves its modification time, so the server's time
            // is set only after the children are done.
            const QString path = propagator()->fullLocalPath(_item->destination());
            qCDebug(lcPropagator) << "setModTime" << path << _item->_modtime;
            FileSystem::setModTime(path, _item->_modtime);
        }

        // A folder in the place of a file is recorded like a new one: its first job left a record
        // without an ETag.
        if (instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME || instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
            || instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE
            || instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA) {
            // Making the folder read-only any earlier would stop its own children from being
            // created in it.
            applyFolderPermissions();

            // A folder with an unsynced child keeps its old record, so that the next run lists it again.
            if (!_item->_hasNameClashChild && !_item->_hasInvalidNameChild && !_hasDeferredDescendant) {
                const auto result = BrivelPropagator::staticUpdateMetadata(*_item, propagator()->localPath(),
                    propagator()->syncOptions()._vfs.data(), propagator()->journal(), Vfs::AllMetadata);
                if (!result) {
                    status = _item->_status = SyncFileItem::FatalError;
                    _item->setErrorString(tr("Error updating metadata: %1").arg(result.error()));
                    qCWarning(lcDirectory)
                        << "Error writing to the database for file" << _item->_file << "with" << result.error();
                } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
                    _item->_status = SyncFileItem::SoftError;
                    _item->setErrorString(tr("File is currently in use"));
                }
            }
        }
    }

    // Set before the signal, so that slots called directly by it already find the folder finished.
    _state = Finished;
    qCDebug(lcDirectory) << "PropagateDirectory::slotSubJobsFinished"
                         << "emit finished" << status;
    emit finished(status);
}

void PropagateDirectory::applyFolderPermissions()
{
    // Both the old and the new path are candidates, because either may be the one on disk. After a
    // rename from a to b, a no longer exists and is skipped, and b gets the permissions.
    QStringList paths {propagator()->fullLocalPath(_item->_file)};
    if (!_item->renameTarget().isEmpty())
        paths.append(propagator()->fullLocalPath(_item->renameTarget()));

    const bool readOnly = isReadOnlyFolder(_item->_remotePerm);
    for (const QString &path : std::as_const(paths)) {
        if (!FileSystem::fileExists(path))
            continue;
        bool applied = false;
        if (readOnly) {
            applied = FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadOnly);
            emit propagator()->touchedFile(path);
        } else {
            qCDebug(lcDirectory) << path << "permissions changed: old permissions" << octalPermissions(path);
            applied = FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite);
            emit propagator()->touchedFile(path);
            qCDebug(lcDirectory) << path << "applied new permissions" << octalPermissions(path);
        }
        // The first failure ends the loop, so a second path is left as it is.
        if (!applied) {
            qCWarning(lcDirectory) << "exception when checking parent folder access rights" << path;
            _item->_status = SyncFileItem::NormalError;
            _item->setErrorString(tr("The folder %1 cannot be made read-only: %2")
                                      .arg(readOnly ? _item->_file : path, tr("its permissions could not be changed")));
            return;
        }
    }
}

void PropagateDirectory::abort(AbortType abortType)
{
    // The folder's own job is stopped synchronously even in an asynchronous abort. The one
    // abortFinished that this object passes on therefore comes from the children, and whoever
    // waits for it is not told too early.
    if (_firstJob)
        _firstJob->abort(Synchronous);
    if (abortType == Asynchronous) {
        connect(&_subJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished);
        _subJobs.abort(Asynchronous);
    } else {
        _subJobs.abort(Synchronous);
    }
}

} // namespace Qiv

#include "moc_propagatedirectory.cpp"
