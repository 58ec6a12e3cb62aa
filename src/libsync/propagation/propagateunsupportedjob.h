#pragma once

#include "propagation/propagateitemjob.h"

namespace Qiv {

/// Stands in for the job of a kind of change that this version cannot carry out yet: the item
/// fails with an error that names the operation, and nothing is changed on either side.
class PropagateUnsupportedJob : public PropagateItemJob
{
    Q_OBJECT

public:
    /// operation: what the item would need, as a translated phrase ("Uploading files").
    PropagateUnsupportedJob(BrivelPropagator *propagator, const SyncFileItemPtr &item, const QString &operation);

public Q_SLOTS:
    void start() override;

private:
    QString _operation;
};

} // namespace Qiv
