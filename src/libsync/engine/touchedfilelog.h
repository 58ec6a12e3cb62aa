#pragma once

#include "timings.h"

#include <QHash>
#include <QMultiMap>
#include <QString>

namespace Qiv {

/// The local paths the sync engine changed itself lately, so that the folder watcher can tell the
/// engine's own changes from the user's. A path counts as touched for Timings::touchedFileLifetime
/// after its latest touch, on Timings' steady clock; expired entries go with the next insertion.
class TouchedFileLog
{
public:
    /// Records the path, cleaned (QDir::cleanPath), as touched now.
    void add(const QString &fileName);
    /// Whether the path, as given, was touched within the lifetime.
    [[nodiscard]] bool wasTouched(const QString &fileName) const;
    void clear();
    /// The touches held, expired ones not yet dropped included.
    [[nodiscard]] qsizetype size() const { return _byTime.size(); }

private:
    /// When a path (cleaned) was touched, oldest first.
    QMultiMap<Timings::SteadyClock::time_point, QString> _byTime;
    /// The latest of those times by path: the folder watcher asks for every change it sees.
    QHash<QString, Timings::SteadyClock::time_point> _lastTouchByFile;
};

} // namespace Qiv
