/*
 * Creates a folder on the server in a chain of asynchronous steps: an optional DELETE of a file in
 * the way, an optional local rename, the MKCOL, a PROPFIND for permissions and shares, encryption
 * where needed, and last the journal record. _job holds the current DELETE, MKCOL or PROPFIND,
 * which is how abort() reaches it. A set _uploadEncryptedHelper marks the encrypted route in the
 * later slots. A plain folder also leaves a creation trace in the journal, which must be committed
 * before the MKCOL and is removed once the record is written or the creation is refused.
 */
#include "propagation/propagateremotemkdir.h"

#include "account/account.h"
#include "discovery/foldercreationtrace.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/deletejob.h"
#include "jobs/dav/mkcoljob.h"
#include "jobs/dav/propfindjob.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/encryptfolderjob.h"
#include "propagation/encrypted/propagateuploadencrypted.h"
#include "propagation/replyerrors.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "corvyn.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMkdir::start()
{
    if (propagator()->abortRequested())
        return;

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    // One count covers the whole stretch from here to the MKCOL reply: the slots in between hand
    // it on and do not add their own.
    _activeListing.add();
    if (!_deleteExisting) {
        slotMkdir();
        return;
    }
    // The server's file goes only as discovery saw it.
    auto job = new DeleteJob(
        propagator()->account(), propagator()->fullRemotePath(_item->_file), deletionConditions(false), this);
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotDeleteExistingFinished);
    _job = job;
    job->start();
}

// Clearing the flag also disarms the callback that waits for the commit: it finds false and sends
// nothing, so the count is not lowered twice.
void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    // A job that waits for its trace's commit has nothing in flight and no longer counts as running.
    if (std::exchange(_waitsForCommit, false))
        _activeListing.remove();
    abortRequest(_job, abortType);
}

void PropagateRemoteMkdir::slotDeleteExistingFinished()
{
    // The folder is created only where the DELETE left nothing behind.
    if (!acceptDeleteReply(*_job)) {
        _activeListing.remove();
        return;
    }
    // The count raised in start() is still held and passes to the MKCOL.
    slotMkdir();
}

void PropagateRemoteMkdir::slotMkdir()
{
    // Applies only when both paths are set and differ. The source is the path discovery saw, and a
    // folder above it may have moved earlier in this run: with A renamed to B, "A/x" is looked for
    // at "B/x".
    if (!_item->_originalFile.isEmpty() && !_item->renameTarget().isEmpty()
        && _item->_originalFile != _item->renameTarget()) {
        // The local folder is renamed into place first.
        const QString existing = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_originalFile));
        const QString target = propagator()->fullLocalPath(_item->renameTarget());
        QString error;
        if (!FileSystem::rename(existing, target, &error)) {
            _activeListing.remove();
            done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
            return;
        }
        emit propagator()->touchedFile(existing);
        emit propagator()->touchedFile(target);
        if (const auto moved = LocalItemIdentity::at(target))
            emit propagator()->placedItem(target, *moved);
    }

    // For "a/b/c" the last slash is at index 3 and the parent is "a/b"; for "c" there is no slash
    // and the parent is the empty path, the sync folder itself.
    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    // False means that the journal could not be read, which ends the job for plain folders too,
    // although only the encrypted route uses the record.
    if (!propagator()->journal()->getFileRecord(parentPath.toUtf8(), &parentRecord)) {
        _activeListing.remove();
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath),
            ErrorCategory::GenericError);
        return;
    }
    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }
    // The folder gets an encrypted name and an entry in its parent's metadata, under the parent's lock.
    const QString remoteParentPath
        = parentRecord._e2eMangledName->isEmpty() ? parentPath : QString::fromUtf8(*parentRecord._e2eMangledName);
    // The parent goes by its encrypted name if its record has one, otherwise by its plain path, as
    // for an encrypted folder whose own name is not encrypted. The helper stays set after this
    // step because later slots test it to tell the two routes apart.
    _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParentPath, _item, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
        &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        _activeListing.remove();
        done(SyncFileItem::FatalError, tr("Failed to create encrypted folder."), ErrorCategory::GenericError);
    });
    _uploadEncryptedHelper->start();
}

// Runs once the helper has prepared the parent: filename is the name the folder gets on the
// server, and the helper's token goes with the request because the parent is locked. No creation
// trace is stored on this route.
void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &, const QString &filename, quint64)
{
    if (propagator()->abortRequested())
        return;
    qCDebug(lcPropagateRemoteMkdir) << filename;
    auto job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(filename),
        {{"e2e-token", _uploadEncryptedHelper->folderToken()}}, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    _job = job;
    job->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    if (propagator()->abortRequested())
        return;
    // When the run ends before the folder's record is written, the next run tells from this trace
    // that the server's folder is this one. The request goes out once the trace is committed, by a
    // commit shared with the jobs that start with this one.
    if (!FolderCreationTrace::store(*propagator()->journal(), _item->_file)) {
        // A missing trace does not stop the creation; only the next run's means of recognising the
        // folder is lost.
        qCWarning(lcPropagateRemoteMkdir) << "Could not trace the creation of" << _item->_file;
        sendMkcol();
        return;
    }
    // Set before the callback is registered, since the callback sends the request only while this
    // is true. The commit count is read after the trace was stored, so that an earlier commit,
    // which cannot contain the trace, does not release the request.
    _waitsForCommit = true;
    propagator()->whenCommittedSince(propagator()->journalCommits(), this, [this] {
        if (std::exchange(_waitsForCommit, false))
            sendMkcol();
    });
    // Nothing is in flight during the wait, so further jobs are asked for right away and their
    // traces can share the commit.
    propagator()->scheduleNextJob();
}

void PropagateRemoteMkdir::sendMkcol()
{
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    auto job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    // Success and failure go to the same slot, which reads the outcome from the reply.
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    _job = job;
    job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    _activeListing.remove();
    QIV_ASSERT(_job);
    if (!_job)
        return;

    // What finalizeMkColJob() needs is copied out of the reply, because on the encrypted route it
    // may run only after the metadata is committed, when the reply may be gone.
    const QNetworkReply *reply = _job->reply();
    recordReply(*_job);
    // The PROPFIND that follows does not ask for the id, so it is taken from this reply; the
    // encryption step is given it later.
    _item->_fileId = reply->rawHeader("VU-FileId");
    // A reply without error has no error text.
    MkcolResult result {reply->error(), reply->error() != QNetworkReply::NoError ? _job->errorString() : QString(),
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), _job->path()};
    if (_uploadEncryptedHelper) {
        if (result.error != QNetworkReply::NoError || _item->_httpErrorCode != 201) {
            // A folder not created under its new name gets no entry.
            _uploadEncryptedHelper->abandon();
            finalizeMkColJob(result);
            return;
        }
        // The folder counts as created once its entry is in the parent's metadata.
        connect(
            _uploadEncryptedHelper, &PropagateUploadEncrypted::committed, this,
            [this, result](bool entered, const QString &errorString) {
                if (!entered) {
                    // The folder exists on the server but its parent's metadata has no entry for
                    // it. It is not recorded as created, and another run is asked for.
                    propagator()->setNeedsAnotherSync();
                    done(SyncFileItem::SoftError, errorString, ErrorCategory::GenericError);
                    return;
                }
                finalizeMkColJob(result);
            },
            Qt::SingleShotConnection);
        // Called after the connection is made, so that a commit that finishes at once is not
        // missed.
        _uploadEncryptedHelper->contentStored();
        return;
    }
    finalizeMkColJob(result);
}

void PropagateRemoteMkdir::finalizeMkColJob(const MkcolResult &result)
{
    // Tested before the general error branch, because a 405 also arrives as a network error and
    // would otherwise fail the job. An existing folder is as good as a new one here.
    if (_item->_httpErrorCode == 405) {
        // Something is at the path already; the properties tell whether it is a folder.
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << result.path << "already exists.";
        _folderExisted = true;
    } else if (result.error != QNetworkReply::NoError) {
        qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << result.errorString;
        // No folder was made, so the trace must go: otherwise the next run could take a folder
        // that someone else creates at this path for this one.
        FolderCreationTrace::remove(*propagator()->journal(), _item->_file);
        done(classifyReplyError(result.error, _item->_httpErrorCode), result.errorString,
            errorCategoryFromNetworkError(result.error));
        return;
    } else if (_item->_httpErrorCode != 201) {
        // Reached by a reply without a network error whose code is not 201: a 200, for example, is
        // reported as expected 201 but received "200 OK".
        FolderCreationTrace::remove(*propagator()->journal(), _item->_file);
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected %1, but received \"%2 %3\".")
                .arg(201)
                .arg(_item->_httpErrorCode)
                .arg(result.reasonPhrase),
            ErrorCategory::GenericError);
        return;
    }

    _createdPath = result.path;
    // Raised again, since the MKCOL slot has already lowered it.
    _activeListing.add();
    const auto namespaces = DavXml::propertyNamespaces();
    auto job = new PropfindJob(propagator()->account(), _createdPath, this);
    // The resource type is what later tells an existing folder from a file after a 405; the other
    // properties fill in the item's permissions and share state.
    job->setProperties({namespaces.vu + ":share-types", namespaces.vu + ":permissions",
        namespaces.kuv + ":is-mount-root", QByteArrayLiteral("resourcetype")});
    connect(job, &PropfindJob::result, this, &PropagateRemoteMkdir::slotPropfindFinished);
    connect(job, &PropfindJob::finishedWithError, this, &PropagateRemoteMkdir::slotPropfindFailed);
    _job = job;
    job->start();
}

void PropagateRemoteMkdir::slotPropfindFinished(const QVariantMap &result)
{
    _activeListing.remove();

    const auto *propfind = qobject_cast<const PropfindJob *>(_job.data());
    // The type matters only after a 405, since a 201 means that the folder was made. If the job
    // object is no longer there the type is unknown, and the path is treated as not being a
    // folder.
    if (_folderExisted && !(propfind && propfind->isCollection())) {
        // A file the server has at the folder's path is no folder: the next run sees both sides.
        FolderCreationTrace::remove(*propagator()->journal(), _item->_file);
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::NormalError,
            tr("The folder %1 cannot be created on the server: a file of that name exists there").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }

    // Whether the mount-root property is consulted depends on whether this server has it; without
    // it the permission letters are taken as they come.
    const auto algorithm = propagator()->account()->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot
        : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
    _item->_remotePerm = RemotePermissions::fromServerString(
        result.value(QStringLiteral("permissions")).toString(), algorithm, result);
    _item->_sharedByMe = !result.value(QStringLiteral("share-types")).toString().isEmpty();
    // Shared covers both directions. With the permission flag set and no share types, the folder
    // is shared but not by this user; with share types listed, both fields are true whatever the
    // flag says.
    _item->_isShared = _item->_remotePerm.testBit(RemotePermissions::SharedFlag) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    if (!_uploadEncryptedHelper && !_item->isEncrypted()) {
        success();
        return;
    }
    // A folder inside an encrypted folder is an encrypted folder itself.
    _activeListing.add();
    auto job = new EncryptFolderJob(propagator()->account(), propagator()->journal(),
        Utility::noLeadingSlashPath(_createdPath), _item->_file, propagator()->remotePath(), _item->_fileId,
        propagator(), _item);
    // Makes this job the owner, so that the encryption job is deleted with it.
    job->setParent(this);
    connect(job, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
    job->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(
    int status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    _activeListing.remove();
    if (status != EncryptFolderJob::Success) {
        done(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    // The folder has just been encrypted on the server, so the local and the remote status are set
    // to the same value.
    _item->_e2eEncryptionStatus = encryptionStatus;
    _item->_e2eEncryptionStatusRemote = encryptionStatus;
    if (encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted)
        _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            propagator()->account()->capabilities().clientSideEncryptionVersion());
    success();
}

// The folder is already on the server at this point but has no record yet. A stored trace is
// deliberately not removed here, as the next run needs it to recognise the folder. The null checks
// cover a request object that is gone, which then counts as an unknown network error.
void PropagateRemoteMkdir::slotPropfindFailed()
{
    _activeListing.remove();
    const QNetworkReply *reply = _job ? _job->reply() : nullptr;
    done(SyncFileItem::NormalError, _job ? _job->errorString() : QString(),
        errorCategoryFromNetworkError(reply ? reply->error() : QNetworkReply::UnknownNetworkError));
}

void PropagateRemoteMkdir::success()
{
    // The folder job writes the final record, with the ETag, once everything inside has run.
    SyncFileItem item = *_item;
    // Cleared in a copy, so the item keeps its ETag for the final record. If the run stops before
    // the contents are done, the record written here does not claim that they are in step with the
    // server.
    item._etag.clear();
    const auto result = propagator()->updateMetadata(item);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    // Removed only after the record is written: until then the trace is the sole sign in the
    // journal that this folder was created here.
    FolderCreationTrace::remove(*propagator()->journal(), _item->_file);
    // A locked folder is not a database error, so it passes the check above and has to be tested
    // separately.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace Qiv

#include "moc_propagateremotemkdir.cpp"
