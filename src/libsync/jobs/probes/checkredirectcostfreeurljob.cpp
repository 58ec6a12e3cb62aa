/*
 * Probes the way to the server with one GET and reports the bare status, leaving its meaning to
 * the receiver. Redirects are not followed, so a 302 arrives as 302 and not as the status of its
 * target. The path given to the base class is not the one requested: start() builds the probe's
 * URL itself.
 */
#include "jobs/probes/checkredirectcostfreeurljob.h"

#include "account/account.h"
#include "network/httplogger.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrlJob, "corvyn.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QStringLiteral("status.php"), parent)
{
    setIgnoreCredentialFailure(true);
}

void CheckRedirectCostFreeUrlJob::start()
{
    setFollowRedirects(false);
    // A probe of the network path: it has no business carrying the user's credentials.
    QNetworkRequest request;
    // QNetworkRequest::User is the first id Qt leaves to applications, so this mark has an effect
    // only where the program's own code reads it. The next line keeps Qt from adding cached
    // credentials.
    request.setAttribute(QNetworkRequest::User, true);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    sendRequest("GET", Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/204")), request);
    AbstractNetworkJob::start();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    const int statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The range decides only about the log line; the signal below carries the status whatever it
    // is.
    if (statusCode >= 301 && statusCode <= 307) {
        qCDebug(lcCheckRedirectCostFreeUrlJob)
            << "Redirecting cost-free URL" << HttpLogger::loggableUrl(reply()->url()) << " to"
            << HttpLogger::loggableUrl(reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    }
    Q_EMIT jobFinished(statusCode);
    return true;
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrlJob) << "TIMEOUT";
    // Sent before the base class handles the timeout, while the reply is still running and its URL
    // can be read.
    if (reply() && reply()->isRunning())
        Q_EMIT timeout(reply()->url());
    else if (!reply())
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Timeout without a reply?";
    AbstractNetworkJob::onTimedOut();
}

} // namespace Qiv

#include "moc_checkredirectcostfreeurljob.cpp"
