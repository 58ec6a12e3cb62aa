#pragma once

#include "discovery/syncfileitem.h"
#include "e2ee/encryptedfoldermetadatahandler.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>

namespace Qiv {

/// "corvyn.sync.propagator.remove.encrypted": the deletes of encrypted items.
Q_DECLARE_LOGGING_CATEGORY(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)

class BrivelPropagator;
class DeleteJob;
class FolderMetadata;

/// What the deletes of items in end-to-end-encrypted folders share: the fetch of a folder's
/// metadata, DELETE requests that carry the folder's lock token, the journal following only what
/// the server confirmed, the unlock at the end and the first error met. Ends with one finished.
///
/// Entries leave the metadata before their content leaves the server: the metadata without them is
/// stored under the lock and kept by releasing the lock (commitMetadata()); the content is deleted
/// under a lock taken afterwards (lockForDeletion()). A run that ends anywhere leaves each item
/// with its entry and its content, or without an entry: a lock it left is released by the next run
/// rolling the metadata back, which restores only entries whose content is still there.
class BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    BasePropagateRemoteDeleteEncrypted(BrivelPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    virtual void start() = 0;

    [[nodiscard]] QNetworkReply::NetworkError networkError() const { return _networkError; }
    [[nodiscard]] QString errorString() const { return _errorString; }

Q_SIGNALS:
    void finished(bool success);

protected Q_SLOTS:
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    /// The lock of lockForDeletion(): code 200 when it is held over the metadata committed, else
    /// the failure's code (the lock may be held then, see holdsLock()).
    virtual void slotLockedForDeletion(int code) = 0;
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

protected:
    /// path: the folder relative to the remote sync root.
    void fetchMetadataForPath(const QString &path);
    /// Sends the DELETE of the path (relative to the remote sync root), with the lock token while
    /// the folder is locked. An empty path is refused: it would name the sync root.
    void deleteRemoteItem(const QString &path);
    /// Starts the DELETE of the path (relative to the remote sync root) past the trash bin, with the
    /// token when not empty.
    DeleteJob *startDelete(const QString &path, const QByteArray &token);
    void uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode);
    /// After the metadata was stored under the lock: releases the lock keeping it. The unlock's
    /// answer reaches slotFolderUnLockFinished with isCommittingMetadata() still true.
    void commitMetadata();
    [[nodiscard]] bool isCommittingMetadata() const { return _committingMetadata; }
    /// Once the metadata was committed: locks the folder again, checking that the server still has
    /// that document; slotLockedForDeletion follows.
    void lockForDeletion();
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void taskFailed();
    /// The item's journal record (and those below a folder) goes: the server no longer has it.
    void forgetItem();
    void storeFirstError(QNetworkReply::NetworkError error);
    void storeFirstErrorString(const QString &errorString);
    /// Whether the DELETE left nothing at its path (204, or 404); records the first error otherwise,
    /// and the reply's time stamp and request id in the item.
    bool deleteConfirmed(const DeleteJob &job);
    /// Emits finished once.
    void finish(bool success);
    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const;
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] bool holdsLock() const;

    QPointer<BrivelPropagator> _propagator;
    SyncFileItemPtr _item;
    bool _isTaskFailed = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
    EncryptedFolderMetadataHandler *_encryptedFolderMetadataHandler = nullptr;

private:
    bool _finished = false;
    bool _committingMetadata = false;
};

} // namespace Qiv
