/*
 * Decides whether the feed offers a newer client by comparing both versions as 64-bit numbers, and
 * records the outcome as the download state.
 */
#include "updater/passiveupdatenotifier.h"

namespace Qiv {

PassiveUpdateNotifier::PassiveUpdateNotifier(const QUrl &url)
    : VuUpdater(url)
{
}

void PassiveUpdateNotifier::versionInfoArrived(const UpdateInfo &info)
{
    const qint64 currentVersion = Helper::currentVersionToInt();
    const qint64 offeredVersion = Helper::stringVersionToInt(info.version());
    // An unreadable version converts to 0 and so counts as not newer.
    if (info.version().isEmpty() || currentVersion >= offeredVersion) {
        qCInfo(lcUpdater) << "Client is on latest version!";
        setDownloadState(LatestVersion);
    } else {
        qCInfo(lcUpdater) << "Client is on older version. We will update!";
        setDownloadState(NewVersionAvailable);
    }
}

} // namespace Qiv

#include "moc_passiveupdatenotifier.cpp"
