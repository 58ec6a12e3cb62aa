#pragma once

#include "account/accountfwd.h"
#include "platform/filesystem.h"
#include "propagation/propagatorjob.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <deque>
#include <map>
#include <vector>

class QJsonObject;

namespace Qiv {

class PutMultiFileJob;

/// Uploads many small files with few requests: files are taken from the queue in batches, each file
/// is prepared like a single upload (checksums, the last checks that it is stable, its part
/// headers), and when a batch is prepared its files go up as the parts of one multipart POST to the
/// server's bulk endpoint. The JSON reply tells for each file whether it was stored. Every file is
/// completed exactly once: by its preparation when that fails, else by the reply of the one request
/// that carried it.
class BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT
public:
    /// One file to send.
    struct UploadFileInfo
    {
        /// The path relative to the sync root.
        QString _file;
        /// The absolute local path.
        QString _path;
        qint64 _size = 0;
        /// What the file was when its content was read for sending; the upload counts as the
        /// file's only while it stays so.
        std::optional<FileSystem::RegularFileStat> _stat;
    };

    /// A batch holds at most this many files: each is an open file while its request runs.
    static constexpr int maxFilesPerBatch = 100;

    BulkPropagatorJob(BrivelPropagator *propagator, const std::deque<SyncFileItemPtr> &items);

    [[nodiscard]] JobParallelism parallelism() const override { return FullParallelism; }
    /// Cuts the next batch from the queue and starts preparing its files; false while a batch is
    /// being prepared, while the body of the last request is still being sent, or when the queue
    /// is empty.
    bool scheduleSelfOrChild() override;

private Q_SLOTS:
    void startUploadFile(const Qiv::SyncFileItemPtr &item, Qiv::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeTransmissionChecksum(
        const Qiv::SyncFileItemPtr &item, Qiv::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeMd5Checksum(const Qiv::SyncFileItemPtr &item, Qiv::BulkPropagatorJob::UploadFileInfo fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotStartUpload(const Qiv::SyncFileItemPtr &item, Qiv::BulkPropagatorJob::UploadFileInfo fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum,
        const QByteArray &md5Checksum);
    void slotPutFinished();

private:
    /// A prepared file.
    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _fileToUpload;
        /// The file's path on the server, which names its part and its entry in the reply.
        QString _remotePath;
        QString _localPath;
        qint64 _fileSize = 0;
        QMap<QByteArray, QByteArray> _headers;
    };

    void doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
        const QByteArray &transmissionChecksumHeader, const QByteArray &md5Checksum);
    /// The part headers of a file, without its length, checksums and path.
    [[nodiscard]] QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;
    /// A file whose preparation failed: completed with the error; the batch goes on without it.
    void earlyFailure(
        const SyncFileItemPtr &item, const QString &file, SyncFileItem::Status status, const QString &errorString);
    /// Leaves the preparing batch; the last file to leave sends the batch.
    void preparationEnded(const QString &file);
    /// Sends the prepared files in one request.
    void triggerUpload();
    void slotUploadProgress(PutMultiFileJob *job, qint64 sent, qint64 total);
    /// Cuts the next batch, or ends the job when nothing is left to do.
    void checkPropagationIsDone();
    /// Whether the job goes on with the next batch after failures.
    bool handleBatchSize();

    // Replies and completion.
    /// Handles a file's entry of the reply; true when the file is recorded as stored and is to be
    /// completed once the records are committed, false when it was completed with a failure.
    bool slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job, const QJsonObject &fileReply);
    void computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const;
    void commonErrorHandling(const SyncFileItemPtr &item, const QString &errorMessage);
    /// Records the stored file, which may have changed since it was read (localChange); false when
    /// recording failed, the item then being completed with the failure.
    bool finalizeOneFile(const BulkUploadItem &singleFile, FileSystem::FileChange localChange);
    void done(
        const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category);
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    void handleFileRestoration(const SyncFileItemPtr &item, const QString &errorString) const;
    void handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status);

    /// The files not yet taken into a batch.
    std::deque<SyncFileItemPtr> _items;
    /// The requests in flight, each with the files it carries.
    std::map<PutMultiFileJob *, std::vector<BulkUploadItem>> _runningRequests;
    /// The last request while its body is being sent. The next batch is prepared after that: the
    /// body is read on this thread, and preparing a batch meanwhile would hold it back.
    PutMultiFileJob *_sendingRequest = nullptr;
    /// The files of the current batch whose preparation has not ended.
    QSet<QString> _pendingChecksumFiles;
    /// The prepared files of the current batch.
    std::vector<BulkUploadItem> _filesToUpload;
    SyncFileItem::Status _finalStatus = SyncFileItem::NoStatus;
    int _currentBatchSize = 0;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::BulkPropagatorJob::UploadFileInfo)
