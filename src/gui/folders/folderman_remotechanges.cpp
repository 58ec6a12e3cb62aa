// The folder manager's detection of changes on the server: the ETag polling of the folders (through
// EtagPoller, which polls them and runs their requests one at a time), the root ETags of the File
// Provider domains, and the push notifications.
#include "account/capabilities.h"
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "folders/etagpoller.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderman_p.h"
#include "folders/foldersyncqueue.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderdomainmanager.h"
#include "jobs/dav/requestetagjob.h"
#include "services/pushnotifications.h"

#include <QLoggingCategory>

namespace Qiv {

// Turns signs of a change on the server into work. A timer tick starts a round of the ETag poller
// and compares the root ETags of accounts with a file provider domain, while push notifications
// schedule the affected folders directly. Accounts whose push notifications are ready for files
// are left out of the root ETag check. Push slots are connected per account, either at once or
// when the account reports that it is ready, and repeated connecting is harmless.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

using namespace FolderManDetail;

// Remote ETags

void FolderMan::slotEtagPollTimerTimeout()
{
    _etagPoller->pollItems();
    checkFileProviderRootEtags();
}

// Starts at most one request per account and returns without waiting; the comparison happens in
// the lambda when the reply arrives. An account needs a domain and must lack ready push
// notifications, since those already report its changes.
void FolderMan::checkFileProviderRootEtags()
{
    qCDebug(lcFolderMan) << "Checking root folder ETags for file provider domains.";
    Mac::FileProviderDomainManager *domainManager = Mac::FileProvider::instance()->domainManager();
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        const AccountPtr account = accountState->account();
        if (!domainManager->domainForAccount(account.data())) {
            qCDebug(lcFolderMan) << "Account" << account->displayName() << "has no file provider domain, skipping.";
            continue;
        }
        if (EtagPoller::pushNotificationsFilesReady(account)) {
            qCDebug(lcFolderMan) << "Account" << account->displayName()
                                 << "uses push notifications, skipping ETag check";
            continue;
        }
        qCInfo(lcFolderMan) << "Fetching root ETag for file provider domain of account:" << account->displayName();
        auto job = new RequestEtagJob(account, QStringLiteral("/"), this);
        job->setTimeout(60000);
        // `account` is captured by value because the loop variable is gone by the time the reply
        // comes. The manager is the context object, so no reply is handled after its destruction.
        connect(job, &RequestEtagJob::etagRetrieved, this, [account](const QByteArray &etag) {
            qCDebug(lcFolderMan) << "Root ETag retrieved for account" << account->displayName() << ":" << etag;
            if (etag == account->lastRootETag()) {
                qCDebug(lcFolderMan) << "Root ETag unchanged for account" << account->displayName();
                return;
            }
            qCInfo(lcFolderMan) << "Root ETag changed for" << account->displayName() << "from"
                                << account->lastRootETag() << "to" << etag << ", signaling file provider domain.";
            // Stored before the domain is signalled, so the same ETag is reported only once. With
            // "a" stored, a reply "b" stores "b" and signals; the next "b" equals the stored value
            // and ends at the check above.
            account->setLastRootETag(etag);
            Mac::FileProvider::instance()->domainManager()->signalEnumeratorChanged(account.data());
        });
        job->start();
    }
}

void FolderMan::slotSetupPushNotifications(const Folder::Map &map)
{
    for (Folder *folder : map) {
        const AccountPtr account = folder->accountState()->account();
        // Both steps are needed. The direct call serves an account that is ready already, and the
        // connection one that becomes ready later, for which the direct call returns without
        // effect.
        slotConnectToPushNotifications(account);
        // Three folders of one account bring the same account here three times, and
        // Qt::UniqueConnection keeps that to one connection. It works only with member functions,
        // so a lambda in this place would lose the protection and run the slot several times per
        // signal.
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
            Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!EtagPoller::pushNotificationsFilesReady(account))
        return;
    qCInfo(lcFolderMan) << "Push notifications ready";
    PushNotifications *push = account->pushNotifications();
    // This slot can run repeatedly for the same PushNotifications object, once per folder and
    // again with each ready signal. Without the unique connections a single notification would be
    // handled several times.
    connect(push, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification,
        Qt::UniqueConnection);
}

void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    // The loop runs over a copy, so a change to _folderMap while folders are being scheduled
    // cannot invalidate its iterators.
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (folder->accountState()->account().data() != account)
            continue;
        qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                      << " account=" << account->displayName() << " reason=notify_file";
        scheduleFolder(folder);
    }
}

// The notification names the changed files, so a folder of the account is scheduled only if its
// localChanges() matches the ids. If two folders belong to the account and one of them matches,
// the other is just logged. slotProcessFilesPushNotification has no ids to go by and schedules
// them all.
void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file_id push notification account=" << account->displayName()
                                   << " fileIds=" << fileIds;
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (folder->accountState()->account().data() != account)
            continue;
        if (folder->localChanges()->hasFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                          << " account=" << account->displayName() << " reason=notify_file_id";
            scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace()
                << "no matching file ids, ignoring folder=" << folder->alias() << " account=" << account->displayName();
        }
    }
}

void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    _etagPoller->accept(job);
}

// Returns the loaded folders as poll items and starts nothing, unlike the poller's method of the
// same name that the timer slot calls.
QList<EtagPollItem *> FolderMan::pollItems() const
{
    return {_folderMap.cbegin(), _folderMap.cend()};
}

bool FolderMan::isQueuedForSync(EtagPollItem *item) const
{
    // folderOf casts dynamically and gives null for an item that is not a Folder. The items come
    // from pollItems above, which returns folders only, so a new kind of item there would need its
    // own handling here.
    return _syncQueue->contains(folderOf(item));
}

void FolderMan::slotEtagRequestsIdle()
{
    // A restart waits until no sync is running, so that it does not cut one off. The flag is not
    // reset here, so the condition can hold again the next time the requests are idle.
    if (!_syncQueue->isAnySyncRunning() && _appRestartRequired)
        restartApplication();
}

// Only logs and returns, so callers must expect the program to carry on after the call.
void FolderMan::restartApplication()
{
    qCDebug(lcFolderMan) << "On this platform we do not restart.";
}

} // namespace Qiv
