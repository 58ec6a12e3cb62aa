#include "propagation/transfer/bandwidthmanager.h"

#include "network/uploaddevice.h"
#include "propagation/brivelpropagator.h"
#include "propagation/transfer/getfilejob.h"
#include "timings.h"

namespace Qiv {

Q_LOGGING_CATEGORY(lcBandwidthManager, "corvyn.sync.bandwidthmanager", QtInfoMsg)

namespace {
/// Tells a transfer whether its direction is limited; it is never held back.
template<typename Transfer>
void applyLimit(Transfer *transfer, qint64 limit)
{
    transfer->setBandwidthLimited(limit > 0);
    transfer->setChoked(false);
}

/// Makes a changed limit the one in force and tells the transfers of its direction.
template<typename Transfer>
void takeOverLimit(const char *change, qint64 newLimit, qint64 &current, const QList<Transfer *> &transfers)
{
    if (newLimit == current)
        return;
    qCInfo(lcBandwidthManager) << change << current << newLimit;
    current = newLimit;
    for (Transfer *transfer : transfers)
        applyLimit(transfer, current);
}

/// Gives every transfer an equal share of a positive limit for the next second.
template<typename Transfer>
void shareLimit(const QList<Transfer *> &transfers, qint64 limit)
{
    if (limit <= 0 || transfers.isEmpty())
        return;
    const qint64 quota = limit / transfers.size();
    qCDebug(lcBandwidthManager) << "Quota per transfer:" << quota << "for" << transfers.size() << "transfers, limit"
                                << limit;
    for (Transfer *transfer : transfers) {
        transfer->giveBandwidthQuota(quota);
        qCDebug(lcBandwidthManager) << "Gave " << quota / 1024.0 << " kB to" << transfer;
    }
}
} // namespace

BandwidthManager::BandwidthManager(BrivelPropagator *propagator)
    : _propagator(propagator)
    , _currentUploadLimit(propagator->_uploadLimit)
    , _currentDownloadLimit(propagator->_downloadLimit)
{
    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.start(Timings::current().bandwidthSwitchingInterval);
    // The engine sets the limits right after making the propagator: take them over at once.
    QMetaObject::invokeMethod(this, &BandwidthManager::switchingTimerExpired, Qt::QueuedConnection);

    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.start(Timings::current().bandwidthQuotaInterval);
}

BandwidthManager::~BandwidthManager() = default;

void BandwidthManager::registerUploadDevice(UploadDevice *device)
{
    _absoluteUploadDeviceList.append(device);
    connect(device, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice, Qt::UniqueConnection);
    // A new device is neither limited nor choked: without a limit there is nothing to tell it (each
    // change it is told wakes its readers once more).
    if (device->isBandwidthLimited() != (_currentUploadLimit > 0) || device->isChoked())
        applyLimit(device, _currentUploadLimit);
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
    applyLimit(job, _currentDownloadLimit);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    _downloadJobList.removeIf([job](GETFileJob *entry) { return entry == job; });
}

qint64 BandwidthManager::paceWithinQuota(qint64 quota)
{
    const qint64 tickMsec = std::max<qint64>(Timings::current().bandwidthQuotaInterval.count(), 1);
    return quota * 1000 / tickMsec / 2;
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    shareLimit(_absoluteUploadDeviceList, _currentUploadLimit);
    shareLimit(_downloadJobList, _currentDownloadLimit);
}

void BandwidthManager::switchingTimerExpired()
{
    takeOverLimit(
        "Upload Bandwidth limit changed", _propagator->_uploadLimit, _currentUploadLimit, _absoluteUploadDeviceList);
    takeOverLimit(
        "Download Bandwidth limit changed", _propagator->_downloadLimit, _currentDownloadLimit, _downloadJobList);
}

} // namespace Qiv

#include "moc_bandwidthmanager.cpp"
