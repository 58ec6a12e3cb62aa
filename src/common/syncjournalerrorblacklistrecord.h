#pragma once

#include <QByteArray>
#include <QString>

namespace Qiv {

/// The journal's memory of an item whose last synchronisation failed: how often it failed, why, the
/// item's state at the last try and how long the engine leaves it alone afterwards.
class SyncJournalErrorBlacklistRecord
{
public:
    enum Category {
        /// No special handling.
        Normal = 0,
        /// The server answered that it has no space left for the item.
        InsufficientRemoteStorage = 1,
        /// The server's listing of the folder was stopped for its pace: until the entry runs
        /// out, the folder is not listed again and the rest is synced without it.
        FolderListing = 2,
    };

    /// A record of a path that knows the item's state at its last try (etag or modification time)
    /// and when that try was. A lookup that finds nothing gives an invalid record.
    bool isValid() const;

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Normal;
    /// Seconds since the epoch.
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    /// Seconds since the epoch (UTC).
    qint64 _lastTryTime = 0;
    /// Seconds after the last try during which the item is ignored.
    qint64 _ignoreDuration = 0;
    QString _path;
    /// The new name when the failed operation was a rename.
    QString _renameTarget;
    /// The request id the failed request carried.
    QByteArray _requestId;
};

} // namespace Qiv
