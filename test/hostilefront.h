#pragma once

// A front on 127.0.0.1 before a plain-HTTP server, as a rewriting proxy is: each client connection
// gets a connection of its own to the server, and requests and answers pass through as they are,
// but for what the front was told to do instead. It reads the requests' framing (a head, then a
// body of its Content-Length), never the answers'.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>

namespace TestHelpers {

class HostileFront : public QObject
{
public:
    /// The answer the front gives itself, at once after the head, to a request with that head;
    /// empty: the request goes to the server. The body of a request answered so is not passed on.
    std::function<QByteArray(const QByteArray &head)> earlyAnswer;
    /// Sent to the client right after a GET that is not the first request of its connection, before
    /// the server's answer to it: an answer nobody asked for, which the client reads first.
    QByteArray forgedAnswer;

    int earlyAnswers = 0;
    int forgedAnswers = 0;

    explicit HostileFront(const QUrl &server)
        : _server(server)
    {
    }

    bool listen()
    {
        connect(&_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = _listener.nextPendingConnection())
                accept(client);
        });
        return _listener.listen(QHostAddress::LocalHost);
    }

    /// The URL of the server, through the front.
    [[nodiscard]] QUrl url() const
    {
        QUrl url = _server;
        url.setPort(_listener.serverPort());
        return url;
    }

    /// Drops every connection, and with it whatever the server still had to answer on it.
    void dropConnections()
    {
        const auto clients = _connections.keys();
        for (QTcpSocket *client : clients)
            client->abort();
    }

private:
    struct Connection
    {
        QPointer<QTcpSocket> server;
        QByteArray head;
        /// Body bytes of the current request still to come; -1: its head is being read.
        qint64 bodyLeft = -1;
        bool passBody = true;
        int requests = 0;
    };

    void accept(QTcpSocket *client)
    {
        auto server = new QTcpSocket(client);
        _connections[client].server = server;
        connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { read(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            _connections.remove(client);
            client->deleteLater();
        });
        server->connectToHost(_server.host(), quint16(_server.port()));
    }

    void read(QTcpSocket *client)
    {
        Connection &connection = _connections[client];
        QByteArray data = client->readAll();
        while (!data.isEmpty() && connection.server) {
            if (connection.bodyLeft < 0) {
                connection.head += data;
                data.clear();
                const qsizetype end = connection.head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                data = connection.head.mid(end + 4);
                const QByteArray head = connection.head.left(end + 4);
                connection.head.clear();
                startRequest(client, connection, head);
                continue;
            }
            const qint64 take = qMin<qint64>(connection.bodyLeft, data.size());
            if (connection.passBody)
                connection.server->write(data.left(take));
            data.remove(0, take);
            connection.bodyLeft -= take;
            if (connection.bodyLeft == 0)
                connection.bodyLeft = -1;
        }
    }

    void startRequest(QTcpSocket *client, Connection &connection, const QByteArray &head)
    {
        static const QRegularExpression lengthField(
            QStringLiteral("\r\ncontent-length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption);
        const auto match = lengthField.match(QString::fromLatin1(head));
        connection.bodyLeft = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        const bool reused = connection.requests++ > 0;
        const QByteArray early = earlyAnswer ? earlyAnswer(head) : QByteArray();
        connection.passBody = early.isEmpty();
        if (!early.isEmpty()) {
            ++earlyAnswers;
            client->write(early);
        } else {
            connection.server->write(head);
            if (reused && head.startsWith("GET ") && !forgedAnswer.isEmpty()) {
                ++forgedAnswers;
                client->write(forgedAnswer);
            }
        }
        if (connection.bodyLeft == 0)
            connection.bodyLeft = -1;
    }

    QUrl _server;
    // Declared before the listener, destroyed after it: the client sockets report their end as it goes.
    QHash<QTcpSocket *, Connection> _connections;
    QTcpServer _listener;
};

} // namespace TestHelpers
