#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QWebSocket;

namespace Qiv {

class Account;

/// The client side of the server's push channel for one account: a websocket to the endpoint the
/// capabilities name, authenticated with the account's user name and password, that turns the
/// server's notices into signals. The account creates one when the server offers push notifications
/// and calls setup() whenever the channel is to be (re)opened.
///
/// The credentials go only to the account's own host, and for an https account only over "wss";
/// any other endpoint is refused with authenticationFailed() before anything is sent. TLS errors are
/// ignored only for certificates the user approved for the account.
///
/// A rejected login is retried twice after the reconnect interval; the third rejection ends the
/// series with authenticationFailed(). Once authenticated, a ping goes out one ping interval after
/// authentication and after each pong; a pong missing for one ping interval restarts the channel.
class PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    /// Starts (or restarts) the channel: the count of rejected logins starts over, the socket is
    /// closed and opened again.
    void setup();
    /// Milliseconds between a rejected login and the next attempt (20000); takes effect at the next
    /// rejection.
    void setReconnectTimerInterval(unsigned int interval);
    /// True from the server's "authenticated" until the socket is next closed by this object.
    [[nodiscard]] bool isReady() const;
    /// Milliseconds before each ping and before a missing pong restarts the channel (30000).
    void setPingInterval(int interval);

Q_SIGNALS:
    void ready();
    /// A "notify_file" notice, and once after each successful authentication.
    void filesChanged(Qiv::Account *account);
    /// A "notify_file_id" notice naming at least one file id (duplicates and order as received).
    void fileIdsChanged(Qiv::Account *account, const QList<qint64> &fileIds);
    /// A "notify_activity" notice, and once after each successful authentication.
    void activitiesChanged(Qiv::Account *account);
    /// A "notify_notification" notice, and once after each successful authentication.
    void notificationsChanged(Qiv::Account *account);
    /// The third rejected login in a row, a TLS error on an unapproved certificate, or an endpoint
    /// the credentials may not go to.
    void authenticationFailed();
    /// The socket reported an error.
    void connectionLost();

private Q_SLOTS:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void openWebSocket();
    void reconnectToWebSocket();
    void closeWebSocket();
    void connectErrorSignals();
    void authenticateOnWebSocket();
    /// Whether the endpoint may receive the account's credentials: the account's host and, for an
    /// https account, "wss".
    [[nodiscard]] bool isTrustedEndpoint(const QUrl &url) const;
    bool tryReconnectToWebSocket();
    void handleNotifyFile();
    void handleNotifyFileId(const QString &message);
    void handleNotifyActivity();
    void handleNotifyNotification();
    void handleAuthenticated();
    void handleInvalidCredentials();
    void pingWebSocketServer();
    void startPingTimer();
    void startPingTimedOutTimer();
    void emitFilesChanged();
    void emitNotificationsChanged();
    void emitActivitiesChanged();

    Account *_account = nullptr;
    QWebSocket *_webSocket = nullptr;
    quint8 _failedAuthenticationAttempts = 0;
    QTimer *_reconnectTimer = nullptr;
    quint32 _reconnectTimerInterval = 20000;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;
};

} // namespace Qiv
