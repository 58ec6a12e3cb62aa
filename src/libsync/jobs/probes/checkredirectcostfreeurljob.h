#pragma once

#include "network/abstractnetworkjob.h"

namespace Qiv {

/// Fetches "/index.php/204" below the server URL without following redirects and without
/// credentials, and reports the HTTP status: a redirect there means that something on the way
/// (a captive portal, for instance) redirects the requests.
class CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    /// The HTTP status of the answer; 0 when there was none.
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;
};

} // namespace Qiv
