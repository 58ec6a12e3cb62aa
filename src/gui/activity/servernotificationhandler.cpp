/*
 * Fetches an account's notifications with one conditional request and turns the JSON into
 * activities with links to act on. startFetchNotifications() checks the account and starts the
 * job. slotEtagResponseHeaderReceived() stores the new ETag in the account state and
 * slotNotificationsReceived() looks for it there, so the ETag has to be stored before the list is
 * handled. Each path through the latter slot ends in finish(), while a refused start only
 * schedules the deletion.
 */
#include "activity/servernotificationhandler.h"

#include "accounts/accountstate.h"
#include "common/timings.h"
#include "common/utility.h"
#include "creds/abstractcredentials.h"
#include "jobs/ocs/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcServerNotification, "corvyn.gui.servernotification", QtInfoMsg)

namespace {
/// How old a call notification may be to still ring.
constexpr qint64 incomingCallMaxAgeSecs = 119;
} // namespace

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

bool ServerNotificationHandler::startFetchNotifications()
{
    if (!_accountState || !_accountState->isConnected()) {
        deleteLater();
        return false;
    }
    const AccountPtr account = _accountState->account();
    if (!account->credentials() || !account->credentials()->ready()) {
        deleteLater();
        return false;
    }
    // Capabilities that are not valid do not stop the fetch; only a valid set without
    // notifications does.
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }
    _notificationsJob = new JsonApiJob(account, QLatin1String(notificationsPath), this);
    connect(_notificationsJob, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationsJob, &JsonApiJob::etagResponseHeaderReceived, this,
        &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    _notificationsJob->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    _notificationsJob->start();
    return true;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // An ETag taken from a failed answer could make the next fetch come back as 304 for a list
    // that was never handled.
    if (statusCode != 200)
        return;
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    if (_accountState)
        _accountState->setNotificationsEtagResponseHeader(value);
}

void ServerNotificationHandler::finish()
{
    // The deletion waits for the event loop, so the handler still exists while slots connected
    // directly to jobFinished run.
    deleteLater();
    Q_EMIT jobFinished();
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode == 304) {
        qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        finish();
        return;
    }
    if (statusCode != 200) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        finish();
        return;
    }
    // The account state may have gone during the request, or it may hold no ETag. On a first fetch
    // only slotEtagResponseHeaderReceived() fills it in, so a list that arrived here before that
    // slot ran would be dropped.
    if (!_accountState || _accountState->notificationsEtagResponseHeader().isEmpty()) {
        qCInfo(lcServerNotification) << "Notifications ETag header is the same as before, no new notifications.";
        finish();
        return;
    }

    const AccountPtr account = _accountState->account();
    // Taken once, so the ages of all calls in the list are measured against the same moment.
    const QDateTime now = Timings::current().currentDateTimeUtc();
    ActivityList notifications;
    ActivityList calls;
    const QJsonArray elements
        = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const auto &element : elements) {
        // Inside the loop json is the single notification and hides the document of the same name.
        const QJsonObject json = element.toObject();
        Activity activity = Activity::fromActivityJson(json, account);
        activity._type = Activity::NotificationType;
        // The id becomes 0 when it is missing or not a whole number.
        activity._id = json.value(QLatin1String("notification_id")).toInteger();

        const QJsonObject richParameters = json.value(QLatin1String("subjectRichParameters")).toObject();
        for (auto it = richParameters.begin(); it != richParameters.end(); ++it) {
            const QJsonObject object = it.value().toObject();
            Activity::RichSubjectParameter parameter;
            parameter._type = object.value(QLatin1String("type")).toString();
            parameter._id = object.value(QLatin1String("id")).toString();
            parameter._name = object.value(QLatin1String("name")).toString();
            activity._subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
        }
        if (json.contains(QLatin1String("shouldNotify"))) {
            // Only an explicit false turns the flag off. A value of another type, such as a
            // string, counts as true, and without the key the field stays as fromActivityJson()
            // left it.
            const QJsonValue shouldNotify = json.value(QLatin1String("shouldNotify"));
            activity._shouldNotify = !shouldNotify.isBool() || shouldNotify.toBool();
        }

        const bool isChat = activity._objectType == QLatin1String("chat");
        const bool isCall = activity._objectType == QLatin1String("call");
        if (isChat || isCall || activity._objectType == QLatin1String("room")) {
            // An object_id of abc/42 gives the conversation abc and, for a chat, the message 42.
            // split() returns one part even for an empty id, so first() has an element to return.
            const QStringList parts = json.value(QLatin1String("object_id")).toString().split(u'/');
            ActivityLink reply;
            reply._label = tr("Reply");
            reply._verb = "REPLY";
            reply._primary = true;
            activity._parloNotificationData._conversationToken = parts.first();
            if (isChat && parts.size() >= 2)
                activity._parloNotificationData._messageId = parts.last();
            else
                qCInfo(lcServerNotification) << "Replying directly to Parlo conversation" << parts.first()
                                             << "will not be possible because the notification doesn't contain "
                                                "the message ID.";
            if (activity._subjectRichParameters.contains(QLatin1String("user"))) {
                // A call that names its user gets Reply as a secondary link, which further down is
                // appended behind the links already there instead of being put in front.
                if (isCall)
                    reply._primary = false;
                const auto user = activity._subjectRichParameters.value(QLatin1String("user"))
                                      .value<Activity::RichSubjectParameter>();
                // The user id is percent-encoded first, so that a slash in it does not start a new
                // path segment.
                activity._parloNotificationData._userAvatar = Utility::concatUrlPath(account->url(),
                    QStringLiteral("index.php/avatar/%1/128").arg(QString::fromUtf8(QUrl::toPercentEncoding(user._id))),
                    {}, QUrl::StrictMode)
                                                                  .toString();
            }
            // An undated call counts as recent: its age reads as 0.
            if (isCall && activity._dateTime.secsTo(now) <= incomingCallMaxAgeSecs)
                calls.append(activity);
            if (reply._primary)
                activity._links.prepend(reply);
            else
                activity._links.append(reply);
        }
        // A chat, call or room has its Reply link by now, so Dismiss goes only to other kinds of
        // notification that have no link yet.
        if (activity._objectType != QLatin1String("remote_share") && activity._links.isEmpty()) {
            ActivityLink dismiss;
            dismiss._label = tr("Dismiss");
            dismiss._verb = "DELETE";
            dismiss._primary = true;
            activity._links.append(dismiss);
        }
        notifications.append(activity);
    }
    // Both signals go out even when their list is empty, and before finish(), so that receivers
    // have the lists by the time jobFinished arrives.
    Q_EMIT newNotificationList(notifications);
    Q_EMIT newIncomingCallsList(calls);
    finish();
}

} // namespace Qiv

#include "moc_servernotificationhandler.cpp"
