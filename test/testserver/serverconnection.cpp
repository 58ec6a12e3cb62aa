/*
 * Carries the requests and responses of one socket, one exchange at a time. Completed requests are
 * recorded with the server and queued, and processNext() takes one only when none is current.
 * deliver() sets up the write state, writeBody() is resumed by the socket's bytesWritten signal or
 * the trickle timer, and finishResponse() records the result and then closes or moves on. Requests
 * still open when the connection ends are recorded with status 0.
 */
#include "serverconnection.h"

#include "testserver.h"

#include <QSslSocket>

namespace Qiv::Testing {

namespace {
/// Body bytes handed to the socket at a time, and how much may wait in its buffer.
constexpr qint64 writePieceSize = 256 * 1024;
constexpr qint64 writeBufferLimit = 1024 * 1024;
} // namespace

ServerConnection::ServerConnection(QTcpSocket *socket, int id, bool encrypted, TestServer *server)
    : QObject(server)
    , _socket(socket)
    , _id(id)
    , _encrypted(encrypted)
    , _server(server)
{
    socket->setParent(this);
    _parser.setHeadHandler([this](const ServerRequest &head) { headArrived(head); });
    _parser.setBodyTarget([this](const ServerRequest &head) { return _server->router().bodyTarget(head); });
    _trickleTimer.setSingleShot(true);
    connect(socket, &QTcpSocket::readyRead, this, &ServerConnection::slotReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &ServerConnection::writeBody);
    connect(socket, &QTcpSocket::disconnected, this, &ServerConnection::slotDisconnected);
    connect(&_trickleTimer, &QTimer::timeout, this, &ServerConnection::writeBody);
    // Bytes that came before the connect above may not be announced again. The call is queued, so
    // the creator can still call setSpool() before anything is parsed.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ServerConnection::slotReadyRead, Qt::QueuedConnection);
}

void ServerConnection::abort()
{
    _trickleTimer.stop();
    // Recording first sets _closed, so a disconnected signal caused by the abort below records
    // nothing twice.
    finishOpenRequests();
    if (_socket)
        _socket->abort();
    deleteLater();
}

void ServerConnection::slotDisconnected()
{
    finishOpenRequests();
    deleteLater();
}

void ServerConnection::finishOpenRequests()
{
    if (_closed)
        return;
    _closed = true;
    _writing = false;
    if (_current)
        _server->recordFinished(_current->request, _current->number, 0);
    _current.reset();
    while (!_pending.isEmpty()) {
        auto exchange = _pending.dequeue();
        _server->recordFinished(exchange.request, exchange.number, 0);
    }
}

void ServerConnection::headArrived(const ServerRequest &head)
{
    // Heads complete in the same order as their requests, so slotReadyRead() can pair times and
    // requests by taking the oldest time.
    _headTimes.enqueue(_server->elapsedUsec());
    // A client that waits for permission to send its body gets it at once, unless an earlier
    // response is still on its way on this connection.
    if (head.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0 && !_current && _pending.isEmpty())
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

void ServerConnection::slotReadyRead()
{
    if (!_socket || _closed)
        return;
    const auto requests = _parser.feed(_socket->readAll());
    for (auto request : requests) {
        request.connectionId = _id;
        request.encrypted = _encrypted;
        request.startedAtUsec = _headTimes.isEmpty() ? _server->elapsedUsec() : _headTimes.dequeue();
        if (auto sslSocket = qobject_cast<QSslSocket *>(_socket))
            request.clientCertificate = sslSocket->peerCertificate();
        // Recording happens on arrival, so the server also knows of requests that still wait
        // behind another response.
        const qint64 number = _server->record(request);
        _pending.enqueue({std::move(request), number});
    }
    if (_parser.hasError()) {
        _socket->write(ServerResponse(400, _parser.errorString().toUtf8(), "text/plain")
                           .withHeader("Connection", "close")
                           .serializedHead());
        _socket->disconnectFromHost();
        return;
    }
    processNext();
}

void ServerConnection::processNext()
{
    // Holding back while an exchange is current keeps the responses in the order of the requests.
    if (_current || _pending.isEmpty() || !_socket || _closed)
        return;
    _current = _pending.dequeue();
    deliver(_server->router().dispatch(_current->request));
}

void ServerConnection::deliver(const ServerResponse &response)
{
    const ServerRequest &request = _current->request;
    switch (response.delivery()) {
    case ServerResponse::Delivery::Hang:
        // Stay busy for good: later requests on this connection are never answered either.
        return;
    case ServerResponse::Delivery::CloseBeforeReply:
        // The exchange stays current, so slotDisconnected() records it with status 0.
        _socket->disconnectFromHost();
        return;
    case ServerResponse::Delivery::Reply:
        break;
    }

    const bool http10 = request.httpVersion == "HTTP/1.0";
    const QByteArray connectionHeader = request.header("Connection").toLower();
    // HTTP/1.0 closes unless the client asks for keep-alive, later versions stay open unless it
    // asks to close. A truncated response closes too, or the client could take the next response
    // for the missing rest.
    _closeAfterResponse = response.closesConnection() || connectionHeader == "close"
        || (http10 && connectionHeader != "keep-alive") || response.truncatedAt() >= 0;
    const Payload body = request.method == "HEAD" || !response.mayHaveBody() ? Payload() : response.payload();
    _status = response.status();
    // A cut at 100 leaves 100 bytes of a 500-byte body, but all of a 40-byte one.
    _bodyLeft = response.truncatedAt() >= 0 ? qMin(response.truncatedAt(), body.size()) : body.size();
    _reader = std::make_unique<PayloadReader>(body);
    _trickling = response.trickleChunkSize() > 0;
    _pieceSize = _trickling ? response.trickleChunkSize() : int(writePieceSize);
    _trickleTimer.setInterval(_trickling ? response.trickleIntervalMsec() : 0);

    // The head is captured by value because the response is gone when the timer fires. Even
    // without a delay this goes through the event loop, so queued requests do not nest calls.
    QTimer::singleShot(response.delayMsec(), this, [this, head = response.serializedHead()] {
        if (!_socket || _closed)
            return;
        _socket->write(head);
        _writing = true;
        writeBody();
    });
}

void ServerConnection::writeBody()
{
    // bytesWritten also fires for bytes other than the body, so _writing has to be set first; an
    // active timer means that a trickle pause is not over.
    if (!_socket || !_writing || _trickleTimer.isActive())
        return;
    while (_bodyLeft > 0) {
        // The limit is tested before a piece is added, so the buffer can pass it by up to one
        // piece.
        if (!_trickling && _socket->bytesToWrite() >= writeBufferLimit)
            return; // bytesWritten brings us back
        const QByteArray piece = _reader->read(qMin<qint64>(_pieceSize, _bodyLeft));
        if (piece.isEmpty()) {
            // The content cannot be read (a file that shrank or vanished): the announced length
            // cannot be met, so the connection ends after what was sent.
            _closeAfterResponse = true;
            break;
        }
        _socket->write(piece);
        _bodyLeft -= piece.size();
        // The pause is skipped after the last piece: 10 bytes in chunks of 4 go out as 4, 4 and 2
        // with two pauses.
        if (_trickling && _bodyLeft > 0) {
            _trickleTimer.start();
            return;
        }
    }
    // Cleared first, so that later bytesWritten signals cannot finish the same response again.
    _writing = false;
    finishResponse();
}

void ServerConnection::finishResponse()
{
    _reader.reset();
    _server->recordFinished(_current->request, _current->number, _status);
    // The exchange is needed for the record above and must be gone before processNext(), which
    // does nothing while one is current.
    _current.reset();
    if (_closeAfterResponse) {
        // Bytes still in the socket's buffer are sent before it closes; requests left in the queue
        // are recorded on disconnection.
        _socket->disconnectFromHost();
        return;
    }
    processNext();
}

} // namespace Qiv::Testing
