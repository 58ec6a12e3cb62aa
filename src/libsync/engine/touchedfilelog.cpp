/*
 * Keeps the same touches in two forms: a list ordered by time, pruned from its oldest end on each
 * insertion, and a hash with the latest time per path, which answers lookups.
 */
#include "engine/touchedfilelog.h"

#include <QDir>

namespace Qiv {

void TouchedFileLog::add(const QString &fileName)
{
    const Timings &timings = Timings::current();
    const auto now = timings.steadyNow();
    while (!_byTime.isEmpty() && now - _byTime.firstKey() > timings.touchedFileLifetime) {
        const auto oldest = _byTime.begin();
        // A path touched at 1 s and again at 5 s has two entries by time but only 5 s in the hash;
        // expiry of the first must not remove the second.
        const auto last = _lastTouchByFile.constFind(oldest.value());
        if (last != _lastTouchByFile.cend() && last.value() == oldest.key())
            _lastTouchByFile.erase(last);
        _byTime.erase(oldest);
    }
    const QString cleaned = QDir::cleanPath(fileName);
    _byTime.insert(now, cleaned);
    _lastTouchByFile.insert(cleaned, now);
}

bool TouchedFileLog::wasTouched(const QString &fileName) const
{
    const Timings &timings = Timings::current();
    const auto last = _lastTouchByFile.constFind(fileName);
    // The age is tested here too, because expired entries stay until the next add().
    return last != _lastTouchByFile.cend() && timings.steadyNow() - last.value() <= timings.touchedFileLifetime;
}

void TouchedFileLog::clear()
{
    _byTime.clear();
    _lastTouchByFile.clear();
}

} // namespace Qiv
