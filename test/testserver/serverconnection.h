#pragma once

#include "payloadreader.h"
#include "requestparser.h"
#include "serverresponse.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <memory>
#include <optional>

class QTcpSocket;

namespace Qiv::Testing {

class TestServer;

/// One client connection of the test server: reads requests with a RequestParser, logs them with
/// the server, asks the server's router for the responses and delivers them one after the other
/// (keep-alive), honouring delays, trickling, truncation, hanging and early closing. Bodies are
/// written piece by piece as the socket drains, so that large files never sit in memory whole.
class ServerConnection : public QObject
{
    Q_OBJECT
public:
    ServerConnection(QTcpSocket *socket, int id, bool encrypted, TestServer *server);

    void setSpool(const SpoolSettings &settings) { _parser.setSpool(settings); }
    [[nodiscard]] int id() const { return _id; }
    /// Drops the connection at once (reset, no reply).
    void abort();

private Q_SLOTS:
    void slotReadyRead();
    void slotDisconnected();

private:
    struct Exchange
    {
        ServerRequest request;
        qint64 number = 0;
    };

    void headArrived(const ServerRequest &head);
    void processNext();
    void deliver(const ServerResponse &response);
    void writeBody();
    void finishResponse();
    /// Logs every request of this connection that is still open as ended without a response.
    void finishOpenRequests();

    QPointer<QTcpSocket> _socket;
    int _id;
    bool _encrypted;
    TestServer *_server;
    RequestParser _parser;
    /// Arrival times of the heads whose requests are not complete yet, oldest first.
    QQueue<qint64> _headTimes;
    QQueue<Exchange> _pending;
    std::optional<Exchange> _current;
    bool _closed = false;

    // The response being written.
    int _status = 0;
    std::unique_ptr<PayloadReader> _reader;
    qint64 _bodyLeft = 0;
    int _pieceSize = 0;
    bool _trickling = false;
    bool _writing = false;
    QTimer _trickleTimer;
    bool _closeAfterResponse = false;
};

} // namespace Qiv::Testing
