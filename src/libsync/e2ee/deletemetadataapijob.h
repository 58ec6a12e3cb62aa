#pragma once

#include "e2ee/e2eefolderapijob.h"

namespace Qiv {

/// Removes the metadata document of a locked encrypted folder.
class DeleteMetadataApiJob : public E2eeFolderApiJob
{
    Q_OBJECT
public:
    DeleteMetadataApiJob(
        const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpErrorCode);

protected:
    bool finished() override;

private:
    QByteArray _token;
};

} // namespace Qiv
