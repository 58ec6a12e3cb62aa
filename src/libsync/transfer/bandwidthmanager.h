#pragma once

#include <QList>
#include <QObject>

namespace Qiv {

class GETFileJob;
class UploadDevice;

/// Keeps the transfers of one propagation run under the run's upload and download limits. Upload
/// body devices and download jobs register when they begin and unregister when their data is through
/// or when they are destroyed; registration tells each one whether a limit is in force.
class BandwidthManager : public QObject
{
    Q_OBJECT
public:
    BandwidthManager() = default;

    /// The limits in force, bytes per second; 0 or less means none.
    [[nodiscard]] qint64 currentUploadLimit() const { return _currentUploadLimit; }
    [[nodiscard]] qint64 currentDownloadLimit() const { return _currentDownloadLimit; }

    [[nodiscard]] const QList<UploadDevice *> &uploadDevices() const { return _absoluteUploadDeviceList; }
    [[nodiscard]] const QList<GETFileJob *> &downloadJobs() const { return _downloadJobList; }

public Q_SLOTS:
    void registerUploadDevice(Qiv::UploadDevice *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(Qiv::GETFileJob *job);
    void unregisterDownloadJob(QObject *job);

private:
    QList<UploadDevice *> _absoluteUploadDeviceList;
    qint64 _currentUploadLimit = 0;
    QList<GETFileJob *> _downloadJobList;
    qint64 _currentDownloadLimit = 0;
};

} // namespace Qiv
