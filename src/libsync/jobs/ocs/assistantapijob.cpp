/*
 * Sends form data through SimpleApiJob and turns the reply into a JSON document plus a status
 * code. The code is searched for in the raw text, apart from the JSON parsing, so an XML envelope
 * still yields its status although its document comes out empty. The form has to be set before
 * start(), which sends the body and the request template.
 */
#include "jobs/ocs/assistantapijob.h"

#include "network/httplogger.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAssistantApiJob, "corvyn.sync.networkjob.assistantapi", QtInfoMsg)

namespace {
/// The OCS status code in the reply text; the fallback when there is none.
int statusCodeFromJson(const QString &text, int fallback)
{
    static const QRegularExpression jsonCode(QStringLiteral("\"statuscode\":(\\d+)"));
    static const QRegularExpression xmlCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    const bool isXml = text.contains(QLatin1String("<?xml version=\"1.0\"?>"));
    const auto match = (isXml ? xmlCode : jsonCode).match(text);
    // The first match counts. A reply with HTTP status 200 and "statuscode":404 in its text gives
    // 404; with no match, the 200 passed as fallback is returned.
    if (!match.hasMatch())
        return fallback;
    bool fits = false;
    const int code = match.captured(1).toInt(&fits);
    // Digits that exceed the range of int, such as 99999999999, give 0 and not the fallback.
    return fits ? code : 0;
}
} // namespace

void AssistantApiJob::setFormBody(const QUrlQuery &form)
{
    setBody(Utility::formUrlEncoded(form));
    request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
}

bool AssistantApiJob::finished()
{
    qCInfo(lcAssistantApiJob) << "AssistantApiJob of" << HttpLogger::loggableUrl(reply()->request().url())
                              << "FINISHED WITH STATUS" << replyStatusString();
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcAssistantApiJob) << "Network error:" << path() << errorString() << httpStatus;
        // Qt also reports HTTP statuses such as 404 as errors, so an envelope in such a reply is
        // not read.
        Q_EMIT jsonReceived(QJsonDocument(), httpStatus);
        return true;
    }
    const QByteArray body = reply()->readAll();
    const int statusCode = statusCodeFromJson(QString::fromUtf8(body), httpStatus);
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcAssistantApiJob) << "Invalid JSON response:" << parseError.errorString();
        document = QJsonDocument();
    }
    Q_EMIT jsonReceived(document, statusCode);
    return true;
}

} // namespace Qiv
