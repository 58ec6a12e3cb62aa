/*
 * Sends a map of properties as the XML body of one PROPPATCH and reports the outcome by signals
 * without arguments. The map has to be set before start(), which serialises it once. The outcome
 * rests on the HTTP status alone; the multistatus body is not read here.
 */
#include "jobs/dav/proppatchjob.h"

#include "jobs/dav/davxml.h"
#include "network/httplogger.h"

#include <QBuffer>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcProppatchJob, "corvyn.sync.networkjob.proppatch", QtInfoMsg)

ProppatchJob::ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::setProperties(const QMap<QByteArray, QByteArray> &properties)
{
    _properties = properties;
}

QMap<QByteArray, QByteArray> ProppatchJob::properties() const
{
    return _properties;
}

void ProppatchJob::start()
{
    // An empty map is only logged; the request is still sent.
    if (_properties.isEmpty())
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";

    // Owned by the job, not by this function, because the body is read from the device after
    // start() has returned.
    auto buffer = new QBuffer(this);
    buffer->setData(DavXml::proppatchBody(_properties));
    buffer->open(QIODevice::ReadOnly);

    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), buffer);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << HttpLogger::loggableUrl(reply()->request().url())
                           << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only 207 counts: a plain 200 also ends in finishedWithError.
    if (httpStatus == 207) {
        Q_EMIT success();
    } else {
        const QByteArray location = httpStatus == 302 ? reply()->rawHeader("Location") : QByteArray();
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpStatus << location;
        Q_EMIT finishedWithError();
    }
    return true;
}

} // namespace Qiv

#include "moc_proppatchjob.cpp"
