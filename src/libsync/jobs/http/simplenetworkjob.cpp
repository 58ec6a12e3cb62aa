/*
 * Sends a caller's request, starts the job straight away and passes the finished reply on through
 * finishedSignal. The two startRequest() forms differ in who owns the body device: the second
 * moves it into sendRequest(). Success and failure take the same path, so receivers check the
 * reply's error.
 */
#include "jobs/http/simplenetworkjob.h"

namespace Qiv {

SimpleNetworkJob::SimpleNetworkJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(
    const QByteArray &verb, const QUrl &url, const QNetworkRequest &request, QIODevice *requestBody)
{
    const auto sent = sendRequest(verb, url, request, requestBody);
    start();
    return sent;
}

QNetworkReply *SimpleNetworkJob::startRequest(
    const QByteArray &verb, const QUrl &url, const QNetworkRequest &request, std::unique_ptr<QIODevice> requestBody)
{
    const auto sent = sendRequest(verb, url, request, std::move(requestBody));
    start();
    return sent;
}

bool SimpleNetworkJob::finished()
{
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace Qiv

#include "moc_simplenetworkjob.cpp"
