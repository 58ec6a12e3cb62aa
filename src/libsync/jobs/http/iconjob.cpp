/*
 * Sends a GET as soon as it is constructed, with the reply bounded by the image limit, and reports
 * either the body or the network error. Redirects are followed except from https to http.
 */
#include "jobs/http/iconjob.h"

#include "account/account.h"
#include "network/replysizelimit.h"

#include <QNetworkRequest>

namespace Qiv {

IconJob::IconJob(const AccountPtr &account, const QUrl &url, QObject *parent)
    : QObject(parent)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const auto reply = account->sendRawRequest("GET", url, request);
    ReplySizeLimit::apply(reply, ReplySizeLimit::maxImage);
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    const auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Both deletions wait for the event loop, so the reply can still be read and the signals sent
    // below.
    deleteLater();
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError)
        Q_EMIT error(reply->error());
    else
        Q_EMIT jobFinished(reply->readAll());
}

} // namespace Qiv

#include "moc_iconjob.cpp"
