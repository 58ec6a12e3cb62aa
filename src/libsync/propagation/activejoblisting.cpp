#include "propagation/activejoblisting.h"

#include "propagation/brivelpropagator.h"
#include "propagation/propagateitemjob.h"

namespace Qiv {

ActiveJobListing::~ActiveJobListing()
{
    // While the propagator itself is being destroyed it is no BrivelPropagator any more when its
    // remaining children go.
    if (auto *owner = qobject_cast<BrivelPropagator *>(_job.parent()))
        owner->_activeJobList.removeAll(&_job);
}

void ActiveJobListing::add()
{
    _job.propagator()->_activeJobList.append(&_job);
}

void ActiveJobListing::remove()
{
    _job.propagator()->_activeJobList.removeOne(&_job);
}

int ActiveJobListing::count() const
{
    return int(_job.propagator()->_activeJobList.count(&_job));
}

} // namespace Qiv
