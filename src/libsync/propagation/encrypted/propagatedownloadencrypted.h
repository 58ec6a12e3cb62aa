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
/// plaintext of it remains anywhere.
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
