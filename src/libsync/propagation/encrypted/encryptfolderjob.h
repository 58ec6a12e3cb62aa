#pragma once

#include "account/account.h"
#include "discovery/syncfileitem.h"
#include "network/basejob.h"
#include "syncitemenums.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <memory>

namespace Qiv {

class BrivelPropagator;
class EncryptedFolderMetadataHandler;
class SyncJournalDb;

/// Makes an empty folder on the server end-to-end encrypted: sets its encrypted flag, records the
/// encryption in the journal, and stores new metadata for it under a lock. Ends once, with finished
/// (a re-emit of result()). Its owner deletes it (auto-delete is off).
class EncryptFolderJob : public BaseJob
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    /// path: the folder relative to the sync root (or the created collection's path from the
    /// propagator); plainPath, when not empty, the same with plain names, used instead.
    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QString &plainPath,
        const QString &remoteSyncRootPath, const QByteArray &fileId, BrivelPropagator *propagator = nullptr,
        SyncFileItemPtr item = {}, QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();
    [[nodiscard]] QString errorString() const { return errorText(); }

Q_SIGNALS:
    void finished(int status, Qiv::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private Q_SLOTS:
    void slotSetEncryptionFlag();
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    [[nodiscard]] QString folderPath() const { return _plainPath.isEmpty() ? _path : _plainPath; }
    [[nodiscard]] QString folderRelativePath() const;
    void recordEncryption();
    void createMetadata();
    void finishWithError(const QString &message = {});
    void emitFinishedSignals() override;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _path;
    QString _plainPath;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    /// The encryption of the folder's new metadata, once stored.
    EncryptionStatusEnums::ItemEncryptionStatus _encryptionStatus
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QPointer<BrivelPropagator> _propagator;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace Qiv
