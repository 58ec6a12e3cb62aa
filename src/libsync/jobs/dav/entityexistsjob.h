#pragma once

#include "network/abstractnetworkjob.h"

namespace Qiv {

/// Asks with HEAD whether a path below the server URL exists; the caller judges the reply's status.
class EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// path is relative to the account's server URL.
    EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void exists(QNetworkReply *reply);

private Q_SLOTS:
    bool finished() override;
};

} // namespace Qiv
