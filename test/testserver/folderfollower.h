#pragma once

#include <QHash>
#include <QString>

namespace Qiv::Testing {

class DavTree;

/// Keeps the tree of a folder served from disk in line with what happens to the folder outside
/// the server's requests (files edited, added or removed there directly). It scans the folder
/// once; after that, update() looks again only at the entries that the kernel reported changed
/// (inotify), so that a request costs the same in a folder of a hundred files and of a hundred
/// thousand. The server's own writes are reported too and find the tree already in line. Where
/// inotify is missing, runs out of watches or overflows, update() scans the whole folder.
class FolderFollower
{
public:
    /// Scans the folder into the tree and starts following it.
    FolderFollower(const QString &root, DavTree &tree);
    ~FolderFollower();
    FolderFollower(const FolderFollower &) = delete;
    FolderFollower &operator=(const FolderFollower &) = delete;

    /// Brings the tree in line with the folder as it is now.
    void update();

private:
    /// Scans the whole folder and watches every folder of it; without inotify only scans.
    void restart();
    void stopWatching();
    /// Watches the folders (paths relative to the root); false when a watch cannot be added.
    bool watch(const QStringList &folders);
    /// Forgets the watches of a folder and of the folders below it (moved away or removed).
    void unwatchBelow(const QString &path);
    /// Brings one entry of the tree in line with the disk (a folder with everything below it);
    /// false when the tree is not in line above it, which only a whole scan repairs.
    bool follow(const QString &path);

    QString _root;
    DavTree &_tree;
    int _inotify = -1;
    /// The folder (relative path) of each watch.
    QHash<int, QString> _watched;
};

} // namespace Qiv::Testing
