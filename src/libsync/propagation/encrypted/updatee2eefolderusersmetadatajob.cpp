/*
 * Adds a user to, or removes one from, the metadata of an encrypted folder and then rewrites the
 * nested folders' metadata with the resulting keys. Control runs through handler signals:
 * certificate lookup (Add), fetch, change, upload with the lock kept, nested jobs in turn, unlock,
 * completion. Nested folders run the same class with ReEncrypt, which leaves out the user change
 * and the unlocking. The handler holds the metadata and lock token that the steps share, while the
 * journal supplies the top-level folder and the nested ones. Keys, token and sync items have to be
 * set before start.
 */
#include "propagation/encrypted/updatee2eefolderusersmetadatajob.h"

#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "corvyn.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

using UnlockResult = EncryptedFolderMetadataHandler::UnlockFolderWithResult;

// Paths are normalised here so that later comparisons and lookups agree: a sync folder "/Docs/" is
// kept as "Docs", and a folder "/Docs/abc" as "Docs/abc".
UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
    const QString &syncFolderRemotePath, Operation operation, const QString &fullRemotePath,
    const QString &folderUserId, const QString &folderUserDisplayName, const QSslCertificate &certificate,
    QObject *parent)
    : BaseJob(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
    , _operation(operation)
    , _path(Utility::noLeadingSlashPath(fullRemotePath))
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(certificate)
{
    // Users of the job still read its token and encryption status after completion, so its
    // lifetime is tied to the unlock or to the parent job instead of to the result.
    setAutoDelete(false);
    SyncJournalFileRecord rootRecord;
    // The journal stores paths relative to the sync root, so "Docs/abc" under the root "Docs" is
    // looked up as "abc".
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    // Without a valid top-level record no handler is created; a constructor cannot report that, so
    // the null handler is what start() turns into a failure.
    if (_journalDb && _journalDb->getRootE2eFolderRecord(relativePath, &rootRecord) && rootRecord.isValid()) {
        _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
            _account, _path, _syncFolderRemotePath, _journalDb.data(), QString::fromUtf8(rootRecord._path));
    } else {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not get root E2ee folder recort for path" << _path;
    }
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob() = default;

// Code 200 leaves the error unset, which makes outcome() a success; the message is dropped in that
// case. Any other code, including the local -1, is stored as the error before the result is
// emitted.
void UpdateE2eeFolderUsersMetadataJob::finish(int code, const QString &message)
{
    if (code != 200)
        setError(code, message);
    emitResult();
}

// Translates the base's outcome into the (code, message) form that parent jobs and other listeners
// connect to.
void UpdateE2eeFolderUsersMetadataJob::emitFinishedSignals()
{
    const HttpResult<void> result = outcome();
    if (result)
        Q_EMIT finished(200);
    else
        Q_EMIT finished(result.error().code, result.error().message);
}

// Shared text for failures without a more specific message. It names the server path, which may
// consist of encrypted names.
QString UpdateE2eeFolderUsersMetadataJob::updateError() const
{
    return tr("Error updating metadata for a folder %1").arg(_path);
}

// Wires up the job's deletion, then enters the chain at the point the operation needs: Remove and
// ReEncrypt go straight to the metadata, Add first needs a certificate. Nested jobs are started
// with keepLock false but do not unlock, so their parent deletes them.
void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    if (!_encryptedFolderMetadataHandler) {
        finish(-1, updateError());
        return;
    }
    // With the lock kept, the unlock may come much later from whoever uses the handler, so the
    // handler's own signal ends the job's life. Otherwise the job's signal does, which
    // slotFolderUnlocked emits.
    if (keepLock)
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &QObject::deleteLater);
    else
        connect(this, &UpdateE2eeFolderUsersMetadataJob::folderUnlocked, this, &QObject::deleteLater);
    _keepLock = keepLock;

    switch (_operation) {
    case Remove:
    case ReEncrypt:
        slotStartE2eeMetadataJobs();
        return;
    case Add:
        // The three certificate sources (caller, keychain, server) meet in this one signal. It
        // says that the search is over, not that it succeeded: slotStartE2eeMetadataJobs checks
        // the certificate for null.
        connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this,
            &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs);
        if (!_folderUserCertificate.isNull()) {
            Q_EMIT certificateReady();
            return;
        }
        // Without a certificate from the caller: the keychain's cached one, else the server's.
        connect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
            &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain, Qt::SingleShotConnection);
        _account->e2e()->fetchCertificateFromKeyChain(_folderUserId);
        return;
    case Invalid:
        break;
    }
    finish(-1, updateError());
}

// Second source in the search: a cached certificate ends it, a null one leads to the server
// request.
void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(const QSslCertificate &certificate)
{
    if (!certificate.isNull()) {
        _folderUserCertificate = certificate;
        Q_EMIT certificateReady();
        return;
    }
    // The encryption object belongs to the account and outlives this request, so the single-shot
    // connection keeps later answers from running the slot again. It is made before the request so
    // that the answer cannot be missed.
    connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer, Qt::SingleShotConnection);
    _account->e2e()->getUsersPublicKeyFromServer({_folderUserId});
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(
    const QHash<QString, CorvynSslCertificate> &results)
{
    // A user missing from the answer gives a default-constructed, null certificate. The signal is
    // still emitted then, so that the job ends with the 404 below instead of waiting for a
    // keychain write that was not started.
    _folderUserCertificate = results.value(_folderUserId);
    if (_folderUserCertificate.isNull()) {
        Q_EMIT certificateReady();
        return;
    }
    // Cached in the keychain for the next time; the job goes on once it is written.
    connect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this,
        &UpdateE2eeFolderUsersMetadataJob::certificateReady, Qt::SingleShotConnection);
    _account->e2e()->writeCertificate(_folderUserId, _folderUserCertificate);
}

// Loads the current metadata. The top-level record is looked up again because the constructor kept
// just the handler built from it, and the journal may have changed or gone since.
void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    if (_operation == Add && _folderUserCertificate.isNull()) {
        finish(404, tr("Could not fetch public key for user %1").arg(_folderUserDisplayName));
        return;
    }
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    SyncJournalFileRecord rootRecord;
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        finish(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }
    // For a nested job these are the keys and checksums handed over by the parent; a job started
    // for Add or Remove normally has none set and relies on what the fetched metadata provides.
    const RootEncryptedFolderInfo rootInfo(
        RootEncryptedFolderInfo::createRootPath(relativePath, QString::fromUtf8(rootRecord._path)),
        _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums, 0);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(
        rootInfo, EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

// Separates two failures: a fetch that did not answer 200 ends with -1 and the general text, while
// a document that arrived but is not valid ends with 403 and names the user and folder.
void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata Received, Preparing it for the new file." << message;
    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob) << "fetch metadata finished with error" << statusCode << message;
        finish(-1, updateError());
        return;
    }
    const QSharedPointer<FolderMetadata> metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        finish(403, tr("Could not add or remove user %1 to access folder %2").arg(_folderUserDisplayName, _path));
        return;
    }
    startUpdate();
}

// Applies the user change to the handler's metadata object in memory and uploads that same object.
// ReEncrypt skips the change: its document is written again because the keys differ, not the
// users.
void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    if (_operation != ReEncrypt) {
        const QSharedPointer<FolderMetadata> metadata = _encryptedFolderMetadataHandler->folderMetadata();
        // The certificate type follows the account's present encryption mode and is used by
        // addUser alone.
        const auto certificateType = _account->e2e()->useTokenBasedEncryption()
            ? FolderMetadata::CertificateType::HardwareCertificate
            : FolderMetadata::CertificateType::SoftwareCorvynCertificate;
        const bool changed = _operation == Remove
            ? metadata->removeUser(_folderUserId)
            : metadata->addUser(_folderUserId, _folderUserCertificate, certificateType);
        // A refused change stops here, before anything has been uploaded.
        if (!changed) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
                << "Could not perform operation" << _operation << "on metadata";
            finish(-1, updateError());
            return;
        }
    }
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    // In a nested job this is the parent's lock token, which lets the upload run under the lock
    // the parent already holds.
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    // The lock has to outlast this upload, since the nested folders are written next; releasing it
    // in between would let others see or change a tree with mixed keys.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

// A nested job ends here either way and leaves the lock alone, because the parent still needs it
// for the remaining folders or for its own cleanup. The job that changed the users goes on to the
// nested folders, or unlocks on failure.
void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId() << "with error" << code
            << message;
        if (_operation == ReEncrypt) {
            finish(code, updateError() + QLatin1Char(':') + message);
            return;
        }
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
        unlockAfterFailure(code, updateError() + QLatin1Char(':') + message);
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Uploading of the metadata success.";
    if (_operation == ReEncrypt) {
        finish(200);
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Trying to schedule more jobs.";
    scheduleSubJobs();
}

// Builds the whole queue of nested jobs first and starts the first one afterwards, so a listing
// that fails halfway has rewritten no nested folder.
void UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const QSharedPointer<FolderMetadata> metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid. Unlocking the folder.";
        unlockAfterFailure(-1, updateError());
        return;
    }
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    const bool listed
        = _journalDb->getFilesBelowPath(relativePath.toUtf8(), [this, &metadata](const SyncJournalFileRecord &record) {
              // The listing also returns files; they have no metadata document of their own, being
              // entries of their folder's.
              if (record._type != TirvoEnums::ItemTypeDirectory && record._type != TirvoEnums::ItemTypeVirtualDirectory)
                  return;
              // A folder without a name on the server has no metadata of its own here; its job would
              // address the sync folder's root instead.
              if (record._e2eMangledName->isEmpty()) {
                  qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "No encrypted name for the folder" << record._path;
                  return;
              }
              // The job addresses the folder by its encrypted name, as the server knows it: root
              // "Docs" and encrypted name "a1/b2" give "Docs/a1/b2". User and certificate stay
              // empty because ReEncrypt does not read them.
              auto subJob
                  = new UpdateE2eeFolderUsersMetadataJob(_account, _journalDb.data(), _syncFolderRemotePath, ReEncrypt,
                      Utility::trailingSlashPath(_syncFolderRemotePath) + QString::fromUtf8(*record._e2eMangledName),
                      {}, {}, QSslCertificate(), this);
              // Both keys are passed on, since a nested document has to be read with one before it
              // is written with the other.
              subJob->setMetadataKeyForEncryption(metadata->binaryMetadataKeyForEncryption());
              subJob->setMetadataKeyForDecryption(metadata->binaryMetadataKeyForDecryption());
              subJob->setKeyChecksums(metadata->keyChecksums());
              subJob->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
              connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
                  &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
              _subJobs.append(subJob);
          });
    // Without the list of nested folders some of them would keep the old key.
    if (!listed) {
        unlockAfterFailure(-1, updateError());
        return;
    }
    runNextSubJob();
}

// Works as a loop driven by signals. With nested folders A and B: A starts, its completion removes
// it and calls this again, B starts and is removed likewise, and the empty queue then leads to the
// unlock. The running job stays at the front until it has succeeded.
void UpdateE2eeFolderUsersMetadataJob::runNextSubJob()
{
    if (!_subJobs.isEmpty()) {
        _subJobs.first()->start(false);
        return;
    }
    // The lock stays in place on this path; the caller can take the token from folderToken() and
    // continue under it.
    if (_keepLock) {
        finish(200);
        return;
    }
    unlockFolder(UnlockResult::Success);
}

// One failed nested folder stops the run, and the jobs queued behind it are not started.
void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    const auto subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (code != 200 || !subJob) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << message;
        unlockAfterFailure(code, message);
        return;
    }
    {
        QMutexLocker locker(&_subJobSyncItemsMutex);
        // The lookup uses the job's path, so the registered keys must be full server paths without
        // a leading "/", such as "Docs/a1/b2". A folder without a registered item is simply passed
        // over.
        const auto item = _subJobSyncItems.find(subJob->path());
        if (item != _subJobSyncItems.end() && *item) {
            (*item)->_e2eEncryptionStatus = subJob->encryptionStatus();
            (*item)->_e2eEncryptionStatusRemote = subJob->encryptionStatus();
            (*item)->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _account->capabilities().clientSideEncryptionVersion());
            _subJobSyncItems.erase(item);
        }
    }
    _subJobs.removeOne(subJob);
    // The slot runs inside a signal of this very job, so deletion has to wait for the event loop.
    subJob->deleteLater();
    runNextSubJob();
}

void UpdateE2eeFolderUsersMetadataJob::unlockAfterFailure(int code, const QString &message)
{
    // Code 200 can arrive here when the sender was not a job of this class; stored unchanged, it
    // would later be reported as success.
    _failureCode = code == 200 ? -1 : code;
    _failureMessage = message;
    unlockFolder(UnlockResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::unlockFolder(UnlockResult result)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    // The unique connection keeps slotFolderUnlocked from running twice for one unlock if this
    // method is called again.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // This may schedule the job's deletion, but deleteLater waits for the event loop, so the
    // object is still intact for the completion below.
    Q_EMIT folderUnlocked();
    if (_keepLock)
        return;
    // A change that failed is reported as such, even when the unlock after it succeeded.
    if (_failureCode != 0) {
        finish(_failureCode, _failureMessage);
        return;
    }
    if (httpStatus != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Failed to unlock a folder" << folderId << httpStatus;
        finish(httpStatus, tr("Failed to unlock a folder."));
        return;
    }
    finish(200);
}

void UpdateE2eeFolderUsersMetadataJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

// Takes effect if called before start(), because the key is copied into the root folder
// information when the fetch begins. The same holds for the decryption key and the checksums.
void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForEncryption(const QByteArray &metadataKey)
{
    _metadataKeyForEncryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForDecryption(const QByteArray &metadataKey)
{
    _metadataKeyForDecryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setKeyChecksums(const QSet<QByteArray> &keyChecksums)
{
    _keyChecksums = keyChecksums;
}

// Replaces the whole set. Entries are removed one by one as their nested jobs succeed, so those
// left over keep their earlier status.
void UpdateE2eeFolderUsersMetadataJob::setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems)
{
    _subJobSyncItems = subJobSyncItems;
}

// Returns the token the handler holds, not the one given to setFolderToken, so it also covers a
// lock that this job's handler obtained itself.
QByteArray UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

// Without a handler or valid metadata the answer is NotEncrypted, so it is meaningful after a
// successful run.
EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const QSharedPointer<FolderMetadata> metadata
        = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

} // namespace Qiv

#include "moc_updatee2eefolderusersmetadatajob.cpp"
