#pragma once

#include "propagation/transfer/propagateupload.h"

namespace Qiv {

/// Uploads a file in one PUT, or, when it is larger than the run's chunk size, in chunks of the
/// first chunking protocol: PUTs to the file's path with "-chunking-<transfer id>-<count>-<index>"
/// appended, which the server assembles when it has all of them. An interrupted chunked upload
/// continues in a later run from the resume record in the journal, for the content it began with
/// only. Only the final request carries the checksum of the whole file. While the checksum of a new
/// transfer is computed, only its first chunk is sent: every later chunk goes once the resume record
/// written after the first one names the content, so that a later attempt can continue with it. A
/// single PUT goes out once the journal has committed the checksum of the content it sends.
class PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

public Q_SLOTS:
    void abort(Qiv::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;
    /// True for a file that goes in chunks; the single PUT of a smaller file carries the checksum in
    /// the headers that precede its body.
    [[nodiscard]] bool sendsWhileHashing() const override;
    void contentChecksumReady() override;

private Q_SLOTS:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    [[nodiscard]] qint64 chunkSize() const;
    /// Whether several chunks may be in flight at once.
    [[nodiscard]] bool parallelChunksAllowed() const;

    int _startChunk = 0;
    int _chunksStarted = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
    /// The first chunk has been answered; the next one waits for the checksum of the whole file,
    /// which the resume record then names.
    bool _waitsForChecksum = false;
    /// The single PUT waits for the commit of the entry that names its content.
    bool _waitsForCommit = false;
};

} // namespace Qiv
