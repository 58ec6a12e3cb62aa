/*
 * Ends its item inside start() itself, with a NormalError whose text is the stored operation
 * phrase put in the place of %1.
 */
#include "propagation/propagateunsupportedjob.h"

namespace Qiv {

PropagateUnsupportedJob::PropagateUnsupportedJob(
    BrivelPropagator *propagator, const SyncFileItemPtr &item, const QString &operation)
    : PropagateItemJob(propagator, item)
    , _operation(operation)
{
}

void PropagateUnsupportedJob::start()
{
    done(SyncFileItem::NormalError, tr("%1 is not supported by this version of the client").arg(_operation),
        ErrorCategory::GenericError);
}

} // namespace Qiv

#include "moc_propagateunsupportedjob.cpp"
