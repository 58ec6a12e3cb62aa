#pragma once

#include <QList>

namespace Qiv {

class EtagPollItem;

/// What the ETag poller (EtagPoller) asks of its owner: the items to poll in the owner's order, and
/// which of them wait in the owner's sync queue. The folder manager is the one. GUI thread only.
class EtagPollerOwner
{
public:
    [[nodiscard]] virtual QList<EtagPollItem *> pollItems() const = 0;
    /// The item waits in the owner's sync queue.
    [[nodiscard]] virtual bool isQueuedForSync(EtagPollItem *item) const = 0;

protected:
    ~EtagPollerOwner() = default;
};

} // namespace Qiv
