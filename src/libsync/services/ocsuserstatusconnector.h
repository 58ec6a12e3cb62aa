#pragma once

#include "account/accountfwd.h"
#include "services/userstatusconnector.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSharedPointer>

namespace Qiv {

class JsonApiJob;

/// The user-status connector over the server's OCS user-status API
/// ("/ocs/v2.php/apps/user_status/api/v1"). What the server supports (user status, emoji, busy)
/// is read from the account's capabilities once, when the connector is built. Each kind of request
/// runs at most once at a time: a second call while one runs is dropped. Only the OCS status 200
/// counts as success.
///
/// The account owns its connector, so the connector holds it weakly: once the account is gone,
/// every call sends nothing and reports the call's error.
class OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    /// Sends the online status when it differs from the last known one, and the message (the
    /// predefined or the custom request, by the status's messagePredefined); each success emits
    /// userStatusSet(). Dropped while a previous set runs.
    void setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    [[nodiscard]] UserStatus userStatus() const override;
    [[nodiscard]] bool supportsBusyStatus() const override;

    /// The status in a reply of the user-status API (defaults for what is missing).
    [[nodiscard]] static UserStatus jsonToUserStatus(const QJsonDocument &json);
    /// The clear-at of a predefined status.
    [[nodiscard]] static ClearAt jsonToClearAt(const QJsonObject &object);
    /// The seconds since the Unix epoch at which the clear-at falls, from the local clock.
    [[nodiscard]] static quint64 clearAtToTimestamp(const ClearAt &clearAt);

private:
    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);
    /// A job on the account for the path, or null (with the error emitted) when the account is gone.
    [[nodiscard]] JsonApiJob *makeJob(const QString &path, Error errorWithoutAccount);

    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    bool _userStatusBusySupported = false;
    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _getPredefinedStausesJob;
    QPointer<JsonApiJob> _getUserStatusJob;
    UserStatus _userStatus;
};

} // namespace Qiv
