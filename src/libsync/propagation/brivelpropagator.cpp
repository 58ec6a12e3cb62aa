#include "propagation/brivelpropagator.h"

#include "account/account.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystembase.h"
#include "network/transferthread.h"
#include "platform/filesystem.h"
#include "propagation/propagaterootdirectory.h"
#include "propagation/transfer/bulkpropagatorjob.h"
#include "syncjournaldb.h"
#include "timings.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>

namespace Qiv {

// The category starts at info level, so the qCDebug messages below stay silent until logging rules
// enable them.
Q_LOGGING_CATEGORY(lcPropagator, "corvyn.sync.propagator", QtInfoMsg)

namespace {

/// Jobs started in one run of the scheduler before it lets the event loop turn (and the jobs that
/// finished meanwhile be deleted); it goes on at once in the next turn.
constexpr int maxJobStartsPerPump = 64;

// An unset variable reads as an empty string, which does not parse, so it gives the default just
// as malformed text does. A parsed 0 or negative number is taken as it stands; callers that need a
// range must clamp it.
qint64 environmentBytes(const char *name, qint64 defaultValue)
{
    bool ok = false;
    const qint64 value = qgetenv(name).toLongLong(&ok);
    return ok ? value : defaultValue;
}

} // namespace

// The environment is read once, at the first call, and the value then holds for the life of the
// process. Setting the variable later has no effect.
qint64 freeSpaceLimit()
{
    static const qint64 limit = environmentBytes("BRIVEL_FREE_SPACE_BYTES", qint64(1000) * 1000 * 1000);
    return limit;
}

// Kept between 0 and freeSpaceLimit(), so the critical state cannot begin above the low one. With
// BRIVEL_FREE_SPACE_BYTES set to 100000000 and this variable unset, the default of 512000000 is
// cut to 100000000. The result is fixed at the first call, like the other limit.
qint64 criticalFreeSpaceLimit()
{
    static const qint64 limit = std::max(qint64(0),
        std::min(environmentBytes("BRIVEL_CRITICAL_FREE_SPACE_BYTES", qint64(512) * 1000 * 1000), freeSpaceLimit()));
    return limit;
}

BrivelPropagator::BrivelPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
    SyncJournalDb *journal, QSet<QString> &bulkUploadBlockList)
    : _journal(journal)
    , _account(std::move(account))
    , _localRoot(Utility::trailingSlashPath(localDir))
    , _reachablePaths(_localRoot)
    , _remoteRoot(Utility::trailingSlashPath(remoteFolder))
    , _bulkUploadBlockList(bulkUploadBlockList)
{
    _confirmedJobEndTimer.setSingleShot(true);
    connect(&_confirmedJobEndTimer, &QTimer::timeout, this, &BrivelPropagator::endConfirmedJobs);
    _waitingForCommitTimer.setSingleShot(true);
    connect(&_waitingForCommitTimer, &QTimer::timeout, this, &BrivelPropagator::commitForWaitingJobs);
}

BrivelPropagator::~BrivelPropagator()
{
    // The tree goes while the job list that its item jobs leave is still there.
    _rootJob.reset();
}

void BrivelPropagator::setSyncOptions(const SyncOptions &syncOptions)
{
    _syncOptions = syncOptions;
    // Setting the options again also puts the chunk size back to its initial value.
    _chunkSize = syncOptions._initialChunkSize;
}

QString BrivelPropagator::fullLocalPath(const QString &path) const
{
    return _reachablePaths.path(path);
}

// Jobs started in one round often share a folder, so the last folder found real and writable is
// remembered and neither check is repeated for the next job in it. A read-only folder is not
// remembered and is looked at each time. On failure *error is set and *parentReadOnly is left
// alone.
bool BrivelPropagator::startingJobParentsAreFolders(const QString &path, QString *error, bool *parentReadOnly)
{
    // For "a/b/c.txt" this is "a/b". A path without a slash gives -1, raised to 0, and so the
    // empty name of the sync root.
    const QStringView folder = QStringView(path).left(std::max(qsizetype(0), path.lastIndexOf(u'/')));
    if (_inStartRound && _writableFolder && folder == *_writableFolder) {
        *parentReadOnly = false;
        return true;
    }
    std::optional<bool> readOnly;
    if (!localParentsAreFolders(path, error, &readOnly))
        return false;
    // The walk over the parents may already have learned this; the disk is asked only when it has
    // not.
    if (!readOnly)
        readOnly
            = FileSystem::isFolderReadOnly(std::filesystem::path(fullLocalPath(folder.toString()).toStdU16String()));
    *parentReadOnly = *readOnly;
    // Remembered within a start round only, because scheduleNextJobImpl() drops it when the round
    // ends. Between rounds the event loop runs and the folder may be replaced or change its
    // permissions.
    if (_inStartRound && !*readOnly)
        _writableFolder = folder.toString();
    return true;
}

bool BrivelPropagator::localParentsAreFolders(
    const QString &path, QString *error, std::optional<bool> *parentReadOnly) const
{
    const QString notFolder = FileSystem::firstFolderThatIsNoFolder(_localRoot, path, parentReadOnly);
    if (notFolder.isEmpty()) {
        // Past the deep folders a run keeps open, the entry waits for the next run (needsAnotherSync()).
        if (!_reachablePaths.canReach(path) && _reachablePaths.limitReached()) {
            *error = tr("The folder of this item lies deeper than the computer takes by a full path, and this "
                        "run has opened as many such folders as it may: the next run syncs it.");
            return false;
        }
        return true;
    }
    *error = noFolderOnTheWay(path, notFolder);
    return false;
}

QString BrivelPropagator::noFolderOnTheWay(const QString &path, const QString &notFolder)
{
    qCWarning(lcPropagator) << "Not writing" << path << "through" << notFolder << ", which is no real folder";
    return tr("The folder \"%1\" is no longer a folder (it may have been replaced by a link): nothing is written "
              "through it.")
        .arg(QDir::toNativeSeparators(notFolder));
}

// The search stops at the first match, so each value in _renamedFolders must be the complete new
// path, with renames further up already applied. With "a" to "x" and "a/b" to "x/c", the path
// "a/b/f.txt" becomes "x/c/f.txt" and "a/g.txt" becomes "x/g.txt". Only folders above the path are
// looked up, not the path itself.
QString BrivelPropagator::adjustRenamedPath(const QString &path) const
{
    // The deepest renamed folder above the path decides.
    for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (const auto renamed = _renamedFolders.constFind(path.left(slash)); renamed != _renamedFolders.cend())
            return renamed.value() + path.mid(slash);
    }
    return path;
}

// Expects a path below the remote root and does not check this: the root is cut off by length
// alone. With the root "/docs/", "/docs/a/b" becomes "a/b"; with the root "/", only a leading
// slash is removed.
QString BrivelPropagator::fulllRemotePathToPathInSyncJournalDb(const QString &path) const
{
    QString journalPath = _remoteRoot == QLatin1String("/") ? path : path.mid(_remoteRoot.size());
    if (journalPath.startsWith(QLatin1Char('/')))
        journalPath.remove(0, 1);
    return journalPath;
}

void BrivelPropagator::noteServerChange(const QString &path)
{
    _serverChanges.insert(path);
}

// Relies on _serverChanges being sorted: all paths that begin with "a/" stand next to each other,
// so the first entry not less than "a/" tells whether there is one. Given "a-b", "a/x" and "ab",
// the lookup for "a" lands on "a/x". The added slash keeps the sibling "ab" from counting as below
// "a".
bool BrivelPropagator::serverChangedAtOrBelow(const QString &folder) const
{
    if (_serverChanges.count(folder))
        return true;
    const QString below = folder + QLatin1Char('/');
    const auto first = _serverChanges.lower_bound(below);
    return first != _serverChanges.end() && first->startsWith(below);
}

void BrivelPropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlockList.insert(file);
}

void BrivelPropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlockList.remove(file);
}

bool BrivelPropagator::isInBulkUploadBlackList(const QString &file) const
{
    return _bulkUploadBlockList.contains(file);
}

bool BrivelPropagator::isDelayedUploadItem(const SyncFileItemPtr &) const
{
    return false;
}

void BrivelPropagator::pushDelayedUploadTask(const SyncFileItemPtr &item)
{
    _delayedUploads.push_back(item);
}

PropagatorJob *BrivelPropagator::createBulkUploadJob(const std::deque<SyncFileItemPtr> &items)
{
    return new BulkPropagatorJob(this, items);
}

// The flag is cleared together with the queue, so that uploads pushed afterwards can be scheduled
// afresh.
void BrivelPropagator::resetDelayedUploadTasks()
{
    _delayedUploadsScheduled = false;
    _delayedUploads.clear();
}

// Abort and end

void BrivelPropagator::abort(AbortCause cause)
{
    if (_abortRequested)
        return;
    _abortRequested = true;
    _abortCause = cause;
    // Confirmed jobs end before the abort reaches them; jobs waiting for a commit get it at once.
    endConfirmedJobs();
    if (!_waitingForCommit.empty())
        QMetaObject::invokeMethod(this, &BrivelPropagator::commitForWaitingJobs, Qt::QueuedConnection);
    if (!_rootJob) {
        emitFinished(SyncFileItem::NormalError);
        return;
    }
    connect(_rootJob.get(), &PropagatorJob::abortFinished, this, &BrivelPropagator::emitFinished);
    // The caller may be inside the finished handler of a job: the tree is aborted from the event loop.
    PropagatorJob *root = _rootJob.get();
    QMetaObject::invokeMethod(
        root, [root] { root->abort(PropagatorJob::Asynchronous); }, Qt::QueuedConnection);
    QTimer::singleShot(Timings::current().propagatorAbortGrace, Qt::CoarseTimer, this, &BrivelPropagator::abortTimeout);
}

// The timer is not stopped when the abort finishes in time, so this runs in that case too and must
// then do nothing. Otherwise the tree is stopped synchronously and the end is reported from here.
void BrivelPropagator::abortTimeout()
{
    if (_finishedSent)
        return;
    // The asynchronous abort did not finish in time.
    _rootJob->abort(PropagatorJob::Synchronous);
    emitFinished(SyncFileItem::NormalError);
}

void BrivelPropagator::emitFinished(SyncFileItem::Status status)
{
    endConfirmedJobs();
    if (_settledAtOnceError != SyncFileItem::NoStatus
        && (status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError))
        status = _settledAtOnceError;
    if (!_finishedSent)
        emit finished(status);
    _abortRequested = false;
    _finishedSent = true;
}

// Scheduling

void BrivelPropagator::scheduleNextJob()
{
    if (_schedulePending)
        return;
    _schedulePending = true;
    QMetaObject::invokeMethod(this, &BrivelPropagator::scheduleNextJobImpl, Qt::QueuedConnection);
}

// About half the permitted parallel requests, at most 3: a setting of 3 gives 2, 6 gives 3, and 20
// still gives 3. Any bandwidth limit, or a setting of 0 or less, brings it down to one.
int BrivelPropagator::maximumActiveTransferJob() const
{
    if (_downloadLimit != 0 || _uploadLimit != 0 || _syncOptions._parallelNetworkJobs <= 0)
        return 1;
    return std::min(3, (_syncOptions._parallelNetworkJobs + 1) / 2);
}

int BrivelPropagator::hardMaximumActiveJob() const
{
    return _syncOptions._parallelNetworkJobs > 0 ? _syncOptions._parallelNetworkJobs : 1;
}

// Below the transfer limit a job may always start, and at the hard limit none may. In between,
// quick jobs near the front of the list make extra room. With 6 parallel requests the limits are 3
// and 6: four entries with one quick job among the first three give 4 < 3 + 1, so no start, while
// two quick ones give 4 < 3 + 2 and allow a fifth. The list holds entries, so a job with several
// requests counts several times.
bool BrivelPropagator::canStartAnotherJob() const
{
    const int activeJobs = int(_activeJobList.size());
    const int transferLimit = maximumActiveTransferJob();
    if (activeJobs < transferLimit)
        return true;
    if (activeJobs >= hardMaximumActiveJob())
        return false;
    // Jobs likely to finish quickly among the first ones each allow one more job.
    const auto window = _activeJobList.cbegin() + std::min(transferLimit, activeJobs);
    const auto quickJobs = std::count_if(
        _activeJobList.cbegin(), window, [](PropagateItemJob *job) { return job->isLikelyFinishedQuickly(); });
    if (activeJobs < transferLimit + quickJobs) {
        qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << activeJobs;
        return true;
    }
    return false;
}

void BrivelPropagator::scheduleNextJobImpl()
{
    _schedulePending = false;
    // The requests of the jobs started now go to the transfer thread together.
    const TransferThread::SubmitBatch requests;
    _inStartRound = true;
    const auto roundEnd = qScopeGuard([this] {
        _inStartRound = false;
        _writableFolder.reset();
    });
    // Nothing new starts while an abort runs, nor after the end.
    for (int started = 0; _rootJob && !_abortRequested && !_finishedSent && canStartAnotherJob(); ++started) {
        if (started == maxJobStartsPerPump) {
            scheduleNextJob();
            break;
        }
        if (!_rootJob->scheduleSelfOrChild())
            break;
    }
    commitForWaitingJobsUnlessOthersMayJoin();
    if (_confirmedJobEnds.empty())
        return;
    // Confirmations wait for more to share their commit only while requests are in flight.
    if (_activeJobList.isEmpty() || _confirmedJobEnds.size() >= maxConfirmedJobEnds)
        endConfirmedJobs();
    else if (!_confirmedJobEndTimer.isActive())
        _confirmedJobEndTimer.start(Timings::current().confirmedTransferReportDelay);
}

// Free space, metadata and progress

BrivelPropagator::DiskSpaceState BrivelPropagator::diskSpaceCheck() const
{
    return diskSpaceState(measureFreeSpace(), nullptr);
}

// _freeSpaceMeasure, when set, replaces the query to the system. A negative result stands for an
// unknown amount.
qint64 BrivelPropagator::measureFreeSpace() const
{
    return _freeSpaceMeasure ? _freeSpaceMeasure(_localRoot) : Utility::freeDiskSpace(_localRoot);
}

// An unknown amount counts as enough, so a failed measure does not block the run. The critical
// limit is compared with the space free right now, the ordinary one with what remains after the
// running jobs have written what they still need. With the default limits, 1200000000 bytes free
// and 300000000 committed leave 900000000, which is low. *freeAfterJobs is written only when
// neither of the first two checks returns.
BrivelPropagator::DiskSpaceState BrivelPropagator::diskSpaceState(qint64 freeBytes, qint64 *freeAfterJobs) const
{
    if (freeBytes < 0)
        return DiskSpaceEnough;
    if (freeBytes < criticalFreeSpaceLimit())
        return DiskSpaceBelowCritical;
    const qint64 afterJobs = freeBytes - (_rootJob ? _rootJob->committedDiskSpace() : 0);
    if (freeAfterJobs)
        *freeAfterJobs = afterJobs;
    return afterJobs < freeSpaceLimit() ? DiskSpaceLow : DiskSpaceEnough;
}

// Spares a measure per download by charging each one against the last result while the remainder
// stays at or above the limit. With 5000000000 left after a measure and the default limit, a
// download of 1000000000 leaves 4000000000 and passes without a new look. The number of downloads
// per measure is bounded, because other programs use the disk too.
BrivelPropagator::DiskSpaceState BrivelPropagator::diskSpaceCheckForDownload(qint64 bytes)
{
    // A negative size would add to the remaining space instead of reducing it.
    bytes = std::max(qint64(0), bytes);
    if (_freeSpaceAfterDownloads >= 0 && _downloadsOnFreeSpaceMeasure < downloadsPerFreeSpaceMeasure()
        && _freeSpaceAfterDownloads - bytes >= freeSpaceLimit()) {
        _freeSpaceAfterDownloads -= bytes;
        ++_downloadsOnFreeSpaceMeasure;
        return DiskSpaceEnough;
    }
    // The starting download is running already: the measure allows for it with the others.
    qint64 freeAfterJobs = -1;
    const DiskSpaceState state = diskSpaceState(measureFreeSpace(), &freeAfterJobs);
    // -1 makes the next call measure again. That happens when space is short and also when it
    // could not be measured, since freeAfterJobs then keeps its initial -1.
    _freeSpaceAfterDownloads = state == DiskSpaceEnough ? freeAfterJobs : -1;
    _downloadsOnFreeSpaceMeasure = 1;
    return state;
}

Result<Vfs::ConvertToPlaceholderResult, QString> BrivelPropagator::updateMetadata(
    const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType, SyncFileItem::LocalLook look)
{
    return staticUpdateMetadata(item, _localRoot, _syncOptions._vfs.data(), _journal, updateType, look);
}

// Needs no propagator, so everything it uses is passed in. Without a vfs the journal row is all
// there is to write. A failure of either step comes back as its error text, and Locked is passed
// on so that the caller can tell it from plain success.
Result<Vfs::ConvertToPlaceholderResult, QString> BrivelPropagator::staticUpdateMetadata(const SyncFileItem &item,
    const QString &localDir, Vfs *vfs, SyncJournalDb *const journal, Vfs::UpdateMetadataTypes updateType,
    SyncFileItem::LocalLook look)
{
    // Its folder stays open while the file is looked at, however deep it is.
    const ReachablePaths paths(localDir);
    const QString filePath = paths.path(item.destination());
    // The journal row first: a placeholder failure leaves it in place and fails the item.
    if (const auto written = journal->setFileRecord(item.toSyncJournalFileRecordWithInode(filePath, look)); !written)
        return written.error();
    if (!vfs)
        return Vfs::ConvertToPlaceholderResult::Ok;
    const auto converted = vfs->convertToPlaceholder(filePath, item, QString(), updateType);
    if (!converted)
        return converted.error();
    if (*converted == Vfs::ConvertToPlaceholderResult::Locked)
        return Vfs::ConvertToPlaceholderResult::Locked;
    return Vfs::ConvertToPlaceholderResult::Ok;
}

Result<void, QString> BrivelPropagator::writeRecord(const SyncJournalFileRecord &record)
{
    return _journal->setFileRecord(record);
}

bool BrivelPropagator::deleteRecord(const QString &path, bool recursively)
{
    return _journal->deleteFileRecord(path, recursively);
}

void BrivelPropagator::noteMoveOfUnknownOutcome(const QString &source)
{
    _movesOfUnknownOutcome.insert(source);
}

bool BrivelPropagator::hasMoveOfUnknownOutcomeBelow(const QString &folder) const
{
    const QString prefix = folder + u'/';
    return std::any_of(_movesOfUnknownOutcome.cbegin(), _movesOfUnknownOutcome.cend(),
        [&prefix](const QString &source) { return source.startsWith(prefix); });
}

// Returns false only when the children cannot be listed. A child that cannot be moved is logged
// and skipped, and the others still go on.
bool BrivelPropagator::moveRecordsBelow(const QString &from, const QString &to)
{
    // The records are collected first, so the loop below changes the journal only after the query
    // over it has ended.
    QList<SyncJournalFileRecord> children;
    if (!_journal->getFilesBelowPath(
            from.toUtf8(), [&children](const SyncJournalFileRecord &record) { children.append(record); }))
        return false;

    const QString prefix = from + QLatin1Char('/');
    for (const SyncJournalFileRecord &child : std::as_const(children)) {
        const QString oldName = adjustRenamedPath(QString::fromUtf8(child._path));
        // Records found through their encrypted name, and paths that would leave the sync folder, stay.
        if (!oldName.startsWith(prefix)) {
            qCDebug(lcPropagator) << "not below the moved folder" << oldName;
            continue;
        }
        // The part kept from the old name starts with its slash: moving "a" to "b/c" turns
        // "a/x.txt" into "b/c" plus "/x.txt".
        const QString newName = to + oldName.mid(from.size());
        qCDebug(lcPropagator) << "child record moves from" << oldName << "to" << newName;
        if (oldName == newName)
            continue;
        if (!FileSystem::isSafeRelativePath(oldName) || !FileSystem::isSafeRelativePath(newName)) {
            qCWarning(lcPropagator) << "the journal holds an invalid path, not moved:" << oldName;
            continue;
        }

        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(oldName.toUtf8(), &record)) {
            qCWarning(lcPropagator) << "Could not get file from local DB" << oldName;
            continue;
        }
        // The record has to be read before this, as the new one is made from it. When the old row
        // cannot be deleted, no new one is written, so the file does not end up in the journal
        // under two names.
        if (!_journal->deleteFileRecord(oldName)) {
            qCWarning(lcPropagator) << "could not delete file from local DB" << oldName;
            continue;
        }
        const auto newItem = SyncFileItem::fromSyncJournalFileRecord(record);
        newItem->_file = newName;
        newItem->setLockToken({});
        newItem->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        // The folder's move changed nothing of what it holds: each record keeps its look.
        if (const auto result = updateMetadata(*newItem, Vfs::AllMetadata, SyncFileItem::LocalLook::Held); !result)
            qCWarning(lcPropagator) << "could not record" << newName << result.error();
    }
    return true;
}

void BrivelPropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    emit progress(item, bytes);
}

// Both kinds of write commit at once. The commit also covers records of confirmed items written
// before it, hence the cleared flag, and the counter tells whenCommittedSince() that it took
// place.
void BrivelPropagator::commitJournalFor(JournalWrite write, const QString &context)
{
    switch (write) {
    case JournalWrite::ChangedItem:
    case JournalWrite::TransferState:
        _journal->commit(context);
        _confirmedRecordsUncommitted = false;
        ++_journalCommits;
        return;
    }
}

void BrivelPropagator::whenCommittedSince(quint64 commits, const QObject *context, std::function<void()> committed)
{
    if (commits != _journalCommits) {
        committed();
        return;
    }
    if (_waitingForCommit.empty())
        _waitingForCommitTimer.start(Timings::current().confirmedTransferReportDelay);
    // The scheduler's next round decides whether the waiting jobs have their commit.
    scheduleNextJob();
    _waitingForCommit.emplace_back(context, std::move(committed));
    _lastWaitingCommits = commits;
}

void BrivelPropagator::commitForWaitingJobsUnlessOthersMayJoin()
{
    // A job in flight that ends lets the scheduler start another, which may write and wait too; the
    // waiting jobs go on once they are as many as those in flight, which keep the server busy.
    const auto waits = [this](const PropagateItemJob *job) {
        return std::any_of(_waitingForCommit.cbegin(), _waitingForCommit.cend(),
            [job](const auto &waiting) { return waiting.first == job; });
    };
    const auto inFlight = std::count_if(
        _activeJobList.cbegin(), _activeJobList.cend(), [&waits](const PropagateItemJob *job) { return !waits(job); });
    if (!_waitingForCommit.empty() && qsizetype(_waitingForCommit.size()) >= inFlight)
        commitForWaitingJobs();
}

void BrivelPropagator::commitForWaitingJobs()
{
    _waitingForCommitTimer.stop();
    if (_waitingForCommit.empty())
        return;
    // A commit made since the last one asked (for the records of finished items) served them all.
    if (_journalCommits == _lastWaitingCommits)
        commitJournalFor(JournalWrite::TransferState, QStringLiteral("transfers waiting for their state"));
    // A call may ask again: it waits for the next commit.
    const auto waiting = std::exchange(_waitingForCommit, {});
    for (const auto &[context, committed] : waiting) {
        if (context)
            committed();
    }
}

// The job's record is already written but not committed. Its end is held back so that several jobs
// can share a commit, except during an abort or after the end, when the scheduler would no longer
// start anything and the job is ended directly.
void BrivelPropagator::doneOnceCommitted(PropagateItemJob *job, SyncFileItem::Status status, const QString &errorString)
{
    _confirmedRecordsUncommitted = true;
    if (_abortRequested || _finishedSent) {
        job->done(status, errorString, ErrorCategory::NoError);
        return;
    }
    _confirmedJobEnds.push_back({job, status, errorString});
    // The scheduler starts what the job leaves room for, then decides when the job ends.
    scheduleNextJob();
}

// With five held jobs, the report of the first commits the records of all five, and the other four
// find the flag cleared. The commit at the end covers the case in which no report made one, for
// example because the jobs are gone.
void BrivelPropagator::endConfirmedJobs()
{
    _confirmedJobEndTimer.stop();
    // Each end reports its item, and the first report commits. The list is taken first: an end may
    // abort the run.
    const std::vector<ConfirmedJobEnd> ends = std::exchange(_confirmedJobEnds, {});
    for (const ConfirmedJobEnd &end : ends) {
        if (end.job)
            end.job->done(end.status, end.errorString, ErrorCategory::NoError);
    }
    commitConfirmedRecords();
}

void BrivelPropagator::commitConfirmedRecords()
{
    if (!_confirmedRecordsUncommitted)
        return;
    _confirmedRecordsUncommitted = false;
    _journal->commit(QStringLiteral("confirmed items"));
    ++_journalCommits;
}

// The commit comes before the signal, so whoever hears of a confirmed item can rely on its record
// being in the journal.
void BrivelPropagator::reportItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    commitConfirmedRecords();
    emit itemCompleted(item, category);
}

// Conflict copies and case clashes

namespace {
/// The base version of a conflict copy: what the journal knew of the item before this run.
ConflictRecord conflictRecordFor(
    SyncJournalDb *journal, const SyncFileItem &item, const QString &copyPath, const QString &basePath)
{
    ConflictRecord record;
    record._path = copyPath.toUtf8();
    record._baseModtime = item._previousModtime;
    record._initialBasePath = basePath.toUtf8();
    SyncJournalFileRecord baseRecord;
    // The lookup uses the item's original path, which may differ from the base path stored above.
    // Without a valid row the base etag and file id stay unset, and the conflict record is still
    // made.
    if (journal->getFileRecord(item._originalFile.toUtf8(), &baseRecord) && baseRecord.isValid()) {
        record._baseEtag = baseRecord._etag;
        record._baseFileId = baseRecord._fileId;
    }
    return record;
}
} // namespace

bool BrivelPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    const QString fn = fullLocalPath(item->_file);
    const time_t conflictModTime = FileSystem::getModTime(fn);
    if (conflictModTime <= 0) {
        if (error)
            *error = tr("Impossible to get modification time for file in conflict %1").arg(fn);
        return false;
    }

    const bool uploadConflictFiles = _account->capabilities().uploadConflictFiles();
    const QString conflictUserName = uploadConflictFiles ? _account->davDisplayName() : QString();
    // Copies of one file made within the same second would share a name: the later ones are
    // numbered inside the marker ("a (conflicted copy 2024-01-31 235959 2).txt"), so that neither
    // copy is lost and the file does not stay in conflict.
    const QString firstName
        = Utility::makeConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime), conflictUserName);
    const qsizetype markerEnd = firstName.indexOf(u')', firstName.lastIndexOf(QLatin1String("(conflicted copy")));
    QString conflictFileName = firstName;
    for (int number = 2; FileSystem::fileExists(fullLocalPath(conflictFileName)); ++number)
        conflictFileName = QString(firstName).insert(markerEnd, QLatin1Char(' ') + QString::number(number));
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    emit touchedFile(fn);
    emit touchedFile(conflictFilePath);
    QString renameError;
    if (!FileSystem::rename(fn, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead))
            emit seenLockedFile(fn);
        if (error)
            *error = renameError;
        return false;
    }
    if (const auto copy = LocalItemIdentity::at(conflictFilePath))
        emit placedItem(conflictFilePath, *copy);
    qCInfo(lcPropagator) << "Created conflict file" << withRealPaths(fn) << "->" << conflictFileName;

    if (!_journal->setConflictRecord(conflictRecordFor(_journal, *item, conflictFileName, item->_file)))
        qCWarning(lcPropagator) << "Could not record the conflict copy" << conflictFileName;

    if (uploadConflictFiles && composite && !FileSystem::isDir(conflictFilePath)) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictFileName;
        conflictItem->_type = TirvoEnums::ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictModTime;
        conflictItem->_size = item->_previousSize;
        emit newItem(conflictItem);
        composite->_pendingItems.append(conflictItem);
    }

    _needsAnotherSync = true;
    return true;
}

Result<void, QString> BrivelPropagator::createCaseClashConflict(
    const SyncFileItemPtr &item, const QString &temporaryFile)
{
    QString existingFile;
    if (item->_type == TirvoEnums::ItemTypeVirtualFileDownload)
        existingFile = fullLocalPath(item->_file + _syncOptions._vfs->fileSuffix());
    else if (item->_type == TirvoEnums::ItemTypeFile)
        existingFile = fullLocalPath(item->_file);
    const time_t conflictModTime = existingFile.isEmpty() ? 0 : FileSystem::getModTime(existingFile);
    if (conflictModTime <= 0)
        return tr("Impossible to get modification time for file in conflict %1").arg(existingFile);

    const QString conflictFileName
        = Utility::makeCaseClashConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime));
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    emit touchedFile(existingFile);
    emit touchedFile(conflictFilePath);
    qCInfo(lcPropagator) << "rename from" << temporaryFile << "to" << conflictFilePath;
    QString renameError;
    if (!FileSystem::rename(temporaryFile, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(existingFile, FileSystem::LockMode::SharedRead))
            emit seenLockedFile(existingFile);
        return renameError;
    }
    if (const auto copy = LocalItemIdentity::at(conflictFilePath))
        emit placedItem(conflictFilePath, *copy);
    FileSystem::setFileHidden(conflictFilePath, false);
    qCInfo(lcPropagator) << "Created case clash conflict file" << existingFile << "->" << conflictFilePath;

    // What the copy is now: once its clash is gone, it is removed only while it is still so.
    ConflictRecord record = conflictRecordFor(_journal, *item, conflictFileName, item->destination());
    record._copySize = FileSystem::getSize(conflictFilePath);
    record._copyModtime = FileSystem::getModTime(conflictFilePath);
    record._copyChecksum
        = makeChecksumHeader(checksumTypeSha256, ComputeChecksum::computeNow(conflictFilePath, checksumTypeSha256));
    if (!_journal->setCaseConflictRecord(record))
        qCWarning(lcPropagator) << "Could not record the case clash copy" << conflictFileName;
    _account->reportClientStatus(ClientStatusReportingStatus::DownloadErrorConflictCaseClash);

    _needsAnotherSync = true;
    return {};
}

// Puts off the upload of a file that may still be being written. With a minimum of 2000 ms, a
// change at 12:00:00.900 and the clock at 12:00:02.100, the whole second suggests an age of 2100
// ms, but the precise time gives 1200 ms and the file waits until 12:00:02.900.
bool BrivelPropagator::deferIfTooYoung(const QString &fullPath, time_t modtime)
{
    const qint64 minimumAge = SyncOptions::minimumFileAgeForUpload.count();
    if (minimumAge <= 0)
        return false;
    const QDateTime now = Timings::current().currentDateTimeUtc();
    QDateTime changedAt = QDateTime::fromSecsSinceEpoch(modtime, Qt::UTC);
    // The whole second may be up to a second before the change itself.
    if (changedAt.msecsTo(now) < minimumAge + 1000) {
        const QDateTime precise = QFileInfo(fullPath).fileTime(QFileDevice::FileModificationTime).toUTC();
        // The precise time is used only when it falls in the second the caller passed; otherwise
        // the file has changed since, and the caller's time stands.
        if (precise.isValid() && precise.toSecsSinceEpoch() == qint64(modtime))
            changedAt = precise;
    }
    const qint64 age = changedAt.msecsTo(now);
    // A time far ahead of the clock is a wrong time, not a file being written.
    if (age >= minimumAge || age < -9999)
        return false;
    _needsAnotherSync = true;
    const QDateTime oldEnoughAt = changedAt.addMSecs(minimumAge);
    // The latest moment wins, so a sync started then finds all files put off so far old enough.
    if (!_youngFilesOldEnoughAt.isValid() || oldEnoughAt > _youngFilesOldEnoughAt)
        _youngFilesOldEnoughAt = oldEnoughAt;
    return true;
}

// Walks down from the sync root while each component is present exactly as written. For
// "Docs/a.txt" in a root that holds only "docs", the first component is missing and matches
// without regard to case, so it is a clash. A component missing without such a match ends the walk
// with false, since nothing below it can exist.
bool BrivelPropagator::localFileNameClash(const QString &relativePath) const
{
    if (relativePath.isEmpty() || !Utility::fsCasePreserving())
        return false;
    // Each component of the path is looked up among the names its folder holds: a folder that
    // holds the name only in another letter case (or Unicode form) clashes with it. The canonical
    // path cannot tell: it keeps the letter case it was asked with.
    QString folder = _localRoot;
    const auto components = QStringView(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QStringView component : components) {
        // Hidden and system entries are listed too, because they occupy a name just as visible
        // ones do.
        const QStringList names
            = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (!names.contains(component)) {
            const QString wanted = component.toString().normalized(QString::NormalizationForm_C);
            const bool clash = std::any_of(names.cbegin(), names.cend(), [&wanted](const QString &name) {
                return name.normalized(QString::NormalizationForm_C).compare(wanted, Qt::CaseInsensitive) == 0;
            });
            if (clash)
                qCWarning(lcPropagator) << "Detected case clash between" << _localRoot + relativePath
                                        << "and an entry of" << folder;
            return clash;
        }
        folder += component + QLatin1Char('/');
    }
    return false;
}

bool BrivelPropagator::hasCaseClashAccessibilityProblem(const QString &) const
{
    return false;
}

} // namespace Qiv

#include "moc_brivelpropagator.cpp"
