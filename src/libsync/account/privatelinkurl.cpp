/*
 * Asks the server for a file's private link with one PROPFIND and falls back in steps: the
 * returned link, an old-style link from the returned file id, then the one prepared from the
 * caller's id before the request. A failed request goes straight to that last value, which is
 * empty without an id.
 */
#include "account/privatelinkurl.h"

#include "asserts.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/propfindjob.h"

namespace Qiv {

namespace {
constexpr int privateLinkTimeoutMsec = 10 * 1000;
}

void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun)
{
    QIV_ASSERT(targetFun);
    QString oldUrl;
    if (!numericFileId.isEmpty())
        oldUrl = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);

    const QByteArray vu = DavXml::propertyNamespaces().vu + ':';
    auto job = new PropfindJob(account, remotePath, target);
    job->setProperties({vu + "fileid", vu + "privatelink"});
    job->setTimeout(privateLinkTimeoutMsec);
    QObject::connect(job, &PropfindJob::result, target, [account, oldUrl, targetFun](const QVariantMap &result) {
        // The result is keyed by bare property names, without the namespace prefix used in the
        // request.
        const QString privateLinkUrl = result.value(QStringLiteral("privatelink")).toString();
        const QByteArray numericFileId = result.value(QStringLiteral("fileid")).toByteArray();
        if (!privateLinkUrl.isEmpty())
            targetFun(privateLinkUrl);
        else if (!numericFileId.isEmpty())
            targetFun(account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded));
        else
            targetFun(oldUrl);
    });
    QObject::connect(
        job, &PropfindJob::finishedWithError, target, [oldUrl, targetFun](QNetworkReply *) { targetFun(oldUrl); });
    job->start();
}

} // namespace Qiv
