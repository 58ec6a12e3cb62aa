#pragma once

#include "platform/localitemidentity.h"
#include "timings.h"

#include <QHash>
#include <QMultiMap>
#include <QString>
#include <optional>

namespace Qiv {

/// The local paths the sync engine changed itself lately, so that the folder watcher can tell the
/// engine's own changes from the user's. A path counts as touched for Timings::touchedFileLifetime
/// after its latest touch, on Timings' steady clock; expired entries go with the next insertion.
/// Where the engine put an item itself (a download, a folder, a rename), the log keeps what it put
/// there for as long: that item, seen there before its record is written, is still the engine's.
class TouchedFileLog
{
public:
    /// Records the path, cleaned (QDir::cleanPath), as touched now.
    void add(const QString &fileName);
    /// Records the path as touched now, and the item the engine put there (or is about to).
    void addPlaced(const QString &fileName, const LocalItemIdentity &item);
    /// Whether the path, as given, was touched within the lifetime.
    [[nodiscard]] bool wasTouched(const QString &fileName) const;
    /// The item the engine last put at the path, as given, while the path counts as touched.
    [[nodiscard]] std::optional<LocalItemIdentity> placedItem(const QString &fileName) const;
    void clear();
    /// The touches held, expired ones not yet dropped included.
    [[nodiscard]] qsizetype size() const { return _byTime.size(); }

private:
    /// When a path (cleaned) was touched, oldest first.
    QMultiMap<Timings::SteadyClock::time_point, QString> _byTime;
    /// The latest of those times by path: the folder watcher asks for every change it sees.
    QHash<QString, Timings::SteadyClock::time_point> _lastTouchByFile;
    /// The item last put at a path (cleaned); it goes with the path's touch.
    QHash<QString, LocalItemIdentity> _placedByFile;
};

} // namespace Qiv
