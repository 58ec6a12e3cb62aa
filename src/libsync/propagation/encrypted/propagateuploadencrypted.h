#pragma once

#include "discovery/syncfileitem.h"
#include "e2ee/foldermetadata.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>

namespace Qiv {

class BrivelPropagator;
class EncryptedFolderMetadataHandler;

/// Prepares the upload of one file, or the creation of one folder, inside an end-to-end-encrypted
/// folder: fetches the folder's metadata, gives the item an entry (the existing one of its name, or
/// a new key and random name), encrypts the file on a worker thread into a private folder beside
/// the journal, stores the metadata under the folder lock and keeps the lock. finalized hands the
/// caller what to send; the caller sends it with folderToken() and then calls unlockFolder().
/// The encrypted copy lives until removeEncryptedCopy().
class PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    /// remoteParentPath: the parent folder under encrypted names (or its plain path), relative to
    /// the sync root.
    PropagateUploadEncrypted(
        BrivelPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent);
    ~PropagateUploadEncrypted() override;

    void start();

    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] bool isFolderLocked() const;
    [[nodiscard]] bool isUnlockRunning() const;
    void unlockFolder();
    /// Deletes the encrypted copy of the file, if one was written.
    void removeEncryptedCopy();

    /// The folder beside the journal that holds the encrypted copies of files being uploaded.
    [[nodiscard]] static QString encryptedCopiesFolder(const QString &journalPath);

Q_SIGNALS:
    /// path: the local file to send; filename: where it goes, relative to the sync root.
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotFileEncrypted();
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    void failBeforeLock(const char *logMessage);
    /// The path of a name inside the parent folder, relative to the sync root.
    [[nodiscard]] QString pathInParent(const QString &name) const;
    void addEntryAndUploadMetadata();

    QPointer<BrivelPropagator> _propagator;
    QString _parentPath;
    SyncFileItemPtr _item;
    QString _uploadSourcePath;
    QString _remoteFolderPath;
    /// The encrypted copy written for this upload; empty for folders and before encryption.
    QString _encryptedCopyPath;
    FolderMetadata::EncryptedFile _encryptedFile;
    QFutureWatcher<QByteArray> _encryption;
    EncryptedFolderMetadataHandler *_encryptedFolderMetadataHandler = nullptr;
};

} // namespace Qiv
