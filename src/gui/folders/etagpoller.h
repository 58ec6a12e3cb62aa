#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace Qiv {

class RequestEtagJob;

/// The folders' remote ETag requests, one at a time, and the tick that polls for them. Its owner
/// names the request that waits first (in the owner's order, null when none waits); the poller
/// starts it once no other request runs, and the next once that one is gone. The owner does the
/// polling itself on pollDue (the folder manager: FolderMan::slotEtagPollTimerTimeout). GUI thread
/// only.
class EtagPoller : public QObject
{
    Q_OBJECT
public:
    using FirstWaiting = std::function<RequestEtagJob *()>;

    /// The poll tick repeats at the interval from now on.
    EtagPoller(std::chrono::milliseconds interval, FirstWaiting firstWaiting, QObject *parent = nullptr);

    /// Takes a new request into the sequence: the next request starts on the next turn of the event
    /// loop, and again once this one is gone. The request is not started here.
    void accept(RequestEtagJob *job);
    /// Starts the first waiting request, unless one runs; emits idle when none runs and none waits.
    void runNext();
    /// runNext on the next turn of the event loop, after the current call has finished.
    void runNextSoon();
    /// The request that runs; null when none does.
    [[nodiscard]] RequestEtagJob *currentRequest() const { return _currentRequest.data(); }
    [[nodiscard]] const QTimer &pollTimer() const { return _pollTimer; }

Q_SIGNALS:
    /// The poll tick.
    void pollDue();
    /// runNext found no request running and none waiting.
    void idle();

private:
    FirstWaiting _firstWaiting;
    QPointer<RequestEtagJob> _currentRequest;
    QTimer _pollTimer;
};

} // namespace Qiv
