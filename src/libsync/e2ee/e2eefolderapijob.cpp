/*
 * Builds and sends the requests of the folder jobs and gives them a tolerant view of the reply. A
 * subclass calls sendFolderRequest() from its start() and reads httpStatus() and replyBody() once
 * it has finished.
 */
#include "e2ee/e2eefolderapijob.h"

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "network/replysizelimit.h"
#include "utility.h"

#include <QNetworkReply>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCseJob, "corvyn.sync.networkjob.clientsideencrypt", QtInfoMsg)

E2eeFolderApiJob::E2eeFolderApiJob(
    const AccountPtr &account, const QString &resource, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + resource + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
{
    setMaxReplySize(ReplySizeLimit::maxJsonReply);
}

bool E2eeFolderApiJob::usesApiVersion2() const
{
    return account()->capabilities().clientSideEncryptionVersion() >= 2.0;
}

void E2eeFolderApiJob::sendFolderRequest(
    const QByteArray &verb, const QUrlQuery &query, QNetworkRequest request, const QByteArray &body)
{
    // The request is a by-value copy, so the caller's own object stays unchanged.
    request.setRawHeader("OCS-APIREQUEST", "true");
    sendRequest(verb, Utility::concatUrlPath(account()->url(), path(), query), request, body);
    // Named with its class because a subclass's start() calls this method: a virtual call would
    // recurse.
    AbstractNetworkJob::start();
}

int E2eeFolderApiJob::httpStatus() const
{
    return reply() ? reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray E2eeFolderApiJob::replyBody() const
{
    // Peeking leaves the bytes in the reply for a later reader.
    return reply() ? reply()->peek(reply()->bytesAvailable()) : QByteArray();
}

} // namespace Qiv

#include "moc_e2eefolderapijob.cpp"
