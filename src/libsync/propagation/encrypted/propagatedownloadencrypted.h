#pragma once

#include "discovery/syncfileitem.h"
#include "e2ee/foldermetadata.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>

namespace Qiv {

class BrivelPropagator;
class EncryptedFolderMetadataHandler;

/// Serves the download of one file inside an end-to-end-encrypted folder: start() finds the file's
/// entry (key and IV) in the folder's metadata; after the transfer, decryptFile() decrypts the
/// downloaded file on a worker thread into a hidden temporary file beside it, which gets its name
/// only once the authentication tag matched. A download that fails to decrypt is removed: no
/// plaintext of it remains anywhere. The journal knows the plaintext file from the start of the
/// decryption until forgetDecryptedFile(), so that a run after a crash removes it.
class PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(
        BrivelPropagator *propagator, const QString &localParentPath, const SyncFileItemPtr &item, QObject *parent);
    ~PropagateDownloadEncrypted() override;

    void start();
    /// Decrypts the downloaded file at encryptedPath; decryptionFinished tells the outcome.
    void decryptFile(const QString &encryptedPath);
    /// The decrypted file after a successful decryptFile().
    [[nodiscard]] QString decryptedFilePath() const { return _decryptedPath; }
    /// Drops the journal's record of the decrypted file, once it has its place or is removed.
    void forgetDecryptedFile();
    /// The path under which the journal's download records keep the decrypted file of a file while
    /// it is decrypted. No item path ends with "/": every full run, which downloads no such path,
    /// removes the file as a stale temporary file.
    [[nodiscard]] static QString decryptionRecordPath(const QString &file) { return file + u'/'; }
    [[nodiscard]] QString errorString() const { return _errorString; }

Q_SIGNALS:
    void fileMetadataFound();
    void failed();
    /// On false, neither the downloaded nor a decrypted file is left; see errorString().
    void decryptionFinished(bool success);

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotDecrypted();

private:
    QPointer<BrivelPropagator> _propagator;
    SyncFileItemPtr _item;
    QFileInfo _info;
    FolderMetadata::EncryptedFile _encryptedInfo;
    QString _errorString;
    QString _remoteFolderPath;
    QString _encryptedPath;
    QString _decryptedPath;
    QFutureWatcher<bool> _decryption;
    EncryptedFolderMetadataHandler *_encryptedFolderMetadataHandler = nullptr;
};

} // namespace Qiv
