/*
 * Runs a websocket endpoint on loopback that judges a login by a client's first two text frames
 * and broadcasts notices to the clients that passed. Accepted sockets enter a list of live clients
 * and get a slot in a frame log that only grows, so a connection's index stays valid after it has
 * gone. attach() ties the login check, the advertised endpoint and the file notices to a model.
 * The advertised address contains the bound port, so listen() has to come before attach().
 */
#include "pushserver.h"

#include "servermodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

namespace Qiv::Testing {

PushServer::PushServer(Scheme scheme, QObject *parent)
    : QObject(parent)
    , _server(new QWebSocketServer(QStringLiteral("merrixdesk-testserver push"),
          scheme == Scheme::Wss ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this))
    , _scheme(scheme)
{
    setCertificate(TestCertificate::loopback());
    connect(_server, &QWebSocketServer::newConnection, this, &PushServer::onNewConnection);
}

PushServer::~PushServer()
{
    closeConnections();
}

void PushServer::setCertificate(const TestCertificate &certificate)
{
    // A plain server has no TLS settings to change, which lets the constructor call this for both
    // schemes.
    if (_scheme != Scheme::Wss)
        return;
    auto configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate);
    configuration.setPrivateKey(certificate.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server->setSslConfiguration(configuration);
}

bool PushServer::listen(quint16 port)
{
    return _server->listen(QHostAddress::LocalHost, port);
}

QUrl PushServer::url() const
{
    QUrl url;
    url.setScheme(_scheme == Scheme::Wss ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // This is the port really bound, so after listen(0) the URL carries the one the system picked.
    url.setPort(_server->serverPort());
    url.setPath(QStringLiteral("/push/ws"));
    return url;
}

void PushServer::attach(ServerModel &model)
{
    // The login check keeps a bare pointer, so the model has to outlive the logins made here.
    const ServerModel *source = &model;
    setCredentialsCheck(
        [source](const QString &user, const QString &password) { return source->acceptsLogin(user, password); });
    model.setCapability(QStringLiteral("notify_push"),
        QJsonObject {
            {QStringLiteral("type"),
                QJsonArray {QStringLiteral("files"), QStringLiteral("activities"), QStringLiteral("notifications")}},
            {QStringLiteral("endpoints"),
                QJsonObject {
                    {QStringLiteral("websocket"), url().toString()}, {QStringLiteral("pre_auth"), QStringLiteral("")}}},
        });
    model.onFilesChanged([this] { notifyFile(); });
}

int PushServer::push(const QString &text)
{
    int sent = 0;
    // Clients that have not finished or have failed their login are skipped and not counted.
    for (const auto &client : std::as_const(_clients)) {
        if (client.authenticated) {
            client.socket->sendTextMessage(text);
            ++sent;
        }
    }
    return sent;
}

int PushServer::notifyFileIds(const QList<qint64> &fileIds)
{
    // Ids 7 and 12 become "notify_file_id [7,12]"; an empty list still sends "notify_file_id []".
    QJsonArray array;
    for (const qint64 id : fileIds)
        array.append(id);
    return push(
        QStringLiteral("notify_file_id ") + QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

void PushServer::closeConnections()
{
    const auto clients = _clients;
    _clients.clear();
    for (const auto &client : clients) {
        // Without this, closing would run the disconnected handler set up in onNewConnection();
        // the list is already emptied and the deletion is done here.
        client.socket->disconnect(this);
        client.socket->close();
        client.socket->deleteLater();
    }
}

int PushServer::authenticatedCount() const
{
    return int(
        std::count_if(_clients.cbegin(), _clients.cend(), [](const Client &client) { return client.authenticated; }));
}

void PushServer::onNewConnection()
{
    while (QWebSocket *socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        // The log's size before the append is the new index, so the first connection gets 0.
        const int index = int(_frames.size());
        _frames.append(QStringList());
        _clients.append({socket, index, false});
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
            // The entry is looked up by socket for each frame because entries move within the list
            // as clients come and go.
            for (auto &client : _clients) {
                if (client.socket == socket) {
                    onText(client, text);
                    return;
                }
            }
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            _clients.removeIf([socket](const Client &client) { return client.socket == socket; });
            socket->deleteLater();
        });
    }
}

void PushServer::onText(Client &client, const QString &text)
{
    QStringList &frames = _frames[client.index];
    frames.append(text);
    const int index = client.index;
    QWebSocket *socket = client.socket;
    // The login is the first two frames; what follows ("listen …") needs no answer.
    if (frames.size() == 2) {
        // Without a check every login fails. The size is 2 only once, so a rejected client stays
        // connected but cannot retry on this connection.
        client.authenticated = _check && _check(frames.at(0), frames.at(1));
        socket->sendTextMessage(
            client.authenticated ? QStringLiteral("authenticated") : QStringLiteral("err: Invalid credentials"));
    }
    Q_EMIT frameReceived(index, text);
}

} // namespace Qiv::Testing
