#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace Qiv {

class AccountState;
class JsonApiJob;

/// Tells an incoming-call window when to stop ringing. While `checking`, it asks the server for the
/// call's participants every poll interval (Timings::callStateCheckInterval, 5 s; a poll is skipped
/// while the previous request is still running) and emits stopNotifying once when the user's own
/// account joined the call, when the call has no participants left, or when the notification limit
/// (Timings::callNotificationTimeLimit, 60 s) has passed. Both are read when checking (re)starts.
///
/// Setting the token or the account state restarts checking. The call window owns the checker; its
/// requests are its children.
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(Qiv::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)
public:
    explicit CallStateChecker(QObject *parent = nullptr);

    [[nodiscard]] QString token() const { return _token; }
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] bool checking() const { return _checking; }

public Q_SLOTS:
    void setToken(const QString &token);
    void setAccountState(Qiv::AccountState *state);
    void setChecking(bool checking);

Q_SIGNALS:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

private:
    void reset();
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void startCallStateCheck();
    [[nodiscard]] bool isModernServer() const;

    QString _token;
    QPointer<AccountState> _accountState;
    QTimer _notificationTimer;
    QTimer _statusCheckTimer;
    QPointer<JsonApiJob> _statusCheckJob;
    bool _checking = false;
};

} // namespace Qiv
