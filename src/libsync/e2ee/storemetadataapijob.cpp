#include "e2ee/storemetadataapijob.h"

namespace Qiv {

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &metadata, const QByteArray &signature, QObject *parent)
    : E2eeFolderApiJob(account, QStringLiteral("meta-data/"), fileId, parent)
    , _token(token)
    , _metadata(metadata)
    , _signature(signature)
{
}

void StoreMetaDataApiJob::start()
{
    sendMetadata("POST", _metadata, _token, _signature);
    qCDebug(lcCseJob) << "sending the metadata for the fileId" << _fileId << "as encrypted";
}

bool StoreMetaDataApiJob::finished()
{
    const int status = httpStatus();
    if (status != 200) {
        qCWarning(lcCseJob) << "error sending the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

} // namespace Qiv
