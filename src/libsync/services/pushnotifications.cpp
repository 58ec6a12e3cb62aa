/*
 * Runs the websocket behind the push channel as a small state machine. setup() closes and reopens
 * the socket, the connected slot sends the login, and text from the server is dispatched by its
 * wording to a handler that emits the matching signal. Two single-shot timers take turns once the
 * login is accepted: one waits before a ping, the other bounds the wait for the pong. A rejected
 * login is retried through a third timer that keeps the rejection count, while a missing pong runs
 * setup(), which clears it. closeWebSocket() is the shared way down: it stops the timers and mutes
 * the error slots.
 */
#include "services/pushnotifications.h"

#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "network/httplogger.h"
#include "network/replysizelimit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QWebSocket>
#include <algorithm>

namespace Qiv {

// Info is the default threshold, so the debug lines for pings and pongs appear only when logging
// rules enable them.
Q_LOGGING_CATEGORY(lcPushNotifications, "corvyn.sync.pushnotifications", QtInfoMsg)

namespace {
constexpr int defaultPingInterval = 30000;
// The trailing space is part of the prefix: it keeps a bare "notify_file" from matching and leaves
// exactly the JSON list once the prefix is cut off.
const QString notifyFileIdPrefix = QStringLiteral("notify_file_id ");
} // namespace

// Only wires the socket and the timers; no connection is opened until setup() is called.
PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    // The server's notices are a few bytes, a list of file ids at most some kilobytes: a larger
    // message ends the connection, which is then made again.
    _webSocket->setMaxAllowedIncomingFrameSize(ReplySizeLimit::maxPushMessage);
    _webSocket->setMaxAllowedIncomingMessageSize(ReplySizeLimit::maxPushMessage);
    connectErrorSignals();
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);

    // Single-shot, because the next ping is scheduled by the pong to the previous one and not by a
    // fixed beat.
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(defaultPingInterval);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);

    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(defaultPingInterval);
    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
}

PushNotifications::~PushNotifications()
{
    // The account, the parent, may be half destroyed by now: close without asking it anything.
    _webSocket->disconnect(this);
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    _failedAuthenticationAttempts = 0;
    reconnectToWebSocket();
}

// The value is copied into the timer only when a retry is scheduled, so a retry already waiting
// keeps its old delay.
void PushNotifications::setReconnectTimerInterval(unsigned int interval)
{
    _reconnectTimerInterval = interval;
}

bool PushNotifications::isReady() const
{
    return _isReady;
}

// Both timers share the value, so a silent server is noticed after up to two intervals: with
// 30000, a pong at 0 s leads to a ping at 30 s and a restart at 60 s.
void PushNotifications::setPingInterval(int interval)
{
    _pingTimer.setInterval(interval);
    _pingTimedOutTimer.setInterval(interval);
}

// Called from the constructor and again before each open, since closeWebSocket() removes these
// connections. The unique flag keeps a repeated call from making a slot run twice per signal.
void PushNotifications::connectErrorSignals()
{
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        &PushNotifications::onWebSocketError, Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
}

bool PushNotifications::isTrustedEndpoint(const QUrl &url) const
{
    const QUrl accountUrl = _account->url();
    const QString scheme = url.scheme();
    if (scheme != u"wss" && scheme != u"ws")
        return false;
    if (accountUrl.scheme() == u"https" && scheme != u"wss")
        return false;
    return !url.host().isEmpty() && url.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0;
}

// The endpoint is read from the capabilities at each open, so a changed address takes effect at
// the next reconnect. A refused endpoint schedules no retry.
void PushNotifications::openWebSocket()
{
    const QUrl webSocketUrl = _account->capabilities().pushNotificationsWebSocketUrl();
    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl << "for account"
                                << _account->displayName() << _account->url();
    if (!isTrustedEndpoint(webSocketUrl)) {
        // The endpoint would receive the user's password: only the account's own server may.
        qCWarning(lcPushNotifications) << "Refusing to send the credentials of" << _account->url() << "to the websocket"
                                       << webSocketUrl;
        Q_EMIT authenticationFailed();
        return;
    }
    connectErrorSignals();
    // Must come before open(), because the TLS handshake uses the configuration set at that point.
    _webSocket->setSslConfiguration(_account->getOrCreateSslConfig());
    _webSocket->open(webSocketUrl);
}

// Also the slot of the reconnect timer; unlike setup() it leaves the rejection count alone, which
// is what lets a series of retries reach its limit.
void PushNotifications::reconnectToWebSocket()
{
    closeWebSocket();
    openWebSocket();
}

// Leaves the rejection count untouched and cancels a pending retry. The timers stop first, so
// neither a ping nor a timeout can fire for the connection being closed.
void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << _account->url();
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;
    // The timer is created at the first rejected login and is null until then.
    if (_reconnectTimer)
        _reconnectTimer->stop();
    // The close itself reports nothing.
    disconnect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << _account->url();
    // This connection survives closeWebSocket(), so without the unique flag every reconnect would
    // add one more delivery of each message.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
        Qt::UniqueConnection);
    authenticateOnWebSocket();
}

// The user name and the password go out as two separate messages, in that order, without waiting
// in between; the server's verdict arrives later as a text message.
void PushNotifications::authenticateOnWebSocket()
{
    const auto credentials = _account->credentials();
    if (!credentials) {
        qCWarning(lcPushNotifications) << "No credentials to authenticate on the websocket for" << _account->url();
        closeWebSocket();
        Q_EMIT authenticationFailed();
        return;
    }
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << _account->url();
}

// Wording that matches no branch is logged and otherwise ignored.
void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << HttpLogger::quotableBody(message.toUtf8());
    if (message.startsWith(notifyFileIdPrefix))
        handleNotifyFileId(message);
    else if (message == u"notify_file")
        handleNotifyFile();
    else if (message == u"notify_activity")
        handleNotifyActivity();
    else if (message == u"notify_notification")
        handleNotifyNotification();
    else if (message == u"authenticated")
        handleAuthenticated();
    else if (message == u"err: Invalid credentials")
        handleInvalidCredentials();
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Reported while a previous connection is still being torn down; the socket goes on.
    if (error == QAbstractSocket::UnfinishedSocketOperationError)
        return;
    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->displayName() << _account->url()
                                   << error;
    // Closing comes before the signal, so a slot that answers by calling setup() does not have its
    // new connection closed again. No retry is started here.
    closeWebSocket();
    Q_EMIT connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    const QList<QSslCertificate> approved = _account->approvedCerts();
    // all_of is true for an empty list, hence the separate check. One error without a certificate,
    // or with one that is not approved, rejects the whole list.
    const bool allApproved
        = !errors.isEmpty() && std::all_of(errors.cbegin(), errors.cend(), [&approved](const QSslError &error) {
              return !error.certificate().isNull() && approved.contains(error.certificate());
          });
    if (allApproved) {
        qCInfo(lcPushNotifications) << "Websocket ssl errors on approved certificates of" << _account->url()
                                    << "ignored:" << errors;
        // Has to be called while the sslErrors signal is being handled, or the handshake is
        // aborted.
        _webSocket->ignoreSslErrors(errors);
        return;
    }
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName()
                                   << _account->url() << errors;
    closeWebSocket();
    Q_EMIT authenticationFailed();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceivedFromWebSocketServer = true;
    startPingTimer();
}

// A pong stops this timer through startPingTimer(), so the flag only matters if the timeout is
// still delivered after a pong.
void PushNotifications::onPingTimedOut()
{
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    setup();
}

// Counts the rejection and schedules a retry, or returns false at the limit: the first and second
// rejections each start the timer, the third gives up. The count goes back to zero on a successful
// login or in setup().
bool PushNotifications::tryReconnectToWebSocket()
{
    ++_failedAuthenticationAttempts;
    if (_failedAuthenticationAttempts >= 3) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }
    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }
    _reconnectTimer->setInterval(int(_reconnectTimerInterval));
    _reconnectTimer->setSingleShot(true);
    _reconnectTimer->start();
    return true;
}

void PushNotifications::handleNotifyFile()
{
    qCInfo(lcPushNotifications) << "Files push notification arrived";
    emitFilesChanged();
}

// For example, "notify_file_id [12,"x",15]" emits the ids 12 and 15, as elements that are not
// numbers are skipped. Valid JSON that is not an array yields an empty array and so no signal.
void PushNotifications::handleNotifyFileId(const QString &message)
{
    qCDebug(lcPushNotifications) << "File-ID push notification arrived";
    const QByteArray fileIdsJson = message.mid(notifyFileIdPrefix.size()).toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(fileIdsJson, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcPushNotifications).nospace()
            << "could not parse received list of file IDs error=" << parseError.error
            << " errorString=" << parseError.errorString() << " fileIdsJson=" << fileIdsJson;
        return;
    }
    QList<qint64> fileIds;
    const QJsonArray array = document.array();
    for (const auto &element : array) {
        if (element.isDouble())
            fileIds.append(element.toInteger());
    }
    if (fileIds.isEmpty()) {
        qCDebug(lcPushNotifications) << "Cancelling file IDs changed signal emission due to empty list of file IDs.";
        return;
    }
    qCDebug(lcPushNotifications) << "Emitting signal of changed file IDs.";
    Q_EMIT fileIdsChanged(_account, fileIds);
}

void PushNotifications::handleNotifyActivity()
{
    qCInfo(lcPushNotifications) << "Push activity arrived";
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyNotification()
{
    qCInfo(lcPushNotifications) << "Push notification arrived";
    emitNotificationsChanged();
}

// Besides confirming the login, raises the three general signals as if a notice of each kind had
// arrived, so listeners can catch up on what changed while the channel was down.
void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttempts = 0;
    qCDebug(lcPushNotifications) << "Requesting opt-in to 'notify_file_id' notifications";
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));
    // Set before ready() is emitted, so slots that ask isReady() already get true.
    _isReady = true;
    startPingTimer();
    Q_EMIT ready();
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    // While a retry is pending the rejected socket stays open; the timer's reconnect closes it.
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        Q_EMIT authenticationFailed();
    }
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    // Cleared before the ping goes out, so that only a pong arriving after this point counts as
    // its answer.
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    startPingTimedOutTimer();
}

void PushNotifications::startPingTimer()
{
    // Stopping the timeout first ends the wait for the pong; otherwise it would run on beside the
    // new ping delay.
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::startPingTimedOutTimer()
{
    _pingTimedOutTimer.start();
}

void PushNotifications::emitFilesChanged()
{
    Q_EMIT filesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    Q_EMIT notificationsChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    Q_EMIT activitiesChanged(_account);
}

} // namespace Qiv

#include "moc_pushnotifications.cpp"
