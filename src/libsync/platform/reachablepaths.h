#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <utility>

namespace Qiv {

/// Full paths of the entries below a root folder that path calls take, also for an entry deeper
/// than the system takes by its full path (PATH_MAX bytes). Such an entry's folder is opened by
/// FileSystem::walkToParentFolder(), no link followed on the way, and the entry is named through
/// the open folder's descriptor ("/proc/self/fd/N/name"): a path call resolves that name in the
/// folder walked to, whatever becomes of the way to it meanwhile, as an *at() call relative to the
/// descriptor does. Every call walks anew. One descriptor is kept per folder (by device and inode)
/// for the object's lifetime, at most maxOpenFolders; past them, and where the walk stops, the plain
/// path is given, which path calls refuse as too long: that entry fails, the others go on.
/// Thread-safe.
class ReachablePaths
{
public:
    static constexpr int maxOpenFolders = 64;

    explicit ReachablePaths(const QString &root);
    ~ReachablePaths();
    Q_DISABLE_COPY_MOVE(ReachablePaths)

    /// root + "/" + relativePath, or, when that is too long, the entry named through its open folder.
    [[nodiscard]] QString path(const QString &relativePath) const;

private:
    QString _root;
    mutable QMutex _mutex;
    /// The open folders by device and inode.
    mutable QHash<std::pair<quint64, quint64>, int> _folders;
};

} // namespace Qiv
