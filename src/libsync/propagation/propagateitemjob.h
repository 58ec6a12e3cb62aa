#pragma once

#include "propagation/activejoblisting.h"
#include "propagation/folderdeletioncheck.h"
#include "propagation/propagatorjob.h"
#include "services/clientstatusreporting.h"

#include <QNetworkReply>
#include <ctime>
#include <functional>
#include <optional>

namespace Qiv {

class AbstractNetworkJob;

/// The job of one item. It is started once by the scheduler (start) and ends by calling done
/// exactly once, which records the outcome in the item and the error blacklist and reports the item
/// as completed.
class PropagateItemJob : public PropagatorJob
{
    Q_OBJECT

public:
    /// Jobs of end-to-end-encrypted items, and of items inside an encrypted folder, wait for
    /// their finish before later jobs of their composite start: the folder locks of the encryption
    /// interface are never taken concurrently.
    PropagateItemJob(BrivelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    [[nodiscard]] JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    /// Ends the job: the item's final status and error text, the error blacklist, the client status
    /// events, itemCompleted and finished; a fatal error aborts the whole propagation.
    virtual void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);

    /// Reports the client status event that the item's final status calls for.
    void reportClientStatuses();
    /// The client status event for a finished item, if any.
    [[nodiscard]] static std::optional<ClientStatusReportingStatus> clientStatusFor(const SyncFileItem &item);

    /// Whether an entry whose status changed at `changed` (none: unknown) may have changed after
    /// discovery began at `start`.
    [[nodiscard]] static bool statusChangedAfter(const std::optional<timespec> &changed, const QDateTime &start);
    /// The start to give statusChangedAfter() for a moment beginning now: no later than the status
    /// change time the kernel gives any change made from now on. The kernel stamps changes from a
    /// clock that lags the fine one by up to a tick, so a start read from the fine clock would let a
    /// change made just after it look older.
    [[nodiscard]] static QDateTime statusChangeClockNow();

    /// Whether the journal knows an end-to-end-encrypted folder above the item.
    [[nodiscard]] bool hasEncryptedAncestor() const;

    SyncFileItemPtr _item;

public Q_SLOTS:
    virtual void start() = 0;

protected:
    /// The "If-Match" value that lets a request change or remove the item on the server only while
    /// it is as discovery saw it: the item's ETag, quoted; empty when none is known for it (records
    /// of old versions, items never listed).
    [[nodiscard]] static QByteArray ifMatchValue(const SyncFileItem &item);
    /// The request headers that let a DELETE remove the server's item at the item's path only while
    /// it is as discovery saw it, so that nothing the server got since goes with it: "If-Match" with
    /// ifMatchValue(). A folder's ETag changes with everything below it, which makes it the guard of
    /// the folder's content, unless a request of this run changed something there: then the
    /// folder's ETag is not known, and nothing is sent; so neither when no ETag is known.
    [[nodiscard]] QMap<QByteArray, QByteArray> deletionConditions(bool serverItemIsFolder) const;
    /// Whether a server folder at the item's path goes only as a fresh listing shows it
    /// (FolderDeletionCheck): its ETag from discovery is known, but went with a change that a
    /// request of this run made below it.
    [[nodiscard]] bool folderDeletionNeedsCheck() const;
    /// Ends the job after a FolderDeletionCheck kept the server's folder: for one Changed with a soft
    /// error of that text (another run compares both sides again), for one Failed with the error of
    /// its listing.
    void doneKeepingFolder(
        const FolderDeletionCheck &check, FolderDeletionCheck::Outcome outcome, const QString &changedText);
    /// Copies the HTTP status, the response's date and the request id of a finished request into the item.
    void recordReply(const AbstractNetworkJob &job);
    /// Aborts the request in flight, if any; an asynchronous abort is confirmed at once.
    void abortRequest(AbstractNetworkJob *job, AbortType abortType);
    /// Whether a finished DELETE left nothing at its path: answered 204, or 404 because nothing was
    /// there. Otherwise the job ends: with the status that the network error and HTTP status call
    /// for, or NormalError for another success status. Records the reply in the item. After a 404
    /// the folders above the path are listed again by the next run.
    bool acceptDeleteReply(const AbstractNetworkJob &job);
    /// After a 412 the server's item at the path is not the one that discovery listed, and the
    /// records of the folders above it no longer tell what the server holds: the next run lists
    /// them again instead of taking their content from the journal, which would only repeat the
    /// refused request.
    void relistIfChangedOnServer(const QString &path);
    /// Ends the job after the server answered with a success status other than the expected one.
    void doneWithUnexpectedStatus(int expectedStatus, const QNetworkReply &reply);
    /// The item status that classifyError() gives for a failed request; when the error asks for it
    /// (a locked file), the run needs another sync.
    SyncFileItem::Status classifyReplyError(
        QNetworkReply::NetworkError error, int httpCode, const QByteArray &errorBody = QByteArray());
    SyncFileItem::Status classifyReplyError(
        const AbstractNetworkJob &job, int httpCode, const QByteArray &errorBody = QByteArray());

    /// Writes the journal record (with the local file's inode and times as `look` says) and
    /// placeholder metadata of the item at its destination. When that fails the job ends
    /// (FatalError; SoftError while the file is in use) and false is returned.
    bool updateMetadataOrFail(const SyncFileItem &item, SyncFileItem::LocalLook look = SyncFileItem::LocalLook::Now);
    /// Deletes the journal record of the path (with the records below it when recursively). When
    /// that fails the job ends with NormalError and false is returned.
    bool deleteRecordOrFail(const QString &path, bool recursively = false);
    /// Where the item's journal record is now: the path discovery found it at, below the new path of
    /// a folder moved earlier in this run, whose records moved with it.
    [[nodiscard]] QString recordedPath() const;

    // Nothing local is deleted that changed after discovery saw it.
    /// Whether the file at path is still the one discovery saw for the item: never for an item new
    /// on the server (discovery saw nothing at its place); where the item holds discovery's look to
    /// the nanosecond, the same inode, modification time and status change time (which a change of
    /// size moves too); otherwise the same inode, size and modification time in seconds (a
    /// placeholder's size is not compared) and no change of its status since discovery began.
    [[nodiscard]] bool localFileUnchangedSinceDiscovery(const QString &path) const;
    /// What a folder check asks of the folders below the folder.
    enum class Subfolders {
        Unchanged, // changed since discovery began like any other entry
        MayChange, // only what they hold counts: a caller that compares each entry with its record
                   // lets this run's own renames out of them pass
    };
    /// Whether the folder at path is still the one discovery saw (same inode) and nothing inside
    /// it was created or changed since discovery began.
    [[nodiscard]] bool localFolderUnchangedSinceDiscovery(
        const QString &path, Subfolders subfolders = Subfolders::Unchanged) const;
    /// Whether every entry inside the local folder at path has its journal record below
    /// recordedFolder and is as recorded: the same type, no link, a file's identity as
    /// FileSystem::fileChanged() compares it, a placeholder's time. Entries for which skip holds
    /// (given their full path) are not compared.
    [[nodiscard]] bool entriesAreAsRecorded(const QString &path, const QString &recordedFolder,
        const std::function<bool(const QString &entry)> &skip = {}) const;

    /// Whether the job's requests may change the server's items, whatever its outcome: an upload's
    /// may. done() notes those paths (BrivelPropagator::noteServerChange()).
    [[nodiscard]] virtual bool mayChangeServer() const { return _item->_direction == SyncFileItem::Up; }

    const JobParallelism _parallelism;
    /// This job's entries in the propagator's list of active jobs.
    ActiveJobListing _activeListing {*this};
};

} // namespace Qiv
