#include "updater/sparkleupdater.h"

namespace Qiv {

SparkleUpdater::SparkleUpdater(const QUrl &url)
    : _updateUrl(url)
{
}

bool SparkleUpdater::autoUpdaterAllowed()
{
    // There are no application bundles here, so the application never lies in "/Applications/":
    // nothing to tell the user about.
    return false;
}

void SparkleUpdater::setUpdateUrl(const QUrl &url)
{
    _updateUrl = url;
}

void SparkleUpdater::checkForUpdate()
{
    qCInfo(lcUpdater) << "Checking for updates.";
    autoUpdaterAllowed();
}

void SparkleUpdater::backgroundCheckForUpdate()
{
    if (!autoUpdaterAllowed())
        qCInfo(lcUpdater) << "not launching background check, auto updater not allowed";
}

} // namespace Qiv

#include "moc_sparkleupdater.cpp"
