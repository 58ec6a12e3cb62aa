/*
 * Sends one DELETE for a folder's metadata, with the lock token in a header, and turns the reply
 * into either success or error.
 */
#include "e2ee/deletemetadataapijob.h"

namespace Qiv {

DeleteMetadataApiJob::DeleteMetadataApiJob(
    const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent)
    : E2eeFolderApiJob(account, QStringLiteral("meta-data/"), fileId, parent)
    , _token(token)
{
}

void DeleteMetadataApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("e2e-token", _token);
    sendFolderRequest("DELETE", {}, request);
    qCDebug(lcCseJob) << "Starting the request to remove the metadata.";
}

bool DeleteMetadataApiJob::finished()
{
    const int status = httpStatus();
    // A request without any response has status 0 and so ends here as well; receivers of error
    // must not expect a real HTTP code in each case.
    if (status != 200) {
        qCWarning(lcCseJob) << "error removing metadata for" << path() << errorString() << status << "Full Error Log"
                            << replyBody();
        Q_EMIT error(_fileId, status);
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

} // namespace Qiv

#include "moc_deletemetadataapijob.cpp"
