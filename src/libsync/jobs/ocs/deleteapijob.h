#pragma once

#include "jobs/dav/simplefilejob.h"

namespace Qiv {

/// Sends a DELETE with the OCS request header to a path below the account's WebDAV root and
/// reports the HTTP status.
class DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT
public:
    DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void result(int httpCode);

private Q_SLOTS:
    bool finished() override;
};

} // namespace Qiv
