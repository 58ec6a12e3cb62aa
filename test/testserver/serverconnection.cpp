#include "serverconnection.h"

#include "testserver.h"

#include <QSslSocket>

namespace Qiv::Testing {

ServerConnection::ServerConnection(QTcpSocket *socket, int id, bool encrypted, TestServer *server)
    : QObject(server)
    , _socket(socket)
    , _id(id)
    , _encrypted(encrypted)
    , _server(server)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &ServerConnection::slotReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(&_trickleTimer, &QTimer::timeout, this, &ServerConnection::writeBodyPiece);
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ServerConnection::slotReadyRead, Qt::QueuedConnection);
}

void ServerConnection::abort()
{
    _trickleTimer.stop();
    if (_socket)
        _socket->abort();
    deleteLater();
}

void ServerConnection::slotReadyRead()
{
    const auto requests = _parser.feed(_socket->readAll());
    for (auto request : requests) {
        request.connectionId = _id;
        request.encrypted = _encrypted;
        if (auto sslSocket = qobject_cast<QSslSocket *>(_socket))
            request.clientCertificate = sslSocket->peerCertificate();
        _pending.enqueue(_server->record(request));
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
    if (_busy || _pending.isEmpty() || !_socket)
        return;
    _busy = true;
    const ServerRequest request = _pending.dequeue();
    deliver(request, _server->router().dispatch(request));
}

void ServerConnection::deliver(const ServerRequest &request, const ServerResponse &response)
{
    switch (response.delivery()) {
    case ServerResponse::Delivery::Hang:
        // Stay busy for good: later requests on this connection are never answered either.
        return;
    case ServerResponse::Delivery::CloseBeforeReply:
        _socket->disconnectFromHost();
        return;
    case ServerResponse::Delivery::Reply:
        break;
    }

    _closeAfterResponse = response.closesConnection() || request.header("Connection").toLower() == "close";
    _bodyLeft = request.method == "HEAD" ? QByteArray() : response.body();
    _chunkSize
        = response.trickleChunkSize() > 0 ? response.trickleChunkSize() : int(qMax<qsizetype>(_bodyLeft.size(), 1));
    _trickleTimer.setInterval(response.trickleIntervalMsec());

    QTimer::singleShot(response.delayMsec(), this, [this, head = response.serializedHead()] {
        if (!_socket)
            return;
        _socket->write(head);
        writeBodyPiece();
    });
}

void ServerConnection::writeBodyPiece()
{
    if (!_socket)
        return;
    if (!_bodyLeft.isEmpty()) {
        _socket->write(_bodyLeft.left(_chunkSize));
        _bodyLeft.remove(0, _chunkSize);
    }
    if (_bodyLeft.isEmpty()) {
        _trickleTimer.stop();
        finishResponse();
    } else if (!_trickleTimer.isActive()) {
        _trickleTimer.start();
    }
}

void ServerConnection::finishResponse()
{
    if (_closeAfterResponse) {
        _socket->disconnectFromHost();
        return;
    }
    _busy = false;
    processNext();
}

} // namespace Qiv::Testing
