#pragma once

#include <QObject>

namespace Qiv {

class UploadDevice;

/// What holds upload bodies to a limit: an UploadDevice registers with its limiter when it is made and
/// unregisters when its data is through or when it is destroyed; the limiter hands it its quota
/// (UploadDevice::giveBandwidthQuota, setBandwidthLimited, setChoked). The upload body knows its
/// limiter only as this; a propagation run's BandwidthManager is one. GUI thread only.
class UploadLimiter : public QObject
{
public:
    using QObject::QObject;

    virtual void registerUploadDevice(Qiv::UploadDevice *device) = 0;
    /// Only the address counts: the device may be half destroyed.
    virtual void unregisterUploadDevice(QObject *device) = 0;
};

} // namespace Qiv
