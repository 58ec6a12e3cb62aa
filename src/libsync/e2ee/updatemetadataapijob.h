#pragma once

#include "e2ee/sendmetadataapijob.h"

namespace Qiv {

/// Replaces the metadata document of a locked encrypted folder (PUT).
class UpdateMetadataApiJob : public SendMetadataApiJob
{
    Q_OBJECT
public:
    UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &metadata,
        const QByteArray &token, const QByteArray &signature, QObject *parent = nullptr);
};

} // namespace Qiv
