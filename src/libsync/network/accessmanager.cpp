#include "network/accessmanager.h"

#include "logline.h"
#include "network/cookiejar.h"
#include "network/httplogger.h"
#include "network/transferreply.h"
#include "network/transferthread.h"
#include "utility.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUuid>
#include <array>
#include <cstring>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAccessManager, "corvyn.sync.accessmanager", QtInfoMsg)

namespace {
/// Whether "https" requests may use HTTP/2; decided once, on the first such request.
bool http2EnabledEnv()
{
    static const bool enabled = qEnvironmentVariableIntValue("BRIVEL_HTTP2_ENABLED") == 1;
    return enabled;
}
} // namespace

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
    , _userAgent(Utility::userAgentString())
{
    TransferThread::acquire();
    setCookieJar(new CookieJar);
    enableStrictTransportSecurityStore(true);
    setStrictTransportSecurityEnabled(true);

    connect(
        this, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply *, QAuthenticator *authenticator) {
            // Credentials travel in the Authorization header that the credentials' manager adds. A
            // random user makes Qt give up on the challenge instead of waiting for one.
            if (authenticator->user().isEmpty()) {
                qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
                authenticator->setUser(QUuid::createUuid().toString());
            }
        });
}

AccessManager::~AccessManager()
{
    TransferThread::release();
}

QNetworkReply *AccessManager::sendPut(const QNetworkRequest &request, QIODevice *data)
{
    QNetworkReply *reply = sendThroughTransferThread(PutOperation, request, data);
    return reply ? reply : put(request, data);
}

QNetworkReply *AccessManager::sendGet(const QNetworkRequest &request)
{
    QNetworkReply *reply = request.attribute(DownloadAttribute).toBool()
        ? sendThroughTransferThread(GetOperation, request, nullptr)
        : nullptr;
    return reply ? reply : get(request);
}

QNetworkReply *AccessManager::sendThroughTransferThread(
    Operation operation, const QNetworkRequest &request, QIODevice *data)
{
    _transferReplyOnly = true;
    QNetworkReply *reply = createRequest(operation, request, data);
    _transferReplyOnly = false;
    if (!reply)
        return nullptr;
    // What put() and get() connect for every reply, without their connections by signal name,
    // which cost a good part of what a small transfer costs here.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { Q_EMIT finished(reply); });
    connect(reply, &QNetworkReply::encrypted, this, [this, reply] { Q_EMIT encrypted(reply); });
    connect(reply, &QNetworkReply::sslErrors, this,
        [this, reply](const QList<QSslError> &errors) { Q_EMIT sslErrors(reply, errors); });
    return reply;
}

QByteArray AccessManager::generateRequestId()
{
    // A version 4 UUID from the seeded generator: a request's id needs to be unique, not secret, and
    // the system's random source costs a system call per request.
    std::array<uchar, 16> bytes {};
    std::array<quint32, 4> bits {};
    QRandomGenerator::global()->fillRange(bits.data(), bits.size());
    std::memcpy(bytes.data(), bits.data(), bytes.size());
    bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4: random
    bytes[8] = (bytes[8] & 0x3f) | 0x80; // the RFC's variant
    const auto uuid = QUuid::fromRfc4122(QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()), 16));
    return uuid.toByteArray(QUuid::WithoutBraces);
}

QString AccessManager::origin(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QLatin1String("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':')
        + QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

QList<QSslError> AccessManager::approvedTransferSslErrors(const QUrl &url) const
{
    return _approvedTransferSslErrors.value(origin(url));
}

void AccessManager::addApprovedTransferSslErrors(const QUrl &url, const QList<QSslError> &errors)
{
    QList<QSslError> &approved = _approvedTransferSslErrors[origin(url)];
    for (const auto &error : errors) {
        if (!approved.contains(error))
            approved.append(error);
    }
}

void AccessManager::signRequest(QNetworkRequest &) const { }

QNetworkReply *AccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);
    signRequest(newRequest);

    // Whatever a credentials' manager added before calling this, nothing that identifies the
    // user leaves for another origin.
    if (newRequest.attribute(CrossOriginAttribute).toBool()) {
        newRequest.setRawHeader("Authorization", QByteArray());
        // The jar adds the cookies of that origin, and only those.
        newRequest.setRawHeader("Cookie", QByteArray());
        auto sslConfiguration = newRequest.sslConfiguration();
        sslConfiguration.setLocalCertificate(QSslCertificate());
        sslConfiguration.setPrivateKey(QSslKey());
        newRequest.setSslConfiguration(sslConfiguration);
    }

    if (!newRequest.header(QNetworkRequest::UserAgentHeader).isValid())
        newRequest.setRawHeader("User-Agent", _userAgent);

    newRequest.setRawHeader("Accept", "*/*");

    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND")
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));

    const QByteArray requestId = generateRequestId();
    newRequest.setRawHeader("X-Request-ID", requestId);

    if (newRequest.url().scheme() == QLatin1String("https"))
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2EnabledEnv());

    if (!newRequest.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        newRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Uploads and downloads go through a connection of the transfer thread, past the manager's own
    // per-piece forwarding between threads, wherever that behaves the same.
    auto transferFields = TransferReply::sendableHeaderFields(*this, op, newRequest, outgoingData);
    if (!transferFields && _transferReplyOnly)
        return nullptr;

    // The line logged when the request has been sent names the same address, unless it changed. A
    // file's download has one line of its own at info level, its end; these two go at debug level.
    const QtMsgType logType = newRequest.attribute(DownloadAttribute).toBool() ? QtDebugMsg : QtInfoMsg;
    const QUrl requestUrl = newRequest.url();
    const QString shownUrl = lcAccessManager().isEnabled(logType) ? HttpLogger::loggableUrl(requestUrl) : QString();
    if (!shownUrl.isNull()) {
        (LogLine() << int(op) << verb << shownUrl << "has X-Request-ID" << requestId).write(lcAccessManager(), logType);
    }

    QNetworkReply *reply = transferFields
        ? TransferReply::create(this, op, newRequest, outgoingData, std::move(*transferFields))
        : QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);
    if (!shownUrl.isNull())
        HttpLogger::setLoggableRequestUrl(*reply, shownUrl);

    connect(reply, &QNetworkReply::requestSent, reply, [reply, requestUrl, shownUrl, logType] {
        if (!lcAccessManager().isEnabled(logType))
            return;
        QList<QByteArray> headers;
        for (const auto &[name, value] : reply->rawHeaderPairs())
            headers.append(name + ": " + HttpLogger::loggableHeaderValue(name, value));
        const QString url
            = reply->url() == requestUrl && !shownUrl.isNull() ? shownUrl : HttpLogger::loggableUrl(reply->url());
        LogLine line;
        line << "Request has been sent" << url << reply->request().rawHeader("X-Request-ID")
             << reply->header(QNetworkRequest::ContentTypeHeader) << headers;
        line.write(lcAccessManager(), logType);
    });
    return reply;
}

QByteArray parseEtag(const char *header)
{
    if (!header)
        return QByteArray();
    // Read in place: one copy for the result (two for a compressed one), for every download.
    QByteArrayView etag(header);

    // Weak ETags are compared like strong ones.
    if (etag.startsWith("W/"))
        etag = etag.sliced(2);

    // Servers that compress on the fly mark the ETag; the content it stands for is the same.
    const QByteArray uncompressed = etag.contains("-gzip") ? etag.toByteArray().replace("-gzip", "") : QByteArray();
    if (!uncompressed.isNull())
        etag = uncompressed;

    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"'))
        etag = etag.sliced(1, etag.size() - 2);
    return etag.toByteArray();
}

} // namespace Qiv

#include "moc_accessmanager.cpp"
