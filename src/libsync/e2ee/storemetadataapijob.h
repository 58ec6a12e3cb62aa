#pragma once

#include "e2ee/e2eefolderapijob.h"

namespace Qiv {

/// Stores the first metadata document of a locked encrypted folder (POST), with its signature.
class StoreMetaDataApiJob : public E2eeFolderApiJob
{
    Q_OBJECT
public:
    StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &metadata, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _token;
    QByteArray _metadata;
    QByteArray _signature;
};

} // namespace Qiv
