#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace Qiv {

class AccountState;
class JsonApiJob;

/// Fetches the user's record from the server (login id, display name, quota) and, on request,
/// the avatar. Once active and allowed (canGetInfo()), it fetches at once and then every 30 s
/// (Timings::userInfoFetchInterval); a failed request zeroes the quota and tries again after 5 s
/// (Timings::userInfoRetryInterval). It re-evaluates on every state change of its account state. A
/// record of another user asks for credentials and ends the cycle.
class UserInfo : public QObject
{
    Q_OBJECT
public:
    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
        QObject *parent = nullptr);

    void setActive(bool active);
    [[nodiscard]] bool canGetInfo() const;

public Q_SLOTS:
    void slotFetchInfo();

Q_SIGNALS:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(Qiv::UserInfo *userInfo);

private Q_SLOTS:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

private:
    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

} // namespace Qiv
