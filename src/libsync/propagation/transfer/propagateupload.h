#pragma once

#include "platform/filesystem.h"
#include "propagation/propagateitemjob.h"

#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkReply>
#include <functional>
#include <optional>
#include <utility>

namespace Qiv {

/// "corvyn.sync.propagator.upload": the uploads, with the reply errors and the bulk upload's own lines.
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

class AbstractNetworkJob;
class EncryptedUploadBatch;
class PollJob;
class PropagateUploadEncrypted;
class SyncJournalDb;

/// Whether a header value can be sent as it is: a line break would end the header and start another.
[[nodiscard]] bool isSafeHeaderValue(const QByteArray &value);

/// The upload of one local file; the two chunking protocols extend it. It prepares the upload
/// (checksums of the content and of the transmission, the last checks that the file is stable),
/// supplies the headers common to every upload request, and ends it: the journal record after the
/// server confirmed the content, the shared reaction to a failed request, aborts, and polling when
/// the server assembles the file in the background.
class PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT
public:
    /// What is sent.
    struct UploadFileInfo
    {
        /// The path relative to the sync root under which the content goes to the server.
        QString _targetPath;
        /// The absolute local path of the bytes to send.
        QString _sourcePath;
        qint64 _size = 0;
    };

    PropagateUploadFileCommon(BrivelPropagator *propagator, const SyncFileItemPtr &item);

    /// A remote folder of the same name is deleted before the upload.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    /// Inside an encrypted folder: the upload is a member of that batch, and runs beside the
    /// batch's other uploads; without one it has a batch of its own.
    void setEncryptedUploadBatch(EncryptedUploadBatch *batch) { _encryptedUploadBatch = batch; }
    [[nodiscard]] JobParallelism parallelism() const override;

    void start() override;
    bool isLikelyFinishedQuickly() override;
    void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category) override;

    /// Raises the time-out of the request that completes an upload of that size (3 minutes per
    /// 10^9 bytes, at most 30 minutes).
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize);
    /// The headers of every upload request of the item: content type, modification time, the
    /// ETag condition (not when a folder is replaced; for a file new here, that nothing is at its
    /// path: "If-None-Match: *"), lazy operations and conflict data.
    [[nodiscard]] static QMap<QByteArray, QByteArray> itemHeaders(
        const SyncFileItem &item, SyncJournalDb &journal, bool replacesFolder);
    /// Records a file the server has stored: its journal record and placeholder metadata, its pin
    /// state, no more resume record; the caller commits the journal. A file unchanged since it was
    /// read is recorded with the inode and times the item holds from the look at it then. For a
    /// file that changed while it was sent (localChange), the record takes the server's side and
    /// vouches for no local file (no inode), so that the next run reads the file: it keeps the
    /// checksum only when that is the one the server checked the content with (verifiedChecksum),
    /// and the file then goes up again only when its content is another.
    /// The status and text of the failure, if any.
    [[nodiscard]] static std::optional<std::pair<SyncFileItem::Status, QString>> recordUpload(
        BrivelPropagator *propagator, const SyncFileItem &item, FileSystem::FileChange localChange,
        const QByteArray &verifiedChecksum);
    /// Counts a failure that, repeated, makes the next attempt start the transfer over; other
    /// failures are not counted.
    static void countResettingError(BrivelPropagator *propagator, const SyncFileItem &item);

protected:
    /// Sends the content; called once, when the checksums are ready, or while the content checksum
    /// is still being computed when sendsWhileHashing() allows it (_contentChecksumPending).
    virtual void doStartUpload() = 0;
    /// Whether sending may begin while the content's checksum is still being computed: true for an
    /// upload that needs the checksum only with a later request.
    [[nodiscard]] virtual bool sendsWhileHashing() const { return false; }
    /// The content checksum computed while the content was sent is known now, and so the
    /// transmission checksum (_transferChecksumHeader).
    virtual void contentChecksumReady() { }

    /// The headers common to every upload request.
    [[nodiscard]] QMap<QByteArray, QByteArray> headers();
    /// The URL of the file on the server (the remote folder included), percent-encoded.
    [[nodiscard]] QByteArray remoteFileUrl() const;
    /// The "If" condition of an upload of a file that the user holds a token lock on; empty when
    /// none applies.
    [[nodiscard]] QByteArray tokenLockCondition() const;
    /// Ends the upload when a header value holds control characters; false then.
    bool checkHeaders(const QMap<QByteArray, QByteArray> &headers);
    /// The server has the content: records the item and ends the job.
    void finalize();
    /// The shared reaction to a failed request, the server's exception included; ends the job
    /// unless it is already aborting.
    void commonErrorHandling(AbstractNetworkJob *job);
    /// After a request that sent bytes: a file removed or changed meanwhile (anything regularFileStat()
    /// tells differs from _fileStat) ends the upload, unless the server has every byte
    /// (_uploadFinished), when another sync is asked for instead. False when the job has ended.
    bool checkFileUnchangedWhileSending();
    /// Before the server assembles the content sent into the file: a file changed since it was read
    /// ends the upload unassembled, and another sync sends it anew. False when the job has ended.
    bool checkFileUnchangedBeforeAssembly();
    /// Whether the journal holds a chunked transfer of the file that an earlier run began.
    [[nodiscard]] bool hasStoredTransfer() const;
    /// Takes the file id the server gave the stored file (an empty one keeps the known id) and the
    /// lock state the journal recorded since discovery.
    void takeServerFileId(const QByteArray &fileId);
    /// A reply 202: the server completes the upload in the background, which is followed at its
    /// status location (ending the job without one). False for any other reply.
    bool handleAccepted(QNetworkReply *reply);
    void abortWithError(SyncFileItem::Status status, const QString &error);
    /// Aborts the running requests the predicate accepts, once per job.
    void abortNetworkJobs(AbortType abortType, const std::function<bool(AbstractNetworkJob *)> &mayAbortJob);
    /// The server assembles the file in the background: follow it at the status location.
    void startPollJob(const QString &path);

    QList<AbstractNetworkJob *> _networkJobs;
    bool _uploadFinished = false;
    bool _deleteExisting = false;
    bool _abortStarted = false;
    UploadFileInfo _fileToUpload;
    /// What the synced file was when its content was read for sending; the upload counts as the
    /// file's only while it stays so.
    std::optional<FileSystem::RegularFileStat> _fileStat;
    QByteArray _transferChecksumHeader;
    /// The content is being sent while its checksum, which is also the transmission checksum, is
    /// still being computed.
    bool _contentChecksumPending = false;
    /// Prepares an upload into an end-to-end-encrypted folder; none for plain uploads.
    PropagateUploadEncrypted *_encryptedUpload = nullptr;
    /// The encrypted copy is being sent under the folder's lock, which its batch releases.
    bool _isEncryptedUpload = false;
    EncryptedUploadBatch *_encryptedUploadBatch = nullptr;
    /// The encrypted copy's entry is in the metadata the server keeps.
    bool _entryCommitted = false;

protected Q_SLOTS:
    void slotJobDestroyed(QObject *job);

private Q_SLOTS:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotContentChecksumComputedWhileSending(const QByteArray &checksumType, const QByteArray &checksum);
    void slotPollFinished();

private:
    /// Puts the content checksum, once known, into the upload's resume record and commits it: a later
    /// run continues the transfer only for that content, and one that finds the file on the server
    /// without a record of it recognises it by this checksum. It was not known yet when the transfer
    /// began if it was computed while the content was sent.
    void recordContentChecksumForResume();
    void setupUnencryptedFile();
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);
    void startUploadFile();
    /// Lists the server's folder that the file replaces (FolderDeletionCheck) and deletes it under
    /// that listing's ETag while it holds nothing the run did not see; one already gone is no
    /// obstacle. Otherwise the upload waits for the next run.
    void checkExistingFolder();
    /// Deletes the server's folder that the file replaces, under these conditions, then uploads.
    void deleteExistingFolder(const QMap<QByteArray, QByteArray> &conditions);
    void checkResettingErrors();
    [[nodiscard]] QString invalidModificationTimeMessage() const;
};

} // namespace Qiv
