/*
 * Polls the user record of an account and passes on its display name, quota and, if wanted, its
 * avatar. Activation, account state changes and a timer all lead to slotFetchInfo(), with
 * canGetInfo() as the common gate. A usable reply schedules the next round after the regular
 * interval, a failed request after the retry interval.
 */
#include "accounts/userinfo.h"

#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "jobs/http/avatarjob.h"
#include "jobs/ocs/jsonapijob.h"
#include "timings.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <cmath>

using namespace std::chrono_literals;

namespace Qiv {

namespace {
constexpr int avatarSize = 128;
constexpr auto requestTimeout = 20s;
} // namespace

UserInfo::UserInfo(
    AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    // Fires once per start, so the slot that handles a result chooses the delay for the next
    // round.
    _jobRestartTimer.setSingleShot(true);
}

void UserInfo::setActive(bool active)
{
    _active = active;
    // Switching off makes canGetInfo() fail, which stops the timer; switching on fetches or
    // schedules at once.
    slotAccountStateChanged();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer.stop();
        return;
    }
    // Only the rest of the interval is waited for. With an interval of 30 s and a reply 12 s ago,
    // the timer runs for 18 s, so frequent state changes cause no extra requests.
    const qint64 elapsed = _lastInfoReceived.isNull() ? 0 : _lastInfoReceived.msecsTo(QDateTime::currentDateTime());
    const std::chrono::milliseconds fetchInterval = Timings::current().userInfoFetchInterval;
    if (_lastInfoReceived.isNull() || elapsed >= fetchInterval.count())
        slotFetchInfo();
    else
        _jobRestartTimer.start(int(fetchInterval.count() - elapsed));
}

bool UserInfo::canGetInfo() const
{
    if (!_accountState || !_active)
        return false;
    const AccountPtr account = _accountState->account();
    return account && !account->isPublicShareLink() && (_accountState->isConnected() || _allowDisconnectedAccountState)
        && account->credentials() && account->credentials()->ready();
}

void UserInfo::slotFetchInfo()
{
    // Asked again because the account may have changed since the timer was started.
    if (!canGetInfo())
        return;
    if (_job)
        _job->deleteLater();
    _job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job->setTimeout(std::chrono::milliseconds(requestTimeout).count());
    connect(_job, &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(_job, &JsonApiJob::networkError, this, &UserInfo::slotRequestFailed);
    _job->start();
}

void UserInfo::slotRequestFailed()
{
    // No signal is sent here. With the stored values at 0, the next reply with other figures
    // counts as a change and is announced.
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _jobRestartTimer.start(Timings::current().userInfoRetryInterval);
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState)
        return;
    const AccountPtr account = _accountState->account();
    const QJsonObject data
        = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();

    const QString user = data.value(QLatin1String("id")).toString();
    if (!user.isEmpty()) {
        if (user != account->davUser()) {
            qInfo() << "Authenticated with the wrong user! Please login with the account:" << account->prettyName();
            if (const auto credentials = account->credentials())
                credentials->askFromUser();
            // Leaves before the timer is started and the time of the reply is noted, so a reply
            // for another user counts as none received.
            return;
        }
        account->setDavUser(user);
    }

    const QString displayName = data.value(QLatin1String("display-name")).toString();
    if (!displayName.isEmpty())
        account->setDavDisplayName(displayName);

    const QJsonObject quota = data.value(QLatin1String("quota")).toObject();
    // JSON numbers arrive as doubles, which hold whole bytes exactly up to 2^53. A missing value
    // becomes 0, and a fraction is cut off towards zero.
    const auto used = qint64(std::trunc(quota.value(QLatin1String("used")).toDouble()));
    const auto total = qint64(std::trunc(quota.value(QLatin1String("quota")).toDouble()));
    // The first reply is announced even if both figures are 0, since listeners have heard nothing
    // yet.
    if (_lastInfoReceived.isNull() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        Q_EMIT quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    _jobRestartTimer.start(Timings::current().userInfoFetchInterval);
    _lastInfoReceived = QDateTime::currentDateTime();

    // With an avatar requested, fetchedLastInfo() waits for slotAvatarImage().
    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        const auto job = new AvatarJob(account, account->davUser(), avatarSize, this);
        job->setTimeout(std::chrono::milliseconds(requestTimeout).count());
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        Q_EMIT fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    // The account state may be gone by the time the image arrives. The avatar is stored first, so
    // listeners to the signal find it on the account.
    if (_accountState)
        _accountState->account()->setAvatar(img);
    Q_EMIT fetchedLastInfo(this);
}

} // namespace Qiv
