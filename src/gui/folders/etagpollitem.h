#pragma once

#include <QString>

namespace Qiv {

class RequestEtagJob;

/// What the ETag poller (EtagPoller) needs of something it polls: whether it is idle enough to ask
/// the server, whether the server pushes its changes instead, its request, and the asking. A folder
/// is one. GUI thread only.
class EtagPollItem
{
public:
    /// The item's name in the log.
    [[nodiscard]] virtual QString alias() const = 0;
    [[nodiscard]] virtual bool isSyncRunning() const = 0;
    [[nodiscard]] virtual bool isBusy() const = 0;
    [[nodiscard]] virtual bool canSync() const = 0;
    [[nodiscard]] virtual qint64 msecSinceLastSync() const = 0;
    /// Whether the server pushes the item's file changes: then it is not polled.
    [[nodiscard]] virtual bool getsFilePushes() const = 0;
    /// Its ETag request that waits or runs; null when none.
    [[nodiscard]] virtual RequestEtagJob *etagRequest() const = 0;
    /// Asks for its remote ETag on the next turn of the event loop; its request comes to the poller
    /// through the owner (EtagPoller::accept).
    virtual void requestEtag() = 0;

protected:
    ~EtagPollItem() = default;
};

} // namespace Qiv
