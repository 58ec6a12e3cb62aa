#include "jobs/ocs/jsonapijob.h"

#include "network/httplogger.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>

namespace Qiv {

Q_LOGGING_CATEGORY(lcJsonApiJob, "corvyn.sync.networkjob.jsonapi", QtInfoMsg)

namespace {
/// The status code of a JSON OCS envelope; 0 when it holds no integer there.
int statusCodeFromJson(const QJsonDocument &document)
{
    const QJsonValue code = document.object().value(u"ocs").toObject().value(u"meta").toObject().value(u"statuscode");
    if (!code.isDouble())
        return 0;
    const double value = code.toDouble();
    if (value != std::trunc(value) || value < std::numeric_limits<int>::min()
        || value > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(value);
}

/// The status code of an XML OCS envelope (its "statuscode" element); 0 when it has none or
/// the reply is no XML.
int statusCodeFromXml(const QByteArray &reply)
{
    QXmlStreamReader reader(reply);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"statuscode") {
            bool isNumber = false;
            const int code = reader.readElementText().trimmed().toInt(&isNumber);
            return isNumber ? code : 0;
        }
    }
    return 0;
}
} // namespace

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson());
    qCDebug(lcJsonApiJob) << "Set body for request:" << HttpLogger::redactSecrets(SimpleApiJob::body());
    if (!SimpleApiJob::body().isEmpty())
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
}

void JsonApiJob::start()
{
    QUrlQuery query = additionalParams();
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    addQueryParams(query);
    SimpleApiJob::start();
}

bool JsonApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << HttpLogger::loggableUrl(reply()->request().url())
                         << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatus;
        // A body that failed after a success status (cut short, too large) is no answer: the empty
        // document must not be taken for the server's, so no status goes with it.
        const bool successStatus = httpStatus >= 200 && httpStatus < 300;
        Q_EMIT jsonReceived(QJsonDocument(), successStatus ? 0 : httpStatus);
        return true;
    }

    const QByteArray replyData = reply()->readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(replyData, &parseError);

    // The status code is read from the parsed envelope, whatever the server's formatting.
    int statusCode = 0;
    if (!document.isNull()) {
        statusCode = statusCodeFromJson(document);
    } else if (replyData.isEmpty() && httpStatus == 304) {
        statusCode = 304;
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << statusCode;
    } else {
        statusCode = statusCodeFromXml(replyData);
    }

    if (reply()->hasRawHeader("ETag"))
        Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);

    if ((parseError.error != QJsonParseError::NoError || document.isNull()) && httpStatus != 304)
        qCWarning(lcJsonApiJob) << "invalid JSON!" << HttpLogger::quotableBody(replyData) << parseError.errorString();

    Q_EMIT jsonReceived(document, statusCode);
    return true;
}

} // namespace Qiv

#include "moc_jsonapijob.cpp"
