/*
 * Fixes the path, verb and parameter of one OCS request and passes the base's success signal on as
 * its own.
 */
#include "accounts/ocsnavigationappsjob.h"

namespace Qiv {

OcsNavigationAppsJob::OcsNavigationAppsJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::appsJobFinished);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb("GET");
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

} // namespace Qiv
