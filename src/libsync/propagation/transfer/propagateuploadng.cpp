/*
 * Sends one file as numbered chunks and has the server join them, as a chain of asynchronous
 * requests in which the slot for one answer starts the next request. doStartUpload either lists
 * the folder of an earlier transfer, whose usable chunks slotPropfindFinished counts, or calls
 * startNewUpload, which records a new transfer id and creates a folder. From there startNextChunk
 * and slotPutFinished alternate until no bytes are left, and finishUpload sends the closing MOVE.
 * The steps share _sent and _nextChunkNumber as the position in the file and _uploadTransferId as
 * the folder's name. _activeListing marks the upload as running, so an add needs its matching
 * remove.
 */
#include "propagation/transfer/propagateuploadng.h"

#include "account/account.h"
#include "asserts.h"
#include "jobs/dav/deletejob.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/dav/mkcoljob.h"
#include "jobs/dav/movejob.h"
#include "network/uploaddevice.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/replyerrors.h"
#include "propagation/transfer/getfilejob.h"
#include "propagation/transfer/putfilejob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateUploadNG, "corvyn.sync.propagator.upload.ng", QtInfoMsg)

namespace {
const QString relativeUploadsPath = QStringLiteral("remote.php/dav/uploads/");

// A reply that ended without an HTTP answer, such as a refused connection, has no status
// attribute, and the conversion then gives 0.
int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Takes off a single slash. Listings may name a folder with or without it, so both sides of a
// comparison pass through here.
QString withoutTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}
} // namespace

// Targets

QUrl PropagateUploadFileNG::chunkUploadFolderUrl(const AccountPtr &account, uint transferId)
{
    return Utility::concatUrlPath(
        account->url(), relativeUploadsPath + account->davUser() + QLatin1Char('/') + QString::number(transferId));
}

QUrl PropagateUploadFileNG::chunkUploadFolderUrl() const
{
    return chunkUploadFolderUrl(propagator()->account(), _uploadTransferId);
}

QString PropagateUploadFileNG::chunkName(qint64 chunkNumber)
{
    return QStringLiteral("%1").arg(chunkNumber, 5, 10, QLatin1Char('0'));
}

QUrl PropagateUploadFileNG::chunkUrl(qint64 chunkNumber) const
{
    return Utility::concatUrlPath(chunkUploadFolderUrl(), chunkName(chunkNumber));
}

// Example: with a current size of 10000000, 10000000 bytes sent in 19999 ms and a target of 60000
// ms, the elapsed time becomes 20000, the predicted size 30000000 and the result 5000000 +
// 15000000 = 20000000, if the bounds allow it. Taking the mean keeps one unusually fast or slow
// chunk from moving the size all the way.
qint64 PropagateUploadFileNG::adaptedChunkSize(
    qint64 currentSize, qint64 sentSize, qint64 elapsedMsec, qint64 targetMsec, qint64 minSize, qint64 maxSize)
{
    // Adding 1 keeps the divisor above zero for a chunk that took less than a millisecond; a
    // negative time counts as 0.
    const qint64 elapsed = qMax<qint64>(elapsedMsec, 0) + 1;
    // The multiplication comes first because this is integer arithmetic: dividing first would
    // round a speed below one byte per millisecond down to 0.
    const qint64 predicted = sentSize * targetMsec / elapsed;
    const qint64 next = currentSize / 2 + predicted / 2;
    return qMax(qMin(next, maxSize), minSize);
}

// Takes the id as a parameter because startNewUpload replaces _uploadTransferId right after the
// callers ask for the deletion. The job is not put into _networkJobs and no slot listens to it, so
// its result changes nothing in the upload.
void PropagateUploadFileNG::deleteUploadFolder(uint transferId)
{
    auto job
        = new DeleteJob(propagator()->account(), chunkUploadFolderUrl(propagator()->account(), transferId), {}, this);
    job->start();
}

// Start and resume

void PropagateUploadFileNG::doStartUpload()
{
    // This entry is held across the whole start phase. slotPropfindFinished, the fatal branch of
    // slotPropfindFinishedWithError or slotMkColFinished gives it back, and startNewUpload asserts
    // that it is there.
    _activeListing.add();
    const auto progressInfo = propagator()->journal()->getUploadInfo(_item->_file);
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUploadNG) << "invalid modified time" << _item->_file << _item->_modtime;

    if (progressInfo._valid && progressInfo._transferid != 0) {
        // Set before the decision below because chunkUploadFolderUrl() builds the address of the
        // listing from it. If the transfer is not continued, startNewUpload overwrites it.
        _uploadTransferId = progressInfo._transferid;
        // An encrypted copy is new every time (a fresh IV): chunks of an earlier one never fit it.
        // The chunks are only continued with the content they were cut from: the checksum of the
        // file as it is now, computed before any chunk is sent, must be the one the transfer began with.
        if (!_isEncryptedUpload && progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size
            && !progressInfo._contentChecksum.isEmpty() && progressInfo._contentChecksum == _item->_checksumHeader) {
            auto job = new LsColJob(propagator()->account(), chunkUploadFolderUrl());
            _networkJobs.append(job);
            // The length is what slotPropfindFinished adds up to find the offset at which the
            // upload goes on.
            job->setProperties({"resourcetype", "getcontentlength"});
            connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
            connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
            connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
            connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
            job->start();
            return;
        }
        // The folder holds chunks of an earlier state of the file, or of content nobody can name.
        qCInfo(lcPropagateUploadNG) << "Not continuing the transfer" << progressInfo._transferid << "of" << _item->_file
                                    << ": recorded" << progressInfo._modtime << progressInfo._size
                                    << progressInfo._contentChecksum << ", now" << _item->_modtime << _item->_size
                                    << _item->_checksumHeader;
        // The old id is deleted first, while the record still names it; startNewUpload then writes
        // a new id over that record.
        deleteUploadFolder(progressInfo._transferid);
    }
    startNewUpload();
}

void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const ListingProperties &properties)
{
    // A listing also contains the folder itself. Its last path segment is the transfer id, which
    // is a number too, so without this test it would be taken for a chunk and later deleted as a
    // stale one.
    if (withoutTrailingSlash(name) == withoutTrailingSlash(chunkUploadFolderUrl().path(QUrl::FullyDecoded)))
        return;
    const QString chunk = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    bool isNumber = false;
    const qint64 number = chunk.toLongLong(&isNumber);
    // Entries with other names, such as the ".file" that finishUpload moves, are not chunks and
    // are left alone.
    if (!isNumber)
        return;
    // A size the listing does not state is no size: such a chunk is sent again.
    bool hasSize = false;
    const qint64 size = properties.value(QStringLiteral("getcontentlength")).toLongLong(&hasSize);
    // The name is kept as listed, so that a DELETE goes to exactly that entry even if its number
    // was not padded the way chunkName does it. The size -1 fails the test for a whole chunk in
    // slotPropfindFinished.
    _chunksOnServer.insert(number, {hasSize ? size : -1, chunk});
}

// Turns the listing into a position in the file. Example: chunks 1, 2 and 4 of 10 bytes each give
// _sent = 20 and _nextChunkNumber = 3, and chunk 4 stays in the map. It has to go, because the
// chunk sizes of this run may differ and its bytes need not fit behind the new chunk 3.
void PropagateUploadFileNG::slotPropfindFinished()
{
    slotJobDestroyed(sender());
    _activeListing.remove();

    // Only an unbroken run of whole chunks from the first one counts.
    _nextChunkNumber = 1;
    _sent = 0;
    for (auto it = _chunksOnServer.find(_nextChunkNumber); it != _chunksOnServer.end() && it->size > 0;
         it = _chunksOnServer.find(_nextChunkNumber)) {
        _sent += it->size;
        // What counts is taken out of the map, so whatever remains after the loop is the list of
        // chunks to delete.
        _chunksOnServer.erase(it);
        ++_nextChunkNumber;
    }

    // Chunks adding up to more than the file cannot all come from it, so none of them is used.
    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG).nospace()
            << "Inconsistency while resuming " << _item->_file << ": the size on the server (" << _sent
            << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        deleteUploadFolder(_uploadTransferId);
        _chunksOnServer.clear();
        // The entry was given back at the top of this slot, but startNewUpload expects to find
        // one.
        _activeListing.add();
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG) << "Resuming " << _item->_file << " from chunk " << _nextChunkNumber
                                << "; sent =" << _sent;

    if (!_chunksOnServer.isEmpty()) {
        qCInfo(lcPropagateUploadNG) << "To Delete" << _chunksOnServer.keys();
        // One entry covers all the DELETE requests together; slotDeleteJobFinished removes it
        // after the last answer. No chunk is sent until then.
        _activeListing.add();
        _chunkDeleteFailed = false;
        for (const ServerChunkInfo &chunk : std::as_const(_chunksOnServer)) {
            auto job = new DeleteJob(
                propagator()->account(), Utility::concatUrlPath(chunkUploadFolderUrl(), chunk.name), {}, this);
            connect(job, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
            connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
            _networkJobs.append(job);
            job->start();
        }
        _chunksOnServer.clear();
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto job = qobject_cast<LsColJob *>(sender());
    QIV_ASSERT(job);
    if (!job)
        return;
    slotJobDestroyed(job);
    _chunksOnServer.clear();

    QNetworkReply *reply = job->reply();
    const auto status = classifyReplyError(reply->error(), httpStatus(reply));
    // Only this branch gives the _activeListing entry back. In the other case it stays, because
    // startNewUpload takes it over.
    if (status == SyncFileItem::FatalError) {
        _item->setRequestId(job->requestId());
        _activeListing.remove();
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    // Without a listing nothing on the server can be trusted: the transfer starts over.
    startNewUpload();
}

// Runs once for each stale chunk. The answers may come in any order: earlier ones return at the
// check for running jobs, and the last one decides between going on and starting over.
void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    QIV_ASSERT(job);
    if (!job)
        return;
    // The answered job has to be out of _networkJobs before the emptiness check below, and its
    // destroyed signal would come too late for that.
    slotJobDestroyed(job);

    QNetworkReply *reply = job->reply();
    // A chunk that is not found is already gone, which is all the DELETE was meant to achieve.
    if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::ContentNotFoundError) {
        const auto status = classifyReplyError(reply->error(), httpStatus(reply));
        if (status == SyncFileItem::FatalError) {
            _item->setRequestId(job->requestId());
            abortWithError(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString() << reply->url();
        // Remembered instead of acted on at once, since other DELETE requests may still be running
        // and the new transfer must start only once.
        _chunkDeleteFailed = true;
    }

    if (!_networkJobs.isEmpty())
        return;
    _activeListing.remove();
    if (_chunkDeleteFailed) {
        // The stale chunk would be assembled with the others: the transfer starts over in a new folder.
        _activeListing.add();
        startNewUpload();
        return;
    }
    startNextChunk();
}

// Transfer

void PropagateUploadFileNG::startNewUpload()
{
    // The callers hand over exactly one entry, which slotMkColFinished removes. A missing or
    // doubled one would leave the count of running transfers wrong from here on.
    QIV_ASSERT(_activeListing.count() == 1);
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUploadNG) << "invalid modified time" << _item->_file << _item->_modtime;

    // The id 0 names no transfer: a record with it is never resumed.
    do {
        // Random bits are mixed with the time, the path and the size, so that uploads running side
        // by side get different folders. The shift puts the low 16 bits of the size into the upper
        // half of the id.
        _uploadTransferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ uint(qHash(_fileToUpload._targetPath))
            ^ (uint(_fileToUpload._size) << 16);
    } while (_uploadTransferId == 0);
    _sent = 0;
    _nextChunkNumber = 1;
    propagator()->reportProgress(*_item, 0);

    // Recorded before the folder is requested, so that a run interrupted later leaves the id
    // behind for the next one to continue or delete. The checksum may still be empty here, and
    // doStartUpload does not continue a record without one.
    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._chunk = 0;
    info._transferid = _uploadTransferId;
    info._modtime = _item->_modtime;
    info._errorCount = 0;
    info._contentChecksum = _item->_checksumHeader;
    info._size = _item->_size;
    if (!propagator()->journal()->setUploadInfo(_item->_file, info))
        qCWarning(lcPropagateUploadNG) << "Could not record the transfer of" << _item->_file;
    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::TransferState, QStringLiteral("Upload info"));

    const QMap<QByteArray, QByteArray> headers {
        {"VU-Total-Length", QByteArray::number(_fileToUpload._size)}, {"Destination", remoteFileUrl()}};
    auto job = new MkColJob(propagator()->account(), chunkUploadFolderUrl(), headers, this);
    // Success and failure end in the same slot, which tells them apart by the reply.
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    auto job = qobject_cast<MkColJob *>(sender());
    QIV_ASSERT(job);
    _activeListing.remove();
    if (!job)
        return;
    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = httpStatus(reply);
    // 201 means that the folder was created. Any other status, even without a network error, ends
    // the upload, since the chunks would have no folder of their own.
    if (reply->error() == QNetworkReply::NoError && _item->_httpErrorCode == 201) {
        startNextChunk();
        return;
    }
    _item->setRequestId(job->requestId());
    const auto status = classifyReplyError(*job, _item->_httpErrorCode);
    abortWithError(status, job->errorStringParsingBody());
}

// Sends the next chunk, waits for the checksum or moves on to the assembly, depending on _sent. It
// is called after the folder exists, after a resume, after each chunk that arrived and when the
// checksum is ready. One chunk is in flight at a time, which is why single fields are enough for
// its size and number.
void PropagateUploadFileNG::startNextChunk()
{
    if (propagator()->abortRequested())
        return;
    // Past this test the rest of the file is never negative; a negative rest would miss the
    // comparison with 0 that leads to the assembly.
    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG) << "Sent data exceeds file size" << _sent << _fileToUpload._size;
        done(SyncFileItem::FatalError, tr("Sent data exceeds file size"), ErrorCategory::NoError);
        return;
    }

    // A later run continues only the chunks whose content the resume record names: while the
    // checksum of the file is computed, the first chunk goes out, and what follows it waits.
    if (_contentChecksumPending && _sent > 0) {
        _waitsForChecksum = true;
        // Keeps the waiting upload counted as a running transfer although no request is open.
        // contentChecksumReady or abort removes the entry.
        _activeListing.add();
        return;
    }

    // A file of 25 bytes with chunks of 10 goes out as 10, 10 and 5; the next call finds 0 left
    // and finishes. An empty file, or a resumed one whose chunks had all arrived, gets to 0
    // without sending anything.
    _sendingChunkSize = qMin(propagator()->_chunkSize, _fileToUpload._size - _sent);
    if (_sendingChunkSize == 0) {
        finishUpload();
        return;
    }

    auto device = std::make_unique<UploadDevice>(
        _fileToUpload._sourcePath, _sent, _sendingChunkSize, &propagator()->_bandwidthManager);
    // Opened before _sent and _nextChunkNumber move on, so a file that cannot be read leaves the
    // position unchanged.
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadNG) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    // The offset is where this chunk begins, so the headers must be built before _sent is raised.
    const QMap<QByteArray, QByteArray> headers {{"VU-Chunk-Offset", QByteArray::number(_sent)},
        {"Destination", remoteFileUrl()}, {"VU-Total-Length", QByteArray::number(_fileToUpload._size)}};
    // Counts the chunk as sent before its answer arrives; slotUploadProgress makes up for the part
    // still on its way.
    _sent += _sendingChunkSize;

    auto job = new PUTFileJob(
        propagator()->account(), chunkUrl(_nextChunkNumber), std::move(device), headers, int(_nextChunkNumber), this);
    _networkJobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    job->start();
    _activeListing.add();
    ++_nextChunkNumber;
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto job = qobject_cast<PUTFileJob *>(sender());
    QIV_ASSERT(job);
    if (!job)
        return;
    slotJobDestroyed(job);
    _activeListing.remove();
    // Once the upload is marked as finished, a late answer must not start another request.
    if (_uploadFinished)
        return;

    QNetworkReply *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        _item->_httpErrorCode = httpStatus(reply);
        _item->setRequestId(job->requestId());
        commonErrorHandling(job);
        return;
    }

    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG) << "can't send more than size" << _sent << _fileToUpload._size;
        done(SyncFileItem::FatalError, tr("can't send more than size"), ErrorCategory::NoError);
        return;
    }

    const SyncOptions &options = propagator()->syncOptions();
    // A target of 0 switches the adjustment off and the size stays as it is. The size belongs to
    // the propagator, so what one file measures also sets the chunk size for the others of the
    // run.
    if (const qint64 target = options._targetChunkUploadDuration.count(); target > 0) {
        const qint64 elapsed = job->msSinceStart().count();
        propagator()->_chunkSize = adaptedChunkSize(propagator()->_chunkSize, _sendingChunkSize, elapsed, target,
            options.minChunkSize(), options.maxChunkSize());
        qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _sendingChunkSize << "bytes took" << elapsed + 1
                                    << "ms, desired is" << target << "ms, nudged next chunk size to "
                                    << propagator()->_chunkSize << "bytes";
    }

    _uploadFinished = _sent == _item->_size;

    // After the last chunk a removed file is still assembled; a changed one is not (finishUpload).
    if (!checkFileUnchangedWhileSending())
        return;

    if (!_uploadFinished) {
        // A chunk that arrived forgives the failures counted before it.
        if (_item->_hasBlacklistEntry && propagator()->journal()->wipeErrorBlacklistEntry(_item->_file))
            _item->_hasBlacklistEntry = false;
        // The record is read again and only its failure count is changed, so that the transfer id,
        // and a checksum filled in while the chunk was being sent, are kept.
        auto info = propagator()->journal()->getUploadInfo(_item->_file);
        info._errorCount = 0;
        if (!propagator()->journal()->setUploadInfo(_item->_file, info))
            qCWarning(lcPropagateUploadNG) << "Could not reset the failure count of" << _item->_file;
        propagator()->commitJournalFor(BrivelPropagator::JournalWrite::TransferState, QStringLiteral("Upload info"));
    }
    startNextChunk();
}

void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    // The network layer reports 0 of 0 when a request ends.
    if (sent == 0 && total == 0)
        return;
    // _sent already includes the whole current chunk, so its unsent part is taken off. Example:
    // with _sent = 30 and 4 of 10 bytes transferred, 30 + 4 - 10 = 24 bytes are reported.
    propagator()->reportProgress(*_item, _sent + sent - total);
}

// Assembly

void PropagateUploadFileNG::finishUpload()
{
    // Needed here as well, because an empty file or a fully resumed one arrives without any chunk
    // having been answered.
    _uploadFinished = true;
    // The chunks are assembled into the file only while it is the one they were read from.
    if (!checkFileUnchangedBeforeAssembly())
        return;

    // Joining the two paths can leave a double slash, which cleanPath removes. The path is in
    // decoded form and is percent-encoded below where a header needs it.
    const QString destination = QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded)
        + propagator()->fullRemotePath(_fileToUpload._targetPath));

    auto headers = this->headers();
    // The request is addressed to ".file" in the upload folder, so a plain If-Match would be
    // tested against that. The WebDAV If header can name the resource it applies to: for the
    // destination "/a b.txt" and the etag "x" it becomes </a%20b.txt> (["x"]).
    if (const QByteArray ifMatch = headers.take("If-Match"); !ifMatch.isEmpty())
        headers["If"] = "<" + QUrl::toPercentEncoding(destination, "/") + "> ([" + ifMatch + "])";
    // The assembled file of a file new here replaces nothing at its destination.
    if (headers.remove("If-None-Match"))
        headers["Overwrite"] = "F";
    // The chunks were sent without a checksum, so this one, for the whole file, goes with the
    // request that assembles them.
    if (!_transferChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadNG) << destination << _transferChecksumHeader;
        headers["VU-Checksum"] = _transferChecksumHeader;
    }
    headers["VU-Total-Length"] = QByteArray::number(_fileToUpload._size);
    // A lock condition replaces an etag condition set above, as the request carries one If header.
    if (const QByteArray condition = tokenLockCondition(); !condition.isEmpty())
        headers["If"] = condition;
    if (!checkHeaders(headers))
        return;

    auto job = new MoveJob(propagator()->account(),
        Utility::concatUrlPath(chunkUploadFolderUrl(), QStringLiteral(".file")), destination, headers, this);
    _networkJobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    _activeListing.add();
    // The server joins the whole file before it answers, so the timeout is adjusted to the file
    // size, before the request starts.
    adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
}

// Expects _contentChecksumPending to be cleared already, or startNextChunk would begin to wait
// again. If the first chunk is still in flight there is nothing to do here: its answer calls
// startNextChunk, which then no longer waits.
void PropagateUploadFileNG::contentChecksumReady()
{
    if (!_waitsForChecksum)
        return;
    _waitsForChecksum = false;
    _activeListing.remove();
    startNextChunk();
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    auto job = qobject_cast<MoveJob *>(sender());
    QIV_ASSERT(job);
    _activeListing.remove();
    if (!job)
        return;
    slotJobDestroyed(job);

    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = httpStatus(reply);
    _item->setResponseTimeStamp(job->responseTimestamp());
    _item->setRequestId(job->requestId());

    if (reply->error() != QNetworkReply::NoError) {
        commonErrorHandling(job);
        return;
    }

    if (handleAccepted(reply))
        return;

    // 201 stands for a file created at the destination and 204 for one that was replaced.
    if (_item->_httpErrorCode != 201 && _item->_httpErrorCode != 204) {
        abortWithError(
            SyncFileItem::NormalError, tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode));
        return;
    }

    // The upload is finalized only with both a file id and an etag from the server; an answer
    // lacking either is treated as an error although the MOVE itself succeeded.
    const QByteArray fileId = reply->rawHeader("VU-FileID");
    if (fileId.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a VU-FileID" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    takeServerFileId(fileId);
    _item->_etag = getEtagFromReply(reply);
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        abortWithError(SyncFileItem::NormalError,
            _item->isDirectory() ? tr("Folder is not accessible on the server.", "server error")
                                 : tr("File is not accessible on the server.", "server error"));
        return;
    }
    finalize();
}

// A synchronous abort ends every kind of request, a running MOVE included. An asynchronous one
// stops listings, deletions and chunks but spares the MOVE, whose answer slotMoveJobFinished still
// handles.
void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    if (_waitsForChecksum) {
        // Nothing is in flight while the upload waits; an aborted job no longer counts as a running
        // transfer, and the checksum, when it comes, starts no request.
        _waitsForChecksum = false;
        _activeListing.remove();
    }
    // A running assembly is left to finish: the server has every byte.
    abortNetworkJobs(abortType, [abortType](AbstractNetworkJob *job) {
        return abortType == AbortType::Synchronous || !qobject_cast<MoveJob *>(job);
    });
}

} // namespace Qiv

#include "moc_propagateuploadng.cpp"
