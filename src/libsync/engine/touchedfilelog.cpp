#include "engine/touchedfilelog.h"

#include <QDir>

namespace Qiv {

void TouchedFileLog::add(const QString &fileName)
{
    const Timings &timings = Timings::current();
    const auto now = timings.steadyNow();
    while (!_byTime.isEmpty() && now - _byTime.firstKey() > timings.touchedFileLifetime) {
        const auto oldest = _byTime.begin();
        const auto last = _lastTouchByFile.constFind(oldest.value());
        if (last != _lastTouchByFile.cend() && last.value() == oldest.key()) {
            _lastTouchByFile.erase(last);
            _placedByFile.remove(oldest.value());
        }
        _byTime.erase(oldest);
    }
    const QString cleaned = QDir::cleanPath(fileName);
    _byTime.insert(now, cleaned);
    _lastTouchByFile.insert(cleaned, now);
}

void TouchedFileLog::addPlaced(const QString &fileName, const LocalItemIdentity &item)
{
    add(fileName);
    _placedByFile.insert(QDir::cleanPath(fileName), item);
}

bool TouchedFileLog::wasTouched(const QString &fileName) const
{
    const Timings &timings = Timings::current();
    const auto last = _lastTouchByFile.constFind(fileName);
    // The age is tested here too, because expired entries stay until the next add().
    return last != _lastTouchByFile.cend() && timings.steadyNow() - last.value() <= timings.touchedFileLifetime;
}

std::optional<LocalItemIdentity> TouchedFileLog::placedItem(const QString &fileName) const
{
    const auto placed = _placedByFile.constFind(fileName);
    if (placed == _placedByFile.cend() || !wasTouched(fileName))
        return std::nullopt;
    return placed.value();
}

void TouchedFileLog::clear()
{
    _placedByFile.clear();
    _byTime.clear();
    _lastTouchByFile.clear();
}

} // namespace Qiv
