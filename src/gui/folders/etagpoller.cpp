#include "folders/etagpoller.h"

#include "jobs/dav/requestetagjob.h"

namespace Qiv {

EtagPoller::EtagPoller(std::chrono::milliseconds interval, FirstWaiting firstWaiting, QObject *parent)
    : QObject(parent)
    , _firstWaiting(std::move(firstWaiting))
{
    _pollTimer.setInterval(interval);
    connect(&_pollTimer, &QTimer::timeout, this, &EtagPoller::pollDue);
    _pollTimer.start();
}

void EtagPoller::accept(RequestEtagJob *job)
{
    connect(job, &QObject::destroyed, this, &EtagPoller::runNextSoon);
    runNextSoon();
}

void EtagPoller::runNextSoon()
{
    QMetaObject::invokeMethod(this, &EtagPoller::runNext, Qt::QueuedConnection);
}

void EtagPoller::runNext()
{
    if (_currentRequest)
        return;
    if (RequestEtagJob *job = _firstWaiting()) {
        _currentRequest = job;
        job->start();
        return;
    }
    Q_EMIT idle();
}

} // namespace Qiv
