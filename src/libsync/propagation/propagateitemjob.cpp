/*
 * Takes one sync item from its start to a single report. scheduleSelfOrChild() checks the item's
 * paths and calls start(); the work of the derived job ends in done(), which settles status, error
 * text and blacklist, then reports the item and emits finished. When acceptDeleteReply(),
 * updateMetadataOrFail() or deleteRecordOrFail() answer false, they have already called done(),
 * and the caller must simply return. The checks of local files and folders only answer, leaving
 * the end of the job to their caller. They compare what is on disk with discovery's look, the
 * journal, or the time at which discovery began.
 */
#include "propagation/propagateitemjob.h"

#include "account/account.h"
#include "logline.h"
#include "network/abstractnetworkjob.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/errorblacklist.h"
#include "propagation/replyerrors.h"
#include "syncjournaldb.h"
#include "timings.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <ctime>
#include <optional>
#include <sys/stat.h>

namespace Qiv {

namespace {

/// When the entry's status (content, name, permissions) last changed, without following a final
/// link; nothing when it cannot be read.
std::optional<timespec> statusChangeTime(const QString &path)
{
    struct stat status = {};
    // A failed lstat, for instance because the entry is gone, gives no time, which
    // statusChangedAfter() counts as a change.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status.st_ctim;
}

bool hasEncryptedAncestorInJournal(SyncJournalDb *journal, const QString &file)
{
    return journal && journal->hasEncryptedAncestor(file);
}

/// The first path of the item that would lead outside the sync folder once joined to it. The paths
/// come from the server or the journal.
std::optional<QString> unsafePath(const SyncFileItem &item)
{
    if (!FileSystem::isSafeRelativePath(item._file))
        return item._file;
    // An empty rename target or original path means that the item has none, so these two are
    // checked only when set, unlike _file.
    for (const QString &path : {item.renameTarget(), item._originalFile}) {
        if (!path.isEmpty() && !FileSystem::isSafeRelativePath(path))
            return path;
    }
    return std::nullopt;
}

} // namespace

// An item that is encrypted, or lies below an encrypted folder in the journal, must finish before
// others start. The journal is asked here, at construction, and the item must not be null.
PropagateItemJob::PropagateItemJob(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _parallelism(item->isEncrypted() || hasEncryptedAncestorInJournal(propagator->journal(), item->_file)
              ? WaitForFinished
              : FullParallelism)
{
}

PropagateItemJob::~PropagateItemJob() = default;

bool PropagateItemJob::hasEncryptedAncestor() const
{
    return hasEncryptedAncestorInJournal(propagator()->journal(), _item->_file);
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    // A job starts once: a later call finds it running or finished and offers no work.
    if (_state != NotYetStarted)
        return false;
    // The line of the item's end is the one at info level.
    if (lcPropagator().isDebugEnabled()) {
        (LogLine() << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by" << this)
            .write(lcPropagator(), QtDebugMsg);
    }
    // Must precede start(), which may call done() before it returns; setting Running afterwards
    // would overwrite Finished.
    _state = Running;
    // The check comes before start(), so a path leading out of the sync folder is never handed to
    // the derived job. The item ends with a normal error instead.
    if (const auto unsafe = unsafePath(*_item)) {
        done(SyncFileItem::NormalError, tr("The path %1 does not name a place inside the sync folder").arg(*unsafe),
            ErrorCategory::GenericError);
        return true;
    }
    start();
    return true;
}

void PropagateItemJob::recordReply(const AbstractNetworkJob &job)
{
    // Without an HTTP answer, as after a failed connection, the attribute is missing and toInt()
    // gives 0, which clientStatusFor() takes as nothing to report. The job must have a reply.
    _item->_httpErrorCode = job.reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->setResponseTimeStamp(job.responseTimestamp());
    _item->setRequestId(job.requestId());
}

void PropagateItemJob::abortRequest(AbstractNetworkJob *job, AbortType abortType)
{
    if (job && job->reply())
        job->reply()->abort();
    // Emitted even when no request was in flight, since whoever asked for an asynchronous abort
    // waits for this signal.
    if (abortType == Asynchronous)
        emit abortFinished();
}

QByteArray PropagateItemJob::ifMatchValue(const SyncFileItem &item)
{
    // An empty ETag and the marker empty_etag both mean that there is no version to compare, so
    // the result is empty and callers send no condition.
    if (item._etag.isEmpty() || item._etag == "empty_etag")
        return {};
    // HTTP wants the ETag in double quotes: a stored a1b2 becomes "a1b2".
    return '"' + item._etag + '"';
}

QMap<QByteArray, QByteArray> PropagateItemJob::deletionConditions(bool serverItemIsFolder) const
{
    // If the run changed something in the folder, the server's ETag has moved on and the item's
    // old one would make the request fail. No condition is returned then; the one to use comes
    // from the listing of a FolderDeletionCheck.
    const QByteArray ifMatch = ifMatchValue(*_item);
    if (ifMatch.isEmpty() || (serverItemIsFolder && folderDeletionNeedsCheck()))
        return {};
    return {{QByteArrayLiteral("If-Match"), ifMatch}};
}

bool PropagateItemJob::folderDeletionNeedsCheck() const
{
    // An item without an ETag has no condition that the run's own changes could outdate, so it
    // needs no check.
    return !ifMatchValue(*_item).isEmpty() && propagator()->serverChangedAtOrBelow(_item->_file);
}

void PropagateItemJob::doneKeepingFolder(
    const FolderDeletionCheck &check, FolderDeletionCheck::Outcome outcome, const QString &changedText)
{
    // Only Changed is singled out; any other outcome is treated below as a failed listing. Callers
    // therefore have to handle AsRecorded and Gone themselves.
    if (outcome == FolderDeletionCheck::Outcome::Changed) {
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, changedText, ErrorCategory::GenericError);
        return;
    }
    done(classifyReplyError(check.networkError(), check.httpStatus()), check.errorString(),
        errorCategoryFromNetworkError(check.networkError()));
}

bool PropagateItemJob::acceptDeleteReply(const AbstractNetworkJob &job)
{
    // Comes first because the steps below, relistIfChangedOnServer() among them, read the HTTP
    // code from the item.
    recordReply(job);
    const QNetworkReply::NetworkError error = job.reply()->error();
    // A missing item is let through, as the deletion has nothing left to do.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        relistIfChangedOnServer(_item->_file);
        done(classifyReplyError(error, _item->_httpErrorCode), job.errorString(), errorCategoryFromNetworkError(error));
        return false;
    }
    // A reply without a network error is not enough: a 200, for example, is refused, because only
    // 204 confirms the deletion and only 404 says that nothing is there.
    if (_item->_httpErrorCode != 204 && _item->_httpErrorCode != 404) {
        doneWithUnexpectedStatus(204, *job.reply());
        return false;
    }
    if (_item->_httpErrorCode == 404) {
        // Nothing there is not proof of a deletion: the item may have been moved away on the server
        // with a folder above it, whose records keep the etags that hide it. The next run lists them.
        propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file.toUtf8());
    }
    return true;
}

void PropagateItemJob::relistIfChangedOnServer(const QString &path)
{
    // 412 means that the If-Match condition failed: the server holds another version than the
    // item's ETag names. Scheduling the path makes the next discovery list it again.
    if (_item->_httpErrorCode == 412)
        propagator()->journal()->schedulePathForRemoteDiscovery(path.toUtf8());
}

void PropagateItemJob::doneWithUnexpectedStatus(int expectedStatus, const QNetworkReply &reply)
{
    done(SyncFileItem::NormalError,
        tr("Wrong HTTP code returned by server. Expected %1, but received \"%2 %3\".")
            .arg(expectedStatus)
            .arg(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
            .arg(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
        ErrorCategory::GenericError);
}

namespace {

/// classifyError() of a network error or a finished job, telling the propagator when the run needs
/// another sync.
template<typename Failure>
SyncFileItem::Status classifyForPropagator(
    BrivelPropagator &propagator, const Failure &failure, int httpCode, const QByteArray &errorBody)
{
    // Only a true value is passed on, so this failure can ask for another sync but cannot withdraw
    // an earlier request.
    bool anotherSyncNeeded = false;
    const auto status = classifyError(failure, httpCode, &anotherSyncNeeded, errorBody);
    if (anotherSyncNeeded)
        propagator.setNeedsAnotherSync();
    return status;
}

} // namespace

SyncFileItem::Status PropagateItemJob::classifyReplyError(
    QNetworkReply::NetworkError error, int httpCode, const QByteArray &errorBody)
{
    return classifyForPropagator(*propagator(), error, httpCode, errorBody);
}

SyncFileItem::Status PropagateItemJob::classifyReplyError(
    const AbstractNetworkJob &job, int httpCode, const QByteArray &errorBody)
{
    // Handing over the job itself, not just its network error, selects the variant of
    // classifyError() that takes a job.
    return classifyForPropagator(*propagator(), job, httpCode, errorBody);
}

bool PropagateItemJob::updateMetadataOrFail(const SyncFileItem &item, SyncFileItem::LocalLook look)
{
    const auto result = propagator()->updateMetadata(item, Vfs::AllMetadata, look);
    // A record that cannot be written is fatal, and done() then aborts the whole run. A locked
    // file below is only a soft error, which leaves the other items running.
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item._file),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

// After false the job is over and the caller must return without another done().
bool PropagateItemJob::deleteRecordOrFail(const QString &path, bool recursively)
{
    if (propagator()->journal()->deleteFileRecord(path, recursively))
        return true;
    qCWarning(lcPropagator) << "could not delete file from local DB" << path;
    done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(path),
        ErrorCategory::GenericError);
    return false;
}

QString PropagateItemJob::recordedPath() const
{
    return propagator()->adjustRenamedPath(_item->_originalFile);
}

bool PropagateItemJob::statusChangedAfter(const std::optional<timespec> &changed, const QDateTime &start)
{
    // An unknown time counts as a change, so that a file whose state cannot be read is not taken
    // for the one discovery saw.
    if (!changed)
        return true;
    // The nanoseconds are cut to whole milliseconds, the resolution of QDateTime.
    const QDateTime time
        = QDateTime::fromMSecsSinceEpoch(qint64(changed->tv_sec) * 1000 + changed->tv_nsec / 1000000, Qt::UTC);
    // A time without a fraction of a second may come from a file system that keeps whole seconds
    // only: it gets a margin. A time in the first millisecond of a second has a fraction.
    const qint64 margin = changed->tv_nsec == 0 ? Timings::current().wholeSecondStatusChangeMargin.count() : 0;
    // Equality counts as changed. Let discovery start at 100.400 s and the margin be 1000 ms: a
    // time of exactly 100 s is compared with 99.400 s and counts as changed, while 100.200 s has a
    // fraction, gets no margin and counts as unchanged.
    return time >= start.addMSecs(-margin);
}

// Linux commonly stamps files from the coarse clock, which lags a little behind the precise one. A
// start time from the precise clock could be later than the stamp of a write made after it, and
// that write would be missed.
QDateTime PropagateItemJob::statusChangeClockNow()
{
    timespec now = {};
    // The fallback reads the finer clock, so it steps back a second: a start that is too early can
    // only report too many changes.
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return QDateTime::currentDateTimeUtc().addSecs(-1);
    return QDateTime::fromMSecsSinceEpoch(qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000, Qt::UTC);
}

bool PropagateItemJob::localFileUnchangedSinceDiscovery(const QString &path) const
{
    // For a new download, whatever now stands at the path appeared later, so no comparison is
    // needed. Callers ask only about a path where something exists.
    if (_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
        qCInfo(lcPropagator) << path << "was made since discovery found nothing at its place";
        return false;
    }
    // The size of a placeholder on disk says nothing about the size of the content, so it is left
    // out of the comparisons.
    const bool isPlaceholder = _item->_type == TirvoEnums::ItemTypeVirtualFile;
    // Where discovery's look is known to the nanosecond, the file is the one that agrees with it in
    // inode, time and status change time (which any write, a change of size included, moves).
    if (const auto look = FileSystem::regularFileStat(path); look && !isPlaceholder && _item->_localModtimeNsec != 0) {
        if (_item->showsLocalLook(*look))
            return true;
        qCInfo(lcPropagator) << path << "is not the file discovery saw: mtime" << _item->_localModtimeNsec << "<->"
                             << look->modTimeNsec << ", inode" << _item->_inode << "<->" << look->inode << ", ctime"
                             << _item->_localChangeTimeNsec << "<->" << look->changeTimeNsec;
        return false;
    }
    // From here on the look is known less exactly, so several weaker signs are combined, and one
    // that differs is enough to answer false.
    const QFileInfo info(path);
    quint64 inode = 0;
    // An inode of 0 means that none was recorded. If the inode cannot be read, the checks below
    // decide.
    if (_item->_inode != 0 && FileSystem::getInode(path, &inode) && inode != _item->_inode) {
        qCInfo(lcPropagator) << path << "was replaced: inode" << _item->_inode << "<->" << inode;
        return false;
    }
    // Catches a write whose modification time was set back afterwards, since that very step moves
    // the status change time.
    if (statusChangedAfter(statusChangeTime(path), propagator()->_discoveryStartTime)) {
        qCInfo(lcPropagator) << path << "changed after discovery began";
        return false;
    }
    if (_item->_previousModtime <= 0)
        return true; // discovery had no recorded state to compare with
    const qint64 modtime = FileSystem::getModTime(path);
    // With a recorded time of 5000 and a size of 120, a file of 121 bytes counts as changed even
    // at time 5000.
    if (modtime != _item->_previousModtime || (!isPlaceholder && info.size() != _item->_previousSize)) {
        qCInfo(lcPropagator) << path << "has changed: size" << _item->_previousSize << "<->" << info.size() << ", mtime"
                             << _item->_previousModtime << "<->" << modtime;
        return false;
    }
    return true;
}

bool PropagateItemJob::entriesAreAsRecorded(
    const QString &path, const QString &recordedFolder, const std::function<bool(const QString &entry)> &skip) const
{
    // Hidden and System bring in dot files, broken links and special files, which would otherwise
    // go unnoticed. Links to folders are not followed, and an empty folder passes.
    QDirIterator entries(
        path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entryPath = entries.next();
        // Skips this entry only; what lies below a skipped folder is still visited and offered to
        // skip in turn.
        if (skip && skip(entryPath))
            continue;
        const QFileInfo entry = entries.fileInfo();
        // Maps the place on disk to the place in the journal. With path /s/new and recordedFolder
        // old, the entry /s/new/b/c.txt is looked up as old/b/c.txt. This needs a path without a
        // trailing slash.
        const QString relative = recordedFolder + entryPath.mid(path.size());
        SyncJournalFileRecord record;
        // An entry without a record, a symbolic link, or a file where the journal has a folder (or
        // the reverse) is something the last sync did not leave there.
        if (!propagator()->journal()->getFileRecord(relative.toUtf8(), &record) || !record.isValid()
            || entry.isSymLink() || entry.isDir() != record.isDirectory()) {
            qCInfo(lcPropagator) << relative << "is not as the last sync left it";
            return false;
        }
        // Folders are judged by their entries alone. A virtual file is compared by time only,
        // because its size on disk is not that of its content.
        if (!entry.isDir()
            && (record.isVirtualFile() ? FileSystem::getModTime(entryPath) != record._modtime
                                       : FileSystem::fileChanged(entryPath, record))) {
            qCInfo(lcPropagator) << relative << "changed since the last sync";
            return false;
        }
    }
    return true;
}

bool PropagateItemJob::localFolderUnchangedSinceDiscovery(const QString &path, Subfolders subfolders) const
{
    quint64 inode = 0;
    if (_item->_inode != 0 && FileSystem::getInode(path, &inode) && inode != _item->_inode) {
        qCInfo(lcPropagator) << path << "was replaced: inode" << _item->_inode << "<->" << inode;
        return false;
    }
    // The folder itself may change in this run (an entry renamed out of it); what it holds may not.
    QDirIterator entries(
        path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        // With MayChange a subfolder's own status is ignored, but its entries are still checked. A
        // link to a folder is not a subfolder here and is checked like a file.
        if (subfolders == Subfolders::MayChange && entries.fileInfo().isDir() && !entries.fileInfo().isSymLink())
            continue;
        // The status change time also gives away a file moved in from elsewhere, which keeps its
        // old modification time.
        if (statusChangedAfter(statusChangeTime(entry), propagator()->_discoveryStartTime)) {
            qCInfo(lcPropagator) << entry << "was created or changed after discovery began";
            return false;
        }
    }
    return true;
}

void PropagateItemJob::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // A repeated call must leave the first result alone, so it returns before anything of the item
    // is changed.
    if (_state == Finished) {
        // A job reports its item once; a second report would complete the item twice.
        QIV_ASSERT_X(false, QStringLiteral("done called twice for %1").arg(_item->destination()));
        return;
    }
    _state = Finished;
    _item->_status = status;
    if (mayChangeServer()) {
        // Whatever the outcome, the job's requests may have reached the server.
        propagator()->noteServerChange(_item->_file);
        propagator()->noteServerChange(_item->_originalFile);
        propagator()->noteServerChange(_item->destination());
    }

    // Has to follow the assignment of _status, which clientStatusFor() reads.
    reportClientStatuses();

    // A restoration that worked gets a status of its own, and one that failed adds its error to
    // the text that explains why the item was being restored.
    if (_item->_isRestoration) {
        if (_item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Conflict)
            _item->_status = SyncFileItem::Restoration;
        else
            _item->setErrorString(_item->errorString() + tr("; Restoration Failed: %1").arg(errorString));
    } else if (_item->errorString().isEmpty()) {
        // An error text set earlier, closer to the cause, wins over the one passed in.
        _item->setErrorString(errorString);
    }
    // A deep entry is named as the user knows it, not by the descriptor it was reached through.
    _item->setErrorString(propagator()->withRealPaths(_item->errorString()));

    // Errors caused by the abort are neither blacklisted nor a reason to abort again. An abort that
    // the owner asked for leaves the item for the next run as it found it: no failure is counted.
    const bool failed = _item->_status == SyncFileItem::NormalError || _item->_status == SyncFileItem::FatalError
        || _item->_status == SyncFileItem::SoftError;
    if (propagator()->abortRequested() && failed)
        _item->_status = SyncFileItem::SoftError;
    _item->_stoppedOnRequest = propagator()->abortAskedFor() && failed;

    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        // blacklistUpdate() may change the item's status, so the final status is read only after
        // this switch.
        if (!_item->_stoppedOnRequest)
            blacklistUpdate(propagator()->journal(), *_item);
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        // The entry may stand under the present or the original path, so after a rename both are
        // wiped. A failure to wipe is only logged, and the item stays successful.
        if (_item->_hasBlacklistEntry) {
            QStringList paths {_item->_file};
            if (!_item->_originalFile.isEmpty() && _item->_originalFile != _item->_file)
                paths.append(_item->_originalFile);
            for (const QString &path : std::as_const(paths)) {
                if (!propagator()->journal()->wipeErrorBlacklistEntry(path))
                    qCWarning(lcPropagator) << "Could not remove the error blacklist entry of" << path;
            }
        }
        break;
    // Other results, such as a conflict, neither add an entry nor clear one.
    default:
        break;
    }

    const SyncFileItem::Status finalStatus = _item->_status;
    if (finalStatus == SyncFileItem::FatalError || finalStatus == SyncFileItem::NormalError
        || finalStatus == SyncFileItem::SoftError || !_item->errorString().isEmpty()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this
                                << "with status" << finalStatus << "and error:" << _item->errorString();
    } else if (lcPropagator().isInfoEnabled()) {
        (LogLine() << "Completed propagation of" << _item->destination() << "by" << this << "with status"
                   << finalStatus)
            .write(lcPropagator());
    }

    // The item is reported before finished is emitted, so a parent job that ends on that signal
    // does so after its child has been counted.
    propagator()->reportItemCompleted(_item, category);
    emit finished(finalStatus);

    // Comes last, so that this item is reported before the other jobs are stopped. The local copy
    // keeps the decision independent of what receivers of finished do to the item.
    if (finalStatus == SyncFileItem::FatalError)
        propagator()->abort();
}

std::optional<ClientStatusReportingStatus> PropagateItemJob::clientStatusFor(const SyncFileItem &item)
{
    // The item's status is looked at before the HTTP code, so an invalid name is reported as such
    // even when the code is 0 or 200.
    switch (item._status) {
    case SyncFileItem::FileNameInvalid:
        return ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters;
    case SyncFileItem::FileNameClash:
        // The case-clash event itself is reported when the case-clash copy is made.
        if (item._direction == SyncFileItem::Up)
            return std::nullopt;
        return ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters;
    default:
        break;
    }
    // 0 stands for no HTTP answer, and the three others are successes; any further code counts as
    // a server error.
    switch (item._httpErrorCode) {
    case 0:
    case 200:
    case 201:
    case 204:
        return std::nullopt;
    default:
        break;
    }
    // Every direction other than Up, including none, is counted as a download.
    if (item._direction != SyncFileItem::Up)
        return ClientStatusReportingStatus::DownloadErrorServerError;
    // All conditions must hold. A 415 whose exception name contains UnsupportedMediaType and whose
    // message reads "Virus found" is a virus, whatever the letter case; the same reply with "type
    // not allowed" is an ordinary server error.
    const bool virusDetected = !item.errorExceptionName().isEmpty()
        && (item._httpErrorCode == 400 || item._httpErrorCode == 415) && !item.errorExceptionMessage().isEmpty()
        && item.errorExceptionName().contains(QLatin1String("UnsupportedMediaType"))
        && item.errorExceptionMessage().contains(QLatin1String("virus"), Qt::CaseInsensitive);
    return virusDetected ? ClientStatusReportingStatus::UploadResultVirusDetected
                         : ClientStatusReportingStatus::UploadErrorServerError;
}

void PropagateItemJob::reportClientStatuses()
{
    const auto event = clientStatusFor(*_item);
    // Without an account there is nobody to report to, and the event is dropped.
    if (event && propagator()->account())
        propagator()->account()->reportClientStatus(*event);
}

} // namespace Qiv

#include "moc_propagateitemjob.cpp"
