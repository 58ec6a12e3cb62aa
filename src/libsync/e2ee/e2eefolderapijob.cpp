#include "e2ee/e2eefolderapijob.h"

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "utility.h"

#include <QNetworkReply>
#include <QUrl>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCseJob, "corvyn.sync.networkjob.clientsideencrypt", QtInfoMsg)

E2eeFolderApiJob::E2eeFolderApiJob(
    const AccountPtr &account, const QString &resource, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + resource + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
{
}

bool E2eeFolderApiJob::usesApiVersion2() const
{
    return account()->capabilities().clientSideEncryptionVersion() >= 2.0;
}

void E2eeFolderApiJob::sendFolderRequest(
    const QByteArray &verb, const QUrlQuery &query, QNetworkRequest request, const QByteArray &body)
{
    request.setRawHeader("OCS-APIREQUEST", "true");
    sendRequest(verb, Utility::concatUrlPath(account()->url(), path(), query), request, body);
    AbstractNetworkJob::start();
}

void E2eeFolderApiJob::sendMetadata(
    const QByteArray &verb, const QByteArray &metadata, const QByteArray &token, const QByteArray &signature)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (usesApiVersion2()) {
        if (signature.isEmpty())
            qCWarning(lcCseJob) << "empty signature for" << _fileId;
        else
            request.setRawHeader("X-KUV-E2EE-SIGNATURE", signature);
        request.setRawHeader("e2e-token", token);
    } else {
        // Encoded in full, so that a "+" in the token is not read as a space.
        query.addQueryItem(
            QStringLiteral("e2e-token"), QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(token))));
    }
    sendFolderRequest(verb, query, request, "metaData=" + QUrl::toPercentEncoding(QString::fromUtf8(metadata)));
}

int E2eeFolderApiJob::httpStatus() const
{
    return reply() ? reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray E2eeFolderApiJob::replyBody() const
{
    return reply() ? reply()->peek(reply()->bytesAvailable()) : QByteArray();
}

} // namespace Qiv
