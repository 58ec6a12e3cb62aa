/*
 * Carries a PUT of a file range through the upload transport while looking to its callers like a
 * reply of the access manager. sendableHeaderFields() decides whether a request qualifies and
 * returns the fields that create() needs; the constructor then builds the request head, duplicates
 * the file descriptor and submits the exchange. Progress, certificate errors and the answer come
 * back through the set methods, which turn them into the usual reply signals and do nothing once
 * the reply has finished. Completion, failure and abort all end in finish(), which cuts the link
 * to the exchange before it emits.
 */
#include "network/uploadreply.h"

#include "network/uploadexchange.h"
#include "network/uploadtransport.h"
#include "transfer/uploaddevice.h"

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

Q_LOGGING_CATEGORY(lcUploadReply, "corvyn.sync.uploadreply", QtInfoMsg)

namespace {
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

// A factory set on the manager wins over the manager's own proxy, and the application-wide setting
// is asked only when neither is set. Just the first candidate counts: a list that starts with
// NoProxy is taken as a direct connection even if proxies follow.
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

// A line break inside a name or value would end the field early and turn the rest into a field of
// its own. Empty text passes.
bool isSafeHeaderText(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

/// Fields that the connection writes itself.
bool isOwnField(QByteArrayView name)
{
    // requestHead() adds Host, Content-Length and Connection, so copies from the request would
    // appear twice. Names are compared without regard to case.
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
        // This test comes before the filter below, so a broken value refuses the request even in a
        // field that would have been left out.
        if (!isSafeHeaderText(name) || !isSafeHeaderText(value))
            return std::nullopt;
        if (!isOwnField(name))
            fields.append(name).append(": ").append(value).append("\r\n");
    }
    // A request without fields gives an empty array, which is different from nullopt.
    return fields;
}

/// The request line and header fields of the PUT, ending with the empty line.
QByteArray requestHead(const QUrl &url, const QByteArray &fields, qint64 bodySize)
{
    const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl::host() returns an IPv6 address without its brackets; they are needed to tell the
    // address from the port, as in "[::1]:8080".
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    // The port is named only when it differs from the scheme's default: 443 is left out for
    // "https" but written for "http".
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());

    QByteArray head;
    head.reserve(target.size() + host.size() + fields.size() + 96);
    head.append("PUT ");
    // A URL without a path leaves an empty target or just a query; "?x=1" becomes "/?x=1".
    if (!target.startsWith('/'))
        head.append('/');
    head.append(target).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n").append(fields);
    // The length is fixed before any of the body is sent, so exactly bodySize bytes have to follow
    // the head.
    head.append("Content-Length: ").append(QByteArray::number(bodySize)).append("\r\nConnection: keep-alive\r\n\r\n");
    return head;
}
} // namespace

// Returns nullopt at the first condition that fails. Callers have to test the optional and not the
// array, since an empty array still means that the request can be sent.
std::optional<QByteArray> UploadReply::sendableHeaderFields(const QNetworkAccessManager &manager,
    QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QIODevice *body)
{
    // The exchange gets a descriptor and a range, not the device, so the quota and choke checks in
    // readData() would not apply to it. Devices under a limit are therefore turned down.
    const auto device = qobject_cast<UploadDevice *>(body);
    if (!device || !device->isOpen() || device->isBandwidthLimited() || device->isChoked())
        return std::nullopt;
    // A custom verb counts when it is exactly "PUT"; the comparison is case-sensitive.
    const bool put = operation == QNetworkAccessManager::PutOperation
        || (operation == QNetworkAccessManager::CustomOperation
            && request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "PUT");
    if (!put)
        return std::nullopt;

    const QUrl url = request.url();
    const QString scheme = url.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    // The manager would move such a request to "https", whereas here it would go out unencrypted.
    if (scheme == QLatin1String("http") && hasStrictTransportSecurityPolicy(manager, url.host()))
        return std::nullopt;
    // setAnswer() records a redirection target but does not follow it, so policies that expect
    // following are refused.
    if (request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt() != QNetworkRequest::ManualRedirectPolicy)
        return std::nullopt;
    // The head is written as HTTP/1.1, and the answer arrives through queued calls, which a
    // synchronous request could not wait for.
    if ((scheme == QLatin1String("https") && request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool())
        || request.attribute(QNetworkRequest::Http2DirectAttribute).toBool()
        || request.attribute(QNetworkRequest::Http2CleartextAllowedAttribute).toBool()
        || request.attribute(QNetworkRequest::SynchronousRequestAttribute).toBool())
        return std::nullopt;
    // The constructor hands no timeout to the exchange, so a request that relies on one is
    // refused.
    if (request.transferTimeout() != 0 || manager.transferTimeout() != 0)
        return std::nullopt;
    if (usesProxy(manager, url))
        return std::nullopt;
    return headerFields(request);
}

// Takes the body and fields that sendableHeaderFields() accepted: the cast has to succeed, because
// the constructor reads the range from the device. The new reply is a child of the manager.
UploadReply *UploadReply::create(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
    const QNetworkRequest &request, QIODevice *body, QByteArray headerFields)
{
    return new UploadReply(manager, operation, request, qobject_cast<UploadDevice *>(body), std::move(headerFields));
}

UploadReply::UploadReply(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
    const QNetworkRequest &request, UploadDevice *device, QByteArray headerFields)
    : QNetworkReply(manager)
    , _device(device)
{
    // manager() is what the manager's own replies answer; it has no public setter.
    static_cast<QNetworkReplyPrivate *>(QObjectPrivate::get(this))->manager = manager;

    QNetworkRequest sentRequest(request);
    // A Cookie header in the request takes precedence over the jar. The fields were put together
    // before this point, so a cookie from the jar has to be added both to the request, for
    // request() to show it, and to the fields that are sent.
    const auto jar = manager->cookieJar();
    if (jar && !sentRequest.hasRawHeader("Cookie")
        && sentRequest.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt()
            == QNetworkRequest::Automatic) {
        const auto cookies = jar->cookiesForUrl(sentRequest.url());
        if (!cookies.isEmpty()) {
            // The field goes last, as the request's own list has it.
            sentRequest.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
            headerFields.append("Cookie: ").append(sentRequest.rawHeader("Cookie")).append("\r\n");
        }
    }

    setRequest(sentRequest);
    setUrl(sentRequest.url());
    setOperation(operation);
    QIODevice::open(QIODevice::ReadOnly);

    UploadExchange::Request exchangeRequest;
    exchangeRequest.url = sentRequest.url();
    // The size is the one that the device's open() cut to the file, so the announced length and
    // the range below agree.
    exchangeRequest.head = requestHead(exchangeRequest.url, headerFields, device->size());
    exchangeRequest.fileName = device->fileName();
    // The exchange closes this duplicate in its destructor, so the device may be closed or deleted
    // in the meantime. It refers to the same open file even if another file takes over the name.
    // The value is -1 when the device is closed or the duplication fails.
    exchangeRequest.fileDescriptor = device->handle() < 0 ? -1 : ::fcntl(device->handle(), F_DUPFD_CLOEXEC, 0);
    exchangeRequest.start = device->startOffset();
    exchangeRequest.size = device->size();
    // Making a TLS configuration takes a good part of the time a small PUT costs here: only
    // "https" needs one.
    if (exchangeRequest.url.scheme() == QLatin1String("https"))
        exchangeRequest.sslConfiguration = sentRequest.sslConfiguration();
    qCDebug(lcUploadReply) << "PUT of" << exchangeRequest.size << "bytes goes through the upload thread";
    // The exchange has to be complete before it is submitted, as another thread works with it from
    // then on. Its results are posted as queued calls, so they reach the reply only after the
    // constructor has returned.
    _exchange = std::make_shared<UploadExchange>(this, std::move(exchangeRequest));
    UploadTransport::submit(_exchange);
}

UploadReply::~UploadReply()
{
    // Detaching takes the exchange's lock, so a post() under way in another thread ends before the
    // reply goes, and later ones find no reply.
    _exchange->detach();
    if (!isFinished())
        UploadTransport::cancel(_exchange);
}

// Codes without a case of their own fall into ranges: 502 gives UnknownServerError, 422 gives
// UnknownContentError, and 204 or 302 gives NoError.
QNetworkReply::NetworkError UploadReply::errorForStatus(int status)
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

void UploadReply::abort()
{
    if (isFinished())
        return;
    // Detaching first keeps results of the cancelled exchange from being posted to this reply.
    _exchange->detach();
    UploadTransport::cancel(_exchange);
    QNetworkReply::close();
    finish(OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

void UploadReply::close()
{
    if (isFinished())
        QNetworkReply::close();
    else
        abort();
}

qint64 UploadReply::bytesAvailable() const
{
    // The base class counts what QIODevice has already buffered; the rest is what readData() has
    // not yet handed out of the body.
    return QNetworkReply::bytesAvailable() + _body.size() - _bodyRead;
}

qint64 UploadReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin(maxSize, _body.size() - _bodyRead);
    // Before the end 0 says that data may still come; once the reply has finished, -1 marks the
    // end of the body.
    if (count <= 0)
        return isFinished() ? -1 : 0;
    memcpy(data, _body.constData() + _bodyRead, count);
    _bodyRead += count;
    return count;
}

// Only sets a flag. setSslErrors() looks at it after its signal has returned, so a handler can
// call this from within sslErrors().
void UploadReply::ignoreSslErrors()
{
    _ignoreAllSslErrors = true;
}

void UploadReply::ignoreSslErrorsImplementation(const QList<QSslError> &errors)
{
    // The list replaces the one from an earlier call; the two are not merged.
    _ignoredSslErrors = errors;
}

void UploadReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    // Until a configuration has been reported, the caller's object is left as it was.
    if (_sslConfiguration)
        configuration = *_sslConfiguration;
}

void UploadReply::setEncrypted(const QSslConfiguration &configuration)
{
    if (isFinished())
        return;
    _sslConfiguration = configuration;
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, true);
    // A later report still updates the configuration above, but encrypted() is emitted once per
    // reply.
    if (!_encrypted) {
        _encrypted = true;
        Q_EMIT encrypted();
    }
}

void UploadReply::setUploadProgress(qint64 sent, qint64 total, bool allSent)
{
    if (isFinished())
        return;
    Q_EMIT uploadProgress(sent, total);
    // Further reports with allSent set emit progress again but not requestSent().
    if (allSent && !_requestSent) {
        _requestSent = true;
        // The device has been sent whole, as if it had been read to its end.
        if (_device)
            _device->seek(_device->size());
        Q_EMIT requestSent();
    }
}

void UploadReply::setAnswerProgress(qint64 received)
{
    if (isFinished())
        return;
    // -1 stands for an unknown total; setAnswer() ends with a report in which both numbers are the
    // body's size.
    Q_EMIT downloadProgress(received, -1);
}

// Attributes, header fields and cookies are set before metaDataChanged(), and the body before
// readyRead(), so that handlers find complete data. finish() comes last.
void UploadReply::setAnswer(
    int status, const QByteArray &reasonPhrase, const QList<Header> &headers, const QByteArray &body)
{
    if (isFinished())
        return;
    const QString reason = QString::fromLatin1(reasonPhrase);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reason);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    setAttribute(QNetworkRequest::HttpPipeliningWasUsedAttribute, false);
    for (const auto &[name, value] : headers) {
        // Repeated fields are joined as the manager's replies join them.
        QByteArray joined = rawHeader(name);
        // Two Vary fields "a" and "b" become "a, b". Set-Cookie values are separated by line
        // breaks, because a cookie's expiry date may itself contain a comma.
        if (!joined.isEmpty())
            joined += name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
        setRawHeader(name, joined + value);
    }

    const auto jar = manager() ? manager()->cookieJar() : nullptr;
    if (jar
        && request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt()
            == QNetworkRequest::Automatic) {
        // This reads the header set by the loop above, so it has to come after it.
        const auto cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        if (!cookies.isEmpty())
            jar->setCookiesFromUrl(cookies, url());
    }

    // The target is stored as given and may be relative. Latin-1 is tried when the UTF-8 reading
    // gives no valid URL. A redirect then finishes without an error, as its status is below 400.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        const QByteArray location = rawHeader("Location");
        QUrl target(QString::fromUtf8(location));
        if (!target.isValid())
            target = QUrl(QString::fromLatin1(location));
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
    }

    _body = body;
    Q_EMIT metaDataChanged();
    if (!_body.isEmpty())
        Q_EMIT readyRead();
    Q_EMIT downloadProgress(_body.size(), _body.size());
    // A handler of the signals above may have aborted the reply, which has then already emitted
    // finished().
    if (isFinished())
        return;

    if (status == 401) {
        // The manager gives up on a challenge that the credentials in the request did not meet.
        finish(AuthenticationRequiredError, QCoreApplication::translate("QHttp", "Host requires authentication"));
    } else if (status >= 400) {
        finish(errorForStatus(status),
            QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                .arg(url().toString(), reason));
    } else {
        finish(NoError, QString());
    }
}

// Lets the handlers of sslErrors() decide, while the signal is being emitted, whether the upload
// goes on. If they accept the errors, the same exchange is submitted again; otherwise the reply
// fails with handshakeError.
void UploadReply::setSslErrors(
    const QList<QSslError> &errors, const QSslConfiguration &configuration, const QString &handshakeError)
{
    if (isFinished())
        return;
    _sslConfiguration = configuration;
    // The manager passes the reply's signal on as its own sslErrors(reply, errors). A handler may
    // run an event loop of its own, in which the reply may be aborted or deleted.
    QPointer<UploadReply> guard(this);
    Q_EMIT sslErrors(errors);
    if (!guard || isFinished())
        return;
    // Each reported error has to be in the ignored list: with errors A and B and only A ignored,
    // the upload fails.
    const bool allIgnored = _ignoreAllSslErrors
        || std::all_of(errors.cbegin(), errors.cend(),
            [this](const QSslError &error) { return _ignoredSslErrors.contains(error); });
    if (!allIgnored) {
        qCWarning(lcUploadReply) << "Certificate errors not ignored:" << errors;
        finish(SslHandshakeFailedError, handshakeError);
        return;
    }
    // The approval has to be stored before the exchange is submitted again, so that the new
    // attempt can find it.
    _exchange->setApprovedSslErrors(errors);
    UploadTransport::submit(_exchange);
}

void UploadReply::setFailure(NetworkError error, const QString &errorString)
{
    if (!isFinished())
        finish(error, errorString);
}

void UploadReply::setReadFailure(const QString &errorString)
{
    if (isFinished())
        return;
    // The device learns of the failure first, so handlers of the signals from finish() already see
    // readFailed() and its text.
    if (_device)
        _device->setReadFailure(errorString);
    finish(UnknownNetworkError, errorString);
}

// The order matters: detaching stops further posts, and setFinished() precedes the signals so that
// an abort() from a handler returns at once. The error is set before errorOccurred(), and
// finished() is emitted last.
void UploadReply::finish(NetworkError error, const QString &errorString)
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

#include "moc_uploadreply.cpp"
