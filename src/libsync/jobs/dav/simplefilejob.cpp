/*
 * Sends one request with a free choice of verb and passes the finished reply on through
 * finishedSignal. The path form of startRequest() turns path() into a WebDAV URL and calls the URL
 * form, which keeps the verb for the closing log line, sends the request and starts the job.
 */
#include "jobs/dav/simplefilejob.h"

#include "network/httplogger.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSimpleFileJob, "corvyn.sync.networkjob.simplefilejob", QtInfoMsg)

SimpleFileJob::SimpleFileJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

QNetworkReply *SimpleFileJob::startRequest(
    const QByteArray &verb, const QNetworkRequest &request, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), request, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(
    const QByteArray &verb, const QUrl &url, const QNetworkRequest &request, QIODevice *requestBody)
{
    _verb = verb;
    const auto sent = sendRequest(verb, url, request, requestBody);
    if (sent->error() != QNetworkReply::NoError)
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << HttpLogger::redactSecrets(sent->errorString());
    // Named with its class so that an overridden start() is not entered: DeleteApiJob::start()
    // calls startRequest(), and a virtual call here would recurse.
    AbstractNetworkJob::start();
    return sent;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << HttpLogger::loggableUrl(reply()->request().url())
                            << "FINISHED WITH STATUS" << replyStatusString();
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace Qiv

#include "moc_simplefilejob.cpp"
