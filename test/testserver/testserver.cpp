#include "testserver.h"

#include "serverconnection.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <utility>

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
        if (const QSslCertificate &authority = _server->clientCertificateAuthority(); !authority.isNull()) {
            configuration.setCaCertificates({authority});
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        } else {
            // Ask for a client certificate without requiring one, so that tests see what clients present.
            configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
        }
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
    _clock.start();
}

TestServer::~TestServer()
{
    // The connections log the end of their requests while they go, which needs the log.
    close();
    qDeleteAll(findChildren<ServerConnection *>(Qt::FindDirectChildrenOnly));
}

void TestServer::setCertificate(const TestCertificate &certificate)
{
    _certificate = certificate;
}

bool TestServer::listen(quint16 port)
{
    delete std::exchange(_closedPort, nullptr);
    _clock.start();
    return _listener->listen(QHostAddress::LocalHost, port);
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

int TestServer::maxInFlight(const RequestFilter &filter) const
{
    // +1 at a start, -1 at an end; at the same instant an end comes first, so that a request
    // that begins as another one ends does not count as overlapping it.
    QList<std::pair<qint64, int>> events;
    for (const auto &request : _requests) {
        if (!filter(request))
            continue;
        events.append({request.startedAtUsec, +1});
        if (request.finishedAtUsec > 0)
            events.append({request.finishedAtUsec, -1});
    }
    std::sort(events.begin(), events.end());
    int inFlight = 0;
    int maximum = 0;
    for (const auto &[time, change] : std::as_const(events)) {
        inFlight += change;
        maximum = std::max(maximum, inFlight);
    }
    return maximum;
}

int TestServer::maxInFlight(const QByteArray &method) const
{
    return maxInFlight(
        [&method](const ServerRequest &request) { return method.isEmpty() || request.method == method; });
}

void TestServer::close()
{
    const quint16 port = _listener->serverPort();
    _listener->close();
    if (port != 0 && !_closedPort) {
        _closedPort = new QTcpSocket(this);
        // Shared, so that connections of the closed listener still waiting out their close do not stand
        // in the way; a free port is never chosen among bound ones.
        _closedPort->bind(QHostAddress::LocalHost, port, QAbstractSocket::ShareAddress);
    }
    for (auto connection : findChildren<ServerConnection *>(Qt::FindDirectChildrenOnly))
        connection->abort();
}

void TestServer::clearRequests()
{
    _requests.clear();
    _firstNumber = _nextNumber;
}

qint64 TestServer::record(ServerRequest &request)
{
    request.receivedAtMsec = _clock.elapsed();
    if (_keepRequests) {
        _requests.append(request);
        // The log keeps no temporary file alive.
        _requests.last().spooledBody = Payload();
    } else {
        _firstNumber = _nextNumber + 1;
    }
    Q_EMIT requestReceived(request);
    return _nextNumber++;
}

void TestServer::recordFinished(ServerRequest &request, qint64 number, int status)
{
    request.finishedAtUsec = std::max<qint64>(elapsedUsec(), request.startedAtUsec + 1);
    request.responseStatus = status;
    const qint64 index = number - _firstNumber;
    if (index >= 0 && index < _requests.size()) {
        _requests[index].finishedAtUsec = request.finishedAtUsec;
        _requests[index].responseStatus = status;
    }
    Q_EMIT requestFinished(request);
}

void TestServer::slotNewConnection()
{
    while (auto socket = _listener->nextPendingConnection()) {
        auto connection = new ServerConnection(socket, ++_connectionCount, _scheme == Scheme::Https, this);
        connection->setSpool(_spool);
    }
}

} // namespace Qiv::Testing
