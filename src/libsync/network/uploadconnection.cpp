/*
 * Carries upload requests, one at a time, over one TCP or TLS socket and posts progress and
 * outcome to each exchange's reply. send() connects when needed and startWriting() begins the
 * request; pump() then moves the body whenever the socket has room, through sendfile on a plain
 * socket or in blocks otherwise. onReadyRead() feeds the answer to the parser, and
 * completeAnswer() ends in idle() for another request or in closed(). A set _exchange marks the
 * connection as busy, and _closed is final. _written counts head and body together, _bodyRead the
 * body bytes alone.
 */
#include "network/uploadconnection.h"

#include "network/uploadexchange.h"
#include "network/uploadreply.h"
#include "transfer/uploaddevice.h"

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

Q_LOGGING_CATEGORY(lcUploadConnection, "corvyn.sync.uploadconnection", QtInfoMsg)

namespace {
/// The body is read from the file in blocks of this size...
constexpr qint64 uploadBlockSize = 1024 * 1024;
/// ...while less than this waits in the socket's buffer.
constexpr qint64 maxUploadBuffered = 2 * uploadBlockSize;
/// The most one sendfile call is asked for; it sends what the socket takes at once.
constexpr qint64 maxSendfileSize = 64 * uploadBlockSize;
/// The largest answer body a PUT may get.
constexpr qint64 maxAnswerBodySize = 16 * 1024 * 1024;
/// How often the progress of the body, and then of the answer, is reported at most.
constexpr qint64 uploadProgressIntervalMsec = 100;

/// The reply's error for a socket error, as the network access manager reports it.
QPair<QNetworkReply::NetworkError, QString> socketReplyError(const QAbstractSocket &socket, const QString &host)
{
    // The fixed texts are looked up in the contexts "QHttp" and "QAbstractSocket", so translations
    // loaded for those contexts apply to them.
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
    // EINVAL and ENOSYS are not listed because pumpFromFile() handles them earlier, by going over
    // to blocks.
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
    // With a zero timeout, sigtimedwait returns the signal's number while one is pending and -1
    // once none is left, which ends the loop.
    while (::sigtimedwait(&brokenPipe, nullptr, &now) > 0) { }
}
} // namespace

// Takes the origin and TLS configuration from the exchange but neither keeps it nor connects:
// send() does both.
UploadConnection::UploadConnection(const UploadExchange &exchange, QObject *parent)
    : QObject(parent)
    , _scheme(exchange.request().url.scheme())
    , _host(exchange.host())
    , _port(exchange.port())
    , _sslConfiguration(exchange.request().sslConfiguration.value_or(QSslConfiguration()))
{
    if (exchange.isEncrypted()) {
        auto socket = new QSslSocket(this);
        socket->setSslConfiguration(_sslConfiguration);
        connect(socket, &QSslSocket::encrypted, this, &UploadConnection::onConnected);
        connect(socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
            // Only the errors that the reply's handlers ignored on the main thread are ignored here;
            // any other ends the handshake and goes to them for a decision.
            const QList<QSslError> approved = _exchange ? _exchange->approvedSslErrors() : QList<QSslError>();
            // One unapproved error is enough to refuse: with errors A and B and only A approved,
            // nothing is ignored and both are kept for the reply.
            const bool allApproved = std::all_of(errors.cbegin(), errors.cend(),
                [&approved](const QSslError &error) { return approved.contains(error); });
            if (allApproved)
                socket->ignoreSslErrors(errors);
            else {
                // Kept until the failed handshake ends the socket; onSocketEnded() then reports
                // these instead of a plain connection failure.
                _unapprovedSslErrors = errors;
                _unapprovedSslConfiguration = socket->sslConfiguration();
            }
        });
        _socket = socket;
    } else {
        _socket = new QTcpSocket(this);
        connect(_socket, &QTcpSocket::connected, this, &UploadConnection::onConnected);
    }
    // Connects directly, even when an application-wide proxy is set.
    _socket->setProxy(QNetworkProxy::NoProxy);
    connect(_socket, &QTcpSocket::bytesWritten, this, &UploadConnection::onBytesWritten);
    connect(_socket, &QTcpSocket::readyRead, this, &UploadConnection::onReadyRead);
    // A broken connection can raise both this signal and disconnected; whichever comes second
    // finds _closed set, or no request left, and reports nothing more.
    connect(_socket, &QTcpSocket::errorOccurred, this, &UploadConnection::onSocketEnded);
    connect(_socket, &QTcpSocket::disconnected, this, &UploadConnection::onSocketEnded);
}

UploadConnection::~UploadConnection()
{
    // Set before abort(), whose disconnected signal would otherwise make onSocketEnded() emit
    // closed() from a connection being destroyed.
    _closed = true;
    waitUntilWritable(false);
    _socket->abort();
}

// The signal mask belongs to the calling thread, so this has to run in the thread that sends,
// before its first sendfile: that call has no counterpart to the MSG_NOSIGNAL flag of send().
void UploadConnection::blockBrokenPipeSignal()
{
    const sigset_t brokenPipe = brokenPipeSignal();
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

// Says nothing about whether the connection is free. The TLS configuration counts for encrypted
// exchanges alone, so two plain requests match even when theirs differ.
bool UploadConnection::matches(const UploadExchange &exchange) const
{
    return exchange.request().url.scheme() == _scheme && exchange.host() == _host && exchange.port() == _port
        && (!exchange.isEncrypted() || exchange.request().sslConfiguration == _sslConfiguration);
}

// The connection must have no request in progress, as the state of the last one is overwritten.
// _connected and _requestsAnswered are left alone because they describe the connection, not the
// request.
void UploadConnection::send(const std::shared_ptr<UploadExchange> &exchange)
{
    _exchange = exchange;
    _parser.emplace(maxAnswerBodySize);
    _bodyRead = 0;
    _written = 0;
    _headSize = 0;
    _bodySent = false;
    _stopSending = false;
    _fromFile = false;
    if (_connected) {
        startWriting();
    } else if (auto socket = qobject_cast<QSslSocket *>(_socket)) {
        socket->connectToHostEncrypted(_host, _port);
    } else {
        _socket->connectToHost(_host, _port);
    }
}

// Another exchange's cancellation is ignored. A request that has begun cannot be withdrawn from an
// HTTP/1.1 connection, so the whole connection goes with it.
void UploadConnection::cancel(const std::shared_ptr<UploadExchange> &exchange)
{
    if (_exchange == exchange)
        close();
}

void UploadConnection::onConnected()
{
    _connected = true;
    // Turns off the delay that gathers small segments, so that the short end of a request does not
    // wait for an acknowledgement.
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    startWriting();
}

void UploadConnection::startWriting()
{
    if (!_exchange)
        return;
    // Posted for each request, also on a reused connection, since every reply needs the session's
    // configuration for itself.
    if (auto socket = qobject_cast<QSslSocket *>(_socket)) {
        _exchange->post(
            [configuration = socket->sslConfiguration()](UploadReply *reply) { reply->setEncrypted(configuration); });
    }
    const auto &request = _exchange->request();
    _headSize = request.head.size();
    _progressTimer.start();
    // TLS data has to be encrypted in this process, so sendfile is left to plain sockets. Without
    // a descriptor the request takes the block path, where pump() reports EBADF.
    _fromFile = !qobject_cast<QSslSocket *>(_socket) && request.fileDescriptor >= 0;
    // The head is not given to the socket object here: pumpFromFile() writes it straight to the
    // descriptor, and a copy in the object's buffer would be sent as well.
    if (_fromFile)
        qCDebug(lcUploadConnection) << "The body of" << request.fileName << "goes from the file with sendfile";
    else
        _socket->write(request.head);
    pump();
}

void UploadConnection::pump()
{
    if (!_exchange)
        return;
    // True means there is nothing more to do now, and the exchange may already be gone, so it must
    // not be touched after that. False means the rest goes in blocks below.
    if (_fromFile && pumpFromFile())
        return;
    const qint64 size = _exchange->request().size;
    // The limit is checked before a block is added, so just under 2 MiB waiting still admits
    // another 1 MiB. Once the loop stops there, onBytesWritten() resumes it.
    while (_bodyRead < size && !_stopSending && _socket->bytesToWrite() < maxUploadBuffered) {
        if (_exchange->isCancelled()) {
            close();
            return;
        }
        const auto &request = _exchange->request();
        QByteArray block(qMin(uploadBlockSize, size - _bodyRead), Qt::Uninitialized);
        // pread takes its position from the counters and leaves the descriptor's own alone: with
        // start 100 and 1048576 bytes read, it reads from 1048676.
        const qint64 count = request.fileDescriptor < 0
            ? -1
            : ::pread(request.fileDescriptor, block.data(), block.size(), request.start + _bodyRead);
        if (count < 0) {
            const QString error = qt_error_string(request.fileDescriptor < 0 ? EBADF : errno);
            qCWarning(lcUploadConnection) << "Could not read" << request.fileName << ":" << error;
            failRead(error);
            return;
        }
        if (count == 0) {
            qCWarning(lcUploadConnection) << "File" << request.fileName << "ended" << (size - _bodyRead)
                                          << "bytes before the end of the range being uploaded";
            failRead(UploadDevice::fileChangedErrorString());
            return;
        }
        // A short read is no error: the block is cut to what came, and the next round continues
        // from the new _bodyRead.
        block.truncate(count);
        _bodyRead += count;
        _socket->write(block);
    }
}

// Returns false when pump() must send the rest in blocks, and true in every other case: all sent,
// waiting for the socket, stopped or closed.
bool UploadConnection::pumpFromFile()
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
            // With a head of 300 bytes, start 50 and size 1000, _written at 700 gives offset 450
            // and at most 600 bytes to send.
            off_t offset = request.start + (_written - _headSize);
            count = ::sendfile(socket, request.fileDescriptor, &offset, size_t(qMin(maxSendfileSize, end - _written)));
            if (count == 0) {
                qCWarning(lcUploadConnection) << "File" << request.fileName << "ended" << (end - _written)
                                              << "bytes before the end of the range being uploaded";
                failRead(UploadDevice::fileChangedErrorString());
                return true;
            }
        }
        if (count < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            // The socket's buffer is full: the notifier calls pump() when there is room, and
            // sending goes on from _written.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                waitUntilWritable(true);
                return true;
            }
            if (!inHead && (error == EINVAL || error == ENOSYS)) {
                // A file system that sendfile cannot read from: the rest goes in blocks.
                qCInfo(lcUploadConnection) << "Cannot send" << request.fileName
                                           << "with sendfile, reading it in blocks:" << qt_error_string(error);
                // From here bytesWritten drives pump() instead of the notifier. The kernel already
                // has everything counted in _written, so the blocks follow in order: head 300 and
                // _written 700 make _bodyRead 400.
                waitUntilWritable(false);
                _fromFile = false;
                _bodyRead = _written - _headSize;
                return false;
            }
            if (!inHead && isFileError(error)) {
                const QString errorString = qt_error_string(error);
                qCWarning(lcUploadConnection) << "Could not read" << request.fileName << ":" << errorString;
                failRead(errorString);
                return true;
            }
            // The connection broke. Nothing more is sent; the socket's read side brings what the
            // server answered before, or the end of the connection, and with it the outcome.
            if (error == EPIPE)
                discardBrokenPipeSignal();
            qCInfo(lcUploadConnection) << "Sending the body stopped:" << qt_error_string(error);
            _stopSending = true;
            break;
        }
        // The kernel may take less than was asked for; the next round works out its position from
        // this sum.
        _written += count;
        reportProgress(false);
    }
    // A write notifier left on would keep firing for as long as the socket has room, with nothing
    // to send.
    waitUntilWritable(false);
    return true;
}

// The notifier is made at the first wait and then switched on and off. It watches the descriptor,
// so it must be off before the socket closes.
void UploadConnection::waitUntilWritable(bool wait)
{
    if (wait && !_writable) {
        _writable = new QSocketNotifier(_socket->socketDescriptor(), QSocketNotifier::Write, this);
        connect(_writable, &QSocketNotifier::activated, this, &UploadConnection::pump);
    }
    if (_writable)
        _writable->setEnabled(wait);
}

// Counts what went through the socket object, head included; bytes sent by pumpFromFile() are
// counted there.
void UploadConnection::onBytesWritten(qint64 bytes)
{
    if (!_exchange)
        return;
    _written += bytes;
    reportProgress(false);
    pump();
}

void UploadConnection::reportProgress(bool force)
{
    const qint64 size = _exchange->request().size;
    // With a head of 300 and size 1000, _written at 200 gives 0 and at 800 gives 500.
    const qint64 sent = qBound<qint64>(0, _written - _headSize, size);
    // The second condition matters for an empty body, where sent equals size from the start
    // although the head may still be on its way.
    const bool allSent = sent == size && _written >= _headSize;
    // The first report of a completely sent body ignores the interval, so the reply cannot miss
    // it.
    if (allSent && !_bodySent) {
        _bodySent = true;
        force = true;
    }
    if (!force && _progressTimer.elapsed() < uploadProgressIntervalMsec)
        return;
    _progressTimer.start();
    _exchange->post([sent, size, allSent](UploadReply *reply) { reply->setUploadProgress(sent, size, allSent); });
}

void UploadConnection::onReadyRead()
{
    if (!_exchange) {
        // Nothing is expected on an idle connection: it cannot be trusted any more.
        if (!_closed)
            close();
        return;
    }
    if (!_parser->feed(_socket->readAll())) {
        fail(QNetworkReply::ProtocolFailure, _parser->errorString());
        return;
    }
    if (_parser->headComplete() && !_bodySent && !_stopSending) {
        // The server answers before it has the whole body (too large, not allowed...): the rest is
        // not sent, and the connection is not used again.
        qCInfo(lcUploadConnection) << "The server answered before the whole body was sent:" << _parser->statusCode();
        _stopSending = true;
    }
    // The answer may be complete while the body is not; completeAnswer() then closes the
    // connection instead of reusing it.
    if (_parser->isComplete()) {
        completeAnswer();
    } else if (_bodySent && _parser->headComplete() && _progressTimer.elapsed() >= uploadProgressIntervalMsec) {
        // An answer that keeps coming in pieces is progress, as the manager's replies report it.
        _progressTimer.start();
        _exchange->post(
            [received = _parser->body().size()](UploadReply *reply) { reply->setAnswerProgress(received); });
    }
}

void UploadConnection::completeAnswer()
{
    ++_requestsAnswered;
    waitUntilWritable(false);
    // Taken out before any signal: a slot of idle() may call send() at once, which sets _exchange
    // and _parser anew. For the same reason nothing here touches them after the emit.
    const auto exchange = std::move(_exchange);
    _exchange.reset();
    exchange->post(
        [status = _parser->statusCode(), reason = _parser->reasonPhrase(), headers = _parser->headers(),
            body = _parser->body()](UploadReply *reply) { reply->setAnswer(status, reason, headers, body); });
    // Without the whole body sent, the server could take the next request's head for the missing
    // part of this one.
    const bool reusable = _parser->keepAlive() && _bodySent && _socket->bytesToWrite() == 0;
    _parser.reset();
    if (reusable)
        Q_EMIT idle();
    else
        close();
}

void UploadConnection::onSocketEnded()
{
    // The socket's descriptor is closed by now: nothing may wait on it.
    waitUntilWritable(false);
    if (_closed)
        return;
    if (!_exchange) {
        close();
        return;
    }
    // Comes before the parser is asked, because a refused handshake has no answer, and the reply's
    // handlers may still decide to go on.
    if (!_unapprovedSslErrors.isEmpty()) {
        const auto error = socketReplyError(*_socket, _host);
        _exchange->post(
            [errors = _unapprovedSslErrors, configuration = _unapprovedSslConfiguration, text = error.second](
                UploadReply *reply) { reply->setSslErrors(errors, configuration, text); });
        _unapprovedSslErrors.clear();
        close();
        return;
    }
    // The last bytes of an answer can arrive together with the end of the connection, so they are
    // read before the outcome is judged.
    if (!_parser->feed(_socket->readAll())) {
        fail(QNetworkReply::ProtocolFailure, _parser->errorString());
        return;
    }
    if (_parser->finishAtEnd()) {
        completeAnswer();
        return;
    }
    if (_requestsAnswered > 0 && !_parser->hasReceived() && !_exchange->resent) {
        // A kept-alive connection that the server closed before answering: the request goes once
        // more, from the start of its body, on a new connection.
        qCInfo(lcUploadConnection) << "The server closed a reused connection; sending the request again";
        // The mark travels with the exchange to its next connection, so a second loss there is
        // reported as a failure instead of being repeated.
        _exchange->resent = true;
        close(_exchange);
        return;
    }
    const auto error = socketReplyError(*_socket, _host);
    fail(error.first, error.second);
}

// Needs a current exchange, and posts before close(), which drops it. Callers return right after,
// as the connection is finished.
void UploadConnection::fail(QNetworkReply::NetworkError error, const QString &errorString)
{
    qCInfo(lcUploadConnection) << "Upload request failed:" << error << errorString;
    _exchange->post([error, errorString](UploadReply *reply) { reply->setFailure(error, errorString); });
    close();
}

void UploadConnection::failRead(const QString &errorString)
{
    _exchange->post([errorString](UploadReply *reply) { reply->setReadFailure(errorString); });
    close();
}

// Runs once; later calls do nothing. The exchange to resend comes by value because the caller may
// pass _exchange itself, which is reset here before closed() hands it on. _closed is set before
// abort() so that the signals it raises do not enter onSocketEnded() again.
void UploadConnection::close(std::shared_ptr<UploadExchange> resend)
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

#include "moc_uploadconnection.cpp"
