#include "filepresencewatch.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFilePresenceWatch, "corvyn.common.filepresencewatch", QtInfoMsg)

/// The process's inotify instance for presence watches (a user may hold only a few instances) and
/// the watches that each watch descriptor serves: two watches of files in one folder share the
/// folder's descriptor.
class FilePresenceWatchRegistry
{
public:
    static FilePresenceWatchRegistry &instance()
    {
        // Never destroyed: a watch may be disarmed while the process exits.
        static auto *registry = new FilePresenceWatchRegistry;
        return *registry;
    }

    QMutex mutex;

    bool isValid() const { return _fd >= 0; }

    /// Marks every watch whose file or folder an event arrived for; a descriptor the kernel dropped
    /// (its file is gone) serves nobody any more.
    void readEvents()
    {
        alignas(inotify_event) char buffer[4096];
        forever
        {
            const ssize_t length = ::read(_fd, buffer, sizeof buffer);
            if (length <= 0)
                return;
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                for (auto it = _watches.find(event->wd); it != _watches.end() && it.key() == event->wd; ++it)
                    (*it)->_changed = true;
                if (event->mask & IN_IGNORED)
                    _watches.remove(event->wd);
                offset += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

    int add(const QString &path, uint32_t mask, FilePresenceWatch *watch)
    {
        const int descriptor = inotify_add_watch(_fd, QFile::encodeName(path).constData(), mask);
        if (descriptor < 0) {
            // The caller then checks the path itself on each use, and tries to arm the watch again.
            qCDebug(lcFilePresenceWatch) << "Cannot watch" << path << ":" << std::strerror(errno);
            return -1;
        }
        _watches.insert(descriptor, watch);
        return descriptor;
    }

    void remove(int descriptor, FilePresenceWatch *watch)
    {
        // A descriptor that the kernel dropped may have been given out again: only one still
        // registered for this watch is removed from the instance.
        if (descriptor >= 0 && _watches.remove(descriptor, watch) > 0 && !_watches.contains(descriptor))
            inotify_rm_watch(_fd, descriptor);
    }

private:
    FilePresenceWatchRegistry()
        : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (_fd < 0)
            qCWarning(lcFilePresenceWatch) << "inotify_init1 failed:" << std::strerror(errno);
    }
    const int _fd;
    QMultiHash<int, FilePresenceWatch *> _watches;
};

FilePresenceWatch::~FilePresenceWatch()
{
    disarm();
}

bool FilePresenceWatch::arm(const QString &path)
{
    disarm();
    auto &registry = FilePresenceWatchRegistry::instance();
    QMutexLocker locker(&registry.mutex);
    if (!registry.isValid())
        return false;
    // Events still queued belong to what was watched before.
    registry.readEvents();
    _fileWatch = registry.add(path, IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF, this);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (_fileWatch >= 0 && slash > 0)
        _folderWatch = registry.add(path.left(slash), IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR, this);
    if (_fileWatch < 0 || (slash > 0 && _folderWatch < 0)) {
        registry.remove(_fileWatch, this);
        _fileWatch = -1;
        return false;
    }
    _changed = false;
    return true;
}

void FilePresenceWatch::disarm()
{
    auto &registry = FilePresenceWatchRegistry::instance();
    QMutexLocker locker(&registry.mutex);
    registry.remove(_fileWatch, this);
    registry.remove(_folderWatch, this);
    _fileWatch = _folderWatch = -1;
    _changed = true;
}

bool FilePresenceWatch::mayHaveChanged()
{
    if (_fileWatch < 0)
        return true;
    auto &registry = FilePresenceWatchRegistry::instance();
    QMutexLocker locker(&registry.mutex);
    if (!_changed)
        registry.readEvents();
    return _changed;
}

} // namespace Qiv
