#pragma once

#include "propagation/propagateitemjob.h"

namespace Qiv {

/// Brings the placeholder state of a file up to date without transferring its content.
class PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

} // namespace Qiv
