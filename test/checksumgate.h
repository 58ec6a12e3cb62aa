#pragma once

// Holds back the checksums that uploads compute on Qt's global thread pool, for the tests of what
// an upload does while its checksum is not known yet.
#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <utility>

namespace TestHelpers {

/// Holds back the checksums computed on Qt's global thread pool (those of files above 64 KiB) until
/// open(): the pool runs one task at a time, and the gate's own task waits.
class ChecksumGate
{
public:
    ChecksumGate()
    {
        _pool->setMaxThreadCount(1);
        _pool->start([this] {
            _running.release();
            _gate.acquire();
        });
        _running.acquire();
    }
    ~ChecksumGate()
    {
        open();
        _pool->waitForDone();
        _pool->setMaxThreadCount(_previousMaxThreadCount);
    }
    ChecksumGate(const ChecksumGate &) = delete;
    ChecksumGate &operator=(const ChecksumGate &) = delete;

    void open()
    {
        if (!std::exchange(_open, true))
            _gate.release();
    }

    /// Opens the gate and delivers the checksums computed behind it.
    void openAndDeliver()
    {
        open();
        _pool->waitForDone();
        QCoreApplication::sendPostedEvents();
    }

private:
    QThreadPool *_pool = QThreadPool::globalInstance();
    int _previousMaxThreadCount = _pool->maxThreadCount();
    QSemaphore _running;
    QSemaphore _gate;
    bool _open = false;
};

} // namespace TestHelpers
