#include "engine/localdiscoverytracker.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "corvyn.sync.localdiscoverytracker", QtInfoMsg)

namespace {

/// The path at the folder's new name when it lies in the folder's old one; empty otherwise.
QString movedPath(const QString &path, const QString &from, const QString &to)
{
    if (path == from)
        return to;
    if (path.size() > from.size() && path.startsWith(from) && path.at(from.size()) == u'/')
        return to + path.mid(from.size());
    return {};
}

} // namespace

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _pathsForNextDiscovery.insert(relativePath);
    // The path is walked at its old name and at each new one the moves gave it (a folder moved, and
    // one inside it moved too).
    QString path = relativePath;
    for (const auto &[from, to] : _foldersMovedHere) {
        if (const QString moved = movedPath(path, from, to); !moved.isEmpty()) {
            qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << moved << "moved from" << path;
            _pathsForNextDiscovery.insert(moved);
            path = moved;
        }
    }
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _pathsForNextDiscovery.clear();
    _pathsOfRunningDiscovery.clear();
    _foldersMovedHere.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        const QStringList paths(_pathsForNextDiscovery.cbegin(), _pathsForNextDiscovery.cend());
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    _pathsOfRunningDiscovery = std::move(_pathsForNextDiscovery);
    _pathsForNextDiscovery.clear();
    _foldersMovedHere.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    // The conflict copy beside a file in conflict was made by the sync itself, which no watcher
    // reports: the next run looks at the file's folder on disk, so that it sees the copy.
    if (item->_status == SyncFileItem::Conflict && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT) {
        _pathsOfRunningDiscovery.erase(item->_file);
        _pathsForNextDiscovery.insert(item->_file);
        qCDebug(lcLocalDiscoveryTracker) << "inserted conflict item" << item->_file;
        return;
    }
    // A folder the run skipped for an error (its listing failed) was not looked into: the next run
    // walks it whole, the paths below it that this run was to walk among them. Its item may have
    // the server's type: a local folder that the server replaced by a file has the file's.
    const bool skippedFolder = item->_contentUnseen || (item->isDirectory() && !item->errorString().isEmpty());
    if (skippedFolder && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE) {
        _pathsForNextDiscovery.insert(item->_file);
        qCInfo(lcLocalDiscoveryTracker) << "inserted skipped folder" << item->_file;
        return;
    }
    // A move that the run set aside (its target lay in a local folder that a conflict moved away)
    // changed neither path: the next run looks at both again, the source first of all, which no
    // watcher reports again.
    if (item->_status == SyncFileItem::NoStatus && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE
        && item->destination() != item->_file) {
        _pathsForNextDiscovery.insert(item->_file);
        _pathsForNextDiscovery.insert(item->destination());
        qCInfo(lcLocalDiscoveryTracker) << "inserted move not made" << item->_file << "to" << item->destination();
        return;
    }
    const bool done = item->_status == SyncFileItem::Success || item->_status == SyncFileItem::FileIgnored
        || item->_status == SyncFileItem::Restoration || item->_status == SyncFileItem::Conflict
        || (item->_status == SyncFileItem::NoStatus
            && (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NONE
                || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA));
    if (!done) {
        _pathsForNextDiscovery.insert(item->_file);
        qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << item->_file;
        return;
    }
    if (item->isDirectory() && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME
        && item->_direction == SyncFileItem::Down && !item->renameTarget().isEmpty()
        && item->_originalFile != item->renameTarget()) {
        folderMovedHere(item->_originalFile, item->renameTarget());
    }
    for (const QString &path : {item->_file, item->renameTarget()}) {
        if (!path.isEmpty() && _pathsOfRunningDiscovery.erase(path) > 0)
            qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << path;
    }
}

void LocalDiscoveryTracker::folderMovedHere(const QString &from, const QString &to)
{
    _foldersMovedHere.insert_or_assign(from, to);
    // What was to be walked in the folder is walked at its new name, by the next run: this one
    // looked into the folder at the new name, where the paths did not lead it.
    for (std::set<QString> *paths : {&_pathsForNextDiscovery, &_pathsOfRunningDiscovery}) {
        for (auto it = paths->begin(); it != paths->end();) {
            if (const QString moved = movedPath(*it, from, to); !moved.isEmpty()) {
                qCDebug(lcLocalDiscoveryTracker) << "moved" << *it << "to" << moved;
                _pathsForNextDiscovery.insert(moved);
                it = paths->erase(it);
            } else {
                ++it;
            }
        }
    }
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        _pathsForNextDiscovery.insert(_pathsOfRunningDiscovery.cbegin(), _pathsOfRunningDiscovery.cend());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _pathsOfRunningDiscovery.clear();
}

} // namespace Qiv

#include "moc_localdiscoverytracker.cpp"
