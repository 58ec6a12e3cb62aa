/*
 * Prepares one encrypted upload and passes its state between the caller and an
 * EncryptedUploadBatch. start() creates the entry, joins the batch and encrypts the file in the
 * background; the batch hears memberReady() once the content is there. When the batch calls
 * lockHeld(), finalized tells the caller what to send, and contentStored() reports back. The batch
 * then ends the upload through batchCommitted(), or through batchFailed() if it failed earlier.
 * _inBatch guards these steps, so that a member that has left or been told its end does not call
 * the batch again.
 */
#include "propagation/encrypted/propagateuploadencrypted.h"

#include "account/account.h"
#include "e2ee/encryptionhelper.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/encrypteduploadbatch.h"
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
    // Connected before start() sets a future, so that no result is missed. The slot runs in this
    // object's thread, not on the worker.
    connect(&_encryption, &QFutureWatcherBase::finished, this, &PropagateUploadEncrypted::slotFileEncrypted);
}

PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    // An encryption still running writes its copy; it must not outlive the upload.
    _encryption.waitForFinished();
    // The wait above has to come first, because removeEncryptedCopy() does nothing while the
    // encryption is running.
    abandon();
    removeEncryptedCopy();
}

QString PropagateUploadEncrypted::encryptedCopiesFolder(const QString &journalPath)
{
    // A journal at "/x/sync.db" gives "/x/sync.db.e2ee-uploads".
    return journalPath + QStringLiteral(".e2ee-uploads");
}

void PropagateUploadEncrypted::start(EncryptedUploadBatch *batch)
{
    const QString relativePath
        = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteFolderPath, _propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    // The batch has not been joined yet and no copy exists, so the error is emitted directly,
    // without the cleanup in fail().
    if (!_propagator->journal()->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        Q_EMIT error();
        return;
    }
    _topLevelFolderPath = QString::fromUtf8(rootRecord._path);

    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    // Every upload gets a new entry: content sent under the name of an entry would be unreadable
    // with that entry's key and IV until the new entry is stored, and lost with the entry if the
    // lock is rolled back.
    _entryNameSeen = _item->encryptedFileName().section(QLatin1Char('/'), -1);
    _encryptedFile = {};
    _encryptedFile.encryptionKey = EncryptionHelper::generateRandom(16);
    _encryptedFile.initializationVector = EncryptionHelper::generateRandom(16);
    _encryptedFile.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    _encryptedFile.originalFilename = info.fileName();
    QString mimeType = QMimeDatabase().mimeTypeForFile(info).name();
    if (mimeType == u"inode/directory")
        mimeType = QStringLiteral("httpd/unix-directory");
    _encryptedFile.mimetype = mimeType.toLocal8Bit();
    // Checked before joining, so a bad key, IV or name never reaches the batch; abandon() inside
    // fail() then has nothing to leave.
    if (_encryptedFile.encryptionKey.isEmpty() || _encryptedFile.initializationVector.isEmpty()
        || _encryptedFile.encryptedFilename.isEmpty()
        || !FolderMetadata::isOriginalFilenameValid(_encryptedFile.originalFilename)) {
        fail("There was an error encrypting the file, aborting upload.");
        return;
    }

    if (!batch) {
        // Admission to a private batch is closed only after this upload has joined, as it is the
        // batch's one member.
        _ownBatch = std::make_unique<EncryptedUploadBatch>(_propagator.data(), false);
        batch = _ownBatch.get();
    }
    _batch = batch;
    // Set before join(), so that a callback from the batch during that call already finds this
    // upload marked as a member.
    _inBatch = true;
    batch->join(this);
    if (_ownBatch)
        _ownBatch->closeAdmission();

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    if (info.isDir()) {
        // A folder has no content to encrypt and is ready at once. The bare name serves as the
        // source path, so lockHeld() still derives the right file name from it.
        _uploadSourcePath = _encryptedFile.encryptedFilename;
        batch->memberReady(this);
        return;
    }
    // The copy lies beside the journal, in a folder only this user can read, not in the shared
    // temporary folder; the whole file is encrypted on a worker thread.
    const QString folder = encryptedCopiesFolder(_propagator->journal()->databaseFilePath());
    // mkdir() creates a single level, which is enough because the journal's own folder already
    // exists.
    if (!QDir().exists(folder) && !QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        fail("There was an error encrypting the file, aborting upload.");
        return;
    }
    // The copy must carry the entry's encrypted name: lockHeld() takes the name on the server from
    // this path, and it has to match the one stored in the metadata. Being random, the name also
    // keeps parallel uploads apart.
    _encryptedCopyPath = folder + QLatin1Char('/') + _encryptedFile.encryptedFilename;
    _encryption.setFuture(EncryptionHelper::encryptFileInBackground(_encryptedFile.encryptionKey,
        _encryptedFile.initializationVector, info.absoluteFilePath(), _encryptedCopyPath));
}

QByteArray PropagateUploadEncrypted::folderToken() const
{
    return _batch ? _batch->folderToken() : QByteArray();
}

void PropagateUploadEncrypted::slotFileEncrypted()
{
    const QByteArray tag = _encryption.result();
    // The tag is the encryption's only result, and an empty one means failure. The entry is
    // complete once the tag is set, so memberReady() must not come earlier.
    if (tag.isEmpty()) {
        fail("There was an error encrypting the file, aborting upload.");
        return;
    }
    _encryptedFile.authenticationTag = tag;
    _uploadSourcePath = _encryptedCopyPath;
    // The batch may have failed while the worker was still writing. Nothing is reported then, and
    // the copy stays until removeEncryptedCopy() is called again, at the latest by the destructor.
    if (_inBatch && _batch)
        _batch->memberReady(this);
}

qint64 PropagateUploadEncrypted::contentSize() const
{
    return _item->_size;
}

void PropagateUploadEncrypted::lockHeld(const FolderMetadata &metadata)
{
    // The item is filled in before finalized is emitted, so that the receiver already sees the new
    // encrypted path and status.
    _item->setEncryptedFileName(pathInParent(_encryptedFile.encryptedFilename));
    _item->_e2eEncryptionStatusRemote = metadata.existingMetadataEncryptionStatus();
    _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
        _propagator->account()->capabilities().clientSideEncryptionVersion());
    const QFileInfo source(_uploadSourcePath);
    const QString fileName = source.fileName();
    qCDebug(lcPropagateUploadEncrypted) << "The folder is locked, the uploader takes over" << fileName;
    // The size is measured on the file to be sent, not taken from _item->_size, which describes
    // the plain file.
    Q_EMIT finalized(Utility::trailingSlashPath(source.path()) + fileName, pathInParent(fileName),
        quint64(FileSystem::getSize(_uploadSourcePath)));
}

void PropagateUploadEncrypted::contentStored()
{
    if (_inBatch && _batch)
        _batch->memberStored(this);
}

void PropagateUploadEncrypted::abandon()
{
    // The flag is cleared before the batch is told, so a second call, such as the destructor's
    // after fail(), does nothing.
    if (!std::exchange(_inBatch, false) || !_batch)
        return;
    _batch->memberLeft(this);
}

void PropagateUploadEncrypted::batchFailed()
{
    // Cleared first, so that a receiver of error that calls abandon() does not report back to the
    // batch that has just failed.
    _inBatch = false;
    removeEncryptedCopy();
    Q_EMIT error();
}

void PropagateUploadEncrypted::batchCommitted(bool entered, const QString &errorString)
{
    _inBatch = false;
    // The encrypted copy is not removed here; that is left to the caller or the destructor.
    Q_EMIT committed(entered, errorString);
}

void PropagateUploadEncrypted::removeEncryptedCopy()
{
    if (_encryptedCopyPath.isEmpty() || _encryption.isRunning())
        return;
    QString removeError;
    if (QFileInfo::exists(_encryptedCopyPath) && !FileSystem::remove(_encryptedCopyPath, &removeError))
        qCWarning(lcPropagateUploadEncrypted)
            << "Could not remove the encrypted copy" << _encryptedCopyPath << removeError;
    // Cleared even when the removal failed, so a later call does not try again.
    _encryptedCopyPath.clear();
}

QString PropagateUploadEncrypted::pathInParent(const QString &name) const
{
    // "cd" under the parent "ab" becomes "ab/cd"; without a parent it stays "cd".
    return _parentPath.isEmpty() ? name : Utility::trailingSlashPath(_parentPath) + name;
}

void PropagateUploadEncrypted::fail(const char *logMessage)
{
    qCWarning(lcPropagateUploadEncrypted) << logMessage;
    // The batch is left and the copy removed before error is emitted, so the receiver finds the
    // upload fully wound down.
    abandon();
    removeEncryptedCopy();
    Q_EMIT error();
}

} // namespace Qiv

#include "moc_propagateuploadencrypted.cpp"
