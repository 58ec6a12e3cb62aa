#pragma once

#include "network/abstractnetworkjob.h"
#include "syncitemenums.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QPointer>

class QXmlStreamReader;

namespace Qiv {

class SyncJournalDb;

/// Locks or unlocks one file on the server with the WebDAV methods LOCK and UNLOCK of the server's
/// file-locking extension. The job's path is the file's path relative to the account's WebDAV root.
///
/// The lock state that the server answers is written into the file's journal record before the job
/// reports, so that a receiver reading the journal sees it; a file locked by someone else (another
/// user, or an application) is made read-only. The account starts these jobs
/// (Account::setLockFileState) and relays their outcome.
class LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// remoteRootPath is the sync folder's server path with its trailing "/"; the job's path minus
    /// that prefix is the file's path in the folder and its journal.
    LockFileJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QString &remoteRootPath,
        const QString &localRootPath, const QString &etag, SyncFileItemEnums::LockStatus requestedLockState,
        SyncFileItemEnums::LockOwnerType requestedLockType, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    /// The request failed; 423 means the file is locked by `lockOwnerName`.
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;

    /// Reads the lock data of the reply and, when they are usable, stores them in the file's
    /// journal record. The record as stored, or an empty record when nothing was stored.
    SyncJournalFileRecord handleReply();
    /// Copies the lock data of the reply into the record.
    void setFileRecordLocked(SyncJournalFileRecord &record) const;
    /// Forgets the lock data of an earlier reply, except the ETag.
    void resetState();
    /// Reads one element of the reply by its local name.
    void decodeStartElement(QStringView name, QXmlStreamReader &reader);
    /// Whether the reply's lock data describe a lock completely enough to be recorded.
    [[nodiscard]] bool replyDataUsable() const;
    /// The file's path relative to the sync folder.
    [[nodiscard]] QString relativePath() const;
    /// Who holds the lock that the reply describes: the display name of a user lock, else the editor.
    [[nodiscard]] QString lockOwnerName() const;

    /// Guarded: the folder of the journal may go away while the request runs; its reply then only
    /// reports.
    QPointer<SyncJournalDb> _journal;
    SyncFileItemEnums::LockStatus _requestedLock = SyncFileItemEnums::LockStatus::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockType = SyncFileItemEnums::LockOwnerType::UserLock;
    // The lock as the server's reply describes it.
    SyncFileItemEnums::LockStatus _lock = SyncFileItemEnums::LockStatus::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _lockType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _lockOwnerDisplayName;
    /// The application holding an app lock.
    QString _lockOwnerEditor;
    /// The user id of the lock's owner.
    QString _lockOwnerId;
    /// The file's ETag after the request.
    QByteArray _etag;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
    QString _remoteRootPath;
    QString _localRootPath;
    /// The file's ETag as the client knows it; LOCK succeeds only while the server's still matches.
    QString _ifMatchEtag;
};

} // namespace Qiv
