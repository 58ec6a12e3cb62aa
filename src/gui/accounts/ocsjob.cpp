/*
 * Turns a verb, a path and named parameters into one HTTP request and sorts the reply into success
 * or error. The setters only fill members; verb, path, parameters and headers have to be set
 * before start(), which reads them once. The accepted status codes are read later, when finished()
 * parses the body, picks the code that counts and emits the outcome.
 */
#include "accounts/ocsjob.h"

#include "account/account.h"
#include "network/httplogger.h"
#include "network/replysizelimit.h"
#include "utility.h"

#include <QBuffer>
#include <QJsonObject>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcOcs, "corvyn.gui.sharing.ocs", QtInfoMsg)

OcsJob::OcsJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    // An authentication failure of the OCS API says nothing about the account's credentials.
    setIgnoreCredentialFailure(true);
    // finished() reads the whole body into memory at once, so its size gets a limit here.
    setMaxReplySize(ReplySizeLimit::maxJsonReply);
}

void OcsJob::setVerb(const QByteArray &verb)
{
    _verb = verb;
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.insert(name, value);
}

void OcsJob::addPassStatusCode(int code)
{
    _passStatusCodes.append(code);
}

// Extends the path set so far, so setPath() has to come first: "a/b" with the id "7" becomes
// "a/b/7".
void OcsJob::appendPath(const QString &id)
{
    setPath(path() + QLatin1Char('/') + id);
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

QString OcsJob::getParamValue(const QString &name) const
{
    return _params.value(name);
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    // A missing level yields an empty object, so a document of another shape ends in code 0 and an
    // empty message.
    const QJsonObject meta = json.object().value(u"ocs").toObject().value(u"meta").toObject();
    message = meta.value(u"message").toString();
    return meta.value(u"statuscode").toInt();
}

void OcsJob::start()
{
    _request.setRawHeader("Ocs-APIREQUEST", "true");
    _request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    QByteArray body;
    QUrlQuery query;
    if (_verb == "GET") {
        // QUrlQuery leaves a "+" as it is, and form decoding reads that as a space. Encoding first
        // sends "a+b" as "a%2Bb".
        for (auto it = _params.cbegin(); it != _params.cend(); ++it)
            query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
                QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    } else if (_verb == "POST" || _verb == "PUT") {
        QList<QByteArray> pairs;
        for (auto it = _params.cbegin(); it != _params.cend(); ++it)
            pairs.append(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value()));
        body = pairs.join('&');
    }
    // finished() reads only JSON, so the format is added outside the branches: it stands in the
    // URL even when the parameters travel in the body.
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(_verb, url, _request, body);
    AbstractNetworkJob::start();
}

QStringList OcsJob::loggableParams() const
{
    QStringList params;
    for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
        // The test goes by exact name. A new parameter with secret content has to be added here,
        // as its value is logged otherwise.
        const bool secret = it.key() == u"password" || it.key() == u"note";
        params.append(it.key() + QLatin1Char('=') + (secret ? QStringLiteral("****") : it.value()));
    }
    return params;
}

bool OcsJob::finished()
{
    const QByteArray body = reply()->readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QUrl url = Utility::concatUrlPath(account()->url(), path());

    // A body that does not parse has no OCS code, so the HTTP status stands in: an empty 304 reply
    // gives 304, which the default list accepts.
    int statusCode = 0;
    QString message;
    if (parseError.error != QJsonParseError::NoError) {
        statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << url << loggableParams() << parseError.errorString()
                         << ":" << HttpLogger::quotableBody(body);
    } else {
        statusCode = getJsonReturnCode(document, message);
    }

    // A parsed reply is judged by its OCS code alone: HTTP 200 with the statuscode 404 in the JSON
    // ends in ocsError(404).
    if (_passStatusCodes.contains(statusCode)) {
        if (reply()->hasRawHeader("ETag"))
            Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
        Q_EMIT jobFinished(document, statusCode);
    } else {
        qCWarning(lcOcs) << "Reply to" << _verb << url << loggableParams()
                         << "has unexpected status code:" << statusCode << HttpLogger::quotableBody(body);
        Q_EMIT ocsError(statusCode, message);
    }
    return true;
}

} // namespace Qiv
