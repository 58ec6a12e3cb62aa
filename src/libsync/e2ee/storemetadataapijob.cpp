/*
 * Fixes the verb POST and the log texts for a folder's first metadata document; sending and reply
 * handling are inherited from SendMetadataApiJob.
 */
#include "e2ee/storemetadataapijob.h"

namespace Qiv {

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &metadata, const QByteArray &signature, QObject *parent)
    : SendMetadataApiJob(account, fileId, token, metadata, signature,
        {"POST", "sending the metadata for the fileId", "error sending the metadata"}, parent)
{
}

} // namespace Qiv

#include "moc_storemetadataapijob.cpp"
