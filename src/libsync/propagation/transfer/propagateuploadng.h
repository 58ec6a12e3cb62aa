#pragma once

#include "account/accountfwd.h"
#include "listingproperties.h"
#include "propagation/transfer/propagateupload.h"

#include <QMap>
#include <QSharedPointer>
#include <QUrl>

namespace Qiv {

/// Uploads a large file through an upload folder on the server: the chunks go one after another by
/// PUT into ".../remote.php/dav/uploads/<user>/<transfer id>", and a MOVE of the folder's ".file"
/// onto the file's path makes the server assemble them, unless the file changed since it was read.
/// The folder outlives an interruption: a later attempt on the unchanged file (its content has the
/// checksum the transfer began with) lists it and goes on after the chunks that arrived whole.
/// While the checksum of a new transfer is computed, only its first chunk is sent: every later chunk
/// goes once the resume record names the content, so that a later attempt can continue with it.
/// The chunk size follows the measured speed, so that a chunk takes about the run's target duration.
class PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    /// The upload folder of a transfer of the account.
    [[nodiscard]] static QUrl chunkUploadFolderUrl(const AccountPtr &account, uint transferId);
    /// The name of a chunk: its number with at least 5 digits ("00042").
    [[nodiscard]] static QString chunkName(qint64 chunkNumber);
    /// The size of the next chunk after one of sentSize bytes took elapsedMsec: the mean of the
    /// current size and the size that would have taken targetMsec, within the bounds; the minimum
    /// wins when they cross.
    [[nodiscard]] static qint64 adaptedChunkSize(
        qint64 currentSize, qint64 sentSize, qint64 elapsedMsec, qint64 targetMsec, qint64 minSize, qint64 maxSize);

public Q_SLOTS:
    void abort(Qiv::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;
    [[nodiscard]] bool sendsWhileHashing() const override { return true; }
    void contentChecksumReady() override;

private Q_SLOTS:
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotPropfindIterate(const QString &name, const ListingProperties &properties);
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    /// A chunk found in the upload folder while resuming.
    struct ServerChunkInfo
    {
        qint64 size = 0;
        QString name;
    };

    [[nodiscard]] QUrl chunkUploadFolderUrl() const;
    [[nodiscard]] QUrl chunkUrl(qint64 chunkNumber) const;
    void startNewUpload();
    void startNextChunk();
    void finishUpload();
    /// Sends a DELETE of the upload folder of the transfer and does not wait for it.
    void deleteUploadFolder(uint transferId);

    /// Numbered chunks of the upload folder, while resuming.
    QMap<qint64, ServerChunkInfo> _chunksOnServer;
    /// The bytes resumed plus those of every chunk whose PUT was created.
    qint64 _sent = 0;
    uint _uploadTransferId = 0;
    qint64 _nextChunkNumber = 1;
    qint64 _sendingChunkSize = 0;
    bool _chunkDeleteFailed = false;
    /// The first chunk has been sent; the next chunk, or the assembly, waits for the checksum of the
    /// whole file, which the resume record then names.
    bool _waitsForChecksum = false;
};

} // namespace Qiv
