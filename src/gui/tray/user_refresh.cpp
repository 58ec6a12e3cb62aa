// The tray user's refresh of its activities, notifications and status: by the poll timer, or by the
// server's push notifications.
#include "account/capabilities.h"
#include "common/timings.h"
#include "config/configfile.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderdomainmanager.h"
#include "services/pushnotifications.h"
#include "tray/systray.h"
#include "tray/user.h"

#include <QLoggingCategory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

/// The shortest time between two fetches of notifications while polling.
constexpr auto refreshThrottle = std::chrono::milliseconds(15000);

} // namespace

// Activities are only of use in the open tray window, so a closed or missing tray means no request
// at all. Callers need not check this themselves.
void User::slotRefreshActivities()
{
    if (_accountState->isConnected() && _context.tray && _context.tray->isOpen())
        _activityModel->slotRefreshActivity();
}

void User::slotRefreshActivitiesInitial()
{
    if (_accountState->isConnected() && _context.tray && _context.tray->isOpen())
        _activityModel->slotRefreshActivityInitial();
}

void User::slotRefreshUserStatus()
{
    if (_accountState->isConnected())
        _accountState->account()->userStatusConnector()->fetchUserStatus();
}

// Skips the refreshThrottle of slotRefresh() and leaves its time alone. The notifications are
// asked for even while disconnected, and takeUpPendingNotificationFetch() still keeps the interval
// between two fetches.
void User::slotRefreshImmediately()
{
    if (_accountState->isConnected())
        slotRefreshActivities();
    requestNotificationFetch();
}

// One round of polling, also run on demand through UserModel::fetchCurrentActivityModel(). The
// status is fetched on every call while connected, as neither push nor the throttle below applies
// to it.
void User::slotRefresh()
{
    slotRefreshUserStatus();
    if (checkPushNotificationsAreReady()) {
        // Pushed changes fetch the notifications; the activities follow the open tray window.
        slotRefreshActivities();
        // With the time forgotten, the first round after push is lost runs at once instead of
        // being throttled by a refresh from before.
        _lastRefresh.reset();
        return;
    }
    const auto now = Timings::current().steadyNow();
    // A refresh 6 seconds ago stops this one; after exactly 15 seconds it goes ahead.
    if (_lastRefresh && now - *_lastRefresh < refreshThrottle) {
        qCDebug(lcActivity) << "Do not check as last check is only secs ago: "
                            << std::chrono::duration_cast<std::chrono::seconds>(now - *_lastRefresh).count();
        return;
    }
    // The time is noted only for a round that ran, so attempts made offline do not delay the first
    // one after reconnecting.
    if (_accountState->isConnected()) {
        slotRefreshActivities();
        requestNotificationFetch();
        _lastRefresh = now;
    }
}

// Starts polling unless push does the work. A timer that already runs is restarted with the new
// interval.
void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    if (checkPushNotificationsAreReady())
        return;
    qCDebug(lcActivity) << "Starting Notification refresh timer with "
                        << std::chrono::duration_cast<std::chrono::seconds>(interval).count() << " sec interval";
    _notificationPollTimer.start(interval);
}

// More than a query: a ready channel gets its signals connected, and otherwise the account's ready
// signal is awaited. A channel for only one of the two types does not count, since polling would
// still be needed for the other.
bool User::checkPushNotificationsAreReady()
{
    const AccountPtr account = _accountState->account();
    const auto types = account->capabilities().availablePushNotifications();
    const auto push = account->pushNotifications();
    if (types.testFlag(PushNotificationType::Activities) && types.testFlag(PushNotificationType::Notifications) && push
        && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    // This runs on every polling round, and the unique connection keeps the slot from being called
    // several times for one signal. It works only with a member function as the slot, not with a
    // lambda.
    connect(account.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady,
        Qt::UniqueConnection);
    return false;
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcActivity) << "Push notifications are ready.";
    // Only a channel that tells about both notifications and activities replaces polling.
    if (checkPushNotificationsAreReady())
        _notificationPollTimer.stop();
}

void User::connectPushNotifications()
{
    // The stored connections double as the mark that push is connected. Without this check each
    // slotRefresh() would add another set, and one push would be handled many times.
    if (!_pushConnections.isEmpty())
        return;
    const AccountPtr account = _accountState->account();
    _pushConnections.append(
        connect(account.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications));
    if (const auto push = account->pushNotifications()) {
        _pushConnections.append(
            connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification));
        _pushConnections.append(
            connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity));
        _pushConnections.append(
            connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges));
        _pushConnections.append(
            connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges));
    }
}

void User::slotDisconnectPushNotifications()
{
    // Only the stored connections are cut. The one to pushNotificationsReady stays, so the user
    // hears when push comes back.
    for (const auto &connection : std::as_const(_pushConnections))
        disconnect(connection);
    // The list must be empty before the next call, which may find push ready and connect again;
    // connectPushNotifications() would do nothing with old entries left.
    _pushConnections.clear();
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *account)
{
    if (account->id() != _accountState->account()->id())
        return;
    // The fetch that runs may have missed the change: the notice is taken up once it ends.
    requestNotificationFetch();
}

void User::slotReceivedPushActivity(Account *account)
{
    if (account->id() != _accountState->account()->id())
        return;
    // A push during a running fetch is only noted, as that fetch may have read the list before the
    // change and a second one should not run beside it.
    if (_activityModel->currentlyFetching())
        _activityFetchPending = true;
    else
        slotRefreshActivities();
}

void User::slotReceivedPushFilesChanges(Account *account)
{
    if (account->id() != _accountState->account()->id())
        return;
    qCInfo(lcActivity) << "Received push notification for file changes.";
    // The sync folders follow the push themselves; the account's File Provider domain is told here.
    Mac::FileProvider::instance()->domainManager()->slotHandleFileIdsChanged(account, {});
}

void User::slotReceivedPushFileIdsChanges(Account *account, const QList<qint64> &fileIds)
{
    if (account->id() != _accountState->account()->id())
        return;
    // Here the server names the changed files, so their ids are passed on;
    // slotReceivedPushFilesChanges() has none and passes an empty list.
    qCInfo(lcActivity) << "Received push notification for file id changes, file count:" << fileIds.size();
    Mac::FileProvider::instance()->domainManager()->slotHandleFileIdsChanged(account, fileIds);
}

} // namespace Qiv
