/*
 * Works out the sync status of paths in the local folder and emits changes to it as runs go on.
 * Before propagation it counts the pending items per path and rebuilds the map of problems; a
 * completed item takes its count down again, and the end of the run drops what is left. A lookup
 * combines the journal, the exclude rules, the locally changed paths, the counts and the problems.
 * This state is keyed by paths relative to the local folder, the root being the empty string, and
 * has to be updated before a status is computed from it.
 */
#include "engine/syncfilestatustracker.h"

#include "asserts.h"
#include "engine/syncengine.h"
#include "excludedfiles.h"
#include "logline.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QSet>
#include <algorithm>
#include <utility>

namespace Qiv {

// Info lines are on by default, so the line per item at the start of a run is written, while the
// debug line on completion has to be switched on.
Q_LOGGING_CATEGORY(lcStatusTracker, "corvyn.sync.statustracker", QtInfoMsg)

namespace {

bool hasErrorStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    // An item with a blacklist entry counts as an error whatever its own status says. Callers test
    // for errors before exclusions, so a conflict with such an entry is an error too.
    return item._instruction == TirvoEnums::TIRVO_INSTRUCTION_ERROR || status == SyncFileItem::FatalError
        || status == SyncFileItem::NormalError || status == SyncFileItem::DetailError
        || status == SyncFileItem::BlacklistedError || item._hasBlacklistEntry;
}

bool hasExcludedStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE || status == SyncFileItem::Conflict
        || status == SyncFileItem::FileIgnored || status == SyncFileItem::FileLocked
        || status == SyncFileItem::Restoration;
}

/// Items without work to propagate: their status is pushed at once, without counting them.
bool needsNoPropagation(const SyncFileItem &item)
{
    // The answer decides whether an item is counted up before propagation and counted down on
    // completion, so the counts balance only if it is the same both times.
    switch (item._instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_NONE:
    case TirvoEnums::TIRVO_INSTRUCTION_IGNORE:
    case TirvoEnums::TIRVO_INSTRUCTION_ERROR:
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA:
        return true;
    default:
        return false;
    }
}

/// The folder above a path; the root (empty) for a top-level path.
QString parentPath(const QString &relativePath)
{
    const auto slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

/// Orders the run's counts by path, for binary search.
bool pathLess(const std::pair<QString, int> &entry, const QString &path)
{
    return entry.first < path;
}

} // namespace

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    // Both slots on this signal run in the order they are connected: the counts have to be dropped
    // first, or the root status emitted by the second would still read as syncing.
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

// Where the file system keeps case but ignores it in comparisons, "A.txt" and "a.txt" are one
// file. Problem lookups follow that; the counts compare paths exactly.
Qt::CaseSensitivity SyncFileStatusTracker::pathCase()
{
    return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(
    const QString &pathToMatch, const ProblemsMap &problems)
{
    // The walk relies on the map keeping the paths that start with the wanted one together. For
    // "a/b" it may pass "a/b c" before it reaches "a/b/x", so an entry that merely shares the
    // prefix must not end it. An error at "a/b/x" makes "a/b" a warning; an excluded path below
    // changes nothing.
    for (auto it = problems.lower_bound(pathToMatch); it != problems.end(); ++it) {
        const QString &problemPath = it->first;
        if (problemPath.compare(pathToMatch, pathCase()) == 0)
            return it->second;
        if (!problemPath.startsWith(pathToMatch, pathCase()))
            break;
        // An error below the path: the path warns, unless the match ends inside a name (a/b, a/bc/x).
        if (it->second == SyncFileStatus::TagError
            && (pathToMatch.isEmpty() || problemPath.at(pathToMatch.size()) == QLatin1Char('/')))
            return SyncFileStatus::TagWarning;
    }
    return SyncFileStatus::TagNone;
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(
    const QString &relativePath, SharedFlag sharedState, PathKnownFlag isPathKnown)
{
    SyncFileStatus status(isPathKnown == PathKnown ? SyncFileStatus::TagUpToDate : SyncFileStatus::TagNone);
    // Syncing hides a problem: a folder with an error inside turns to warning only once its count
    // is back at zero.
    if (syncCount(relativePath) != 0) {
        status.set(SyncFileStatus::TagSyncing);
    } else if (const auto problem = lookupProblem(relativePath, _syncProblems); problem != SyncFileStatus::TagNone) {
        status.set(problem);
    }
    // Callers that do not know the share state go through fileStatus() instead, which reads it
    // from the journal.
    QIV_ASSERT(sharedState != UnknownShared);
    if (sharedState == Shared)
        status.setShared(true);
    return status;
}

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    QIV_ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    // The root is answered from counts and problems alone, without asking the journal or the
    // exclude rules.
    if (relativePath.isEmpty())
        return resolveSyncAndErrorStatus(QString(), NotShared, PathKnown);

    // File managers ask about every item they show: a path the journal knows is judged by the type
    // recorded there, without a file-system call.
    SyncJournalDb::FileStatusRecord record;
    const bool known = _syncEngine->journal()->getFileStatusRecord(relativePath.toUtf8(), &record) && record._known;
    const QString &localPath = _syncEngine->localPath();
    const ExcludedFiles &excludes = _syncEngine->excludedFiles();
    const bool hidden = _syncEngine->ignoreHiddenFiles();
    const QString path = localPath + relativePath;
    const auto type
        = record._type == TirvoEnums::ItemTypeDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
    if (known ? excludes.isExcluded(path, localPath, hidden, type) : excludes.isExcluded(path, localPath, hidden))
        return SyncFileStatus(SyncFileStatus::TagExcluded);

    // A path changed locally reads as syncing until the next run takes it out of this set.
    if (_dirtyPaths.contains(relativePath))
        return SyncFileStatus(SyncFileStatus::TagSyncing);

    if (known) {
        return resolveSyncAndErrorStatus(
            relativePath, record._remotePerm.testBit(RemotePermissions::SharedFlag) ? Shared : NotShared, PathKnown);
    }
    // A new file has no journal record yet, but still shows as syncing or with its own problem;
    // without either it has no status.
    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    QString systemPath = _syncEngine->localPath() + relativePath;
    // The root yields the local path itself, whose trailing slash is cut off.
    if (systemPath.endsWith(QLatin1Char('/')))
        systemPath.chop(1);
    return systemPath;
}

void SyncFileStatusTracker::emitStatusOf(const QString &relativePath)
{
    emit fileStatusChanged(getSystemDestination(relativePath), fileStatus(relativePath));
}

int SyncFileStatusTracker::syncCount(const QString &relativePath) const
{
    // A path lives either in the sorted list of the run or in the hash, never in both; the list is
    // asked first.
    const auto it = std::lower_bound(_runSyncCounts.cbegin(), _runSyncCounts.cend(), relativePath, pathLess);
    if (it != _runSyncCounts.cend() && it->first == relativePath)
        return it->second;
    return _otherSyncCounts.value(relativePath, 0);
}

void SyncFileStatusTracker::setSyncCount(const QString &relativePath, int count)
{
    // An entry of the run's list stays in place even at zero, so the list keeps its order and size
    // during the run. Paths outside it go to the hash, which drops them at zero.
    const auto it = std::lower_bound(_runSyncCounts.begin(), _runSyncCounts.end(), relativePath, pathLess);
    if (it != _runSyncCounts.end() && it->first == relativePath)
        it->second = count;
    else if (count == 0)
        _otherSyncCounts.remove(relativePath);
    else
        _otherSyncCounts.insert(relativePath, count);
}

void SyncFileStatusTracker::countPathsOf(const SyncFileItemVector &items)
{
    // Counts left by a run that did not finish stay as they are.
    for (const auto &[path, count] : std::as_const(_runSyncCounts)) {
        if (count != 0)
            _otherSyncCounts.insert(path, count);
    }
    // The folders above the items first, so that the list takes no more memory than its entries.
    QSet<QString> folders;
    qsizetype counted = 0;
    for (const SyncFileItemPtr &item : items) {
        if (needsNoPropagation(*item))
            continue;
        ++counted;
        // Once a folder is there, so are those above it.
        for (QString folder = item->destination(); !folder.isEmpty();) {
            // The root goes in as the empty string and ends the climb. For "a/b/x" this adds
            // "a/b", "a" and the root; "a/b/y" then stops at once at "a/b".
            folder = parentPath(folder);
            if (folders.contains(folder))
                break;
            folders.insert(folder);
        }
    }
    QList<std::pair<QString, int>> counts;
    counts.reserve(counted + folders.size());
    for (const SyncFileItemPtr &item : items) {
        if (!needsNoPropagation(*item))
            counts.append({item->destination(), 0});
    }
    for (const QString &folder : std::as_const(folders))
        counts.append({folder, 0});
    std::sort(counts.begin(), counts.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // A folder that is an item itself and also lies above another item was appended twice. The
    // sort has to use the same order as pathLess, or the binary searches would miss entries.
    counts.erase(
        std::unique(counts.begin(), counts.end(), [](const auto &a, const auto &b) { return a.first == b.first; }),
        counts.end());
    _runSyncCounts = std::move(counts);
    // Older counts move into the new list where it has their path; left in the hash, they would be
    // hidden by the list's zero.
    for (auto it = _otherSyncCounts.begin(); it != _otherSyncCounts.end();) {
        const auto entry = std::lower_bound(_runSyncCounts.begin(), _runSyncCounts.end(), it.key(), pathLess);
        if (entry != _runSyncCounts.end() && entry->first == it.key()) {
            entry->second = it.value();
            it = _otherSyncCounts.erase(it);
        } else {
            ++it;
        }
    }
}

// Only the step from zero climbs to the parent, so a folder counts its busy direct children, plus
// itself if it is an item. With "a/b/x" and "a/b/y" pending, "a/b" stands at 2, but "a" and the
// root at 1. The parents pass UnknownShared, as the item tells only its own share state.
void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedState)
{
    QIV_ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    const int count = syncCount(relativePath);
    setSyncCount(relativePath, count + 1);
    if (count != 0)
        return;

    // The path becomes syncing: its status and that of the folders above change.
    const SyncFileStatus status = sharedState == UnknownShared ? fileStatus(relativePath)
                                                               : resolveSyncAndErrorStatus(relativePath, sharedState);
    emit fileStatusChanged(getSystemDestination(relativePath), status);
    if (!relativePath.isEmpty())
        incSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
}

// The reverse climb: with "a/b" at 2, finishing "a/b/x" takes it to 1 and stops there. Finishing
// "a/b/y" takes it to 0, and "a" and the root follow.
void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedState)
{
    const int count = syncCount(relativePath);
    setSyncCount(relativePath, count - 1);
    if (count != 1)
        return;

    // The last item at or below the path is done.
    const SyncFileStatus status = sharedState == UnknownShared ? fileStatus(relativePath)
                                                               : resolveSyncAndErrorStatus(relativePath, sharedState);
    emit fileStatusChanged(getSystemDestination(relativePath), status);
    if (!relativePath.isEmpty())
        decSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
}

void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "a/b/c" this emits the root, "a" and "a/b", but not the path itself. An empty path emits
    // nothing.
    for (qsizetype i = 0; i < parts.size(); ++i)
        emitStatusOf(parts.mid(0, i).join(QLatin1Char('/')));
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    // A run has to start with balanced counts; one left over would keep its path and the folders
    // above it syncing.
    QIV_ASSERT(_otherSyncCounts.isEmpty()
        && std::all_of(
            _runSyncCounts.cbegin(), _runSyncCounts.cend(), [](const auto &entry) { return entry.second == 0; }));
    countPathsOf(items);

    ProblemsMap oldProblems;
    // The problems are rebuilt from this run's items; the old ones are kept aside to find those
    // that have gone.
    std::swap(_syncProblems, oldProblems);

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        const QString destination = item->destination();
        if (lcStatusTracker().isInfoEnabled()) {
            LogLine line;
            line << "Investigating" << destination << item->_status << item->_instruction << item->_direction
                 << item->_type;
            if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME) {
                line << "from" << item->_file << "as discovered" << item->_originalFile << "to" << item->renameTarget();
            }
            line.write(lcStatusTracker());
        }
        // This has to precede any status of the path, since fileStatus() reports a dirty path as
        // syncing before it looks at problems.
        _dirtyPaths.remove(destination);

        if (hasErrorStatus(*item)) {
            _syncProblems[destination] = SyncFileStatus::TagError;
            _silentlyExcluded.erase(destination);
            invalidateParentPaths(destination);
        } else if (hasExcludedStatus(*item)) {
            _syncProblems[destination] = SyncFileStatus::TagExcluded;
            _silentlyExcluded.erase(destination);
        }

        // The discovery trace is kept for removals only, whose deletion log lines carry it.
        if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
            item->setDiscoveryTrace({});

        const SharedFlag sharedState = item->_remotePerm.testBit(RemotePermissions::SharedFlag) ? Shared : NotShared;
        if (needsNoPropagation(*item)) {
            emit fileStatusChanged(
                getSystemDestination(destination), resolveSyncAndErrorStatus(destination, sharedState));
        } else {
            incSyncCountAndEmitStatusChanged(destination, sharedState);
        }
    }

    // Paths changed locally that this run did not list.
    const QSet<QString> dirtyPaths = std::exchange(_dirtyPaths, {});
    // The set was emptied first, otherwise fileStatus() would still find each path in it and
    // answer syncing.
    for (const QString &path : dirtyPaths)
        emitStatusOf(path);

    // Problems of the last run that have no item now, for example an erroneous file that was deleted.
    for (const auto &[path, tag] : _syncProblems)
        oldProblems.erase(path);
    // Only errors put a warning on the folders above, so only a vanished error needs those folders
    // refreshed.
    for (const auto &[path, tag] : oldProblems) {
        if (tag == SyncFileStatus::TagError)
            invalidateParentPaths(path);
        emitStatusOf(path);
    }
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << destination << item->_status << item->_instruction;

    // The problem is recorded before the count goes down, so that the statuses emitted when counts
    // reach zero already show it.
    if (hasErrorStatus(*item)) {
        _syncProblems[destination] = SyncFileStatus::TagError;
        invalidateParentPaths(destination);
    } else if (hasExcludedStatus(*item)) {
        _syncProblems[destination] = SyncFileStatus::TagExcluded;
    } else {
        _syncProblems.erase(destination);
    }
    _silentlyExcluded.erase(destination);

    const SharedFlag sharedState = item->_remotePerm.testBit(RemotePermissions::SharedFlag) ? Shared : NotShared;
    if (needsNoPropagation(*item)) {
        emit fileStatusChanged(getSystemDestination(destination), resolveSyncAndErrorStatus(destination, sharedState));
    } else {
        decSyncCountAndEmitStatusChanged(destination, sharedState);
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Counts left unbalanced by the run go too.
    const QList<std::pair<QString, int>> runSyncCounts = std::exchange(_runSyncCounts, {});
    // Both containers are emptied before anything is emitted, so that the statuses below no longer
    // read as syncing. Paths ending in a slash are skipped because fileStatus() does not accept
    // them.
    const QHash<QString, int> otherSyncCounts = std::exchange(_otherSyncCounts, {});
    for (const auto &[path, count] : runSyncCounts) {
        if (count != 0 && !path.endsWith(QLatin1Char('/')))
            emitStatusOf(path);
    }
    for (auto it = otherSyncCounts.cbegin(); it != otherSyncCounts.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            emitStatusOf(it.key());
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    emit fileStatusChanged(getSystemDestination(QString()), resolveSyncAndErrorStatus(QString(), NotShared));
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString &localPath = _syncEngine->localPath();
    // The file name is absolute here, and cutting off the local path gives the relative key that
    // fileStatus() looks up.
    QIV_ASSERT(fileName.startsWith(localPath));
    _dirtyPaths.insert(fileName.mid(localPath.size()));
    emit fileStatusChanged(fileName, SyncFileStatus(SyncFileStatus::TagSyncing));
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    // The entry among the problems makes lookups answer excluded although no item of a run stands
    // for the folder; the second map remembers that it came from here.
    _syncProblems[folderPath] = SyncFileStatus::TagExcluded;
    _silentlyExcluded[folderPath] = SyncFileStatus::TagExcluded;
    emit fileStatusChanged(getSystemDestination(folderPath), resolveSyncAndErrorStatus(folderPath, NotShared));
}

void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &path)
{
    // A path that is not in this map emits nothing. A run that reports the path as a problem of
    // its own has taken it out before.
    if (_silentlyExcluded.erase(path) > 0)
        emit fileStatusChanged(getSystemDestination(path), SyncFileStatus(SyncFileStatus::TagUpToDate));
}

} // namespace Qiv

#include "moc_syncfilestatustracker.cpp"
