#include "testserver.h"

#include "serverconnection.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

namespace Qiv::Testing {

namespace {
/// Accepts plain connections, or TLS connections that it encrypts with the server's certificate.
class Listener : public QTcpServer
{
public:
    Listener(const TestServer *server, QObject *parent)
        : QTcpServer(parent)
        , _server(server)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (_server->scheme() == TestServer::Scheme::Http) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(_server->certificate().certificate);
        configuration.setPrivateKey(_server->certificate().key);
        // Ask for a client certificate without requiring one, so that tests see what clients present.
        configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
        socket->setSslConfiguration(configuration);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    const TestServer *_server;
};
} // namespace

TestServer::TestServer(Scheme scheme, QObject *parent)
    : QObject(parent)
    , _scheme(scheme)
    , _certificate(TestCertificate::loopback())
    , _listener(new Listener(this, this))
{
    connect(_listener, &QTcpServer::newConnection, this, &TestServer::slotNewConnection);
}

TestServer::~TestServer() = default;

void TestServer::setCertificate(const TestCertificate &certificate)
{
    _certificate = certificate;
}

bool TestServer::listen()
{
    _clock.start();
    return _listener->listen(QHostAddress::LocalHost, 0);
}

quint16 TestServer::port() const
{
    return _listener->serverPort();
}

QUrl TestServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

QList<ServerRequest> TestServer::requests(const QByteArray &method, const QString &path) const
{
    QList<ServerRequest> matching;
    for (const auto &request : _requests) {
        if ((method.isEmpty() || request.method == method) && request.path == path)
            matching.append(request);
    }
    return matching;
}

void TestServer::close()
{
    _listener->close();
    for (auto connection : findChildren<ServerConnection *>(Qt::FindDirectChildrenOnly))
        connection->abort();
}

ServerRequest TestServer::record(ServerRequest request)
{
    request.receivedAtMsec = _clock.elapsed();
    _requests.append(request);
    Q_EMIT requestReceived(request);
    return request;
}

void TestServer::slotNewConnection()
{
    while (auto socket = _listener->nextPendingConnection())
        new ServerConnection(socket, ++_connectionCount, _scheme == Scheme::Https, this);
}

} // namespace Qiv::Testing
