#include "folders/folderwatcher_linux.h"

#include "folders/folderwatcherowner.h"
#include "platform/reachablepaths.h"
#include "timings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QMultiHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

namespace {

constexpr uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

} // namespace

/// The inotify instance of the process: a process may only hold a few of them (the system limit is
/// per user), so all folders share this one. Created with the first folder, closed with the last.
class InotifyInstance
{
public:
    static InotifyInstance *acquire()
    {
        if (!_instance)
            _instance = new InotifyInstance;
        ++_instance->_users;
        return _instance;
    }

    static void release()
    {
        if (_instance && --_instance->_users == 0) {
            delete _instance;
            _instance = nullptr;
        }
    }

    static InotifyInstance *instance() { return _instance; }

    void readEvents()
    {
        QByteArray buffer;
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(_fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            buffer.append(chunk, n);
        }
        FolderWatcherPrivate::processEventBuffer(buffer);
    }

    [[nodiscard]] bool isValid() const { return _fd >= 0; }
    [[nodiscard]] int fd() const { return _fd; }

    /// The sources that asked for a watch descriptor; two folders at one directory share it.
    QMultiHash<int, FolderWatcherPrivate *> subscribers;
    QList<FolderWatcherPrivate *> sources;

private:
    InotifyInstance()
        : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (_fd < 0) {
            qCWarning(lcFolderWatcher) << "inotify_init1 failed:" << strerror(errno);
            return;
        }
        _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
        _readTimer.setSingleShot(true);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] {
            _notifier->setEnabled(false);
            _readTimer.start(Timings::current().folderWatcherReadDelay);
        });
        QObject::connect(&_readTimer, &QTimer::timeout, _notifier.get(), [this] {
            readEvents();
            _notifier->setEnabled(true);
        });
    }

    ~InotifyInstance()
    {
        _readTimer.stop();
        _notifier.reset();
        if (_fd >= 0)
            ::close(_fd);
    }

    static inline InotifyInstance *_instance = nullptr;
    int _fd;
    int _users = 0;
    std::unique_ptr<QSocketNotifier> _notifier;
    QTimer _readTimer;
};

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcherOwner *owner, const QString &root)
    : _owner(owner)
    , _root(QDir::cleanPath(root))
{
    qCDebug(lcFolderWatcher) << "Watching" << _root;
    InotifyInstance *inotify = InotifyInstance::acquire();
    inotify->sources.append(this);
    if (!inotify->isValid()) {
        _owner->setUnreliable(tr("The system does not report changes of files (inotify_init1: %1).")
                                  .arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    addWatchesRecursively(_root, nullptr);
    if (_lostChanges) {
        _lostChanges = false;
        _owner->reportLostChanges();
    }
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    InotifyInstance *inotify = InotifyInstance::instance();
    for (auto it = _watches.cbegin(); it != _watches.cend(); ++it) {
        inotify->subscribers.remove(it.key(), this);
        if (!inotify->subscribers.contains(it.key()))
            inotify_rm_watch(inotify->fd(), it.key());
    }
    inotify->sources.removeAll(this);
    InotifyInstance::release();
}

void FolderWatcherPrivate::addWatch(const QString &directory, const QString &reachable)
{
    InotifyInstance *inotify = InotifyInstance::instance();
    const int wd = addInotifyWatch(inotify->fd(), QFile::encodeName(reachable).constData(), watchedEvents);
    if (wd < 0) {
        watchFailed(directory, errno);
        return;
    }
    // A directory watched under another name (moved within the tree) keeps its descriptor.
    _watches.insert(wd, directory);
    if (!inotify->subscribers.contains(wd, this))
        inotify->subscribers.insert(wd, this);
}

void FolderWatcherPrivate::removeWatchesBelow(const QString &directory)
{
    // A directory moved away is watched again under its new name when it lands inside the tree.
    InotifyInstance *inotify = InotifyInstance::instance();
    const QString prefix = directory + QLatin1Char('/');
    for (auto it = _watches.begin(); it != _watches.end();) {
        if (it.value() != directory && !it.value().startsWith(prefix)) {
            ++it;
            continue;
        }
        inotify->subscribers.remove(it.key(), this);
        if (!inotify->subscribers.contains(it.key()))
            inotify_rm_watch(inotify->fd(), it.key());
        it = _watches.erase(it);
    }
}

void FolderWatcherPrivate::watchFailed(const QString &directory, int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return; // gone again; its removal is reported by its parent's watch
    qCWarning(lcFolderWatcher) << "Could not watch" << directory << ":" << strerror(error);
    _lostChanges = true;
    if (error == ENOSPC) {
        qCWarning(lcFolderWatcher) << "The system's limit of watched directories (fs.inotify.max_user_watches) is"
                                   << "reached; changes below" << _root << "are found by periodic full scans";
        _owner->setUnreliable(tr("The system's limit of watched folders is reached."));
    }
}

void FolderWatcherPrivate::addWatchesRecursively(const QString &directory, QStringList *content)
{
    QStringList folders {directory};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        // A folder deeper than the system takes by its full path is reached through its parent,
        // walked to from the root; the watch stays when the descriptor goes.
        const ReachablePaths paths(_root);
        const QString reachable = folder == _root ? folder : paths.path(folder.mid(_root.size() + 1));
        addWatch(folder, reachable);
        QDirIterator it(reachable, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString path = folder + u'/' + info.fileName();
            if (info.isDir() && !info.isSymLink())
                folders.append(path);
            if (content && !info.isHidden())
                content->append(path);
        }
    }
}

void FolderWatcherPrivate::readPendingEvents()
{
    // The read timer that may be running finds nothing left and lets the notifier go on.
    if (InotifyInstance *inotify = InotifyInstance::instance(); inotify && inotify->isValid())
        inotify->readEvents();
}

bool FolderWatcherPrivate::isDownloadTemporaryName(QStringView name)
{
    const qsizetype mark = name.lastIndexOf(u".~");
    const QStringView number = name.mid(mark + 2);
    return name.startsWith(u'.') && mark > 1 && !number.isEmpty()
        && std::all_of(
            number.begin(), number.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

void FolderWatcherPrivate::processEventBuffer(QByteArrayView buffer)
{
    InotifyInstance *inotify = InotifyInstance::instance();
    if (!inotify)
        return;
    QHash<FolderWatcherPrivate *, QStringList> batches;
    // The moves of the folders' own files (a download's temporary file renamed to the file's name).
    QSet<uint32_t> ownMoves;
    qsizetype offset = 0;
    while (offset + qsizetype(sizeof(inotify_event)) <= buffer.size()) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + offset, sizeof event);
        const qsizetype nameOffset = offset + qsizetype(sizeof event);
        offset = nameOffset + event.len;
        if (offset > buffer.size())
            break;
        if (event.mask & IN_Q_OVERFLOW) {
            qCWarning(lcFolderWatcher) << "The system dropped file change events";
            for (FolderWatcherPrivate *source : std::as_const(inotify->sources)) {
                source->_lostChanges = true;
                batches[source];
            }
            continue;
        }
        const QString rawName = QFile::decodeName(
            QByteArray(buffer.data() + nameOffset, qstrnlen(buffer.data() + nameOffset, event.len)));
        // Most events of a download are those of its temporary file: they are left out by the name
        // alone, before anything is made for them (the name's ends are the same in any normal form).
        if (!(event.mask & IN_ISDIR) && isDownloadTemporaryName(rawName)) {
            if (event.mask & IN_MOVED_FROM)
                ownMoves.insert(event.cookie);
            continue;
        }
        const QString name = rawName.normalized(QString::NormalizationForm_C);
        const auto subscribers = inotify->subscribers.values(event.wd);
        for (FolderWatcherPrivate *source : subscribers) {
            if (event.mask & IN_IGNORED) {
                source->_watches.remove(event.wd);
                inotify->subscribers.remove(event.wd, source);
                continue;
            }
            const QString directory = source->_watches.value(event.wd);
            const QString path = name.isEmpty() ? directory : directory + QLatin1Char('/') + name;
            // The files the folder writes for itself (its journal; the downloads' temporary files are
            // out already, above) change with every item synced: they are left out first, as cheaply
            // as can be, and a batch of nothing else is no batch at all.
            if (!(event.mask & IN_ISDIR) && source->_owner->isOwnFile(path)) {
                if (event.mask & IN_MOVED_FROM)
                    ownMoves.insert(event.cookie);
                continue;
            }
            // Where the engine moved a download it has just made is its own change too: the same
            // as what isOwnChange() finds, without asking the journal. Whatever the user does to
            // the file next comes as events of its own.
            const bool ownMove = (event.mask & IN_MOVED_TO) && ownMoves.contains(event.cookie)
                && source->_owner->wasTouchedByEngine(path);
            // A folder moved away or removed is no item as the engine left it, even with a folder
            // at the path again by the time the event is read.
            const bool folderGone = (event.mask & IN_ISDIR) && (event.mask & (IN_MOVED_FROM | IN_DELETE));
            const bool own = folderGone ? source->_owner->isOwnFolderRemoval(path) : source->_owner->isOwnChange(path);
            if (ownMove || own) {
                qCDebug(lcFolderWatcher) << "Ignoring a change of the sync engine's own:" << path;
                if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && (event.mask & IN_ISDIR)) {
                    // What was put in the folder before its watch came has no event of its own:
                    // the folder being the engine's tells nothing of it (a folder made here at the
                    // same path, with a file in it, is taken for the one the run made).
                    QStringList content;
                    source->addWatchesRecursively(path, &content);
                    for (const QString &item : std::as_const(content)) {
                        if (!source->_owner->isOwnChange(item))
                            batches[source].append(item);
                    }
                }
                continue;
            }
            QStringList &batch = batches[source];
            batch.append(path);
            if ((event.mask & IN_MOVED_FROM) && (event.mask & IN_ISDIR))
                source->removeWatchesBelow(path);
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && (event.mask & IN_ISDIR))
                source->addWatchesRecursively(path, &batch);
        }
    }
    for (auto it = batches.begin(); it != batches.end(); ++it) {
        FolderWatcherPrivate *source = it.key();
        if (std::exchange(source->_lostChanges, false)) {
            // One full local discovery answers everything this batch may have held.
            qCInfo(lcFolderWatcher) << "Changes below" << source->_root
                                    << "were lost, the next sync reads the whole tree";
            source->_owner->reportLostChanges();
            continue;
        }
        source->_owner->changeDetected(it.value());
    }
}

} // namespace Qiv
