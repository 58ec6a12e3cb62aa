#pragma once

namespace Qiv {

class PropagateItemJob;

/// The entries of one item job in its propagator's list of active jobs
/// (BrivelPropagator::_activeJobList), which the scheduler weighs against its limits. A job holds
/// one entry per request it has in flight, and one while a transfer stands ready for its final
/// request.
///
/// add() puts the job at the end of the list once more; remove() takes its earliest entry off and
/// does nothing when it has none. Both take effect at once, where the job calls them: a job removes
/// its entry before it ends, before it starts its next request and before it asks for the next
/// scheduling decision, since those decisions count the list. Whatever the job still holds is taken
/// off when the listing goes with its job; while the propagator itself is being destroyed, its list
/// is already gone and nothing is touched.
class ActiveJobListing
{
public:
    explicit ActiveJobListing(PropagateItemJob &job)
        : _job(job)
    {
    }
    ~ActiveJobListing();
    ActiveJobListing(const ActiveJobListing &) = delete;
    ActiveJobListing &operator=(const ActiveJobListing &) = delete;

    void add();
    void remove();
    /// How many entries the job holds.
    [[nodiscard]] int count() const;

private:
    PropagateItemJob &_job;
};

} // namespace Qiv
