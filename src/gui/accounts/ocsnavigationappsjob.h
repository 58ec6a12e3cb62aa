#pragma once

#include "accounts/ocsjob.h"

namespace Qiv {

/// Fetches the apps of the server's navigation, with absolute links. A caller may add
/// "If-None-Match" through addRawHeader(); an unchanged list ends in appsJobFinished with an empty
/// document and 304. Reports once, through appsJobFinished or the base's ocsError.
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(const AccountPtr &account);

    void getNavigationApps();

Q_SIGNALS:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);
};

} // namespace Qiv
