#include "e2ee/updatemetadataapijob.h"

namespace Qiv {

UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &metadata, const QByteArray &token, const QByteArray &signature, QObject *parent)
    : E2eeFolderApiJob(account, QStringLiteral("meta-data/"), fileId, parent)
    , _metadata(metadata)
    , _token(token)
    , _signature(signature)
{
}

void UpdateMetadataApiJob::start()
{
    sendMetadata("PUT", _metadata, _token, _signature);
    qCDebug(lcCseJob) << "updating the metadata for the fileId" << _fileId << "as encrypted";
}

bool UpdateMetadataApiJob::finished()
{
    const int status = httpStatus();
    if (status != 200) {
        qCWarning(lcCseJob) << "error updating the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

} // namespace Qiv
