#include "propagation/encrypted/propagateuploadencrypted.h"

#include "account/account.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/encryptionhelper.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "corvyn.sync.propagator.upload.encrypted", QtInfoMsg)

PropagateUploadEncrypted::PropagateUploadEncrypted(
    BrivelPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _parentPath(Utility::noLeadingSlashPath(remoteParentPath))
    , _item(item)
    , _remoteFolderPath(Utility::noTrailingSlashPath(
          Utility::trailingSlashPath(Utility::noLeadingSlashPath(propagator->remotePath())) + _parentPath))
{
    // A parent path of exactly "/" stays "/" above; the rest of the code wants it without.
    if (_parentPath == u"/")
        _parentPath.clear();
    connect(&_encryption, &QFutureWatcherBase::finished, this, &PropagateUploadEncrypted::slotFileEncrypted);
}

PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    // An encryption still running writes its copy; it must not outlive the upload.
    _encryption.waitForFinished();
    removeEncryptedCopy();
}

QString PropagateUploadEncrypted::encryptedCopiesFolder(const QString &journalPath)
{
    return journalPath + QStringLiteral(".e2ee-uploads");
}

void PropagateUploadEncrypted::start()
{
    const QString relativePath
        = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteFolderPath, _propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    if (!_propagator->_journal->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        Q_EMIT error();
        return;
    }
    EncryptedFolderMetadataHandler::discardLater(_encryptedFolderMetadataHandler);
    _encryptedFolderMetadataHandler = new EncryptedFolderMetadataHandler(_propagator->account(), _remoteFolderPath,
        _propagator->remotePath(), _propagator->_journal, QString::fromUtf8(rootRecord._path), this);
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

QByteArray PropagateUploadEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning();
}

void PropagateUploadEncrypted::unlockFolder()
{
    QIV_ASSERT(_encryptedFolderMetadataHandler);
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &PropagateUploadEncrypted::folderUnlocked);
    _encryptedFolderMetadataHandler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateUploadEncrypted::removeEncryptedCopy()
{
    if (_encryptedCopyPath.isEmpty() || _encryption.isRunning())
        return;
    QString removeError;
    if (QFileInfo::exists(_encryptedCopyPath) && !FileSystem::remove(_encryptedCopyPath, &removeError))
        qCWarning(lcPropagateUploadEncrypted)
            << "Could not remove the encrypted copy" << _encryptedCopyPath << removeError;
    _encryptedCopyPath.clear();
}

QString PropagateUploadEncrypted::pathInParent(const QString &name) const
{
    return _parentPath.isEmpty() ? name : Utility::trailingSlashPath(_parentPath) + name;
}

void PropagateUploadEncrypted::failBeforeLock(const char *logMessage)
{
    qCWarning(lcPropagateUploadEncrypted) << logMessage;
    removeEncryptedCopy();
    Q_EMIT error();
}

void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;
    if (statusCode != 200) {
        Q_EMIT error();
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        failBeforeLock("There was an error encrypting the file, aborting upload. Invalid metadata.");
        return;
    }

    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    const QString fileName = info.fileName();
    bool found = false;
    for (const auto &entry : metadata->files()) {
        if (entry.originalFilename == fileName) {
            _encryptedFile = entry;
            found = true;
        }
    }
    if (!found) {
        _encryptedFile = {};
        _encryptedFile.encryptionKey = EncryptionHelper::generateRandom(16);
        _encryptedFile.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        _encryptedFile.originalFilename = fileName;
        QString mimeType = QMimeDatabase().mimeTypeForFile(info).name();
        if (mimeType == u"inode/directory")
            mimeType = QStringLiteral("httpd/unix-directory");
        _encryptedFile.mimetype = mimeType.toLocal8Bit();
    }
    // A file uploaded again keeps its key and name, never its IV.
    _encryptedFile.initializationVector = EncryptionHelper::generateRandom(16);
    if (_encryptedFile.encryptionKey.isEmpty() || _encryptedFile.initializationVector.isEmpty()
        || _encryptedFile.encryptedFilename.isEmpty()) {
        failBeforeLock("There was an error encrypting the file, aborting upload.");
        return;
    }

    _item->_encryptedFileName = pathInParent(_encryptedFile.encryptedFilename);
    _item->_e2eEncryptionStatusRemote = metadata->existingMetadataEncryptionStatus();
    _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
        _propagator->account()->capabilities().clientSideEncryptionVersion());

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    if (info.isDir()) {
        _uploadSourcePath = _encryptedFile.encryptedFilename;
        addEntryAndUploadMetadata();
        return;
    }

    // The copy lies beside the journal, in a folder only this user can read, not in the shared
    // temporary folder; the whole file is encrypted on a worker thread.
    const QString folder = encryptedCopiesFolder(_propagator->_journal->databaseFilePath());
    if (!QDir().exists(folder) && !QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        failBeforeLock("There was an error encrypting the file, aborting upload.");
        return;
    }
    _encryptedCopyPath = folder + QLatin1Char('/') + _encryptedFile.encryptedFilename;
    _encryption.setFuture(EncryptionHelper::encryptFileInBackground(_encryptedFile.encryptionKey,
        _encryptedFile.initializationVector, info.absoluteFilePath(), _encryptedCopyPath));
}

void PropagateUploadEncrypted::slotFileEncrypted()
{
    const QByteArray tag = _encryption.result();
    if (tag.isEmpty()) {
        failBeforeLock("There was an error encrypting the file, aborting upload.");
        return;
    }
    _encryptedFile.authenticationTag = tag;
    _uploadSourcePath = _encryptedCopyPath;
    addEntryAndUploadMetadata();
}

void PropagateUploadEncrypted::addEntryAndUploadMetadata()
{
    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata->addEncryptedFile(_encryptedFile)) {
        failBeforeLock("There was an error encrypting the file, aborting upload. Invalid metadata file name.");
        return;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateUploadEncrypted::slotUploadMetadataFinished);
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder"
                                              << _encryptedFolderMetadataHandler->folderId() << "with error" << message;
        // A lock the handler still holds is recorded in the journal; the next sync run releases it.
        removeEncryptedCopy();
        Q_EMIT error();
        return;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Uploading of the metadata success, Encrypting the file";
    const QFileInfo source(_uploadSourcePath);
    const QString fileName = source.fileName();
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    Q_EMIT finalized(Utility::trailingSlashPath(source.path()) + fileName, pathInParent(fileName),
        quint64(FileSystem::getSize(_uploadSourcePath)));
}

} // namespace Qiv

#include "moc_propagateuploadencrypted.cpp"
