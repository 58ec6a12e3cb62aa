#pragma once

#include "discovery/syncfileitem.h"
#include "e2ee/foldermetadata.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

namespace Qiv {

class BrivelPropagator;
class EncryptedUploadBatch;

/// Prepares the upload of one file, or the creation of one folder, inside an end-to-end-encrypted
/// folder, as a member of an EncryptedUploadBatch: the item gets a new entry (a new key and random
/// name, for a changed file too), the file is encrypted on a worker thread into a private folder
/// beside the journal, and once the batch holds the folder's lock finalized hands the caller what
/// to send. The caller sends it with folderToken() and then calls contentStored() (or abandon()
/// when it failed); committed tells whether the entry is in the metadata the server keeps, and
/// only then does the upload count. The encrypted copy lives until removeEncryptedCopy().
class PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    /// remoteParentPath: the parent folder under encrypted names (or its plain path), relative to
    /// the sync root.
    PropagateUploadEncrypted(
        BrivelPropagator *propagator, const QString &remoteParentPath, const SyncFileItemPtr &item, QObject *parent);
    ~PropagateUploadEncrypted() override;

    /// Joins the batch, or a batch of its own when none is given.
    void start(EncryptedUploadBatch *batch = nullptr);

    [[nodiscard]] QByteArray folderToken() const;
    /// The content went to the server under the name that finalized gave.
    void contentStored();
    /// The upload ends without an entry; nothing after finalized is reported any more.
    void abandon();
    /// Deletes the encrypted copy of the file, if one was written.
    void removeEncryptedCopy();

    /// The folder beside the journal that holds the encrypted copies of files being uploaded.
    [[nodiscard]] static QString encryptedCopiesFolder(const QString &journalPath);

    // What the batch asks and tells.
    /// The parent folder on the server.
    [[nodiscard]] const QString &remoteFolderPath() const { return _remoteFolderPath; }
    /// The top-level encrypted folder above, relative to the sync root.
    [[nodiscard]] const QString &topLevelFolderPath() const { return _topLevelFolderPath; }
    /// The entry for the metadata, complete once the content is ready.
    [[nodiscard]] const FolderMetadata::EncryptedFile &entry() const { return _encryptedFile; }
    /// The encrypted name of the item's entry that discovery saw; empty when it saw none.
    [[nodiscard]] const QString &entryNameSeen() const { return _entryNameSeen; }
    /// The size of the plain file, as discovery saw it.
    [[nodiscard]] qint64 contentSize() const;
    /// The batch holds the lock on the folder whose metadata is given: finalized follows.
    void lockHeld(const FolderMetadata &metadata);
    /// The batch failed before the content was sent: error follows.
    void batchFailed();
    /// The batch ended after the content was stored: committed follows.
    void batchCommitted(bool entered, const QString &errorString);

Q_SIGNALS:
    /// path: the local file to send; filename: where it goes, relative to the sync root.
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    /// entered: the entry is in the metadata the server keeps; otherwise errorString tells why not.
    void committed(bool entered, const QString &errorString);

private Q_SLOTS:
    void slotFileEncrypted();

private:
    void fail(const char *logMessage);
    /// The path of a name inside the parent folder, relative to the sync root.
    [[nodiscard]] QString pathInParent(const QString &name) const;

    QPointer<BrivelPropagator> _propagator;
    QString _parentPath;
    SyncFileItemPtr _item;
    QString _uploadSourcePath;
    QString _remoteFolderPath;
    QString _topLevelFolderPath;
    QString _entryNameSeen;
    /// The encrypted copy written for this upload; empty for folders and before encryption.
    QString _encryptedCopyPath;
    FolderMetadata::EncryptedFile _encryptedFile;
    QFutureWatcher<QByteArray> _encryption;
    /// A batch of this upload alone, when it was given none.
    std::unique_ptr<EncryptedUploadBatch> _ownBatch;
    QPointer<EncryptedUploadBatch> _batch;
    /// Taken into the batch, and not yet told its end.
    bool _inBatch = false;
};

} // namespace Qiv
