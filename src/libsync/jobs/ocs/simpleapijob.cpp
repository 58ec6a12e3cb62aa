/*
 * Collects verb, path, query, headers and body for one OCS request and sends them in start(). The
 * setters only store values, so they have to run before start(). Derived jobs build on this: they
 * adjust the body, the query or the request template, leave the sending to this start(), and
 * replace finished() to read the reply.
 */
#include "jobs/ocs/simpleapijob.h"

#include "account/account.h"
#include "network/httplogger.h"
#include "network/replysizelimit.h"
#include "utility.h"

#include <QBuffer>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSimpleApiJob, "corvyn.sync.networkjob.simpleapi", QtInfoMsg)

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setMaxReplySize(ReplySizeLimit::maxJsonReply);
}

void SimpleApiJob::setVerb(Verb value)
{
    _verb = value;
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Verb::Post:
        return QByteArrayLiteral("POST");
    case Verb::Put:
        return QByteArrayLiteral("PUT");
    case Verb::Delete:
        return QByteArrayLiteral("DELETE");
    case Verb::Get:
        break;
    }
    return QByteArrayLiteral("GET");
}

SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &value) const
{
    if (value == u"POST")
        return Verb::Post;
    if (value == u"PUT")
        return Verb::Put;
    if (value == u"DELETE")
        return Verb::Delete;
    // The comparison is case-sensitive: "post" ends up here as Get.
    return Verb::Get;
}

void SimpleApiJob::setPathEncoded(bool encoded)
{
    _pathEncoded = encoded;
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    qCDebug(lcSimpleApiJob) << "Set body for request:" << HttpLogger::redactSecrets(_body);
}

void SimpleApiJob::setQueryInUrl(bool inUrl)
{
    _queryInUrl = inUrl;
}

QByteArray SimpleApiJob::body() const
{
    return _body;
}

QNetworkRequest &SimpleApiJob::request()
{
    return _request;
}

void SimpleApiJob::addQueryParams(const QUrlQuery &params)
{
    // Nothing is merged. To add a parameter, take additionalParams(), extend it and set it again,
    // as JsonApiJob::start() does for "format".
    _additionalParams = params;
}

QUrlQuery SimpleApiJob::additionalParams() const
{
    return _additionalParams;
}

void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

void SimpleApiJob::start()
{
    _request.setRawHeader("OCS-APIREQUEST", "true");
    // In StrictMode QUrl reads "a%2Fb" as one segment with an encoded slash. In DecodedMode a "%"
    // is a plain character, so the same text would stand for a literal "%2F".
    const QUrl url = Utility::concatUrlPath(
        account()->url(), path(), _additionalParams, _pathEncoded ? QUrl::StrictMode : QUrl::DecodedMode);
    // A body takes precedence: with one set, _queryInUrl has no effect.
    if (!_body.isEmpty()) {
        sendRequest(verbToString(), url, _request, _body);
    } else if (_queryInUrl) {
        // An empty body, rather than none, leaves the query where it is.
        auto empty = std::make_unique<QBuffer>();
        // The network layer reads from the device, which must therefore be open before it is
        // handed over.
        empty->open(QIODevice::ReadOnly);
        sendRequest(verbToString(), url, _request, std::unique_ptr<QIODevice>(std::move(empty)));
    } else {
        sendRequest(verbToString(), url, _request);
    }
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcSimpleApiJob) << "result: " << HttpLogger::redactSecrets(path()) << errorString() << httpStatus;
    // Carries the bare HTTP status, which is 0 when no HTTP answer came; the kind of network error
    // is not passed on.
    Q_EMIT resultReceived(httpStatus);
    return true;
}

} // namespace Qiv

#include "moc_simpleapijob.cpp"
