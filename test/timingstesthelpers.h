#pragma once

// Changing the program's fixed intervals and its clock for one test (see timings.h).
#include "timings.h"

#include <QDateTime>
#include <chrono>

namespace TestHelpers {

/// A clock that only the test moves: its monotonic and its UTC face start at the real time and
/// move forward together when the test advances it.
class ManualClock
{
public:
    void advance(std::chrono::milliseconds by)
    {
        _steady += by;
        _utc = _utc.addMSecs(by.count());
    }
    /// Sets the wall clock alone, as a time daemon does; the monotonic clock goes on as before.
    void moveWallClock(std::chrono::milliseconds by) { _utc = _utc.addMSecs(by.count()); }

    /// base with its clocks replaced by this one; the clock must outlive every use of the result.
    [[nodiscard]] Qiv::Timings timings(Qiv::Timings base = {}) const
    {
        base.steadyClock = [this] { return _steady; };
        base.utcClock = [this] { return _utc; };
        return base;
    }

private:
    Qiv::Timings::SteadyClock::time_point _steady = Qiv::Timings::SteadyClock::now();
    QDateTime _utc = QDateTime::currentDateTimeUtc();
};

/// The timings in force with one interval replaced, for a Timings::Override:
/// `const Timings::Override quickPolls(withInterval(&Timings::pollInterval, 50ms));`
inline Qiv::Timings withInterval(std::chrono::milliseconds Qiv::Timings::*interval, std::chrono::milliseconds value)
{
    Qiv::Timings timings = Qiv::Timings::current();
    timings.*interval = value;
    return timings;
}

/// The timings in force with the pace check of transfers shortened: windows of `window`, through
/// which at least `minimumRate` bytes a second must move.
inline Qiv::Timings withTransferPace(std::chrono::milliseconds window, qint64 minimumRate)
{
    Qiv::Timings timings = Qiv::Timings::current();
    timings.transferRateWindow = window;
    timings.minimumTransferRate = minimumRate;
    return timings;
}

} // namespace TestHelpers
