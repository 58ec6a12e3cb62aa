/*
 * Sends marked downloads, marked folder listings and plain file uploads through the transfer
 * thread, and shows each to callers as an ordinary QNetworkReply. sendableHeaderFields() comes
 * first: it either refuses a request or returns the header text that create() needs. The
 * constructor then completes the head, wraps everything in a TransferExchange shared with the
 * sending side, and submits it. Answers come back as calls to the set..., append... and
 * finishAnswer() methods, in the order head, body, end. Handlers run inside the signals these emit
 * and may abort the reply, so each method first checks isFinished(). Every outcome ends in
 * finish(), which cuts the tie to the exchange.
 */
#include "network/transferreply.h"

#include "network/accessmanager.h"
#include "network/httpdate.h"
#include "network/transferexchange.h"
#include "network/transferthread.h"
#include "network/uploaddevice.h"

#include <QCoreApplication>
#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <array>
#include <fcntl.h>
#include <private/qnetworkreply_p.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcTransferReply, "corvyn.sync.transferreply", QtInfoMsg)

namespace {
// The dot put before the policy's host keeps the match on whole labels: a policy for "example.org"
// with subdomains covers "a.example.org" but not "myexample.org". Expired policies do not count.
bool hasStrictTransportSecurityPolicy(const QNetworkAccessManager &manager, const QString &host)
{
    if (!manager.isStrictTransportSecurityEnabled())
        return false;
    const auto policies = manager.strictTransportSecurityHosts();
    return std::any_of(policies.cbegin(), policies.cend(), [&host](const QHstsPolicy &policy) {
        const QString policyHost = policy.host();
        return !policy.isExpired()
            && (host.compare(policyHost, Qt::CaseInsensitive) == 0
                || (policy.includesSubDomains() && host.endsWith(QLatin1Char('.') + policyHost, Qt::CaseInsensitive)));
    });
}

// The manager's own factory is asked first, then a proxy set on the manager, then the
// application's. An explicit NoProxy on the manager therefore settles the matter without asking
// the application. Only the first entry of the list decides, even when others follow as
// alternatives.
bool usesProxy(const QNetworkAccessManager &manager, const QUrl &url)
{
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (manager.proxyFactory())
        proxies = manager.proxyFactory()->queryProxy(query);
    else if (manager.proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = {manager.proxy()};
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    return !proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy;
}

/// A GET of a file's content, as the caller marked it.
bool isDownload(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, const QIODevice *body)
{
    return operation == QNetworkAccessManager::GetOperation && !body
        && request.attribute(AccessManager::DownloadAttribute).toBool();
}

/// The largest request body of a listing, which is held in memory.
constexpr qint64 maxListingRequestBody = 64 * 1024;

/// The PROPFIND of a folder's listing, as the caller marked it, with a body that can be held whole.
bool isListing(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QIODevice *body)
{
    // The null check has to stand before the calls on the body. A sequential device is refused
    // because its size is not known beforehand. What counts is the part from the current position
    // on: 70000 bytes with the position at 10000 leave 60000, which is within the 65536 allowed.
    return operation == QNetworkAccessManager::CustomOperation
        && request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "PROPFIND"
        && request.attribute(AccessManager::ListingAttribute).toBool() && body && body->isOpen() && body->isReadable()
        && !body->isSequential() && body->size() - body->pos() <= maxListingRequestBody;
}

// A CR or LF inside a name or value would end the line early, and what follows would be sent as a
// further header field.
bool isSafeHeaderText(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

/// Fields that the connection writes itself.
bool isOwnField(QByteArrayView name)
{
    // The names are in lower case but compared without regard to case. requestHead() writes Host,
    // Content-Length and Connection; Transfer-Encoding and Expect are dropped without replacement,
    // since the length alone marks the end of a body.
    static constexpr std::array<QByteArrayView, 5> ownFields
        = {"host", "content-length", "connection", "transfer-encoding", "expect"};
    return std::any_of(ownFields.cbegin(), ownFields.cend(), [name](QByteArrayView own) {
        return name.size() == own.size() && name.compare(own, Qt::CaseInsensitive) == 0;
    });
}

/// The request's header fields as sent ("name: value" lines), but for those the connection
/// writes itself; nothing when a name or value would break the head.
std::optional<QByteArray> headerFields(const QNetworkRequest &request)
{
    QByteArray fields;
    fields.reserve(512);
    const auto names = request.rawHeaderList();
    for (const auto &name : names) {
        const QByteArray value = request.rawHeader(name);
        // Checked before the filter below, so a line break refuses the request even in a field
        // that would have been left out.
        if (!isSafeHeaderText(name) || !isSafeHeaderText(value))
            return std::nullopt;
        if (!isOwnField(name))
            fields.append(name).append(": ").append(value).append("\r\n");
    }
    return fields;
}

/// The request line and header fields, ending with the empty line; a body size below 0 stands
/// for a request without body.
QByteArray requestHead(QByteArrayView verb, const QUrl &url, const QByteArray &fields, qint64 bodySize)
{
    const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl returns an IPv6 address without its brackets. They must be put back, or its colons
    // could not be told from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    // A port is named only when it differs from the scheme's default: 8443 gives
    // "example.org:8443", while an explicit 443 with "https" gives just "example.org".
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());

    QByteArray head;
    head.reserve(target.size() + host.size() + fields.size() + 96);
    head.append(verb).append(' ');
    // A URL without a path has an empty target, or one that starts with its query: "?x=1" becomes
    // "/?x=1".
    if (!target.startsWith('/'))
        head.append('/');
    head.append(target).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n").append(fields);
    // A size of 0 still writes "Content-Length: 0", so an empty file is announced as an empty
    // body; only a negative size leaves the field out.
    if (bodySize >= 0)
        head.append("Content-Length: ").append(QByteArray::number(bodySize)).append("\r\n");
    head.append("Connection: keep-alive\r\n\r\n");
    return head;
}
} // namespace

// Returns nullopt for whatever this way of sending does not provide. The checks also set up what
// the constructor takes for granted, so create() must get the same operation, request and body,
// with the body still at the same position. Cookies are not part of the result; the constructor
// adds them.
std::optional<QByteArray> TransferReply::sendableHeaderFields(const QNetworkAccessManager &manager,
    QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QIODevice *body)
{
    const bool listing = isListing(operation, request, body);
    if (isDownload(operation, request, body)) {
        // The file's bytes as stored, which is what a download without an encoding asks for.
        const QByteArray encoding = request.rawHeader("Accept-Encoding");
        // An absent or empty field passes as well as "identity". Any other coding would need a
        // decoding step that downloads do not have.
        if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0)
            return std::nullopt;
    } else if (listing) {
        // The codings the connection decodes, and no others.
        if (request.hasRawHeader("Accept-Encoding"))
            return std::nullopt;
    } else {
        // The cast yields null for a null body or any other kind of device, which refuses the
        // request. The body goes out from the file itself and not through reads of the device, so
        // a limit or choke that works on such reads would have no effect.
        const auto device = qobject_cast<UploadDevice *>(body);
        if (!device || !device->isOpen() || device->isBandwidthLimited() || device->isChoked())
            return std::nullopt;
        // An upload may come from put() or as a custom request with the verb "PUT"; the
        // constructor writes the same request line for both.
        const bool put = operation == QNetworkAccessManager::PutOperation
            || (operation == QNetworkAccessManager::CustomOperation
                && request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "PUT");
        if (!put)
            return std::nullopt;
    }

    const QUrl url = request.url();
    const QString scheme = url.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    // Such a host must be reached over TLS, and nothing here rewrites the scheme to "https".
    if (scheme == QLatin1String("http") && hasStrictTransportSecurityPolicy(manager, url.host()))
        return std::nullopt;
    // Redirects are not followed here: setAnswerHead() only records the target.
    if (request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt() != QNetworkRequest::ManualRedirectPolicy)
        return std::nullopt;
    // The connection speaks HTTP/1.1 only. Http2AllowedAttribute matters just for "https", where
    // the protocol is negotiated in the handshake. A synchronous request cannot work either,
    // because answers reach the reply as queued calls that need its thread's event loop.
    if ((scheme == QLatin1String("https") && request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool())
        || request.attribute(QNetworkRequest::Http2DirectAttribute).toBool()
        || request.attribute(QNetworkRequest::Http2CleartextAllowedAttribute).toBool()
        || request.attribute(QNetworkRequest::SynchronousRequestAttribute).toBool())
        return std::nullopt;
    // This reply runs no timer that could enforce a timeout, whether set on the request or on the
    // manager.
    if (request.transferTimeout() != 0 || manager.transferTimeout() != 0)
        return std::nullopt;
    if (usesProxy(manager, url))
        return std::nullopt;
    auto fields = headerFields(request);
    // Without this field a server would be free to choose a coding. When headerFields() refused
    // the request, both additions are skipped and nullopt is returned.
    if (fields && isDownload(operation, request, body) && !request.hasRawHeader("Accept-Encoding"))
        fields->append("Accept-Encoding: identity\r\n");
    if (fields && listing)
        fields->append("Accept-Encoding: gzip, deflate\r\n");
    return fields;
}

TransferReply *TransferReply::create(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
    const QNetworkRequest &request, QIODevice *body, QByteArray headerFields)
{
    // peek() leaves the caller's device at its position. isListing() has already bounded the rest
    // of the body, so this takes it whole and the device is not needed afterwards.
    QByteArray listingBody;
    if (isListing(operation, request, body))
        listingBody = body->peek(maxListingRequestBody);
    return new TransferReply(manager, operation, request, qobject_cast<UploadDevice *>(body), std::move(headerFields),
        std::move(listingBody));
}

// Everything the exchange needs must be complete before the submit at the end, as its request is
// constant from then on. Answers are posted as queued calls, so none runs before control is back
// in the event loop, and the caller can connect to the signals first.
TransferReply::TransferReply(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
    const QNetworkRequest &request, UploadDevice *device, QByteArray headerFields, QByteArray listingBody)
    : QNetworkReply(manager)
    , _device(device)
{
    // manager() is what the manager's own replies answer; it has no public setter.
    static_cast<QNetworkReplyPrivate *>(QObjectPrivate::get(this))->manager = manager;

    QNetworkRequest sentRequest(request);
    const auto jar = manager->cookieJar();
    // Cookies from the jar are added only when the caller set no Cookie field and did not switch
    // automatic loading off.
    if (jar && !sentRequest.hasRawHeader("Cookie")
        && sentRequest.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt()
            == QNetworkRequest::Automatic) {
        const auto cookies = jar->cookiesForUrl(sentRequest.url());
        if (!cookies.isEmpty()) {
            // The field goes last, as the request's own list has it.
            sentRequest.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
            // The field goes both into the request, so that request() shows what was sent, and
            // into the header text, which was built before the cookies were known.
            headerFields.append("Cookie: ").append(sentRequest.rawHeader("Cookie")).append("\r\n");
        }
    }

    setRequest(sentRequest);
    setUrl(sentRequest.url());
    setOperation(operation);
    // QIODevice refuses reads while it is closed and would not get as far as readData().
    QIODevice::open(QIODevice::ReadOnly);

    TransferExchange::Request exchangeRequest;
    exchangeRequest.url = sentRequest.url();
    if (device) {
        exchangeRequest.head = requestHead("PUT", exchangeRequest.url, headerFields, device->size());
        exchangeRequest.fileName = device->fileName();
        // The duplicate stays usable when the device closes its own descriptor, and CLOEXEC keeps
        // it out of programs the process starts. Without a handle, or when duplicating fails, the
        // value is -1, which the exchange does not close.
        exchangeRequest.fileDescriptor = device->handle() < 0 ? -1 : ::fcntl(device->handle(), F_DUPFD_CLOEXEC, 0);
        exchangeRequest.start = device->startOffset();
        exchangeRequest.size = device->size();
    } else if (operation == QNetworkAccessManager::CustomOperation) {
        exchangeRequest.head = requestHead("PROPFIND", exchangeRequest.url, headerFields, listingBody.size());
        exchangeRequest.body = std::move(listingBody);
        exchangeRequest.listing = true;
    } else {
        exchangeRequest.head = requestHead("GET", exchangeRequest.url, headerFields, -1);
        exchangeRequest.download = true;
    }
    // Making a TLS configuration takes a good part of the time a small PUT costs here: only
    // "https" needs one.
    if (exchangeRequest.url.scheme() == QLatin1String("https"))
        exchangeRequest.sslConfiguration = sentRequest.sslConfiguration();
    qCDebug(lcTransferReply) << (device ? "PUT of"
            : exchangeRequest.listing   ? "PROPFIND"
                                        : "GET")
                             << exchangeRequest.size << "bytes goes through the transfer thread";
    _exchange = std::make_shared<TransferExchange>(this, std::move(exchangeRequest));
    // What the handlers ignored for this origin before does not cost the connection a failed
    // handshake and a question.
    if (const auto accessManager = qobject_cast<AccessManager *>(manager); accessManager && _exchange->isEncrypted())
        _exchange->setApprovedSslErrors(accessManager->approvedTransferSslErrors(sentRequest.url()));
    TransferThread::submit(_exchange);
}

// Detaching comes first: it takes the exchange's lock, so a post() under way on another thread
// ends before the reply goes, and later ones find no reply. A finished reply has nothing left to
// cancel.
TransferReply::~TransferReply()
{
    _exchange->detach();
    if (!isFinished())
        TransferThread::cancel(_exchange);
}

// The listed codes have an error of their own and the rest fall into ranges: 502 gives
// UnknownServerError, 429 gives UnknownContentError, and 207 or 304 gives NoError.
QNetworkReply::NetworkError TransferReply::errorForStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return ProtocolInvalidOperationError;
    case 401:
        return AuthenticationRequiredError;
    case 403:
        return ContentAccessDenied;
    case 404:
        return ContentNotFoundError;
    case 405:
        return ContentOperationNotPermittedError;
    case 407:
        return ProxyAuthenticationRequiredError;
    case 409:
        return ContentConflictError;
    case 410:
        return ContentGoneError;
    case 500:
        return InternalServerError;
    case 501:
        return OperationNotImplementedError;
    case 503:
        return ServiceUnavailableError;
    default:
        if (status > 500)
            return UnknownServerError;
        if (status >= 400)
            return UnknownContentError;
        return NoError;
    }
}

// Calls that were already queued may still run after this; they find the reply finished and do
// nothing. errorOccurred and finished are emitted before abort() returns.
void TransferReply::abort()
{
    if (isFinished())
        return;
    _exchange->detach();
    TransferThread::cancel(_exchange);
    QNetworkReply::close();
    finish(OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

void TransferReply::close()
{
    if (isFinished())
        QNetworkReply::close();
    else
        abort();
}

// Three amounts add up: with 500 bytes in QIODevice's buffer, 10000 in _body and 4000 of those
// already taken, 6500 are available.
qint64 TransferReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + _body.size() - _bodyRead;
}

// Returns 0 while more may still come and -1 only once the reply is finished and _body is used up,
// so data left at the end can still be read after finished().
qint64 TransferReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin(maxSize, _body.size() - _bodyRead);
    if (count <= 0)
        return isFinished() ? -1 : 0;
    memcpy(data, _body.constData() + _bodyRead, count);
    _bodyRead += count;
    // _bodyRead moves forward instead of the remaining bytes being shifted at each read; the
    // memory is released when the last one is taken.
    if (_bodyRead == _body.size()) {
        _body.clear();
        _bodyRead = 0;
    }
    // True only if the connection had paused and less than half the limit is left. For a download
    // held at 1048576 bytes, reading 524288 is not enough; one byte more leaves 524287 and wakes
    // the connection.
    if (_exchange->takeUnreadBody(count))
        TransferThread::resumeReading(_exchange);
    return count;
}

// Only sets a flag, which setSslErrors() looks at after its signal. To have an effect it must be
// called before that signal or from one of its handlers.
void TransferReply::ignoreSslErrors()
{
    _ignoreAllSslErrors = true;
}

// A later list replaces the earlier one; they are not merged.
void TransferReply::ignoreSslErrorsImplementation(const QList<QSslError> &errors)
{
    _ignoredSslErrors = errors;
}

// Until a handshake has supplied a configuration, the caller's object stays as it is.
void TransferReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    if (_sslConfiguration)
        configuration = *_sslConfiguration;
}

void TransferReply::setEncrypted(const QSslConfiguration &configuration)
{
    if (isFinished())
        return;
    _sslConfiguration = configuration;
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, true);
    // The signal is emitted once per reply, even if the request is sent again on a new connection.
    if (!_encrypted) {
        _encrypted = true;
        Q_EMIT encrypted();
    }
}

void TransferReply::setUploadProgress(qint64 sent, qint64 total, bool allSent)
{
    if (isFinished())
        return;
    Q_EMIT uploadProgress(sent, total);
    if (allSent && !_requestSent) {
        _requestSent = true;
        // The device has been sent whole, as if it had been read to its end.
        if (_device)
            _device->seek(_device->size());
        Q_EMIT requestSent();
    }
}

// metaDataChanged goes out last, when attributes, header fields, cookies and redirect target are
// all in place for its handlers.
void TransferReply::setAnswerHead(int status, const QByteArray &reasonPhrase, const QList<Header> &headers)
{
    if (isFinished())
        return;
    if (!_device && !_requestSent) {
        // A GET has no body whose end would tell: its request had gone when the answer came.
        _requestSent = true;
        Q_EMIT requestSent();
    }
    const QString reason = QString::fromLatin1(reasonPhrase);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reason);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    setAttribute(QNetworkRequest::HttpPipeliningWasUsedAttribute, false);
    for (const auto &[name, value] : headers) {
        // Repeated fields are joined as the manager's replies join them.
        QByteArray joined = rawHeader(name);
        // Two fields "Vary: a" and "Vary: b" become "a, b". Set-Cookie needs a line break, because
        // a comma may be part of a cookie, as in its expiry date.
        if (!joined.isEmpty())
            joined += name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
        if (name.compare("last-modified", Qt::CaseInsensitive) == 0)
            setLastModified(name, joined + value);
        else
            setRawHeader(name, joined + value);
    }

    const auto jar = manager() ? manager()->cookieJar() : nullptr;
    if (jar
        && request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt()
            == QNetworkRequest::Automatic) {
        // Relies on the loop above: the cookies are parsed from the joined Set-Cookie field. The
        // URL supplies domain and path for cookies that name none.
        const auto cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        if (!cookies.isEmpty())
            jar->setCookiesFromUrl(cookies, url());
    }

    // Other 3xx codes, such as 304, set no target. A relative Location is stored unresolved, so
    // whoever follows it must resolve it against url().
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        const QByteArray location = rawHeader("Location");
        QUrl target(QString::fromUtf8(location));
        if (!target.isValid())
            target = QUrl(QString::fromLatin1(location));
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
    }
    Q_EMIT metaDataChanged();
}

void TransferReply::setLastModified(const QByteArray &name, const QByteArray &value)
{
    // Stored as setRawHeader() stores a field, with the date read by HttpDate instead of its own parse.
    auto *headers = static_cast<QNetworkReplyPrivate *>(QObjectPrivate::get(this));
    // The value passed in already contains the earlier ones, so the old entry must go or the field
    // would be listed twice.
    headers->rawHeaders.removeIf(
        [&name](const RawHeaderPair &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers->rawHeaders.append({name, value});
    // Raw and parsed header must agree: if the joined value is no readable date, a date from an
    // earlier field is removed too.
    if (const QDateTime time = HttpDate::parse(value); time.isValid())
        headers->cookedHeaders.insert(QNetworkRequest::LastModifiedHeader, time);
    else
        headers->cookedHeaders.remove(QNetworkRequest::LastModifiedHeader);
}

// The bytes are stored before readyRead so that a handler can read them at once. That handler may
// also abort, hence the second check before progress is reported. The total is -1 when the answer
// has no usable Content-Length.
void TransferReply::appendAnswerBody(const QByteArray &bytes, qint64 received)
{
    if (isFinished())
        return;
    _body.append(bytes);
    _bodyReceived = received;
    Q_EMIT readyRead();
    if (isFinished())
        return;
    _reportedReceived = received;
    bool known = false;
    const qint64 total = header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    Q_EMIT downloadProgress(received, known ? total : -1);
}

void TransferReply::finishAnswer()
{
    if (isFinished())
        return;
    // The two differ when a readyRead handler runs its own event loop and the answer ends in
    // there, before that piece's progress was reported. The full count is then reported here, with
    // itself as the total.
    if (_reportedReceived != _bodyReceived) {
        _reportedReceived = _bodyReceived;
        Q_EMIT downloadProgress(_bodyReceived, _bodyReceived);
        if (isFinished())
            return;
    }
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 401) {
        // The manager gives up on a challenge that the credentials in the request did not meet.
        finish(AuthenticationRequiredError, QCoreApplication::translate("QHttp", "Host requires authentication"));
    } else if (status >= 400) {
        finish(errorForStatus(status),
            QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                .arg(url().toString(), attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    } else {
        // Redirects end here as well, without an error; the caller finds the target in the
        // attribute.
        finish(NoError, QString());
    }
}

// Called when the handshake met certificate errors. The handlers decide while the signal is being
// emitted: either every reported error is ignored and the same exchange is submitted again, or the
// reply fails with the handshake's error.
void TransferReply::setSslErrors(
    const QList<QSslError> &errors, const QSslConfiguration &configuration, const QString &handshakeError)
{
    if (isFinished())
        return;
    _sslConfiguration = configuration;
    // The manager passes the reply's signal on as its own sslErrors(reply, errors). A handler may
    // run an event loop of its own, in which the reply may be aborted or deleted.
    QPointer<TransferReply> guard(this);
    Q_EMIT sslErrors(errors);
    if (!guard || isFinished())
        return;
    const bool allIgnored = _ignoreAllSslErrors
        || std::all_of(errors.cbegin(), errors.cend(),
            [this](const QSslError &error) { return _ignoredSslErrors.contains(error); });
    if (!allIgnored) {
        qCWarning(lcTransferReply) << "Certificate errors not ignored:" << errors;
        finish(SslHandshakeFailedError, handshakeError);
        return;
    }
    // Must precede the submit, since the transfer thread reads the approved errors from the
    // exchange. The manager keeps them too, so that later replies for this origin start with them.
    _exchange->setApprovedSslErrors(errors);
    if (const auto accessManager = qobject_cast<AccessManager *>(manager()))
        accessManager->addApprovedTransferSslErrors(url(), errors);
    TransferThread::submit(_exchange);
}

// The first outcome stands: a failure that arrives after an abort or another error is dropped.
void TransferReply::setFailure(NetworkError error, const QString &errorString)
{
    if (!isFinished())
        finish(error, errorString);
}

void TransferReply::setReadFailure(const QString &errorString)
{
    if (isFinished())
        return;
    // The device learns of the failure before the signals go out, so their handlers already find
    // it there.
    if (_device)
        _device->setReadFailure(errorString);
    finish(UnknownNetworkError, errorString);
}

// The order matters. Detaching stops further posts, and the finished state is set before any
// signal, so an abort() from a handler returns at once and finished is not emitted twice. The
// error is stored before errorOccurred announces it. Callers do nothing with the reply afterwards,
// as a handler may have deleted it.
void TransferReply::finish(NetworkError error, const QString &errorString)
{
    _exchange->detach();
    setFinished(true);
    if (error != NoError) {
        setError(error, errorString);
        Q_EMIT errorOccurred(error);
    }
    Q_EMIT finished();
}

} // namespace Qiv

#include "moc_transferreply.cpp"
