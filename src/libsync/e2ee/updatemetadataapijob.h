#pragma once

#include "e2ee/e2eefolderapijob.h"

namespace Qiv {

/// Replaces the metadata document of a locked encrypted folder (PUT), with its signature.
class UpdateMetadataApiJob : public E2eeFolderApiJob
{
    Q_OBJECT
public:
    UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &metadata,
        const QByteArray &token, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _metadata;
    QByteArray _token;
    QByteArray _signature;
};

} // namespace Qiv
