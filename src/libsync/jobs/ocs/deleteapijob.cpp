/*
 * Sends a DELETE through SimpleFileJob and reports its HTTP status through result, on success and
 * on failure alike. The inherited finishedSignal follows only after success, when finished() hands
 * over to the base class.
 */
#include "jobs/ocs/deleteapijob.h"

#include "network/httplogger.h"

#include <QLoggingCategory>
#include <QMetaEnum>

namespace Qiv {

// Defined in jsonapijob.cpp, so both jobs are switched by the same logging rule.
Q_DECLARE_LOGGING_CATEGORY(lcJsonApiJob)

DeleteApiJob::DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    // This also starts the job in the base class, so start() has nothing left to call.
    startRequest("DELETE", request);
}

bool DeleteApiJob::finished()
{
    const auto error = reply()->error();
    qCInfo(lcJsonApiJob) << "DeleteApiJob of" << HttpLogger::loggableUrl(reply()->request().url())
                         << "FINISHED WITH STATUS"
                         << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error)
                         << (error == QNetworkReply::NoError ? QString() : errorString());

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (error != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatus;
        // The status is 0 when the request failed before an HTTP answer came.
        Q_EMIT result(httpStatus);
        return true;
    }

    qCInfo(lcJsonApiJob) << "DeleteApiJob reply:" << HttpLogger::quotableBody(reply()->readAll());
    Q_EMIT result(httpStatus);
    return SimpleFileJob::finished();
}

} // namespace Qiv

#include "moc_deleteapijob.cpp"
