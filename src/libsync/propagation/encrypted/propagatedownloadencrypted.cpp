/*
 * Looks up one file's entry in the metadata of its encrypted folder, and later decrypts the
 * downloaded content with the key and IV found there. decryptFile() relies on the entry kept in
 * _encryptedInfo, so it may be called only after fileMetadataFound(). The decryption runs in the
 * background, and slotDecrypted() removes the cipher text and reports the outcome. The journal's
 * record of the plaintext stays until the owner calls forgetDecryptedFile().
 */
#include "propagation/encrypted/propagatedownloadencrypted.h"

#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/encryptionhelper.h"
#include "filesystembase.h"
#include "propagation/brivelpropagator.h"
#include "propagation/transfer/getfilejob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "corvyn.sync.propagator.download.encrypted", QtInfoMsg)

namespace {

// Cuts off the last part of the path: a/b/c gives a/b. A path without a slash comes back whole,
// not empty.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

} // namespace

// The folder is taken from the encrypted name where there is one, since that is the path the
// server knows. The remote path and the name are joined without adding a slash: Docs/ and enc/1f
// give the folder Docs/enc.
PropagateDownloadEncrypted::PropagateDownloadEncrypted(
    BrivelPropagator *propagator, const QString &, const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(item)
    , _info(item->_file)
    , _remoteFolderPath(folderOf(Utility::noLeadingSlashPath(propagator->remotePath())
          + (item->encryptedFileName().isEmpty() ? item->_file : item->encryptedFileName())))
{
    connect(&_decryption, &QFutureWatcherBase::finished, this, &PropagateDownloadEncrypted::slotDecrypted);
}

PropagateDownloadEncrypted::~PropagateDownloadEncrypted()
{
    // A decryption still running names its output only when it succeeds; it is removed here then.
    if (_decryption.isRunning()) {
        // This blocks until the worker is done: the output has no name before that, so an earlier
        // removal would miss it.
        _decryption.waitForFinished();
        if (_decryption.result())
            FileSystem::remove(_decryptedPath);
    }
}

void PropagateDownloadEncrypted::start()
{
    const QString relativePath
        = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteFolderPath, _propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    // The lookup can succeed and still leave the record invalid, so both are checked before its
    // path is used as the top-level folder.
    if (!_propagator->journal()->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        Q_EMIT failed();
        return;
    }
    // A repeated start() gives up the handler of the one before; on the first start the pointer is
    // still null.
    EncryptedFolderMetadataHandler::discardLater(_encryptedFolderMetadataHandler);
    _encryptedFolderMetadataHandler = new EncryptedFolderMetadataHandler(_propagator->account(), _remoteFolderPath,
        _propagator->remotePath(), _propagator->journal(), QString::fromUtf8(rootRecord._path), this);
    connect(_encryptedFolderMetadataHandler, &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName() << message;
        Q_EMIT failed();
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted)
        << "Metadata Received reading" << _item->_instruction << _item->_file << _item->encryptedFileName();
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        Q_EMIT failed();
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName();
        return;
    }
    // The entries are compared by bare name, so the folder part is cut off: enc/1f gives 1f. An
    // item without an encrypted name matches no entry and ends in failed().
    const QString encryptedName = _item->encryptedFileName().section(QLatin1Char('/'), -1);
    for (const auto &entry : metadata->files()) {
        if (!encryptedName.isEmpty() && entry.encryptedFilename == encryptedName) {
            // The entry is copied, because decryptFile() needs its key and IV only after the
            // transfer.
            _encryptedInfo = entry;
            qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
            Q_EMIT fileMetadataFound();
            return;
        }
    }
    qCCritical(lcPropagateDownloadEncrypted)
        << "Failed to find matching encrypted metadata for file, starting download of remote file" << _info.fileName();
    Q_EMIT failed();
}

void PropagateDownloadEncrypted::decryptFile(const QString &encryptedPath)
{
    _encryptedPath = encryptedPath;
    const QString decryptedName = createDownloadTmpFileName(_item->_file + QStringLiteral("_dec"));
    // Plaintext whose tag was not checked yet must not outlive a crash unknown.
    SyncJournalDb::DownloadInfo record;
    // The journal gets the name relative to the sync folder, while the worker gets the full local
    // path built from it below.
    record._tmpfile = decryptedName;
    record._etag = _item->_etag;
    record._valid = true;
    // Without this record no decryption starts, as a crash could then leave plaintext that no
    // later run knows of. The downloaded file is removed in that case too.
    if (!_propagator->journal()->setDownloadInfo(decryptionRecordPath(_item->_file), record)) {
        FileSystem::remove(_encryptedPath);
        _errorString = tr("The decryption of %1 could not be recorded in the local database.").arg(_info.fileName());
        // The signal is queued so that decryptFile() has returned before the caller hears the
        // failure, just as with an outcome that comes from the worker.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT decryptionFinished(false); }, Qt::QueuedConnection);
        return;
    }
    // The commit has to come before the worker starts, so that the record is stored before there
    // is any plaintext on disk.
    _propagator->commitJournalFor(BrivelPropagator::JournalWrite::TransferState, QStringLiteral("decryption start"));
    _decryptedPath = _propagator->fullLocalPath(decryptedName);
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << _decryptedPath;
    // The tag at the end of the download is checked before the plaintext gets a name.
    _decryption.setFuture(EncryptionHelper::decryptFileInBackground(
        _encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, _encryptedPath, _decryptedPath));
}

// Writing an empty DownloadInfo drops the record. _decryptedPath is set only once a record was
// written, so while it is empty there is nothing to forget.
void PropagateDownloadEncrypted::forgetDecryptedFile()
{
    if (_decryptedPath.isEmpty() || !_propagator)
        return;
    if (!_propagator->journal()->setDownloadInfo(decryptionRecordPath(_item->_file), SyncJournalDb::DownloadInfo()))
        qCWarning(lcPropagateDownloadEncrypted) << "Could not forget the decryption record of" << _item->_file;
}

void PropagateDownloadEncrypted::slotDecrypted()
{
    QString removeError;
    const bool decrypted = _decryption.result();
    // The downloaded cipher text is of no further use: a later run downloads again what failed.
    if (!FileSystem::remove(_encryptedPath, &removeError)) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << removeError;
        // When the cipher text cannot be removed, a good decryption is given up as well: the
        // plaintext is deleted and the removal error is reported. After a failed decryption the
        // removal error is only logged, and the message about damaged content is the one reported.
        if (decrypted) {
            FileSystem::remove(_decryptedPath);
            _errorString = removeError;
            Q_EMIT decryptionFinished(false);
            return;
        }
    }
    if (!decrypted) {
        _errorString = tr("The file %1 could not be decrypted: its content on the server is damaged or was altered.")
                           .arg(_info.fileName());
        Q_EMIT decryptionFinished(false);
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << _encryptedPath << _decryptedPath;
    Q_EMIT decryptionFinished(true);
}

} // namespace Qiv

#include "moc_propagatedownloadencrypted.cpp"
