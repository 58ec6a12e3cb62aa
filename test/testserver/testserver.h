#pragma once

#include "payloadbuilder.h"
#include "router.h"
#include "serverrequest.h"
#include "testcertificate.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace Qiv::Testing {

class ServerConnection;

/// An HTTP or HTTPS server on 127.0.0.1 at a port the system picks (or a given one). It answers
/// every request through its Router and keeps a log of the requests: what arrived, when each began
/// and ended and how it was answered, so that tests can check what went over the wire and how many
/// requests were in flight at once. It runs on the thread that created it and needs that thread's
/// event loop.
class TestServer : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { Http, Https };
    using RequestFilter = std::function<bool(const ServerRequest &)>;

    explicit TestServer(Scheme scheme = Scheme::Http, QObject *parent = nullptr);
    ~TestServer() override;

    /// The certificate an HTTPS server presents; defaults to TestCertificate::loopback().
    /// Takes effect for connections accepted afterwards.
    void setCertificate(const TestCertificate &certificate);
    [[nodiscard]] const TestCertificate &certificate() const { return _certificate; }
    /// Makes an HTTPS server require a client certificate issued by the authority: the handshake of
    /// a connection without one, or with one of another issuer, fails. A null authority (the
    /// default) only asks for a certificate and takes any. Takes effect for connections accepted
    /// afterwards.
    void setClientCertificateAuthority(const QSslCertificate &authority) { _clientAuthority = authority; }
    [[nodiscard]] const QSslCertificate &clientCertificateAuthority() const { return _clientAuthority; }
    /// Where request bodies that are too large for memory go; by default everything stays in
    /// memory. Takes effect for connections accepted afterwards.
    void setSpool(const SpoolSettings &settings) { _spool = settings; }
    /// Whether requests are kept in requests() (the default); a server that runs for long keeps
    /// none and only reports them through the signals.
    void setKeepRequests(bool keep) { _keepRequests = keep; }

    /// Starts listening on 127.0.0.1 at the port (0: a free port); false when that fails.
    bool listen(quint16 port = 0);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] Scheme scheme() const { return _scheme; }
    /// The URL of a path on this server, such as "https://127.0.0.1:40123/path".
    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/")) const;

    [[nodiscard]] Router &router() { return _router; }

    /// The requests received so far, in the order in which they were complete.
    [[nodiscard]] const QList<ServerRequest> &requests() const { return _requests; }
    /// The received requests of that method (empty: any) and decoded path.
    [[nodiscard]] QList<ServerRequest> requests(const QByteArray &method, const QString &path) const;
    void clearRequests();
    /// The largest number of logged requests that the filter accepts which were in flight at the
    /// same time (from the arrival of a request's head to the end of its response).
    [[nodiscard]] int maxInFlight(const RequestFilter &filter) const;
    /// The same for the requests of one method (empty: every request).
    [[nodiscard]] int maxInFlight(const QByteArray &method) const;
    /// Connections accepted so far.
    [[nodiscard]] int connectionCount() const { return _connectionCount; }
    /// Stops listening and drops every open connection at once: requests in progress, hanging
    /// ones included, end with a network error on the client (which cannot reconnect either). The
    /// port stays taken, refusing connections, until the server listens again or goes: no other
    /// server of a test running beside this one answers at its address meanwhile.
    void close();

    /// Microseconds since the server started listening.
    [[nodiscard]] qint64 elapsedUsec() const { return _clock.nsecsElapsed() / 1000; }
    /// Logs a complete request; called by the connections. Returns its running number in the log.
    qint64 record(ServerRequest &request);
    /// Logs the end of the response to the request of that running number; called by the connections.
    void recordFinished(ServerRequest &request, qint64 number, int status);

Q_SIGNALS:
    void requestReceived(const Qiv::Testing::ServerRequest &request);
    /// The response to a request was sent, or the connection closed without one.
    void requestFinished(const Qiv::Testing::ServerRequest &request);

private:
    void slotNewConnection();

    Scheme _scheme;
    TestCertificate _certificate;
    QSslCertificate _clientAuthority;
    SpoolSettings _spool = {QString(), 0};
    QTcpServer *_listener = nullptr;
    // Holds the port of a closed server: bound, not listening.
    QTcpSocket *_closedPort = nullptr;
    Router _router;
    QList<ServerRequest> _requests;
    /// The running number of the first entry of _requests (entries before it were cleared).
    qint64 _firstNumber = 0;
    qint64 _nextNumber = 0;
    bool _keepRequests = true;
    QElapsedTimer _clock;
    int _connectionCount = 0;
};

} // namespace Qiv::Testing
