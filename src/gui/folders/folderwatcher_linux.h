#pragma once

#include <QByteArrayView>
#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <sys/inotify.h>

namespace Qiv {

class FolderWatcherOwner;

/// The Linux event source of a folder watcher: inotify watches on every directory of the tree, added
/// as directories appear. All folders share one inotify instance of the process, whose descriptor
/// is read on the GUI thread through a socket notifier; everything one read returns is one batch per
/// folder. A directory that appears is watched and reported with its non-hidden content. Changes
/// the folder's engine made itself are not reported. When the system drops events (queue overflow)
/// or refuses a watch, the watcher reports lostChanges once instead of guessing which paths changed;
/// past the system's limit of watches it also becomes unreliable.
class FolderWatcherPrivate
{
    // Its messages are the watcher's, to the translators too.
    Q_DECLARE_TR_FUNCTIONS(Qiv::FolderWatcher)

public:
    FolderWatcherPrivate(FolderWatcherOwner *owner, const QString &root);
    ~FolderWatcherPrivate();
    FolderWatcherPrivate(const FolderWatcherPrivate &) = delete;
    FolderWatcherPrivate &operator=(const FolderWatcherPrivate &) = delete;

    /// The number of directories watched.
    [[nodiscard]] int watchCount() const { return int(_watches.size()); }

    /// Hands the raw inotify records (as read from the descriptor) to the folders they concern, one
    /// batch per folder. The reader of the shared descriptor calls it; tests call it with records of
    /// their own.
    static void processEventBuffer(QByteArrayView buffer);
    /// Reads and hands over now what the shared descriptor holds, for every folder, rather than
    /// when the read delay has passed.
    static void readPendingEvents();

    /// Adds an inotify watch: inotify_add_watch, unless a test stands in for the system's refusals
    /// (the limit of watches is the user's, shared by every process).
    static inline int (*addInotifyWatch)(int fd, const char *path, uint32_t mask) = ::inotify_add_watch;

    /// Whether the file name (without a folder) is that of a download's temporary file: "." + the
    /// file's name + ".~" + a hexadecimal number.
    [[nodiscard]] static bool isDownloadTemporaryName(QStringView name);

private:
    friend class InotifyInstance;

    /// Watches the directory and every directory below it, at any depth; appends the non-hidden
    /// entries below it to `content` when given.
    void addWatchesRecursively(const QString &directory, QStringList *content);
    /// Watches the directory, reached by the system as `reachable` (ReachablePaths).
    void addWatch(const QString &directory, const QString &reachable);
    void removeWatchesBelow(const QString &directory);
    void watchFailed(const QString &directory, int error);

    FolderWatcherOwner *_owner;
    QString _root;
    /// Watch descriptor to watched directory.
    QHash<int, QString> _watches;
    /// Set while a batch is being collected; the notice of lost changes goes out once per batch.
    bool _lostChanges = false;
};

} // namespace Qiv
