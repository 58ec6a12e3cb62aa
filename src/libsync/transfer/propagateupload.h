#pragma once

#include "propagation/propagateitemjob.h"

#include <QList>
#include <QMap>
#include <functional>

namespace Qiv {

class AbstractNetworkJob;
class PollJob;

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

    void start() override;
    bool isLikelyFinishedQuickly() override;
    void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category) override;

    /// Raises the time-out of the request that completes an upload of that size (3 minutes per
    /// 10^9 bytes, at most 30 minutes).
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize);

protected:
    /// Sends the content; called once, when the checksums are ready.
    virtual void doStartUpload() = 0;

    /// The headers common to every upload request.
    [[nodiscard]] QMap<QByteArray, QByteArray> headers();
    /// The server has the content: records the item and ends the job.
    void finalize();
    /// The shared reaction to a failed request; ends the job unless it is already aborting.
    void commonErrorHandling(AbstractNetworkJob *job);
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
    QByteArray _transferChecksumHeader;

protected Q_SLOTS:
    void slotJobDestroyed(QObject *job);

private Q_SLOTS:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotPollFinished();

private:
    void setupUnencryptedFile();
    void startUploadFile();
    void checkResettingErrors();
    [[nodiscard]] QString invalidModificationTimeMessage() const;
};

} // namespace Qiv
