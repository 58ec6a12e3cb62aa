#pragma once

#include "e2ee/sendmetadataapijob.h"

namespace Qiv {

/// Stores the first metadata document of a locked encrypted folder (POST).
class StoreMetaDataApiJob : public SendMetadataApiJob
{
    Q_OBJECT
public:
    StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &metadata, const QByteArray &signature, QObject *parent = nullptr);
};

} // namespace Qiv
