#pragma once

#include "account/account.h"
#include "discovery/syncfileitem.h"
#include "e2ee/corvynsslcertificate.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "network/basejob.h"
#include "syncitemenums.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <memory>

namespace Qiv {

class SyncJournalDb;

/// Changes who may read an encrypted folder tree: adds a user to, or removes one from, the
/// metadata of a top-level encrypted folder (under a new metadata key), uploads it keeping the
/// folder locked, then writes the metadata of every nested encrypted folder again with the new key,
/// one after another under the same lock, and finally unlocks. A nested folder's own job
/// (ReEncrypt) uses the keys and the lock token its parent hands it.
///
/// The job finishes once, through the base's one completion; `finished` re-emits it. It keeps its
/// own lifetime (auto-delete is off): started without keeping the lock it deletes itself when the
/// folder is unlocked, keeping the lock when its handler unlocks the folder, and a parent job deletes
/// its nested folders' jobs.
class UpdateE2eeFolderUsersMetadataJob : public BaseJob
{
    Q_OBJECT
public:
    enum Operation {
        Invalid = -1,
        Add = 0,
        Remove = 1,
        ReEncrypt = 2,
    };
    Q_ENUM(Operation)

    /// fullRemotePath: the folder's server path; the certificate of a user to add.
    UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
        const QString &syncFolderRemotePath, Operation operation, const QString &fullRemotePath = {},
        const QString &folderUserId = {}, const QString &folderUserDisplayName = {},
        const QSslCertificate &certificate = QSslCertificate(), QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    /// The folder's server path without a leading "/".
    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] QByteArray folderToken() const;
    /// The encryption status of the metadata the job wrote.
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;

public Q_SLOTS:
    void start(bool keepLock = false);
    void setFolderToken(const QByteArray &folderToken);
    void setMetadataKeyForEncryption(const QByteArray &metadataKey);
    void setMetadataKeyForDecryption(const QByteArray &metadataKey);
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums);
    /// Items of nested folders (by their job's path) whose encryption status follows their job.
    void setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems);

Q_SIGNALS:
    void certificateReady();
    /// 200 with an empty message on success; otherwise the code of the failure and its message.
    /// Re-emits the job's one completion.
    void finished(int code, const QString &message = QString());
    void folderUnlocked();

private Q_SLOTS:
    void slotCertificateFetchedFromKeychain(const QSslCertificate &certificate);
    void slotCertificatesFetchedFromServer(const QHash<QString, Qiv::CorvynSslCertificate> &results);
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUpdateMetadataFinished(int code, const QString &message);
    void slotSubJobFinished(int code, const QString &message);
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);

private:
    /// Ends the job: 200 is success, any other code a failure with the message.
    void finish(int code, const QString &message = QString());
    void emitFinishedSignals() override;
    void startUpdate();
    void scheduleSubJobs();
    /// Starts the next nested folder's job; after the last one, unlocks (or, keeping the lock, finishes).
    void runNextSubJob();
    /// Unlocks after a failure: finished reports the failure, whatever the unlock answered.
    void unlockAfterFailure(int code, const QString &message);
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    [[nodiscard]] QString updateError() const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _syncFolderRemotePath;
    Operation _operation = Invalid;
    QString _path;
    QString _folderUserId;
    QString _folderUserDisplayName;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QList<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;
    /// The failure that finished reports after the unlock; code 0 while there is none.
    int _failureCode = 0;
    QString _failureMessage;
};

} // namespace Qiv
