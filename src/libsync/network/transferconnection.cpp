#include "network/transferconnection.h"

#include "network/contentdecoder.h"
#include "network/transferexchange.h"
#include "network/transferreply.h"
#include "network/uploaddevice.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslSocket>
#include <cerrno>
#include <csignal>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcTransferConnection, "corvyn.sync.transferconnection", QtInfoMsg)

namespace {
/// The body is read from the file in blocks of this size...
constexpr qint64 uploadBlockSize = 1024 * 1024;
/// ...while less than this waits in the socket's buffer.
constexpr qint64 maxUploadBuffered = 2 * uploadBlockSize;
/// The most one sendfile call is asked for; it sends what the socket takes at once.
constexpr qint64 maxSendfileSize = 64 * uploadBlockSize;
/// The largest answer body of a request, but for a download's successful answer.
constexpr qint64 maxAnswerBodySize = 16 * 1024 * 1024;
/// The most decoded bytes of a compressed answer made at once.
constexpr qint64 decodedPieceSize = 64 * 1024;
/// How often the progress of the body, and then of the answer, is reported at most.
constexpr qint64 uploadProgressIntervalMsec = 100;

/// The reply's error for a socket error, as the network access manager reports it.
QPair<QNetworkReply::NetworkError, QString> socketReplyError(const QAbstractSocket &socket, const QString &host)
{
    switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        return {QNetworkReply::HostNotFoundError, QCoreApplication::translate("QHttp", "Host %1 not found").arg(host)};
    case QAbstractSocket::ConnectionRefusedError:
        return {QNetworkReply::ConnectionRefusedError, QCoreApplication::translate("QHttp", "Connection refused")};
    case QAbstractSocket::SocketTimeoutError:
        return {
            QNetworkReply::TimeoutError, QCoreApplication::translate("QAbstractSocket", "Socket operation timed out")};
    case QAbstractSocket::SslHandshakeFailedError:
        return {QNetworkReply::SslHandshakeFailedError,
            QCoreApplication::translate("QHttp", "SSL handshake failed") + QLatin1String(": ") + socket.errorString()};
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::UnknownSocketError:
        return {QNetworkReply::RemoteHostClosedError, QCoreApplication::translate("QHttp", "Connection closed")};
    default:
        return {QNetworkReply::UnknownNetworkError, socket.errorString()};
    }
}

/// Whether sendfile failed because of its file, not because of the socket.
bool isFileError(int error)
{
    return error == EIO || error == EBADF || error == ENOMEM || error == EOVERFLOW || error == ESPIPE;
}

sigset_t brokenPipeSignal()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    return brokenPipe;
}

/// Takes back the SIGPIPE a write to a broken connection raised in this thread, where it is blocked.
void discardBrokenPipeSignal()
{
    const sigset_t brokenPipe = brokenPipeSignal();
    const timespec now = {0, 0};
    while (::sigtimedwait(&brokenPipe, nullptr, &now) > 0) { }
}
} // namespace

TransferConnection::TransferConnection(const TransferExchange &exchange, QObject *parent)
    : QObject(parent)
    , _scheme(exchange.request().url.scheme())
    , _host(exchange.host())
    , _port(exchange.port())
    , _sslConfiguration(exchange.request().sslConfiguration.value_or(QSslConfiguration()))
{
    if (exchange.isEncrypted()) {
        auto socket = new QSslSocket(this);
        socket->setSslConfiguration(_sslConfiguration);
        connect(socket, &QSslSocket::encrypted, this, &TransferConnection::onConnected);
        connect(socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
            // Only the errors that the reply's handlers ignored on the main thread are ignored here;
            // any other ends the handshake and goes to them for a decision.
            const QList<QSslError> approved = _exchange ? _exchange->approvedSslErrors() : QList<QSslError>();
            const bool allApproved = std::all_of(errors.cbegin(), errors.cend(),
                [&approved](const QSslError &error) { return approved.contains(error); });
            if (allApproved)
                socket->ignoreSslErrors(errors);
            else {
                _unapprovedSslErrors = errors;
                _unapprovedSslConfiguration = socket->sslConfiguration();
            }
        });
        _socket = socket;
    } else {
        _socket = new QTcpSocket(this);
        connect(_socket, &QTcpSocket::connected, this, &TransferConnection::onConnected);
    }
    _socket->setProxy(QNetworkProxy::NoProxy);
    connect(_socket, &QTcpSocket::bytesWritten, this, &TransferConnection::onBytesWritten);
    connect(_socket, &QTcpSocket::readyRead, this, &TransferConnection::onReadyRead);
    connect(_socket, &QTcpSocket::errorOccurred, this, &TransferConnection::onSocketEnded);
    connect(_socket, &QTcpSocket::disconnected, this, &TransferConnection::onSocketEnded);
}

TransferConnection::~TransferConnection()
{
    _closed = true;
    waitUntilWritable(false);
    _socket->abort();
}

void TransferConnection::blockBrokenPipeSignal()
{
    const sigset_t brokenPipe = brokenPipeSignal();
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

bool TransferConnection::matches(const TransferExchange &exchange) const
{
    return exchange.request().url.scheme() == _scheme && exchange.host() == _host && exchange.port() == _port
        && (!exchange.isEncrypted() || exchange.request().sslConfiguration == _sslConfiguration);
}

void TransferConnection::send(const std::shared_ptr<TransferExchange> &exchange)
{
    if (_connected && hasUnsolicitedBytes()) {
        // What the server sent unasked would be taken for the answer: the request goes on a new
        // connection instead.
        qCWarning(lcTransferConnection) << "The server sent something unasked on an idle connection, or closed it";
        close(exchange);
        return;
    }
    _exchange = exchange;
    _parser.emplace(maxAnswerBodySize);
    _headPosted = false;
    _bodyRead = 0;
    _written = 0;
    _headSize = 0;
    _bodySent = false;
    _stopSending = false;
    _fromFile = false;
    _decoder.reset();
    _decodedSize = 0;
    // What waits unread of an answer stays in the kernel, which holds the server back.
    _socket->setReadBufferSize(exchange->maxUnread());
    if (_connected) {
        startWriting();
    } else if (auto socket = qobject_cast<QSslSocket *>(_socket)) {
        socket->connectToHostEncrypted(_host, _port);
    } else {
        _socket->connectToHost(_host, _port);
    }
}

void TransferConnection::cancel(const std::shared_ptr<TransferExchange> &exchange)
{
    if (_exchange == exchange)
        close();
}

void TransferConnection::onConnected()
{
    _connected = true;
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    startWriting();
}

void TransferConnection::startWriting()
{
    if (!_exchange)
        return;
    if (auto socket = qobject_cast<QSslSocket *>(_socket)) {
        _exchange->post(
            [configuration = socket->sslConfiguration()](TransferReply *reply) { reply->setEncrypted(configuration); });
    }
    const auto &request = _exchange->request();
    // A body held in memory goes out with the head, and counts as part of it.
    _headSize = request.head.size() + request.body.size();
    _progressTimer.start();
    _fromFile = !qobject_cast<QSslSocket *>(_socket) && request.fileDescriptor >= 0;
    if (_fromFile) {
        qCDebug(lcTransferConnection) << "The body of" << request.fileName << "goes from the file with sendfile";
    } else {
        _socket->write(request.head);
        if (!request.body.isEmpty())
            _socket->write(request.body);
    }
    pump();
}

void TransferConnection::pump()
{
    if (!_exchange)
        return;
    if (_fromFile && pumpFromFile())
        return;
    const qint64 size = _exchange->request().size;
    while (_bodyRead < size && !_stopSending && _socket->bytesToWrite() < maxUploadBuffered) {
        if (_exchange->isCancelled()) {
            close();
            return;
        }
        const auto &request = _exchange->request();
        QByteArray block(qMin(uploadBlockSize, size - _bodyRead), Qt::Uninitialized);
        const qint64 count = request.fileDescriptor < 0
            ? -1
            : ::pread(request.fileDescriptor, block.data(), block.size(), request.start + _bodyRead);
        if (count < 0) {
            const QString error = qt_error_string(request.fileDescriptor < 0 ? EBADF : errno);
            qCWarning(lcTransferConnection) << "Could not read" << request.fileName << ":" << error;
            failRead(error);
            return;
        }
        if (count == 0) {
            qCWarning(lcTransferConnection) << "File" << request.fileName << "ended" << (size - _bodyRead)
                                            << "bytes before the end of the range being uploaded";
            failRead(UploadDevice::fileChangedErrorString());
            return;
        }
        block.truncate(count);
        _bodyRead += count;
        _socket->write(block);
    }
}

bool TransferConnection::pumpFromFile()
{
    const auto &request = _exchange->request();
    const auto socket = int(_socket->socketDescriptor());
    const qint64 end = _headSize + request.size;
    while (_written < end && !_stopSending) {
        if (_exchange->isCancelled()) {
            close();
            return true;
        }
        const bool inHead = _written < _headSize;
        qint64 count = 0;
        if (inHead) {
            // The head waits for the body's first bytes, to go out with them in one segment.
            count = ::send(socket, request.head.constData() + _written, size_t(_headSize - _written),
                MSG_NOSIGNAL | (request.size > 0 ? MSG_MORE : 0));
        } else {
            off_t offset = request.start + (_written - _headSize);
            count = ::sendfile(socket, request.fileDescriptor, &offset, size_t(qMin(maxSendfileSize, end - _written)));
            if (count == 0) {
                qCWarning(lcTransferConnection) << "File" << request.fileName << "ended" << (end - _written)
                                                << "bytes before the end of the range being uploaded";
                failRead(UploadDevice::fileChangedErrorString());
                return true;
            }
        }
        if (count < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                waitUntilWritable(true);
                return true;
            }
            if (!inHead && (error == EINVAL || error == ENOSYS)) {
                // A file system that sendfile cannot read from: the rest goes in blocks.
                qCInfo(lcTransferConnection) << "Cannot send" << request.fileName
                                             << "with sendfile, reading it in blocks:" << qt_error_string(error);
                waitUntilWritable(false);
                _fromFile = false;
                _bodyRead = _written - _headSize;
                return false;
            }
            if (!inHead && isFileError(error)) {
                const QString errorString = qt_error_string(error);
                qCWarning(lcTransferConnection) << "Could not read" << request.fileName << ":" << errorString;
                failRead(errorString);
                return true;
            }
            // The connection broke. Nothing more is sent; the socket's read side brings what the
            // server answered before, or the end of the connection, and with it the outcome.
            if (error == EPIPE)
                discardBrokenPipeSignal();
            qCInfo(lcTransferConnection) << "Sending the body stopped:" << qt_error_string(error);
            _stopSending = true;
            break;
        }
        _written += count;
        reportProgress(false);
    }
    waitUntilWritable(false);
    return true;
}

void TransferConnection::waitUntilWritable(bool wait)
{
    if (wait && !_writable) {
        _writable = new QSocketNotifier(_socket->socketDescriptor(), QSocketNotifier::Write, this);
        connect(_writable, &QSocketNotifier::activated, this, &TransferConnection::pump);
    }
    if (_writable)
        _writable->setEnabled(wait);
}

void TransferConnection::onBytesWritten(qint64 bytes)
{
    if (!_exchange)
        return;
    _written += bytes;
    reportProgress(false);
    pump();
}

void TransferConnection::reportProgress(bool force)
{
    const qint64 size = _exchange->request().size;
    const qint64 sent = qBound<qint64>(0, _written - _headSize, size);
    const bool allSent = sent == size && _written >= _headSize;
    if (allSent && !_bodySent) {
        _bodySent = true;
        force = true;
    }
    // A download or a listing has no body to report: its reply tells of the request when the
    // answer comes.
    if (_exchange->request().download || _exchange->request().listing
        || (!force && _progressTimer.elapsed() < uploadProgressIntervalMsec))
        return;
    _progressTimer.start();
    _exchange->post([sent, size, allSent](TransferReply *reply) { reply->setUploadProgress(sent, size, allSent); });
}

void TransferConnection::onReadyRead()
{
    if (!_exchange) {
        // Nothing is expected on an idle connection: it cannot be trusted any more.
        if (!_closed)
            close();
        return;
    }
    while (_exchange) {
        // What waits decoded goes first; a complete answer ends once all of it has gone.
        if (_decoder && !handOnDecoded())
            return;
        if (_parser->isComplete() && !(_decoder && _decoder->hasPendingInput())) {
            completeAnswer();
            return;
        }
        // A streamed body is read no faster than its reply takes it.
        const qint64 allowance = streamsBody() ? _exchange->bodyAllowance() : -1;
        if (allowance == 0) {
            if (_exchange->pauseReading())
                return;
            continue;
        }
        // The reply took some of the decoded body since it was handed on: more of it goes first.
        if (_decoder && _decoder->hasPendingInput())
            continue;
        const QByteArray bytes = allowance < 0 ? _socket->readAll() : _socket->read(allowance);
        if (bytes.isEmpty() || !takeAnswerBytes(bytes))
            return;
    }
}

void TransferConnection::resumeReading(const std::shared_ptr<TransferExchange> &exchange)
{
    if (_exchange == exchange)
        onReadyRead();
}

bool TransferConnection::streamsBody() const
{
    if (!_headPosted)
        return false;
    const auto &request = _exchange->request();
    const int status = _parser->statusCode();
    return (request.download && status / 100 == 2) || (request.listing && status == 207);
}

bool TransferConnection::takeAnswerBytes(const QByteArray &bytes)
{
    if (!_parser->feed(bytes)) {
        fail(QNetworkReply::ProtocolFailure, _parser->errorString());
        return false;
    }
    if (!_parser->headComplete())
        return true;
    if (!_headPosted && !postHead())
        return false;
    if (!_bodySent && !_stopSending) {
        // The server answers before it has the whole body (too large, not allowed...): the rest is
        // not sent, and the connection is not used again.
        qCInfo(lcTransferConnection) << "The server answered before the whole body was sent:" << _parser->statusCode();
        _stopSending = true;
    }
    if (_decoder) {
        _decoder->addInput(_parser->takeBody());
        return handOnDecoded();
    }
    if (QByteArray body = _parser->takeBody(); !body.isEmpty()) {
        _exchange->addUnreadBody(body.size());
        _exchange->post([body = std::move(body), received = _parser->bodySize()](
                            TransferReply *reply) { reply->appendAnswerBody(body, received); });
    }
    return true;
}

bool TransferConnection::postHead()
{
    _headPosted = true;
    const int status = _parser->statusCode();
    if (streamsBody() && _exchange->request().download) {
        // A file's bytes as stored: a content coding was not asked for, and would end in the file.
        for (const auto &[name, value] : _parser->headers()) {
            if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0
                && value.compare("identity", Qt::CaseInsensitive) != 0) {
                qCWarning(lcTransferConnection) << "A download came with the content coding" << value.left(100);
                fail(QNetworkReply::ProtocolFailure,
                    QCoreApplication::translate("TransferConnection",
                        "The server sent the file with a content coding that was not asked for."));
                return false;
            }
        }
    }
    if (streamsBody())
        _parser->setMaxBodySize(-1);
    QList<HttpResponseParser::Header> headers = _parser->headers();
    if (_exchange->request().listing && !takeContentCoding(&headers))
        return false;
    _exchange->post([status, reason = _parser->reasonPhrase(), headers = std::move(headers)](
                        TransferReply *reply) { reply->setAnswerHead(status, reason, headers); });
    return true;
}

bool TransferConnection::takeContentCoding(QList<HttpResponseParser::Header> *headers)
{
    const auto coding = std::find_if(headers->cbegin(), headers->cend(), [](const HttpResponseParser::Header &header) {
        return header.first.compare("Content-Encoding", Qt::CaseInsensitive) == 0;
    });
    if (coding == headers->cend() || coding->second.trimmed().compare("identity", Qt::CaseInsensitive) == 0)
        return true;
    _decoder = ContentDecoder::create(coding->second);
    if (!_decoder) {
        qCWarning(lcTransferConnection) << "An answer came with the content coding" << coding->second.left(100);
        fail(QNetworkReply::ProtocolFailure,
            QCoreApplication::translate(
                "TransferConnection", "The server sent its answer with a content coding that was not asked for."));
        return false;
    }
    // The reply gets the decoded body, whose length no field tells.
    headers->removeIf([](const HttpResponseParser::Header &header) {
        return header.first.compare("Content-Encoding", Qt::CaseInsensitive) == 0
            || header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
    });
    return true;
}

bool TransferConnection::handOnDecoded()
{
    const bool streamed = streamsBody();
    QByteArray decoded;
    while (_decoder->hasPendingInput()) {
        // A body read whole has the bound of every such body, decoded.
        const qint64 room = streamed ? _exchange->bodyAllowance() : maxAnswerBodySize - _decodedSize + 1;
        if (room == 0)
            return true;
        if (!_decoder->decode(qMin(room, decodedPieceSize), &decoded)) {
            qCWarning(lcTransferConnection) << "Could not decode an answer:" << _decoder->errorString();
            fail(QNetworkReply::ProtocolFailure, _decoder->errorString());
            return false;
        }
        _decodedSize += decoded.size();
        if (!streamed && _decodedSize > maxAnswerBodySize) {
            fail(QNetworkReply::ProtocolFailure,
                QCoreApplication::translate("TransferConnection", "The server's answer is too large."));
            return false;
        }
        if (decoded.isEmpty())
            continue;
        _exchange->addUnreadBody(decoded.size());
        _exchange->post([body = std::move(decoded), received = _decodedSize](
                            TransferReply *reply) { reply->appendAnswerBody(body, received); });
        decoded = QByteArray();
    }
    if (_parser->isComplete() && !_decoder->isComplete()) {
        fail(QNetworkReply::ProtocolFailure,
            QCoreApplication::translate("TransferConnection", "The compressed answer is cut short."));
        return false;
    }
    return true;
}

void TransferConnection::completeAnswer()
{
    ++_requestsAnswered;
    waitUntilWritable(false);
    const auto exchange = std::move(_exchange);
    _exchange.reset();
    if (!_bodySent && _parser->statusCode() / 100 == 2) {
        // A success for a request the server did not have whole is none: the body never arrived.
        qCWarning(lcTransferConnection) << "The server answered" << _parser->statusCode()
                                        << "before it had the whole request; the request failed";
        exchange->post([](TransferReply *reply) {
            reply->setFailure(QNetworkReply::ProtocolFailure,
                QCoreApplication::translate(
                    "TransferConnection", "The server answered before it had received the whole request."));
        });
    } else {
        exchange->post([](TransferReply *reply) { reply->finishAnswer(); });
    }
    // Bytes beyond the answer's end are no answer to anything.
    const bool reusable = _parser->keepAlive() && _bodySent && _socket->bytesToWrite() == 0
        && _socket->state() == QAbstractSocket::ConnectedState && !hasUnsolicitedBytes();
    _parser.reset();
    if (reusable)
        Q_EMIT idle();
    else
        close();
}

bool TransferConnection::hasUnsolicitedBytes() const
{
    if (_socket->bytesAvailable() > 0)
        return true;
    // Over TLS the kernel may hold the session's own records (tickets), which are no answer; in
    // plain text anything there, or the end of the connection, is.
    if (qobject_cast<QSslSocket *>(_socket))
        return false;
    char byte = 0;
    return ::recv(int(_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

void TransferConnection::onSocketEnded()
{
    // The socket's descriptor is closed by now: nothing may wait on it.
    waitUntilWritable(false);
    if (_closed)
        return;
    if (!_exchange) {
        close();
        return;
    }
    // The whole answer came; its decoded body waits for the reply to take it.
    if (_parser->isComplete())
        return;
    if (!_unapprovedSslErrors.isEmpty()) {
        const auto error = socketReplyError(*_socket, _host);
        _exchange->post(
            [errors = _unapprovedSslErrors, configuration = _unapprovedSslConfiguration, text = error.second](
                TransferReply *reply) { reply->setSslErrors(errors, configuration, text); });
        _unapprovedSslErrors.clear();
        close();
        return;
    }
    if (!takeAnswerBytes(_socket->readAll()))
        return;
    if (_parser->finishAtEnd()) {
        // A decoded body that waits for its reply ends once the reply has taken it.
        if (_decoder && !handOnDecoded())
            return;
        if (!_decoder || !_decoder->hasPendingInput())
            completeAnswer();
        return;
    }
    if (_requestsAnswered > 0 && !_parser->hasReceived() && !_exchange->resent) {
        // A kept-alive connection that the server closed before answering: the request goes once
        // more, from the start of its body, on a new connection.
        qCInfo(lcTransferConnection) << "The server closed a reused connection; sending the request again";
        _exchange->resent = true;
        close(_exchange);
        return;
    }
    const auto error = socketReplyError(*_socket, _host);
    fail(error.first, error.second);
}

void TransferConnection::fail(QNetworkReply::NetworkError error, const QString &errorString)
{
    qCInfo(lcTransferConnection) << "Upload request failed:" << error << errorString;
    _exchange->post([error, errorString](TransferReply *reply) { reply->setFailure(error, errorString); });
    close();
}

void TransferConnection::failRead(const QString &errorString)
{
    _exchange->post([errorString](TransferReply *reply) { reply->setReadFailure(errorString); });
    close();
}

void TransferConnection::close(std::shared_ptr<TransferExchange> resend)
{
    if (_closed)
        return;
    _closed = true;
    _exchange.reset();
    waitUntilWritable(false);
    _socket->abort();
    Q_EMIT closed(resend);
}

} // namespace Qiv

#include "moc_transferconnection.cpp"
