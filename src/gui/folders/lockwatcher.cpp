/*
 * A timer started in the constructor drives checkFiles(), which probes each path collected by
 * addFile() in SharedRead mode, emits fileUnlocked() for those no longer locked and then drops
 * them from the set.
 */
#include "folders/lockwatcher.h"

#include "filesystembase.h"
#include "timings.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcLockWatcher, "corvyn.gui.lockwatcher", QtInfoMsg)

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _timer.start(Timings::current().lockWatcherInterval);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::checkFiles()
{
    // Released paths are gathered here and subtracted after the loop, since removing them inside
    // it would disturb the iteration.
    QSet<QString> unlocked;
    for (const QString &path : std::as_const(_watchedPaths)) {
        if (!FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            Q_EMIT fileUnlocked(path);
            unlocked.insert(path);
        }
    }
    _watchedPaths.subtract(unlocked);
}

} // namespace Qiv
