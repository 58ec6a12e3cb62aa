#include "folders/folderwatcher.h"

#include "account/capabilities.h"
#include "engine/syncengine.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderwatcher_linux.h"
#include "platform/filesystem.h"
#include "platform/localitemidentity.h"
#include "platform/reachablepaths.h"
#include "syncjournalfilerecord.h"
#include "syncrootidentity.h"
#include "timings.h"

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFolderWatcher, "corvyn.gui.folderwatcher", QtInfoMsg)

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
    , _folder(folder)
{
    _lockChangeDebouncingTimer.setSingleShot(true);
    _lockChangeDebouncingTimer.setInterval(Timings::current().folderWatcherLockDebounce);
    connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this, &FolderWatcher::lockChangeDebouncingTimerTimedOut);
    _forgetLastBatchTimer.setSingleShot(true);
    connect(&_forgetLastBatchTimer, &QTimer::timeout, this, &FolderWatcher::forgetLastBatch);
    if (_folder && _folder->accountState() && _folder->accountState()->account()) {
        connect(_folder->accountState()->account().data(), &Account::capabilitiesChanged, this,
            &FolderWatcher::folderAccountCapabilitiesChanged);
        folderAccountCapabilitiesChanged();
    }
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &path)
{
    _path = path;
    _d.reset();
    _d = std::make_unique<FolderWatcherPrivate>(this, path);
    _hasLastBatch = false;
}

int FolderWatcher::testLinuxWatchCount() const
{
    return _d ? _d->watchCount() : -1;
}

void FolderWatcher::forgetLastBatch()
{
    _forgetLastBatchTimer.stop();
    _lastPaths = {};
    _hasLastBatch = false;
}

void FolderWatcher::readPendingChanges()
{
    FolderWatcherPrivate::readPendingEvents();
}

bool FolderWatcher::wasTouchedByEngine(const QString &path) const
{
    return _folder && _folder->syncEngine().wasFileTouched(path);
}

bool FolderWatcher::isOwnChange(const QString &path) const
{
    SyncJournalFileRecord record;
    return isOwnChange(path, record);
}

bool FolderWatcher::isOwnChange(const QString &path, SyncJournalFileRecord &record) const
{
    if (!wasTouchedByEngine(path))
        return false;
    // The engine left the item as its journal records it (or gone, or as it put it there before its
    // record comes). A save of the user's a moment after the engine wrote the file leaves it
    // otherwise, and is no change of the engine's own.
    if (!path.startsWith(_folder->path())
        || !_folder->journalDb().getFileRecord(path.mid(_folder->path().size()).toUtf8(), &record))
        return false;
    // One look at the item for what it is, one for the size and time of a file; a deep one is
    // looked at through its folder.
    const ReachablePaths paths(_folder->path());
    const QString reachable = paths.path(path.mid(_folder->path().size()));
    const QFileInfo info(reachable);
    // Without a record the engine removed the item from its folder, or put one there whose record
    // is still to come (a download, a folder, a rename) or that its journal does not hold (a
    // conflict copy, which its own follow-up sync takes up). Only nothing, or just the item the
    // engine put there, is its own: anything else at the path came after it, from the user, however
    // soon. With the folder gone too, the engine may have moved the folder, with the user's change
    // in it: that is no change of its own.
    if (!record.isValid()) {
        if (!FileSystem::fileExists(info.path()))
            return false;
        if (!info.exists() && !info.isSymLink())
            return true;
        const auto placed = _folder->syncEngine().placedItem(path);
        return placed && LocalItemIdentity::at(reachable) == placed;
    }
    if (!FileSystem::fileExists(reachable, info))
        return false;
    if (record.isDirectory())
        return FileSystem::isDir(reachable, info);
    return !FileSystem::isDir(reachable, info) && !FileSystem::fileChanged(reachable, record);
}

bool FolderWatcher::isOwnFolderRemoval(const QString &path) const
{
    // The engine moves a folder away or removes it along with its record. A folder the journal still
    // records at the path went by another hand, whatever stands there now: the engine may have made
    // a folder there again since (for a download into it), which holds none of what the records
    // below the path say.
    SyncJournalFileRecord record;
    return isOwnChange(path, record) && !record.isValid();
}

bool FolderWatcher::isOwnFile(const QString &path) const
{
    if (FolderWatcherPrivate::isDownloadTemporaryName(QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
        return true;
    if (!_folder)
        return false;
    // The run lock each run takes and lets go.
    if (path == SyncJournalDb::runLockFilePath(_folder->path()))
        return true;
    // The journal with the companions the database writes beside it.
    static const QStringList companions {
        QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    const QString journal = _folder->journalDb().databaseFilePath();
    return path.startsWith(journal) && companions.contains(path.mid(journal.size()));
}

void FolderWatcher::reportLostChanges()
{
    Q_EMIT lostChanges();
}

void FolderWatcher::setUnreliable(const QString &message)
{
    if (!_reliable)
        return;
    _reliable = false;
    Q_EMIT becameUnreliable(message);
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    _shouldWatchForFileUnlocking = _folder->accountState()->account()->capabilities().filesLockAvailable();
}

void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths {path};
    if (FileSystem::isDir(path)) {
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    const Timings &timings = Timings::current();
    const auto now = timings.steadyNow();
    QSet<QString> pathSet(paths.cbegin(), paths.cend());
    if (_hasLastBatch && pathSet == _lastPaths && now - _lastBatchAt < timings.folderWatcherRepeatWindow) {
        qCDebug(lcFolderWatcher) << "Dropping a repeated batch of" << pathSet.size() << "paths";
        return;
    }
    _lastPaths = std::move(pathSet);
    _lastBatchAt = now;
    _hasLastBatch = true;
    _forgetLastBatchTimer.start(timings.folderWatcherRepeatWindow);

    QSet<QString> changed;
    for (const QString &path : paths) {
        if (isOwnFile(path))
            continue;
        const QString pattern = FileSystem::filePathLockFilePatternMatch(path);
        const auto lock = FileSystem::lockFileTargetFilePath(path, pattern);
        if (!lock.path.isEmpty()) {
            if (lock.type == FileSystem::FileLockingInfo::Type::Unlocked && _shouldWatchForFileUnlocking) {
                _lockedFiles.remove(lock.path);
                _unlockedFiles.insert(lock.path);
            } else if (lock.type == FileSystem::FileLockingInfo::Type::Locked) {
                _unlockedFiles.remove(lock.path);
                _lockedFiles.insert(lock.path);
            }
        }
        if (!path.isEmpty())
            changed.insert(path);
    }
    if (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty()) {
        _lockChangeDebouncingTimer.stop();
        _lockChangeDebouncingTimer.start(timings.folderWatcherLockDebounce);
    }
    for (const QString &path : std::as_const(changed)) {
        qCInfo(lcFolderWatcher) << "change on path" << path;
        Q_EMIT pathChanged(path);
    }
}

void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    if (!_unlockedFiles.isEmpty()) {
        const QSet<QString> released = std::exchange(_unlockedFiles, {});
        Q_EMIT filesLockReleased(released);
    }
    if (!_lockedFiles.isEmpty()) {
        const QSet<QString> locked = std::exchange(_lockedFiles, {});
        Q_EMIT filesLockImposed(locked);
        Q_EMIT lockedFilesFound(locked);
    }
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &path)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << path;
    changeDetected(path);
}

void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    _canSetPermissions = true;
    // Only in the folder itself: never where a link in the folder's place or in the test file's
    // place leads, nor on anything but a file of its own.
    const QFileInfo info(path);
    if (SyncRootIdentity::read(info.path(), QString()).kind() != SyncRootIdentity::Folder || info.isSymLink()
        || (info.exists() && !info.isFile())) {
        qCWarning(lcFolderWatcher) << "Not testing permissions at" << path
                                   << "- its folder is no folder or the path no file of its own";
        return;
    }
    if (!info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.write("test");
    }
    if (!FileSystem::isWritable(path)) {
        FileSystem::setFileReadOnly(path, false);
        if (!FileSystem::isWritable(path)) {
            qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
            _canSetPermissions = false;
            FileSystem::remove(path);
            return;
        }
    }
    FileSystem::setFileReadOnly(path, true);
    if (FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
        _canSetPermissions = false;
    }
    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                            << (_canSetPermissions ? "works as expected" : "are not reliable");
    FileSystem::setFileReadOnly(path, false);
    FileSystem::remove(path);
}

} // namespace Qiv
