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
    /// The text (a message, a log line) with each name path() gave through an open folder told as
    /// the entry's path relative to the root, where path() last found that folder: such a name
    /// means nothing to the user, and dies with the object.
    [[nodiscard]] QString withRealPaths(const QString &text) const;
    /// The full path of an entry that path() named through an open folder, or of that folder,
    /// where path() last found it (to be compared with what others report of it); any other path
    /// as it is.
    [[nodiscard]] QString realPath(const QString &path) const;
    /// Whether path() gave the plain path of an entry because maxOpenFolders were open: that entry
    /// can only be reached by another object.
    [[nodiscard]] bool limitReached() const;
    /// Whether path() gives a name that path calls take: the full path is short enough, or the
    /// entry's folder is open.
    [[nodiscard]] bool canReach(const QString &relativePath) const;

private:
    /// "/proc/self/fd/N/", the start of every name given through the folder open as N.
    static QString folderAlias(int fd);
    /// The text with the start of each name given through an open folder replaced by base and the
    /// folder's relative path.
    [[nodiscard]] QString replaceAliases(const QString &text, const QString &base) const;

    QString _root;
    mutable QMutex _mutex;
    /// The open folders by device and inode.
    mutable QHash<std::pair<quint64, quint64>, int> _folders;
    /// The path of each open folder relative to the root, by descriptor.
    mutable QHash<int, QString> _folderPaths;
    mutable bool _limitReached = false;
};

} // namespace Qiv
