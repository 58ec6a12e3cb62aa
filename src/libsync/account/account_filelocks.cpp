// Locking and unlocking files on the server, and the lock state the journal records.
#include "account/account.h"
#include "account/lockfilestaterequest.h"
#include "jobs/dav/lockfilejob.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace Qiv {

// Sends lock and unlock requests to the server and answers questions about a file's lock from the
// journal. setLockFileState() notes the wanted status under the file's path in
// _lockStatusChangeInprogress, starts a job and returns a request object through which the caller
// learns the outcome. When the job reports, or is destroyed without having done so, the note is
// removed before the outcome is signalled. The query methods read the journal alone and never
// contact the server.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

LockFileStateRequest *Account::setLockFileState(const QString &serverRelativePath,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
    SyncJournalDb *journal, SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    // The subscript creates an empty list for a path seen for the first time. The reference must
    // not be used once the job runs, because removing the last status erases the entry.
    auto &lockStatusJobInProgress = _lockStatusChangeInprogress[serverRelativePath];
    // Only the same status for the same path is refused: while a lock of a file is running, a
    // second lock is turned away but an unlock is still accepted.
    if (lockStatusJobInProgress.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus
                             << " for: " << serverRelativePath;
        // Callers have to check for null before connecting to the request.
        return nullptr;
    }
    lockStatusJobInProgress.push_back(lockStatus);
    auto request = new LockFileStateRequest(serverRelativePath, this);

    auto job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash,
        localSyncPath, etag, lockStatus, lockOwnerType);
    // The request stays in progress until its job reports. A job that ends without reporting
    // releases the file all the same, so that a lost request never blocks it for good.
    auto reported = std::make_shared<bool>(false);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus, reported, request] {
        *reported = true;
        // Removed before the signals go out, so that a receiver may ask for the same change again
        // from within its slot.
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        Q_EMIT lockFileSuccess();
        Q_EMIT request->succeeded();
        request->deleteLater();
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [this, serverRelativePath, lockStatus, reported, request](
            int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            *reported = true;
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            // Drops the first character, the leading slash of the server path: "/docs/a.txt" is
            // shown as "docs/a.txt".
            const QString fileName = serverRelativePath.mid(1);
            QString errorMessage;
            // 423 is the HTTP status for a locked resource. It is tested before the direction, so
            // a refused unlock also names the lock's owner.
            if (httpErrorCode == 423)
                errorMessage = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
            else if (lockStatus == SyncFileItemEnums::LockStatus::UnlockedItem)
                errorMessage = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
            else
                errorMessage = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
            Q_EMIT lockFileError(errorMessage);
            Q_EMIT request->failed(errorMessage);
            request->deleteLater();
        });
    // This also fires after a normal report, when the request may already be deleted; the shared
    // flag keeps it from being touched again. The job is being torn down here, so the lambda works
    // only with captured values.
    connect(job, &QObject::destroyed, this, [this, serverRelativePath, lockStatus, reported, request] {
        if (!*reported) {
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            Q_EMIT request->failed(
                tr("The lock request for %1 ended without an answer.").arg(serverRelativePath.mid(1)));
            request->deleteLater();
        }
    });
    job->start();
    return request;
}

void Account::removeLockStatusChangeInprogress(
    const QString &serverRelativePath, SyncFileItemEnums::LockStatus lockStatus)
{
    // Uses find() because the subscript would insert an empty list for a path that has none. An
    // unknown path is simply ignored.
    const auto it = _lockStatusChangeInprogress.find(serverRelativePath);
    if (it == _lockStatusChangeInprogress.end())
        return;
    it->removeAll(lockStatus);
    // Erasing the empty list keeps the map limited to files with a change under way.
    if (it->isEmpty())
        _lockStatusChangeInprogress.erase(it);
}

SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    // A file the journal doesn't know is reported as unlocked, just like a known file without a
    // lock.
    if (journal->getFileRecord(folderRelativePath.toUtf8(), &record) && record._lockInfo->_locked)
        return SyncFileItemEnums::LockStatus::LockedItem;
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

// Judges by the recorded kind of owner alone and does not look at whether the file is locked; that
// question is answered by fileLockStatus().
bool Account::fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(folderRelativePath.toUtf8(), &record))
        return false;

    const auto &lock = *record._lockInfo;
    switch (SyncFileItemEnums::LockOwnerType(lock._lockOwnerType)) {
    case SyncFileItemEnums::LockOwnerType::UserLock:
        if (lock._lockOwnerId == davUser())
            return true;
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from" << lock._lockOwnerId;
        return false;
    case SyncFileItemEnums::LockOwnerType::AppLock:
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    case SyncFileItemEnums::LockOwnerType::TokenLock:
        // Here the recorded token decides, not the owner's id: without a token the unlock is ruled
        // out even for the user's own lock.
        if (!lock._lockToken.isEmpty())
            return true;
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    // Reached when the stored number matches none of the owner types above; such a record does not
    // stand in the way of unlocking.
    return true;
}

} // namespace Qiv
