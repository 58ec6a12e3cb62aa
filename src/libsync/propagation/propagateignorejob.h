#pragma once

#include "propagation/propagateitemjob.h"

namespace Qiv {

/// The job of an item that needs no transfer: an ignored item or one in error. It only reports the
/// item's final status.
class PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

} // namespace Qiv
