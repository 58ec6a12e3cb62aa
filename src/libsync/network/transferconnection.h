#pragma once

#include "network/httpresponseparser.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTcpSocket;

namespace Qiv {

class ContentDecoder;
class TransferExchange;

/// One HTTP/1.1 connection of the transfer thread, to one scheme, host, port and TLS configuration.
/// It sends one request at a time: the head, then the body of a PUT; then it reads the answer and
/// hands it to the reply as it arrives: the head, the body in pieces, the end. A download's body is
/// read only as fast as its reply takes it (see TransferExchange). The connection stays open for
/// the next request while the server keeps it alive.
/// An answer that comes before the whole request was sent stops the sending, and the connection is
/// not used again; a success then is none (the server cannot have had the body): the request fails.
/// Bytes that arrive while no answer is expected, or beyond an answer's end, close the connection
/// and are never read as an answer.
/// Over plain HTTP the kernel copies the body from the file to the socket (sendfile) as fast as the
/// socket takes it; over TLS, or when the file cannot be sent that way, the body is read from the
/// file in large blocks, with a bounded amount waiting in the socket. The transfer thread must block
/// SIGPIPE (see blockBrokenPipeSignal()): a peer that is gone is then an error, never a signal.
class TransferConnection : public QObject
{
    Q_OBJECT
public:
    /// A connection for requests like this one; it connects when it sends its first one.
    TransferConnection(const TransferExchange &exchange, QObject *parent);
    ~TransferConnection() override;

    /// Whether a request like this one may be sent on this connection.
    [[nodiscard]] bool matches(const TransferExchange &exchange) const;
    [[nodiscard]] bool isIdle() const { return !_exchange && !_closed; }

    void send(const std::shared_ptr<TransferExchange> &exchange);
    /// Stops at once the sending of that request (its reply was aborted or deleted).
    void cancel(const std::shared_ptr<TransferExchange> &exchange);
    /// Reads on, when that request's reply has taken enough of the answer's body.
    void resumeReading(const std::shared_ptr<TransferExchange> &exchange);

    /// Blocks SIGPIPE in the calling thread, which sends bodies with sendfile: that call has no
    /// flag to suppress the signal, and a process that does not ignore it would end.
    static void blockBrokenPipeSignal();

Q_SIGNALS:
    /// The answer was handed over and the connection can take another request.
    void idle();
    /// The connection is gone. `resend` is a request to be sent again on a new connection (the
    /// server closed this reused one before answering it), else null.
    void closed(const std::shared_ptr<TransferExchange> &resend);

private:
    /// The connection is ready for requests (after the handshake over TLS).
    void onConnected();
    void startWriting();
    void pump();
    /// Sends the rest of the head and the body straight from the file descriptors; false when the
    /// file cannot be sent that way (the body then goes on through pump()).
    bool pumpFromFile();
    void waitUntilWritable(bool wait);
    void onBytesWritten(qint64 bytes);
    void onReadyRead();
    /// Whether the answer's body streams to the reply without bound: a download's successful answer,
    /// or a listing's multistatus.
    [[nodiscard]] bool streamsBody() const;
    /// Parses the bytes and hands on what they complete; false when the request failed.
    bool takeAnswerBytes(const QByteArray &bytes);
    /// Hands the answer's head to the reply; false when the answer cannot be taken.
    bool postHead();
    /// Takes a listing's content coding out of the header fields, to be decoded here; false (and
    /// the request failed) for a coding that is not decoded here.
    bool takeContentCoding(QList<HttpResponseParser::Header> *headers);
    /// Hands on as much of the decoded body as the reply may take; false when the request failed.
    bool handOnDecoded();
    /// Whether the server sent anything that no request asked for (or, over plain HTTP, closed the
    /// connection) while no answer is expected.
    [[nodiscard]] bool hasUnsolicitedBytes() const;
    void onSocketEnded();
    void reportProgress(bool force);
    void completeAnswer();
    /// Fails the current request with the error and closes the connection.
    void fail(QNetworkReply::NetworkError error, const QString &errorString);
    void failRead(const QString &errorString);
    void close(std::shared_ptr<TransferExchange> resend = nullptr);

    QString _scheme;
    QString _host;
    quint16 _port = 0;
    QSslConfiguration _sslConfiguration;
    QTcpSocket *_socket = nullptr;
    /// Over plain HTTP: when the socket takes more after sendfile filled it.
    QSocketNotifier *_writable = nullptr;
    bool _connected = false;
    bool _closed = false;
    int _requestsAnswered = 0;

    std::shared_ptr<TransferExchange> _exchange;
    std::optional<HttpResponseParser> _parser;
    bool _headPosted = false;
    QList<QSslError> _unapprovedSslErrors;
    QSslConfiguration _unapprovedSslConfiguration;
    qint64 _bodyRead = 0;
    qint64 _written = 0;
    qint64 _headSize = 0;
    bool _bodySent = false;
    bool _stopSending = false;
    /// Whether the current request goes with sendfile.
    bool _fromFile = false;
    QElapsedTimer _progressTimer;
    /// Decodes the current answer's body, when it came in a content coding.
    std::unique_ptr<ContentDecoder> _decoder;
    qint64 _decodedSize = 0;
};

} // namespace Qiv
