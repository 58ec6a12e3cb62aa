/*
 * Fixes the verb PUT and the log texts for replacing a folder's metadata document.
 */
#include "e2ee/updatemetadataapijob.h"

namespace Qiv {

// Metadata comes before token here, but the base takes the token first. Both are byte arrays, so
// the compiler would accept a swap.
UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &metadata, const QByteArray &token, const QByteArray &signature, QObject *parent)
    : SendMetadataApiJob(account, fileId, token, metadata, signature,
        {"PUT", "updating the metadata for the fileId", "error updating the metadata"}, parent)
{
}

} // namespace Qiv

#include "moc_updatemetadataapijob.cpp"
