#include "folders/folderselfschedule.h"

#include "engine/syncengine.h"
#include "timings.h"

#include <algorithm>

namespace Qiv {

FolderSelfSchedule::FolderSelfSchedule(std::function<void()> due)
{
    _timer.setSingleShot(true);
    _timer.setInterval(scheduleSelfInterval());
    QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(due));
}

std::chrono::milliseconds FolderSelfSchedule::scheduleSelfInterval()
{
    return SyncEngine::minimumFileAgeForUpload;
}

void FolderSelfSchedule::scheduleSoon()
{
    _timer.start(scheduleSelfInterval());
}

void FolderSelfSchedule::scheduleWhenOldEnough(const QDateTime &oldEnoughAt)
{
    // Files left for later as too young go up as soon as they are old enough, not a whole wait later.
    if (!oldEnoughAt.isValid()) {
        scheduleSoon();
        return;
    }
    const auto wait = std::chrono::milliseconds(Timings::current().currentDateTimeUtc().msecsTo(oldEnoughAt));
    _timer.start(std::clamp(wait, std::chrono::milliseconds(0), scheduleSelfInterval()));
}

} // namespace Qiv
