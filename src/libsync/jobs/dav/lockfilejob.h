#pragma once

#include "network/abstractnetworkjob.h"
#include "syncitemenums.h"

namespace Qiv {

class SyncJournalDb;

/// Locks or unlocks one file on the server with the WebDAV methods LOCK and UNLOCK of the server's
/// file-locking extension and reports the outcome. The job's path is the file's path relative to
/// the account's WebDAV root.
///
/// The account starts these jobs (Account::setLockFileState) and relies only on the constructor,
/// start() and the two result signals. Recording the server's lock data in the journal record and
/// marking a file locked by someone else read-only belong to the sync engine's side of the job and
/// are not done here.
class LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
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
    /// The lock holder that a 423 reply names: the display name of a user lock, else the editor.
    [[nodiscard]] static QString lockOwnerOfReply(const QByteArray &body);
    /// Whether the reply's lock element says the file is locked.
    [[nodiscard]] static bool replyReportsLocked(const QByteArray &body);

    SyncJournalDb *_journal = nullptr;
    QString _remoteRootPath;
    QString _localRootPath;
    QString _ifMatchEtag;
    SyncFileItemEnums::LockStatus _requestedLock = SyncFileItemEnums::LockStatus::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockType = SyncFileItemEnums::LockOwnerType::UserLock;
};

} // namespace Qiv
