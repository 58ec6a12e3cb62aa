/*
 * Requests a folder's metadata as JSON and hands the reply on by signal. Any status but 200 ends
 * in error; otherwise the raw body goes out first, and the parsed form only if someone listens.
 */
#include "e2ee/getmetadataapijob.h"

#include <QMetaMethod>
#include <QNetworkReply>

namespace Qiv {

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : E2eeFolderApiJob(account, QStringLiteral("meta-data/"), fileId, parent)
{
}

void GetMetadataApiJob::start()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    sendFolderRequest("GET", query);
    qCDebug(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
}

bool GetMetadataApiJob::finished()
{
    const int status = httpStatus();
    if (status != 200) {
        qCWarning(lcCseJob) << "error requesting the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    // Stored before the signals below, so that a receiver can already call signature() while it
    // handles the reply.
    if (usesApiVersion2())
        _signature = reply()->rawHeader("X-KUV-E2EE-SIGNATURE");
    const QByteArray body = reply()->readAll();
    Q_EMIT replyReceived(body, status);
    if (isSignalConnected(QMetaMethod::fromSignal(&GetMetadataApiJob::jsonReceived)))
        Q_EMIT jsonReceived(QJsonDocument::fromJson(body), status);
    return true;
}

} // namespace Qiv

#include "moc_getmetadataapijob.cpp"
