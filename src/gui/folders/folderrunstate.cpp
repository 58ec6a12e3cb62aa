/*
 * Keeps the counters and times that decide when a folder's next run may start: runs started by a
 * changed ETag without effect lengthen a wait, and a deadline on a steady clock holds back the
 * retry of failed items.
 */
#include "folders/folderrunstate.h"

#include "folders/syncrunfilelog.h"
#include "timings.h"

#include <algorithm>

namespace Qiv {

FolderRunState::FolderRunState()
    : _fileLog(std::make_unique<SyncRunFileLog>())
{
}

// Defined here because the header only forward-declares SyncRunFileLog, and unique_ptr needs the
// complete type to delete it.
FolderRunState::~FolderRunState() = default;

void FolderRunState::countEtagRun(bool good, bool startedByEtag, bool changedItems)
{
    // A server may renew its ETags with nothing changed: the runs such changes start come ever more
    // rarely while they change nothing.
    if (changedItems)
        _unchangedEtagRuns = 0;
    else if (good && startedByEtag)
        ++_unchangedEtagRuns;
}

std::chrono::milliseconds FolderRunState::etagRunWait() const
{
    // With a backoff b, one fruitless run waits b, two wait 2b and three wait 4b. Doubling stops
    // once the maximum is reached, so a long series cannot overflow.
    if (_unchangedEtagRuns == 0)
        return std::chrono::milliseconds(0);
    const Timings &timings = Timings::current();
    auto wait = timings.etagRunBackoff;
    for (int run = 1; run < _unchangedEtagRuns && wait < timings.etagRunBackoffMax; ++run)
        wait *= 2;
    return std::min(wait, timings.etagRunBackoffMax);
}

void FolderRunState::setErrorBlacklistRetryIn(std::optional<std::chrono::seconds> wait)
{
    if (wait)
        _errorBlacklistRetryAt = Timings::current().steadyNow() + *wait;
    else
        _errorBlacklistRetryAt.reset();
}

bool FolderRunState::isErrorBlacklistRetryDue() const
{
    return _errorBlacklistRetryAt && Timings::current().steadyNow() >= *_errorBlacklistRetryAt;
}

} // namespace Qiv
