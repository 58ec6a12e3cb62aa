/*
 * Encrypts a folder in a chain of steps: the server's flag is set, the journal is updated, then
 * new metadata is generated and uploaded. The flag, the setup of the metadata and the upload each
 * answer by a signal, which starts the next step or ends the job. Success and failure both end in
 * emitResult(), and emitFinishedSignals() turns the error state into the status of finished.
 */
#include "propagation/encrypted/encryptfolderjob.h"

#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/setencryptionflagapijob.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <tuple>

namespace Qiv {

// Info is the lowest level shown by default, so the debug messages below need a logging rule to
// appear.
Q_LOGGING_CATEGORY(lcEncryptFolderJob, "corvyn.sync.propagator.encryptfolder", QtInfoMsg)

using EncryptionStatusEnums::ItemEncryptionStatus;

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
    const QString &plainPath, const QString &remoteSyncRootPath, const QByteArray &fileId, BrivelPropagator *propagator,
    SyncFileItemPtr item, QObject *parent)
    : BaseJob(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _plainPath(plainPath)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(std::move(item))
{
    const QString relativePath = folderRelativePath();
    SyncJournalFileRecord rootRecord;
    if (_journal)
        std::ignore = _journal->getRootE2eFolderRecord(relativePath, &rootRecord); // none found: no top-level path
    // The handler takes the folder's path from the server's root without a leading slash: a sync
    // root of /Docs and a folder a/b give Docs/a/b.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account,
        Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteSyncRootPath)) + relativePath,
        _remoteSyncRootPath, _journal.data(), QString::fromUtf8(rootRecord._path));
    setAutoDelete(false);
}

EncryptFolderJob::~EncryptFolderJob() = default;

// Both the constructor and createMetadata() use this path, so the folder the handler works on and
// the one the metadata is made for stay the same.
QString EncryptFolderJob::folderRelativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(folderPath(), _remoteSyncRootPath);
}

void EncryptFolderJob::start()
{
    slotSetEncryptionFlag();
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    auto job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::SetFlag, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

// The journal is updated first because createMetadata() looks up the top-level encrypted folder
// there, and that may be this very folder.
void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    recordEncryption();
    createMetadata();
}

// Trouble with the journal is only logged here and does not stop the chain. A missing record is
// created through the propagator, which needs the item as well; without either of them nothing is
// recorded.
void EncryptFolderJob::recordEncryption()
{
    if (!_journal)
        return;
    // The folder is recorded with the encryption the server's API speaks, which is also the
    // version of the metadata written below.
    const ItemEncryptionStatus encryptionStatus = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
        _account->capabilities().clientSideEncryptionVersion());
    const QByteArray path = folderPath().toUtf8();
    SyncJournalFileRecord record;
    // The lookup can succeed without finding a record, so its result is only logged and isValid()
    // decides what follows.
    if (!_journal->getFileRecord(path, &record))
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << folderPath();

    if (!record.isValid() && _propagator && _item) {
        qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << _fileId
                                      << "going to create it now...";
        // The item carries the encryption into the record that updateMetadata() writes. The record
        // is read back so that the check at the end sees what was stored.
        _item->_e2eEncryptionStatus = encryptionStatus;
        if (_propagator->updateMetadata(*_item) && !_journal->getFileRecord(path, &record))
            qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << folderPath();
    } else if (!record.isValid()) {
        qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << _fileId;
    }

    // A record that already counts as encrypted keeps the status it has. This also checks a record
    // created just above, which is written again only if it does not read as encrypted.
    if (record.isValid() && !record.isE2eEncrypted()) {
        record._encryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(encryptionStatus);
        if (const auto result = _journal->setFileRecord(record); !result)
            qCWarning(lcEncryptFolderJob)
                << "Error when setting the file record to the database" << record._path << result.error();
    }
}

void EncryptFolderJob::createMetadata()
{
    const QString relativePath = folderRelativePath();
    SyncJournalFileRecord rootRecord;
    // Unlike in the constructor, a failed lookup ends the job here, because the metadata's type
    // depends on the top-level path.
    if (!_journal || !_journal->getRootE2eFolderRecord(relativePath, &rootRecord)) {
        finishWithError();
        return;
    }
    const RootEncryptedFolderInfo rootInfo(
        RootEncryptedFolderInfo::createRootPath(relativePath, QString::fromUtf8(rootRecord._path)), {}, {}, {}, 0);
    // A root path of "/" marks the folder as its own top-level encrypted folder; with any other
    // path its metadata is nested below that of another folder.
    const auto folderType
        = rootInfo.path == u"/" ? FolderMetadata::FolderType::Root : FolderMetadata::FolderType::Nested;
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteSyncRootPath, QByteArray(), rootInfo, QByteArray(), folderType));
    // After this method returns, only keepAlive holds the metadata until its setup is complete.
    // The connection belongs to the metadata and the lambda to the connection, so keepAlive makes
    // the object hold itself; unless it is reset, the metadata is never freed.
    connect(metadata.data(), &FolderMetadata::setupComplete, this,
        [this, weakMetadata = metadata.toWeakRef(), keepAlive = metadata]() mutable {
            const QSharedPointer<FolderMetadata> metadata = weakMetadata.toStrongRef();
            // The strong reference is taken first: dropping keepAlive before it could destroy the
            // metadata in the middle of its own signal.
            keepAlive.reset();
            if (!metadata || !metadata->isValid()) {
                finishWithError(tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
                                   "This can be an issue with your OpenSSL libraries."));
                return;
            }
            // The handler is given the new metadata and the folder's id directly, so the upload
            // works on these and not on a document fetched from the server.
            _encryptedFolderMetadataHandler->setPrefetchedMetadataAndId(metadata, _fileId);
            connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
                &EncryptFolderJob::slotUploadMetadataFinished);
            _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
        });
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob) << "Update metadata error for folder"
                                      << _encryptedFolderMetadataHandler->folderId() << "with error" << message;
        qCDebug(lcEncryptFolderJob) << "Unlocking the folder.";
        finishWithError(message);
        return;
    }
    // This is set on success only, so a failed job reports NotEncrypted along with Error.
    _encryptionStatus = _encryptedFolderMetadataHandler->folderMetadata()->encryptedMetadataEncryptionStatus();
    emitResult();
}

void EncryptFolderJob::slotEncryptionFlagError(
    const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qCDebug(lcEncryptFolderJob) << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    finishWithError(errorMessage);
}

// The error has to be set before emitResult(), since emitFinishedSignals() reads hasError() to
// choose the status. Without a message the error text stays empty.
void EncryptFolderJob::finishWithError(const QString &message)
{
    setError(Error, message);
    emitResult();
}

void EncryptFolderJob::emitFinishedSignals()
{
    Q_EMIT finished(hasError() ? Error : Success, _encryptionStatus);
}

} // namespace Qiv

#include "moc_encryptfolderjob.cpp"
