// The tray user's server notifications: their fetch, their rows in the activity list and on the
// desktop, incoming calls, the requests of their actions, and the replies to chat messages.
#include "accounts/accountmanager.h"
#include "activity/notificationconfirmjob.h"
#include "activity/parloreply.h"
#include "activity/servernotificationhandler.h"
#include "common/timings.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "tray/systray.h"
#include "tray/user.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <utility>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

/// How long ids of shown notifications are remembered after the last single one.
constexpr auto shownNotificationsMemory = std::chrono::hours(1);
// The name under which a request job carries its copy of the activity.
// slotSendNotificationRequest() writes it and slotNotificationRequestFinished() reads it back, so
// both must use this constant.
const char notificationActivityProperty[] = "activity";

} // namespace

// Sends the request behind one action of a notification row. The activity is copied from the row
// as it stands now; for an index outside the list, value() gives a default-built Activity and the
// request is still sent.
void User::slotSendNotificationRequest(
    const QString &accountName, const QString &link, const QByteArray &verb, int activityIndex)
{
    qCInfo(lcActivity) << "Server Notification Request " << verb << link << "on account" << accountName;
    // The comparison is exact and case-sensitive: "POST" passes, "post" is refused and logged.
    static const QByteArrayList validVerbs = {"GET", "PUT", "POST", "DELETE"};
    if (!validVerbs.contains(verb)) {
        qCWarning(lcActivity) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    const AccountStatePtr state
        = _context.accountManager ? _context.accountManager->account(accountName) : AccountStatePtr();
    if (!state)
        return;
    const auto job = new NotificationConfirmJob(state->account());
    job->setLinkAndVerb(QUrl(link, QUrl::TolerantMode), verb);
    // The row is found again by its identity when the request ends: rows may come and go and be
    // sorted anew meanwhile.
    job->setProperty(
        notificationActivityProperty, QVariant::fromValue(_activityModel->activityList().value(activityIndex)));
    // Both outcomes are connected before start(), so that none can be reported unheard.
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    // While this counter is not zero, slotRefreshNotifications() starts no fetch, so the list is
    // not replaced under a request that still runs. slotNotifyServerFinished() takes the step
    // back.
    ++_pendingNotificationRequests;
    job->start();
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender()))
        return;
    // Without an HTTP response the attribute is an invalid variant and the code becomes 0, which
    // slotNotificationRequestFinished() treats as a failure like a 404: the row stays.
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    slotNotificationRequestFinished(code);
    qCWarning(lcActivity) << "Server notify job failed with code " << code;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender()))
        return;
    --_pendingNotificationRequests;
    slotNotificationRequestFinished(replyCode);
    qCInfo(lcActivity) << "Server Notification reply code" << replyCode << reply;
}

// Removes the row of a request that succeeded. Only 100, 200 and 202 count as success; for every
// other code the row stays, so the user can try the action again.
void User::slotNotificationRequestFinished(int statusCode)
{
    if (statusCode != 100 && statusCode != 200 && statusCode != 202) {
        qCWarning(lcActivity) << "Notification Request to Server failed, leave notification visible.";
        return;
    }
    qCWarning(lcActivity) << "Notification Request to Server succeeded, rebuilding list.";
    // sender() is still the job here only because both callers are its slots and call this method
    // directly. Called later, through a queue or a timer, it would no longer find the activity.
    const Activity activity = sender()->property(notificationActivityProperty).value<Activity>();
    _activityModel->removeActivityFromActivityList(activity);
}

// Starts a fetch at once or not at all: a refused call is not remembered. Callers whose request
// should survive a running fetch go through requestNotificationFetch().
void User::slotRefreshNotifications()
{
    if (_pendingNotificationRequests != 0) {
        qCWarning(lcActivity) << "Notification request counter not zero.";
        return;
    }
    if (_notificationFetchInProgress) {
        qCDebug(lcActivity) << "Notification fetch is already running.";
        return;
    }
    const auto handler = new ServerNotificationHandler(_accountState.data());
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    // The start time is taken only when the fetch really began, so a start that failed does not
    // hold back the next attempt for a whole interval.
    _notificationFetchInProgress = handler->startFetchNotifications();
    if (_notificationFetchInProgress)
        _lastNotificationFetchStart = Timings::current().steadyNow();
}

// Requests collapse into one flag: three notices that arrive during a running fetch lead to one
// further fetch, not three.
void User::requestNotificationFetch()
{
    _notificationFetchPending = true;
    takeUpPendingNotificationFetch();
}

// Runs the noted fetch if none is running and the interval since the last start is over. Otherwise
// the flag stays set and a later call takes it up.
void User::takeUpPendingNotificationFetch()
{
    if (!_notificationFetchPending || _notificationFetchInProgress)
        return;
    const Timings &timings = Timings::current();
    if (_lastNotificationFetchStart) {
        // The interval counts from the start of the last fetch, not its end. With an interval of
        // 5000 ms and a start 2000 ms ago, 3000 ms are left. The elapsed time is cut to whole
        // milliseconds, so the wait can come out slightly long but not short.
        const auto left = timings.notificationFetchInterval
            - std::chrono::duration_cast<std::chrono::milliseconds>(timings.steadyNow() - *_lastNotificationFetchStart);
        if (left > std::chrono::milliseconds(0)) {
            if (!_notificationFetchIntervalTimer.isActive())
                _notificationFetchIntervalTimer.start(left);
            return;
        }
    }
    // Cleared before the fetch starts: a request that arrives while it runs sets the flag anew and
    // is served afterwards.
    _notificationFetchPending = false;
    slotRefreshNotifications();
}

void User::slotNotificationFetchFinished()
{
    // This has to come first, as takeUpPendingNotificationFetch() returns at once while the flag
    // is set.
    _notificationFetchInProgress = false;
    takeUpPendingNotificationFetch();
}

// Drops the rows the server no longer lists, then picks what deserves a popup. One activity gets
// its own, several share a summary.
void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    _activityModel->removeOutdatedNotifications(list);
    ActivityList toNotify;
    for (const auto &activity : list) {
        if (!activity._shouldNotify) {
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity._id
                                << " objectType=" << activity._objectType;
            continue;
        }
        // The set is read here without letting it expire. That happens further on, when the chosen
        // notification is about to be shown.
        if (_shownNotificationIds.contains(activity._id)) {
            qCInfo(lcActivity) << "Ignoring already notified activity with id=" << activity._id
                               << " objectType=" << activity._objectType;
            continue;
        }
        toNotify.append(activity);
    }
    // A chat message gets its special form only when it is alone; among others it is just counted
    // in the summary.
    if (toNotify.size() == 1) {
        if (toNotify.first()._objectType == QLatin1String("chat"))
            showDesktopParloNotification(toNotify.first());
        else
            showDesktopNotification(toNotify.first());
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    // Do not disturb silences calls for the whole list, before any setting is read.
    if (_accountState->account()->userStatusConnector()->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb)
        return;
    const ConfigFile config;
    if (!config.optionalServerNotifications() || !config.showCallNotifications() || !isDesktopNotificationsAllowed())
        return;
    Systray *tray = _context.tray;
    if (!tray)
        return;
    for (const auto &activity : list) {
        if (activity._shouldNotify)
            tray->createCallDialog(activity, _accountState);
        else
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity._id
                                << " objectType=" << activity._objectType;
    }
}

// Forgets the ids all together, not one by one. Each single notification moves the start forward,
// so ids live on as long as the gaps between single ones stay within the hour.
void User::checkNotifiedNotifications()
{
    if (!_shownNotificationsSince
        || Timings::current().steadyNow() - *_shownNotificationsSince > shownNotificationsMemory)
        _shownNotificationIds.clear();
}

// Not a plain query: it may first empty an expired memory.
bool User::notificationAlreadyShown(qint64 id)
{
    checkNotifiedNotifications();
    return _shownNotificationIds.contains(id);
}

bool User::canShowNotification(qint64 id)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed()
        && !notificationAlreadyShown(id);
}

void User::showDesktopNotification(const QString &title, const QString &message, qint64 id)
{
    // The id must not be in the memory yet; a caller that inserted it beforehand would suppress
    // its own popup.
    if (!canShowNotification(id))
        return;
    _shownNotificationIds.insert(id);
    Logger::instance()->postGuiLog(title, message);
    _shownNotificationsSince = Timings::current().steadyNow();
}

// Gives 0 without an account manager. A single notification then names its account (the count is
// not 1), while a summary does not (the count is below 2).
int User::accountCount() const
{
    const AccountManager *accounts = _context.accountManager;
    return accounts ? int(accounts->accounts().size()) : 0;
}

// The row is added before the popup is decided, so an activity with links reaches the list even
// when desktop notifications are switched off.
void User::showDesktopNotification(const Activity &activity)
{
    const QString message = accountCount() == 1 ? QString() : activity._accountName;
    // A notification that waits for the user's answer stays in the list (sync errors are there).
    if (!activity._links.isEmpty() && !_activityModel->activityList().contains(activity))
        _activityModel->addNotificationToActivityList(activity);
    showDesktopNotification(activity._subject, message, activity._id);
}

void User::showDesktopNotification(const ActivityList &activities)
{
    const QString title = tr("%n notification(s)", nullptr, int(activities.size()));
    // The fixed seed gives the same title the same id each time. The low 32 bits of the hash are
    // read as signed, widened, then negated: 5 becomes -5, 0xFFFFFFFF becomes 1. Widening first
    // keeps the negation from overflowing for the smallest qint32.
    const qint64 id = -qint64(qint32(qHash(title, 0)));
    if (!ConfigFile().optionalServerNotifications() || !isDesktopNotificationsAllowed() || notificationAlreadyShown(id))
        return;
    // first() needs a list that is not empty; slotBuildNotificationDisplay() passes at least two
    // activities.
    const QString message = accountCount() >= 2 ? activities.first()._accountName : QString();
    Logger::instance()->postGuiLog(title, message);
    for (const auto &activity : activities) {
        _shownNotificationIds.insert(activity._id);
        _activityModel->addNotificationToActivityList(activity);
    }
    // The ids shown here count as shown for the hour, as those of single notifications do: a
    // memory that had expired (or never started) would otherwise forget them at the next single one.
    const auto now = Timings::current().steadyNow();
    if (!_shownNotificationsSince || now - *_shownNotificationsSince > shownNotificationsMemory)
        _shownNotificationsSince = now;
}

void User::showDesktopParloNotification(const Activity &activity)
{
    if (!canShowNotification(activity._id) || !ConfigFile().showChatNotifications())
        return;
    const ParloNotificationData &chat = activity._parloNotificationData;
    // This branch comes before the id is remembered, because showDesktopNotification() checks and
    // inserts it itself; with the id already in the set it would show nothing.
    if (chat._messageId.isEmpty()) {
        showDesktopNotification(activity._subject, activity._message, activity._id);
        return;
    }
    _shownNotificationIds.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
    if (Systray *tray = _context.tray)
        tray->showParloMessage(
            activity._subject, activity._message, chat._conversationToken, chat._messageId, _accountState);
    _shownNotificationsSince = Timings::current().steadyNow();
}

void User::slotSendReplyMessage(
    int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    const auto reply = new ParloReply(_accountState.data(), this);
    // The model is the context object of the connection, so the lambda no longer runs once the
    // model is gone and its captured pointer is not used after that.
    connect(reply, &ParloReply::replyMessageSent, _activityModel,
        [model = _activityModel, activityIndex](
            const QString &sent) { model->setReplyMessageSent(activityIndex, sent); });
    reply->sendReplyMessage(conversationToken, message, replyTo);
}

} // namespace Qiv
