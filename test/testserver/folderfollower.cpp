/*
 * Mirrors a folder into a DavTree, first by a full scan and then by looking again at the entries
 * that inotify names. restart() scans and watches the folders found; update() drains the kernel's
 * queue, turns watch descriptors into relative paths through _watched and hands each distinct path
 * to follow(). Events only say where to look: what goes into the tree is read from the disk at
 * that moment. An _inotify of -1 means that watching is off, and update() then scans the whole
 * folder.
 */
#include "folderfollower.h"

#include "davtree.h"
#include "foldercontentstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <set>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace Qiv::Testing {

namespace {
#ifdef Q_OS_LINUX
// With the last two flags, adding a watch for a file or a symbolic link fails with ENOTDIR, which
// watch() tolerates.
constexpr uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY
    | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW;
#endif
} // namespace

FolderFollower::FolderFollower(const QString &root, DavTree &tree)
    : _root(QDir(root).absolutePath())
    , _tree(tree)
{
    restart();
}

FolderFollower::~FolderFollower()
{
    stopWatching();
}

void FolderFollower::stopWatching()
{
#ifdef Q_OS_LINUX
    if (_inotify >= 0)
        ::close(_inotify);
#endif
    _inotify = -1;
    _watched.clear();
}

void FolderFollower::restart()
{
    stopWatching();
#ifdef Q_OS_LINUX
    // Non-blocking, so that the read loop in update() ends once the queue is empty instead of
    // waiting for the next change.
    _inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#endif
    const QStringList folders = FolderContentStore::scan(_root, _tree);
    if (_inotify >= 0 && !watch(folders))
        stopWatching();
}

bool FolderFollower::watch(const QStringList &folders)
{
#ifdef Q_OS_LINUX
    for (const QString &folder : folders) {
        const QString local = folder.isEmpty() ? _root : _root + u'/' + folder;
        const int watch = ::inotify_add_watch(_inotify, QFile::encodeName(local).constData(), watchedEvents);
        // The kernel returns the same descriptor for a folder already watched, so inserting
        // replaces its path rather than adding a second entry.
        if (watch >= 0)
            _watched.insert(watch, folder);
        else if (errno != ENOENT && errno != ENOTDIR)
            return false; // gone again meanwhile: its parent reports that
    }
    return true;
#else
    Q_UNUSED(folders);
    return false;
#endif
}

void FolderFollower::unwatchBelow(const QString &path)
{
#ifdef Q_OS_LINUX
    // The slash keeps siblings out: for "a/b" the watch of "a/b/c" goes, that of "a/bc" stays.
    const QString prefix = path + u'/';
    for (auto it = _watched.begin(); it != _watched.end();) {
        if (it.value() == path || it.value().startsWith(prefix)) {
            ::inotify_rm_watch(_inotify, it.key());
            it = _watched.erase(it);
        } else {
            ++it;
        }
    }
#else
    Q_UNUSED(path);
#endif
}

bool FolderFollower::follow(const QString &path)
{
    const DavItem *parent = _tree.find(parentPath(path));
    const QFileInfo info(_root + u'/' + path);
    // isDir() and isFile() look through symbolic links, hence the separate test: a link counts as
    // not on disk.
    const bool onDisk = !info.isSymLink() && (info.isDir() || info.isFile());
    if (!parent || !parent->isCollection) {
        // Gone with its folder, which was or will be followed itself; anything else means the
        // tree lost track.
        return !onDisk;
    }
    const DavItem *known = _tree.find(path);
    if (!onDisk) {
        if (known)
            _tree.forgetExisting(path);
        return true;
    }
    if (info.isDir())
        return watch(FolderContentStore::scan(_root, _tree, path));
    const qint64 modificationTime = info.lastModified().toSecsSinceEpoch();
    if (known && known->isCollection) {
        _tree.forgetExisting(path);
        // The item is forgotten, so the pointer must not be used again; null also leads to adding
        // the file that took the folder's place.
        known = nullptr;
    }
    if (!known)
        _tree.addExisting(path, false, info.size(), modificationTime);
    else if (known->size != info.size() || known->modificationTime != modificationTime)
        _tree.updateExisting(path, info.size(), modificationTime);
    return true;
}

void FolderFollower::update()
{
    if (_inotify < 0) {
        FolderContentStore::scan(_root, _tree);
        return;
    }
#ifdef Q_OS_LINUX
    // The entries reported since the last call, in path order: a folder before what is in it.
    std::set<QString> changed;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(_inotify, buffer, sizeof(buffer));
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // The length covers the name with its padding. The offset moves on before the branches
            // below, which may skip the event.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // Events were lost, so the changed paths are no longer fully known. restart() also
            // closes the descriptor, which makes the rest of the buffer meaningless.
            if (event->mask & IN_Q_OVERFLOW) {
                restart();
                return;
            }
            if (event->mask & IN_IGNORED) {
                _watched.remove(event->wd);
                continue;
            }
            const auto folder = _watched.constFind(event->wd);
            // Events without a name concern the watched folder itself; unknown descriptors belong
            // to watches dropped by unwatchBelow() whose events were still queued.
            if (folder == _watched.cend() || event->len == 0)
                continue;
            const QString name = QFile::decodeName(event->name);
            const QString path = folder->isEmpty() ? name : *folder + u'/' + name;
            // A folder that moved keeps its watches, under its old path: they go, and its new
            // path is watched when it is followed.
            if ((event->mask & (IN_MOVED_FROM | IN_ISDIR)) == (IN_MOVED_FROM | IN_ISDIR))
                unwatchBelow(path);
            // The set merges repeats: a file written in a hundred steps is followed once.
            changed.insert(path);
        }
    }
    for (const QString &path : changed) {
        if (!follow(path)) {
            restart();
            return;
        }
    }
#endif
}

} // namespace Qiv::Testing
