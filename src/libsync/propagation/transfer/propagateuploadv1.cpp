#include "propagation/transfer/propagateuploadv1.h"

#include "account/account.h"
#include "logline.h"
#include "network/uploaddevice.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/replyerrors.h"
#include "propagation/transfer/getfilejob.h"
#include "propagation/transfer/putfilejob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <cmath>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "corvyn.sync.propagator.upload.v1", QtInfoMsg)

qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->syncOptions()._initialChunkSize;
}

void PropagateUploadFileV1::doStartUpload()
{
    _chunkCount = int(std::ceil(double(_fileToUpload._size) / double(chunkSize())));
    _startChunk = 0;
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16);
    _chunksStarted = 0;
    propagator()->reportProgress(*_item, 0);

    SyncJournalDb *journal = propagator()->journal();
    const auto progressInfo = journal->getUploadInfo(_item->_file);
    // An encrypted copy is new every time (a fresh IV): its chunks never continue an earlier transfer.
    // The chunks on the server are only continued with the content they were cut from: the
    // checksum of the file as it is now, computed before any chunk is sent, must be the one the
    // transfer began with.
    if (!_isEncryptedUpload && progressInfo._valid && progressInfo._transferid != 0
        && progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size
        && !progressInfo._contentChecksum.isEmpty() && progressInfo._contentChecksum == _item->_checksumHeader) {
        _startChunk = progressInfo._chunk;
        _transferId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _startChunk;
    } else if (_chunkCount <= 1 && !_item->_checksumHeader.isEmpty()) {
        // Not resumable, but when the run ends before the answer is recorded, the next run tells
        // from this checksum that the server's new version is this upload and no other device's.
        // The request goes out once the entry is committed, by a commit shared with the uploads
        // that start with this one.
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._modtime = _item->_modtime;
        info._contentChecksum = _item->_checksumHeader;
        info._size = _item->_size;
        if (journal->setUploadInfo(_item->_file, info)) {
            _waitsForCommit = true;
            _activeListing.add();
            propagator()->whenCommittedSince(propagator()->journalCommits(), this, [this] {
                if (!std::exchange(_waitsForCommit, false))
                    return;
                _activeListing.remove();
                startNextChunk();
            });
            propagator()->scheduleNextJob();
            return;
        }
        qCWarning(lcPropagateUploadV1) << "Could not record the content checksum of" << _item->_file;
    }
    startNextChunk();
}

bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    const auto account = propagator()->account();
    if (account->capabilities().chunkingParallelUploadDisabled())
        return false;
    const QByteArray setting = qgetenv("BRIVEL_PARALLEL_CHUNK");
    if (!setting.isEmpty())
        return setting != "false" && setting != "0";
    return account->serverVersionInt() >= ((8 << 16) | (0 << 8) | 3);
}

bool PropagateUploadFileV1::sendsWhileHashing() const
{
    return _fileToUpload._size > chunkSize();
}

void PropagateUploadFileV1::startNextChunk()
{
    if (propagator()->abortRequested())
        return;
    // The last chunk is sent only when no other chunk is in flight.
    if (!_networkJobs.isEmpty() && _startChunk + _chunksStarted >= _chunkCount - 1)
        return;

    // A later run continues only the chunks whose content the resume record names: while the
    // checksum of the file is computed, the first chunk goes out, and what follows it waits. Once
    // the first chunk is answered, the upload waits as a running transfer; the answer of a first
    // chunk still in flight calls this again.
    if (_contentChecksumPending && _chunksStarted > 0) {
        if (_networkJobs.isEmpty() && !std::exchange(_waitsForChecksum, true))
            _activeListing.add();
        return;
    }

    const int sendingChunk = _chunkCount > 1 ? (_startChunk + _chunksStarted) % _chunkCount : 0;
    const bool isFinalChunk = _chunkCount <= 1 || sendingChunk == _chunkCount - 1;
    // The final chunk makes the server assemble the chunks: not those of a file that changed since.
    if (isFinalChunk && _chunkCount > 1 && !checkFileUnchangedBeforeAssembly())
        return;

    auto headers = this->headers();
    // Only the final request puts the file at its path.
    if (!isFinalChunk)
        headers.remove("If-None-Match");
    headers["VU-Total-Length"] = QByteArray::number(_fileToUpload._size);
    headers["VU-Chunk-Size"] = QByteArray::number(chunkSize());
    if (const QByteArray condition = tokenLockCondition(); !condition.isEmpty())
        headers["If"] = condition;

    QString path = _fileToUpload._targetPath;
    qint64 offset = 0;
    qint64 length = _fileToUpload._size;
    if (_chunkCount > 1) {
        const uint remoteTransferId = _transferId ^ uint(chunkSize());
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _chunkCount
                                    << "transferid(remote)=" << remoteTransferId;
        path += QStringLiteral("-chunking-%1-%2-%3").arg(remoteTransferId).arg(_chunkCount).arg(sendingChunk);
        headers["VU-Chunked"] = "1";
        offset = chunkSize() * sendingChunk;
        length = chunkSize();
        if (isFinalChunk) {
            const qint64 rest = _fileToUpload._size % chunkSize();
            length = rest ? rest : chunkSize();
        }
    }
    qCDebug(lcPropagateUploadV1) << _chunkCount << (isFinalChunk ? "true" : "false") << offset << length;

    if (isFinalChunk && !_transferChecksumHeader.isEmpty()) {
        if (lcPropagateUploadV1().isInfoEnabled())
            (LogLine() << propagator()->fullRemotePath(path) << _transferChecksumHeader).write(lcPropagateUploadV1());
        headers["VU-Checksum"] = _transferChecksumHeader;
    }

    if (!checkHeaders(headers))
        return;

    auto device
        = std::make_unique<UploadDevice>(_fileToUpload._sourcePath, offset, length, &propagator()->_bandwidthManager);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadV1) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    auto job = new PUTFileJob(
        propagator()->account(), propagator()->fullRemotePath(path), std::move(device), headers, _chunksStarted, this);
    _networkJobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileV1::slotJobDestroyed);
    if (isFinalChunk)
        adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
    _activeListing.add();
    ++_chunksStarted;

    if (_startChunk + _chunksStarted < _chunkCount - 1 && parallelChunksAllowed()) {
        if (propagator()->_activeJobList.count() < propagator()->maximumActiveTransferJob()
            && _chunksStarted < _chunkCount) {
            startNextChunk();
        }
        if (_chunksStarted < _chunkCount)
            return;
    }
    propagator()->scheduleNextJob();
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto job = qobject_cast<PUTFileJob *>(sender());
    QIV_ASSERT(job);
    if (!job)
        return;

    slotJobDestroyed(job);
    _activeListing.remove();
    if (_uploadFinished)
        return;

    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->setResponseTimeStamp(job->responseTimestamp());
    _item->setRequestId(job->requestId());

    if (reply->error() != QNetworkReply::NoError) {
        commonErrorHandling(job);
        return;
    }

    if (handleAccepted(reply))
        return;

    const QByteArray etag = getEtagFromReply(reply);
    _uploadFinished = !etag.isEmpty();

    if (!checkFileUnchangedWhileSending())
        return;

    if (_uploadFinished) {
        takeServerFileId(reply->rawHeader("VU-FileID"));
        _item->_etag = etag;
        if (reply->rawHeader("X-VU-MTime") != "accepted")
            qCWarning(lcPropagateUploadV1) << "Server does not support X-VU-MTime" << reply->rawHeader("X-VU-MTime");
        finalize();
        return;
    }

    if (_chunksStarted < _chunkCount) {
        if (_item->_hasBlacklistEntry) {
            if (propagator()->journal()->wipeErrorBlacklistEntry(_item->_file))
                _item->_hasBlacklistEntry = false;
        }
        // The earliest chunk that may not have arrived yet is where a later run resumes.
        int lowest = job->chunk();
        for (AbstractNetworkJob *running : std::as_const(_networkJobs)) {
            if (auto put = qobject_cast<PUTFileJob *>(running))
                lowest = qMin(lowest, put->chunk() - 1);
        }
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._chunk = (lowest + _startChunk + 1) % _chunkCount;
        info._transferid = _transferId;
        info._modtime = _item->_modtime;
        info._errorCount = 0;
        // Empty while the checksum is still being computed; it is recorded once known.
        info._contentChecksum = _item->_checksumHeader;
        info._size = _item->_size;
        // Without the record a later run starts the transfer again from its first chunk.
        if (!propagator()->journal()->setUploadInfo(_item->_file, info))
            qCWarning(lcPropagateUploadV1) << "Could not record the progress of" << _item->_file;
        propagator()->commitJournalFor(BrivelPropagator::JournalWrite::TransferState, QStringLiteral("Upload info"));
        startNextChunk();
        return;
    }

    if (!_networkJobs.isEmpty())
        return;
    done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"),
        ErrorCategory::NoError);
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    int progressChunk = _startChunk + _chunksStarted;
    if (progressChunk > _chunkCount)
        progressChunk = _chunksStarted;
    qint64 amount = (progressChunk - 1) * chunkSize();
    sender()->setProperty("byteWritten", sent);
    if (_networkJobs.count() > 1) {
        amount -= (_networkJobs.count() - 1) * chunkSize();
        for (QObject *job : std::as_const(_networkJobs))
            amount += job->property("byteWritten").toLongLong();
    } else {
        amount += sent;
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::contentChecksumReady()
{
    if (propagator()->abortRequested() || !_waitsForChecksum)
        return;
    _waitsForChecksum = false;
    _activeListing.remove();
    startNextChunk();
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    if (std::exchange(_waitsForCommit, false))
        _activeListing.remove();
    if (_waitsForChecksum) {
        // Nothing is in flight while the next chunk waits; an aborted job no longer counts as a
        // running transfer, and the checksum, when it comes, starts no chunk.
        _waitsForChecksum = false;
        _activeListing.remove();
    }
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        // A last chunk that has been sent whole may still complete the upload: it is left to finish.
        if (auto put = qobject_cast<PUTFileJob *>(job); put && abortType == AbortType::Asynchronous && _chunkCount > 0
            && (_startChunk + _chunksStarted) % _chunkCount == 0 && put->deviceAtEnd())
            return false;
        return true;
    });
}

} // namespace Qiv

#include "moc_propagateuploadv1.cpp"
