#pragma once

#include "requestparser.h"
#include "serverresponse.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>

class QTcpSocket;

namespace Qiv::Testing {

class TestServer;

/// One client connection of the test server: reads requests with a RequestParser, records them
/// with the server, asks the server's router for the responses and delivers them one after the
/// other (keep-alive), honouring delays, trickling, hanging and early closing.
class ServerConnection : public QObject
{
    Q_OBJECT
public:
    ServerConnection(QTcpSocket *socket, int id, bool encrypted, TestServer *server);

    [[nodiscard]] int id() const { return _id; }
    /// Drops the connection at once (reset, no reply).
    void abort();

private Q_SLOTS:
    void slotReadyRead();

private:
    void processNext();
    void deliver(const ServerRequest &request, const ServerResponse &response);
    void writeBodyPiece();
    void finishResponse();

    QPointer<QTcpSocket> _socket;
    int _id;
    bool _encrypted;
    TestServer *_server;
    RequestParser _parser;
    QQueue<ServerRequest> _pending;
    bool _busy = false;

    // The response being trickled.
    QTimer _trickleTimer;
    QByteArray _bodyLeft;
    int _chunkSize = 0;
    bool _closeAfterResponse = false;
};

} // namespace Qiv::Testing
