#include "propagation/propagateremotemove.h"

#include "account/account.h"
#include "discovery/movetrace.h"
#include "jobs/dav/movejob.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/replyerrors.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "corvyn.sync.propagator.remotemove", QtInfoMsg)

PropagateRemoteMove::PropagateRemoteMove(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

PropagatorJob::JobParallelism PropagateRemoteMove::parallelism() const
{
    return _item->isDirectory() ? WaitForFinished : PropagateItemJob::parallelism();
}

void PropagateRemoteMove::start()
{
    if (propagator()->abortRequested())
        return;

    const QString origin = propagator()->adjustRenamedPath(_item->_file);
    qCInfo(lcPropagateRemoteMove) << origin << _item->renameTarget();

    if (origin == _item->renameTarget()) {
        // The item moved along with a folder renamed earlier in this run: only the journal follows.
        if (!adjustEncryptedNameToRenamedParent())
            return;
        finalize();
        return;
    }

    QString source = propagator()->fullRemotePath(origin);
    QString destination = QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded)
        + propagator()->fullRemotePath(_item->renameTarget()));
    if (!alignPlaceholderSuffix(source, destination))
        return;

    qCDebug(lcPropagateRemoteMove) << source << destination;
    _job = new MoveJob(propagator()->account(), source, destination, this);
    // A file moves only as discovery saw it. A folder moves unguarded: its ETag changes with
    // everything below it, also with this run's own changes, and what the server got there since
    // moves along and is listed at the new place.
    if (const QByteArray ifMatch = ifMatchValue(*_item); !ifMatch.isEmpty() && !_item->isDirectory())
        _job->setExtraHeader(QByteArrayLiteral("If-Match"), ifMatch);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    _activeListing.add();
    // When the run ends before the moved item's record is written, the next run tells from this
    // trace that the server's item at the new name is this one, whatever took its place here. The
    // request goes out once the trace is committed, by a commit shared with the jobs that start
    // with this one.
    if (!MoveTrace::store(*propagator()->journal(), recordedPath(), _item->renameTarget())) {
        _job->start();
        return;
    }
    _waitsForCommit = true;
    propagator()->whenCommittedSince(propagator()->journalCommits(), this, [this] {
        if (std::exchange(_waitsForCommit, false))
            _job->start();
    });
    propagator()->scheduleNextJob();
}

bool PropagateRemoteMove::adjustEncryptedNameToRenamedParent()
{
    if (_item->encryptedFileName().isEmpty())
        return true;
    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    if (!propagator()->journal()->getFileRecord(parentPath.toUtf8(), &parentRecord)) {
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return false;
    }
    const QString remoteParentPath
        = parentRecord._e2eMangledName->isEmpty() ? parentPath : QString::fromUtf8(*parentRecord._e2eMangledName);
    const qsizetype encryptedSlash = _item->encryptedFileName().lastIndexOf(QLatin1Char('/'));
    const QString encryptedName = encryptedSlash < 0 ? QString() : _item->encryptedFileName().mid(encryptedSlash + 1);
    if (!encryptedName.isEmpty())
        _item->setEncryptedFileName(remoteParentPath + QLatin1Char('/') + encryptedName);
    return true;
}

bool PropagateRemoteMove::alignPlaceholderSuffix(QString &source, QString &destination)
{
    QIV_ASSERT(_item->_type != TirvoEnums::ItemTypeVirtualFileDownload
        && _item->_type != TirvoEnums::ItemTypeVirtualFileDehydration);
    const Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (_item->_type == TirvoEnums::ItemTypeDirectory || !vfs || vfs->mode() != Vfs::WithSuffix)
        return true;

    // The server never sees the placeholder suffix.
    const QString suffix = vfs->fileSuffix();
    const bool sourceHadSuffix = source.endsWith(suffix);
    const bool destinationHadSuffix = destination.endsWith(suffix);
    if (sourceHadSuffix)
        source.chop(suffix.size());
    if (destinationHadSuffix)
        destination.chop(suffix.size());

    const QString target = _item->renameTarget();
    QString alternative = target;
    if (_item->_type == TirvoEnums::ItemTypeVirtualFile) {
        QIV_ASSERT(sourceHadSuffix && destinationHadSuffix);
        alternative.chop(suffix.size());
    } else if (_item->_type == TirvoEnums::ItemTypeFile) {
        QIV_ASSERT(!sourceHadSuffix && !destinationHadSuffix);
        alternative += suffix;
    }

    const QString targetPath = propagator()->fullLocalPath(target);
    const QString alternativePath = propagator()->fullLocalPath(alternative);
    if (alternative == target || FileSystem::fileExists(targetPath) || !FileSystem::fileExists(alternativePath))
        return true;
    QString error;
    if (!FileSystem::uncheckedRenameReplace(alternativePath, targetPath, &error)) {
        done(SyncFileItem::NormalError, tr("Could not rename %1 to %2, error: %3").arg(alternative, target, error),
            ErrorCategory::GenericError);
        return false;
    }
    qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << alternative << "to" << target;
    return true;
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    // A job that waits for its trace's commit has nothing in flight and no longer counts as running.
    if (std::exchange(_waitsForCommit, false))
        _activeListing.remove();
    abortRequest(_job, abortType);
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    _activeListing.remove();
    QIV_ASSERT(_job);
    if (!_job)
        return;

    const QNetworkReply::NetworkError error = _job->reply()->error();
    recordReply(*_job);

    if (error != QNetworkReply::NoError) {
        const SyncFileItem::Status status = classifyReplyError(error, _item->_httpErrorCode);
        // Only a refusal by the server proves that the item kept its old name there. After a time-out
        // or a dropped connection the move may have happened, and a server that is busy or failing
        // (429, 5xx) refused nothing for good: the user's local name stays, and the next run
        // compares both sides again. Neither does a 404: nothing is at the old name on the server,
        // which is what a MOVE sent again after its reply was lost finds, and the name put back
        // here would take in what is written there until the next run moves it along with the
        // server's rename. A 412 is a refusal: something took the new name on the server, or the
        // file changed there since discovery saw it; with the old name back, the next run brings
        // the server's new content down.
        const int code = _item->_httpErrorCode;
        const bool refused = code != 0 && code != 404 && code != 429 && code < 500;
        relistIfChangedOnServer(_item->_file);
        relistIfChangedOnServer(_item->renameTarget());
        if (refused)
            MoveTrace::remove(*propagator()->journal(), recordedPath(), _item->renameTarget());
        else
            propagator()->noteMoveOfUnknownOutcome(recordedPath());
        if (refused && !undoLocalRename(_job->errorString()))
            return;
        done(status, _job->errorString(), ErrorCategory::GenericError);
        return;
    }

    if (_item->_httpErrorCode != 201) {
        doneWithUnexpectedStatus(201, *_job->reply());
        return;
    }
    finalize();
}

bool PropagateRemoteMove::undoLocalRename(const QString &reason)
{
    const QString target = propagator()->fullLocalPath(_item->renameTarget());
    const QString oldPath = propagator()->fullLocalPath(_item->_originalFile);
    const FileSystem::FilePermissionsRestore writableFolder(
        QFileInfo(oldPath).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    // A look at a file before the rename back, which moves its change time: the record takes the
    // look after it only when the file was the one discovery saw just before.
    const auto lookBefore = _item->isDirectory() ? std::nullopt : FileSystem::regularFileStat(target);
    if (!FileSystem::rename(target, oldPath)) {
        qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldPath << " to" << target
                                         << " with error:" << reason << " and failed to restore it !";
        return true;
    }
    qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldPath << " to" << target << " with error:" << reason
                                     << " and successfully restored it.";

    SyncFileItem restored = *_item;
    restored.setRenameTarget(_item->_originalFile);
    const bool asDiscovered = _item->isDirectory() || (lookBefore && _item->showsLocalLook(*lookBefore));
    return updateMetadataOrFail(restored, asDiscovered ? SyncFileItem::LocalLook::Now : SyncFileItem::LocalLook::Held);
}

void PropagateRemoteMove::finalize()
{
    SyncJournalDb *journal = propagator()->journal();
    Vfs *vfs = propagator()->syncOptions()._vfs.data();

    const QString recorded = recordedPath();
    SyncJournalFileRecord oldRecord;
    if (!journal->getFileRecord(recorded.toUtf8(), &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << recorded;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(recorded),
            ErrorCategory::GenericError);
        return;
    }
    const Optional<PinState> pinState = vfs->queryPinState(_item->_originalFile);

    const QString targetFile = propagator()->fullLocalPath(_item->renameTarget());
    if (FileSystem::fileExists(targetFile)) {
        if (!deleteRecordOrFail(recorded))
            return;
        if (!vfs->setPinState(_item->_originalFile, PinState::Inherited))
            qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << _item->_originalFile << "to inherited";
    }

    SyncFileItem newItem = *_item;
    newItem.setLockToken({});
    newItem._locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        // A folder takes its new ETag once everything below it is done, from its directory job:
        // until then a run after an interruption lists it again.
        if (_item->isDirectory())
            newItem._etag = oldRecord._etag;
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove)
                << "File sizes differ on server vs sync journal: " << newItem._size << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }
    // The MOVE changed nothing here: the record takes the look that discovery compared, and a file
    // written to since then differs from it in the next run.
    const auto result = propagator()->updateMetadata(newItem, Vfs::AllMetadata, SyncFileItem::LocalLook::Held);
    if (!result && QFileInfo::exists(targetFile)) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    if (result && *result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file),
            ErrorCategory::GenericError);
        return;
    }

    MoveTrace::remove(*journal, recorded, _item->renameTarget());

    if (pinState && *pinState != PinState::Inherited && !vfs->setPinState(_item->renameTarget(), *pinState)
        && FileSystem::fileExists(targetFile)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (_item->isDirectory()) {
        // Everything below moves with the folder, also what fails or waits in this run: it is
        // retried at the new path.
        if (recorded != _item->renameTarget() && !propagator()->moveRecordsBelow(recorded, _item->renameTarget())) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
        propagator()->_renamedFolders.insert(_item->_file, _item->renameTarget());
        if (!adjustSelectiveSync(journal, _item->_file, _item->renameTarget())) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
    }

    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::ChangedItem, QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &fromPath, const QString &toPath)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return false;

    QIV_ASSERT(!fromPath.endsWith(QLatin1Char('/')));
    QIV_ASSERT(!toPath.endsWith(QLatin1Char('/')));
    const QString from = fromPath + QLatin1Char('/');
    const QString to = toPath + QLatin1Char('/');

    bool changed = false;
    for (QString &entry : list) {
        if (entry.startsWith(from)) {
            entry.replace(0, from.size(), to);
            changed = true;
        }
    }
    if (changed && !journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list))
        return false;
    return true;
}

} // namespace Qiv

#include "moc_propagateremotemove.cpp"
