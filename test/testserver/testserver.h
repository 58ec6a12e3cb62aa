#pragma once

#include "router.h"
#include "serverrequest.h"
#include "testcertificate.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QUrl>

class QTcpServer;

namespace Qiv::Testing {

class ServerConnection;

/// An HTTP or HTTPS server on 127.0.0.1 at a port the system picks. It answers every request through
/// its Router and records each request in arrival order, so that tests can check what went over the
/// wire. It runs on the thread that created it and needs that thread's event loop.
class TestServer : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { Http, Https };

    explicit TestServer(Scheme scheme = Scheme::Http, QObject *parent = nullptr);
    ~TestServer() override;

    /// The certificate an HTTPS server presents; defaults to TestCertificate::loopback().
    /// Takes effect for connections accepted afterwards.
    void setCertificate(const TestCertificate &certificate);
    [[nodiscard]] const TestCertificate &certificate() const { return _certificate; }

    /// Starts listening on 127.0.0.1 at a free port; false when that fails.
    bool listen();
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] Scheme scheme() const { return _scheme; }
    /// The URL of a path on this server, such as "https://127.0.0.1:40123/path".
    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/")) const;

    [[nodiscard]] Router &router() { return _router; }

    /// The requests received so far, in order.
    [[nodiscard]] const QList<ServerRequest> &requests() const { return _requests; }
    /// The received requests of that method (empty: any) and decoded path.
    [[nodiscard]] QList<ServerRequest> requests(const QByteArray &method, const QString &path) const;
    void clearRequests() { _requests.clear(); }
    /// Connections accepted so far.
    [[nodiscard]] int connectionCount() const { return _connectionCount; }
    /// Stops listening and drops every open connection at once: requests in progress, hanging
    /// ones included, end with a network error on the client (which cannot reconnect either).
    void close();

    /// Stores a complete request; called by the connections. Returns it with its time stamp.
    ServerRequest record(ServerRequest request);

Q_SIGNALS:
    void requestReceived(const Qiv::Testing::ServerRequest &request);

private:
    void slotNewConnection();

    Scheme _scheme;
    TestCertificate _certificate;
    QTcpServer *_listener = nullptr;
    Router _router;
    QList<ServerRequest> _requests;
    QElapsedTimer _clock;
    int _connectionCount = 0;
};

} // namespace Qiv::Testing
