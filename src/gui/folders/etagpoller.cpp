#include "folders/etagpoller.h"

#include "account/capabilities.h"
#include "config/configfile.h"
#include "folders/etagpollerowner.h"
#include "folders/etagpollitem.h"
#include "jobs/dav/requestetagjob.h"
#include "services/pushnotifications.h"

#include <QLoggingCategory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

EtagPoller::EtagPoller(std::chrono::milliseconds interval, const EtagPollerOwner *owner, QObject *parent)
    : QObject(parent)
    , _owner(owner)
{
    _pollTimer.setInterval(interval);
    connect(&_pollTimer, &QTimer::timeout, this, &EtagPoller::pollDue);
    _pollTimer.start();
}

bool EtagPoller::pushNotificationsFilesReady(const AccountPtr &account)
{
    const PushNotifications *push = account ? account->pushNotifications() : nullptr;
    return push && account->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files)
        && push->isReady();
}

void EtagPoller::pollItems()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    const QList<EtagPollItem *> items = _owner->pollItems();
    qCInfo(lcFolderMan) << "Folders to sync:" << items.size();
    QList<EtagPollItem *> polled;
    for (EtagPollItem *item : items) {
        if (!item->getsFilePushes())
            polled.append(item);
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    for (EtagPollItem *item : std::as_const(polled))
        pollIfPossible(item);
}

void EtagPoller::pollIfPossible(EtagPollItem *item)
{
    const qint64 pollInterval = ConfigFile().remotePollInterval().count();
    if (!item)
        return;
    qCInfo(lcFolderMan) << "Run etag job on folder" << item->alias();
    if (item->isSyncRunning()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
    } else if (_owner->isQueuedForSync(item)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
    } else if (isPollDisabled(item)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
    } else if (item->etagRequest() || item->isBusy() || !item->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
    } else if (!item->getsFilePushes() && item->msecSinceLastSync() < pollInterval) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
    } else {
        item->requestEtag();
    }
}

void EtagPoller::setPollDisabled(EtagPollItem *item, bool disabled)
{
    if (!disabled)
        _disabled.removeAll(item);
    else if (!_disabled.contains(item))
        _disabled.append(item);
}

void EtagPoller::accept(RequestEtagJob *job)
{
    // Tied to destruction rather than to a result, so the queue moves on however the job ends.
    connect(job, &QObject::destroyed, this, &EtagPoller::runNextSoon);
    runNextSoon();
}

void EtagPoller::runNextSoon()
{
    // Queued, so that runNext() runs from the event loop and not within the destruction of a job
    // or the caller of accept().
    QMetaObject::invokeMethod(this, &EtagPoller::runNext, Qt::QueuedConnection);
}

void EtagPoller::runNext()
{
    // One request at a time: further calls do nothing while one is current, and the waiting jobs
    // stay with their items until a later call finds them.
    if (_currentRequest)
        return;
    for (EtagPollItem *item : _owner->pollItems()) {
        if (RequestEtagJob *job = item->etagRequest()) {
            qCDebug(lcFolderMan) << "Scheduling" << item->alias() << "to check remote ETag";
            _currentRequest = job;
            job->start();
            return;
        }
    }
    Q_EMIT idle();
}

} // namespace Qiv
