/*
 * Runs two timers while checking: a repeating one that asks for the call's participants and a
 * single-shot one that limits the whole wait. An elapsed limit, an empty list or the user's own id
 * in the list emits stopNotifying and switches checking off, which stops both timers. A failed
 * request changes nothing, so the next poll tries again.
 */
#include "tray/callstatechecker.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "jobs/ocs/jsonapijob.h"
#include "timings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCallStateChecker, "corvyn.gui.callstatechecker", QtInfoMsg)

namespace Qiv {

namespace {
/// Servers from 22.0.0 on answer the v4 call API and name participants by "actorId".
constexpr int modernCallApiVersion = 22 << 16;
} // namespace

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
    _notificationTimer.setSingleShot(true);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
}

void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    Q_EMIT tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *state)
{
    _accountState = state;
    Q_EMIT accountStateChanged();
    reset();
}

void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    // Switching off and on again gives the new token or account the full notification limit and
    // forgets the earlier request, which would otherwise hold back the first poll.
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        _notificationTimer.start(Timings::current().callNotificationTimeLimit);
        _statusCheckTimer.start(Timings::current().callStateCheckInterval);
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _notificationTimer.stop();
        _statusCheckTimer.stop();
        // A request in flight still delivers its answer: the call may have ended meanwhile.
        _statusCheckJob.clear();
    }
    _checking = checking;
    Q_EMIT checkingChanged();
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    // The single-shot timer has already ended by itself, but the poll timer is still running and
    // must be stopped here.
    setChecking(false);
    Q_EMIT stopNotifying();
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // The pointer empties itself when the job is destroyed. With a 5 s interval, a job started at
    // 5 s and gone at 12 s makes the poll at 10 s do nothing, and the next request goes out at 15
    // s.
    if (_statusCheckJob)
        return;
    startCallStateCheck();
}

// Decides both the request path and the key that names a participant, so the two stay matched.
// Without an account the answer is false, which selects the older form of both.
bool CallStateChecker::isModernServer() const
{
    return _accountState && _accountState->account()
        && _accountState->account()->serverVersionInt() >= modernCallApiVersion;
}

void CallStateChecker::startCallStateCheck()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    // Returning here leaves the timers running, so checking picks up by itself if the account is
    // connected at a later poll.
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << _token;
    const QString path = QLatin1String("ocs/v2.php/apps/chirra/")
        + (isModernServer() ? QLatin1String("api/v4/call/") : QLatin1String("api/v1/call/")) + _token;
    auto *job = new JsonApiJob(account, path, this);
    _statusCheckJob = job;
    connect(job, &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    job->setVerb(SimpleApiJob::Verb::Get);
    job->start();
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: " << statusCode;
        return;
    }
    const QJsonArray participants
        = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    // An answer without a "data" array also reads as an empty list and ends the ringing.
    if (participants.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        Q_EMIT stopNotifying();
        setChecking(false);
        return;
    }
    const QString idKey = isModernServer() ? QStringLiteral("actorId") : QStringLiteral("userId");
    const QString ownId = _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    for (const QJsonValue &participant : participants) {
        // A participant without the key yields an empty string, which would match an empty own id,
        // so an unknown own id must never count as joined.
        if (!ownId.isEmpty() && participant.toObject().value(idKey).toString() == ownId) {
            qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
            Q_EMIT stopNotifying();
            setChecking(false);
            return;
        }
    }
}

} // namespace Qiv

#include "moc_callstatechecker.cpp"
