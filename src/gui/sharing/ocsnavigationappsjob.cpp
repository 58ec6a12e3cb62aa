/*
 * Wraps one JsonApiJob and sorts its answer into a success or an error signal. The constructor
 * builds the request and wires the signals, headers are added next, and getNavigationApps sends
 * it. After the answer the object schedules its own deletion, so an instance serves one request.
 */
#include "sharing/ocsnavigationappsjob.h"

#include "jobs/ocs/jsonapijob.h"

#include <QJsonObject>
#include <QUrlQuery>

namespace Qiv {

OcsNavigationAppsJob::OcsNavigationAppsJob(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _job(new JsonApiJob(account, QStringLiteral("ocs/v2.php/core/navigation/apps"), this))
{
    _job->addQueryParams(QUrlQuery {{QStringLiteral("absolute"), QStringLiteral("true")}});
    connect(_job, &JsonApiJob::etagResponseHeaderReceived, this, &OcsNavigationAppsJob::etagResponseHeaderReceived);
    connect(_job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // A reply that is gone counts as failed, and so does a network error, whatever status code
        // came with it.
        const QNetworkReply *reply = _job ? _job->reply() : nullptr;
        const bool failed = !reply || reply->error() != QNetworkReply::NoError;
        if (!failed && (statusCode == 100 || statusCode == 200 || statusCode == 304)) {
            Q_EMIT appsJobFinished(json, statusCode);
        } else {
            // The job's error text is used only when ocs.meta.message is absent or not a string,
            // as with an empty document.
            const QString message = json.object()
                                        .value(QLatin1String("ocs"))
                                        .toObject()
                                        .value(QLatin1String("meta"))
                                        .toObject()
                                        .value(QLatin1String("message"))
                                        .toString(_job ? _job->errorString() : QString());
            Q_EMIT ocsError(statusCode, message);
        }
        // Deletion is deferred to the event loop; the request job is a child and goes with this
        // object.
        deleteLater();
    });
}

void OcsNavigationAppsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _job->addRawHeader(headerName, value);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    _job->start();
}

} // namespace Qiv
