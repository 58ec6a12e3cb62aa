/*
 * Holds raw, non-owning pointers to the registered transfers and ties each one's removal to its
 * destroyed signal, so that no dangling entry stays behind.
 */
#include "transfer/bandwidthmanager.h"

#include "transfer/getfilejob.h"
#include "transfer/uploaddevice.h"

namespace Qiv {

void BandwidthManager::registerUploadDevice(UploadDevice *device)
{
    _absoluteUploadDeviceList.append(device);
    // Registering a device twice adds a second list entry but no second connection.
    connect(device, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice, Qt::UniqueConnection);
    device->setBandwidthLimited(_currentUploadLimit > 0);
    device->setChoked(false);
}

void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    // Only addresses are compared: the object may be half destroyed.
    _absoluteUploadDeviceList.removeIf([device](UploadDevice *entry) { return entry == device; });
}

void BandwidthManager::registerDownloadJob(GETFileJob *job)
{
    _downloadJobList.append(job);
    connect(job, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob, Qt::UniqueConnection);
    job->setBandwidthLimited(_currentDownloadLimit > 0);
    job->setChoked(false);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    // Drops duplicates together; when destroyed follows an explicit call, nothing matches and the
    // list stays as it is.
    _downloadJobList.removeIf([job](GETFileJob *entry) { return entry == job; });
}

} // namespace Qiv
