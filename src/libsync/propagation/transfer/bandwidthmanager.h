#pragma once

#include "network/uploadlimiter.h"

#include <QList>
#include <QLoggingCategory>
#include <QTimer>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcBandwidthManager)

class BrivelPropagator;
class GETFileJob;
class UploadDevice;

/// Keeps the transfers of one propagation run under the run's upload and download limits (the
/// propagator's _uploadLimit and _downloadLimit, bytes per second; 0 or less means none). Upload
/// body devices and download jobs register when they begin and unregister when their data is through
/// or when they are destroyed. Every second each registered transfer of a limited direction gets an
/// equal share of the limit as its quota for the next second; every ten seconds, and once right
/// after construction, the manager takes over limits that changed on the propagator.
///
/// The manager only records values in the transfers, which continue from the event loop: no
/// transfer code runs while it walks its lists. It owns none of the transfers.
class BandwidthManager : public UploadLimiter
{
    Q_OBJECT
public:
    explicit BandwidthManager(BrivelPropagator *propagator);
    ~BandwidthManager() override;

    /// The limits in force, bytes per second; 0 or less means none.
    [[nodiscard]] qint64 currentUploadLimit() const { return _currentUploadLimit; }
    [[nodiscard]] qint64 currentDownloadLimit() const { return _currentDownloadLimit; }

    [[nodiscard]] const QList<UploadDevice *> &uploadDevices() const { return _absoluteUploadDeviceList; }

    /// The slowest pace, bytes per second, that may be asked of a transfer held to a quota of that
    /// many bytes per tick: half its share, so that the limit itself never makes it too slow.
    [[nodiscard]] static qint64 paceWithinQuota(qint64 quota);
    [[nodiscard]] const QList<GETFileJob *> &downloadJobs() const { return _downloadJobList; }

public Q_SLOTS:
    void registerUploadDevice(Qiv::UploadDevice *device) override;
    void unregisterUploadDevice(QObject *device) override;
    void registerDownloadJob(Qiv::GETFileJob *job);
    void unregisterDownloadJob(QObject *job);
    /// Hands every registered transfer of a limited direction its share of the limit.
    void absoluteLimitTimerExpired();
    /// Takes over the propagator's limits when they changed and tells the registered transfers.
    void switchingTimerExpired();

private:
    QTimer _switchingTimer;
    BrivelPropagator *_propagator;
    QTimer _absoluteLimitTimer;
    QList<UploadDevice *> _absoluteUploadDeviceList;
    qint64 _currentUploadLimit = 0;
    QList<GETFileJob *> _downloadJobList;
    qint64 _currentDownloadLimit = 0;
};

} // namespace Qiv
