#pragma once

#include "activity/activity.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace Qiv {

class AccountState;
class JsonApiJob;

/// Fetches the server notifications of one account once and hands them over as activities of the
/// type NotificationType: chat, call and room notifications get a "Reply" link and their
/// conversation token (and, for chat, the message id), notifications without actions (but remote
/// shares) a "Dismiss" link. Calls of the last 119 seconds (or undated) are handed over a second
/// time as incoming calls.
///
/// The request is conditional on the ETag that the account state keeps from the last 200 reply;
/// an unchanged list costs an empty 304. A 200 reply while the account state holds no ETag (the
/// server sent none, now or before) counts as "unchanged" and hands over nothing.
///
/// Created without parent for one fetch: startFetchNotifications() either starts it (true) and the
/// handler later emits newNotificationList and newIncomingCallsList (only for a processed reply) and
/// then jobFinished, exactly once; or refuses (false: not connected, no ready credentials, or the
/// server's notifications are off) and emits nothing. Either way the handler deletes itself.
/// GUI thread only.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr auto notificationsPath = "ocs/v2.php/apps/notifications/api/v2/notifications";

    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    bool startFetchNotifications();

Q_SIGNALS:
    void newNotificationList(const Qiv::ActivityList &notifications);
    void newIncomingCallsList(const Qiv::ActivityList &calls);
    void jobFinished();

private Q_SLOTS:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    void finish();

    /// Guarded: an account removed during the fetch ends it without a list.
    QPointer<AccountState> _accountState;
    QPointer<JsonApiJob> _notificationsJob;
};

} // namespace Qiv
