/*
 * Takes queued small files through checksums and stability checks, sends each prepared batch in
 * one multipart request, and records the stored files from the JSON reply. Control runs from
 * scheduleSelfOrChild through the checksum steps and slotStartUpload to doStartUpload; a file
 * leaves the preparing set through preparationEnded, and the last one to leave sends the batch.
 * slotPutFinished handles the reply, and checkPropagationIsDone then cuts the next batch or ends
 * the job. _pendingChecksumFiles, _sendingRequest and _runningRequests together decide when a
 * batch may start and when the job may finish. Failures collect in _finalStatus, which steers both
 * whether the job goes on and what it reports at its end.
 */
#include "propagation/transfer/bulkpropagatorjob.h"

#include "account/account.h"
#include "asserts.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystembase.h"
#include "network/accessmanager.h"
#include "network/uploaddevice.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/replyerrors.h"
#include "propagation/transfer/propagateupload.h"
#include "propagation/transfer/putmultifilejob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <algorithm>

namespace Qiv {

// The default threshold is info, so the qCDebug lines here stay silent until the category's debug
// output is switched on.
Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "corvyn.sync.propagator.bulkupload", QtInfoMsg)

namespace {
/// A string member of a file's reply as bytes; empty when it is missing or not a string.
QByteArray getHeaderFromJsonReply(const QJsonObject &reply, const QByteArray &name)
{
    // A number is not converted: {"fileid": "42"} gives 42, but {"fileid": 42} gives an empty
    // value, which callers treat like a missing member.
    return reply.value(QString::fromUtf8(name)).toString().toLatin1();
}

// Looks for the etag under three spellings, since JSON keys are case-sensitive where HTTP header
// names are not. An empty result means that none of them held a usable value, which
// slotPutFinishedOneFile turns into a failure of the file.
QByteArray getEtagFromJsonReply(const QJsonObject &reply)
{
    // The bytes from getHeaderFromJsonReply live until the end of the full expression, so
    // constData() stays valid during the parseEtag call. Storing that pointer for later use would
    // leave it dangling.
    const QByteArray vuEtag = parseEtag(getHeaderFromJsonReply(reply, "VU-ETag").constData());
    const QByteArray etag = parseEtag(getHeaderFromJsonReply(reply, "ETag").constData());
    const QByteArray lowerEtag = parseEtag(getHeaderFromJsonReply(reply, "etag").constData());
    if (!vuEtag.isEmpty() && vuEtag != etag && vuEtag != lowerEtag)
        qCDebug(lcBulkPropagatorJob) << "Conflicting etags in the reply" << vuEtag << etag << lowerEtag;
    // The order is the precedence: with VU-ETag "a" and ETag "b" the result is a.
    for (const QByteArray &candidate : {vuEtag, etag, lowerEtag}) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return {};
}
} // namespace

BulkPropagatorJob::BulkPropagatorJob(BrivelPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _items(items)
    , _currentBatchSize(int(items.size()))
{
    // The space is limited to one batch: 250 queued files reserve room for 100, because both
    // containers are emptied before the next batch is cut.
    _filesToUpload.reserve(std::min<size_t>(items.size(), maxFilesPerBatch));
    _pendingChecksumFiles.reserve(int(std::min<size_t>(items.size(), maxFilesPerBatch)));
}

// Batches and preparation

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    // Only preparation and the sending of a body hold back a new batch. A request whose body is
    // out but whose reply is still awaited does not, so several requests can be waiting for their
    // replies at once.
    if (_state == Finished || _items.empty() || !_pendingChecksumFiles.isEmpty() || _sendingRequest)
        return false;
    _state = Running;

    // A batch is bounded in bytes and in files, and holds at least one file.
    const qint64 maxBatchSize = propagator()->syncOptions().maxChunkSize();
    qCDebug(lcBulkPropagatorJob) << "max chunk size" << maxBatchSize;
    qint64 total = 0;
    int count = 0;
    // With a limit of 10 MB and files of 4, 5 and 3 MB, the first two are taken (9 MB) and the
    // third waits, as 9 + 3 exceeds 10. The count == 0 case lets a single 20 MB file through
    // alone; without it such a file would stay at the front and block the queue for good.
    while (
        !_items.empty() && count < maxFilesPerBatch && (count == 0 || total + _items.front()->_size <= maxBatchSize)) {
        const SyncFileItemPtr item = _items.front();
        _items.pop_front();
        // The name goes into the set before the preparation starts, since every way out of the
        // preparation removes it again through preparationEnded.
        _pendingChecksumFiles.insert(item->_file);
        const UploadFileInfo fileToUpload {item->_file, propagator()->fullLocalPath(item->_file), item->_size, {}};
        qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << fileToUpload._file
                                     << fileToUpload._size << fileToUpload._path;
        startUploadFile(item, fileToUpload);
        total += item->_size;
        ++count;
    }
    return true;
}

void BulkPropagatorJob::startUploadFile(const SyncFileItemPtr &item, UploadFileInfo fileToUpload)
{
    if (propagator()->abortRequested())
        return;
    // What the file is as its content is read; it must still be so when the content is sent. A time
    // outside the synced range is moved into it first; where it cannot be, the upload ends before
    // it starts.
    time_t modtime = FileSystem::getModTime(fileToUpload._path);
    // Setting a file's time also changes its change time. The stat below must therefore come after
    // this call, or slotStartUpload would take the job's own adjustment for a change made by
    // someone else.
    FileSystem::moveModTimeIntoSyncedRange(fileToUpload._path, &modtime);
    fileToUpload._stat = FileSystem::regularFileStat(fileToUpload._path);
    slotComputeTransmissionChecksum(item, fileToUpload);
}

void BulkPropagatorJob::slotComputeTransmissionChecksum(const SyncFileItemPtr &item, UploadFileInfo fileToUpload)
{
    // The checksum arrives by signal, so the item and the file info are captured by value and
    // outlive this call. The type is empty when upload checksums are switched off; the step still
    // runs, so that all files take the same path to slotStartUpload.
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(
        uploadChecksumEnabled() ? propagator()->account()->capabilities().preferredUploadChecksumType() : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, fileToUpload](const QByteArray &type, const QByteArray &checksum) {
            if (propagator()->account()->bulkUploadNeedsLegacyChecksumHeader())
                slotComputeMd5Checksum(item, fileToUpload, type, checksum);
            else
                slotStartUpload(item, fileToUpload, type, checksum, QByteArray());
        });
    // A second connection to the same signal frees the object. deleteLater waits for the event
    // loop, so the object still exists while the handler above runs.
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._path);
}

// Reads the file a second time, for servers that want the extra header. Both reads lie between the
// stat in startUploadFile and the one in slotStartUpload, so a change between the two passes is
// noticed there as well.
void BulkPropagatorJob::slotComputeMd5Checksum(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType("MD5");
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, fileToUpload, transmissionChecksumType, transmissionChecksum](
            const QByteArray &, const QByteArray &md5) {
            slotStartUpload(item, fileToUpload, transmissionChecksumType, transmissionChecksum, md5);
        });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._path);
}

void BulkPropagatorJob::slotStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum, const QByteArray &md5Checksum)
{
    // The header stays on the item because it is used twice more: doStartUpload stores it in the
    // resume record, and finalizeOneFile hands it to recordUpload after the reply.
    const QByteArray transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    item->_checksumHeader = transmissionChecksumHeader;

    // The file sent is the synced file itself: one look at it tells what the checks need.
    const QString fullFilePath = fileToUpload._path;
    const auto stat = FileSystem::regularFileStat(fullFilePath);
    if (!stat && !FileSystem::fileExists(fullFilePath)) {
        earlyFailure(
            item, fileToUpload._file, SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }

    // Not only the time tells: a file replaced or rewritten within the same second, or with its
    // time put back, has another inode or change time than when its checksum was computed.
    const qint64 prevModtime = item->_modtime;
    item->_modtime = stat ? stat->modTime : FileSystem::getModTime(fullFilePath);
    if (!FileSystem::isSyncedModTime(item->_modtime)) {
        // Its time could not be moved into the synced range before its checksum was computed.
        earlyFailure(item, fileToUpload._file, SyncFileItem::NormalError,
            tr("File %1 has invalid modification time. Do not upload to the server.")
                .arg(QDir::toNativeSeparators(item->_file)));
        return;
    }
    // startUploadFile may have moved the file's time into the synced range, so the earlier time is
    // mapped the same way before the two are compared. Without that, each file with a moved time
    // would look changed. An earlier time of 0 or less counts as unknown, and then only the stat
    // comparison decides.
    if ((prevModtime > 0 && FileSystem::nearestSyncedModTime(prevModtime) != item->_modtime)
        || !FileSystem::verifyFileUnchanged(fullFilePath, fileToUpload._stat, stat)) {
        propagator()->setNeedsAnotherSync();
        qCDebug(lcBulkPropagatorJob) << "trigger another sync after checking modified time of item" << item->_file
                                     << "prevModtime" << prevModtime << "Curr" << item->_modtime;
        earlyFailure(item, fileToUpload._file, SyncFileItem::SoftError,
            tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // The record names the file whose content is sent.
    fileToUpload._stat = stat;
    fileToUpload._size = stat->size;
    item->_size = stat->size;
    item->takeLocalLook(*stat);

    // A file that was written to just now may still be written to: it goes up in a later run.
    if (propagator()->deferIfTooYoung(fullFilePath, item->_modtime)) {
        earlyFailure(item, fileToUpload._file, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    doStartUpload(item, fileToUpload, transmissionChecksumHeader, md5Checksum);
}

void BulkPropagatorJob::doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
    const QByteArray &transmissionChecksumHeader, const QByteArray &md5Checksum)
{
    if (propagator()->abortRequested())
        return;
    // The rename below changes both the item's and the file info's name, while
    // _pendingChecksumFiles still holds the old one. Every exit from here on must pass this copy:
    // removing the new name would leave the old one in the set, and the batch would never be sent.
    const QString pendingFile = fileToUpload._file;

    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._size = item->_size;
    info._modtime = item->_modtime;
    info._contentChecksum = item->_checksumHeader;
    // Committed with the other files of the batch, before the request.
    if (!propagator()->journal()->setUploadInfo(item->_file, info))
        qCWarning(lcBulkPropagatorJob) << "Could not record the upload of" << item->_file;

    // The local variable hides the method of the same name, hence the this->.
    auto headers = this->headers(item);
    headers["Content-Length"] = QByteArray::number(fileToUpload._size);

    // An empty target, or one equal to the present name, means no rename. The rename comes after
    // the checksums and stability checks, so these ran on the old path.
    if (!item->renameTarget().isEmpty() && item->_file != item->renameTarget()) {
        // The server refuses the name: the file is renamed before it goes up.
        const QString from = propagator()->fullLocalPath(item->_file);
        const QString to = propagator()->fullLocalPath(item->renameTarget());
        if (!FileSystem::rename(from, to)) {
            earlyFailure(item, pendingFile, SyncFileItem::NormalError,
                tr("File contains leading or trailing spaces and couldn't be renamed"));
            return;
        }
        qCWarning(lcBulkPropagatorJob) << item->_file << "has been renamed to" << item->renameTarget();
        item->_file = item->renameTarget();
        fileToUpload._file = item->_file;
        // The path has to follow the name, because triggerUpload opens the file by this path.
        fileToUpload._path = propagator()->fullLocalPath(fileToUpload._file);
        // The rename changed the file's change time, not its content or its modification time.
        fileToUpload._stat = FileSystem::regularFileStat(fileToUpload._path);
    }

    // Built after the rename, so the server gets the new name. The same string later finds the
    // file's entry in the reply, so the header and the stored path must not differ.
    const QString remotePath = propagator()->fullRemotePath(fileToUpload._file);
    // Empty unless slotComputeMd5Checksum ran for this file.
    if (!md5Checksum.isEmpty())
        headers["X-File-MD5"] = md5Checksum;
    headers["VU-Checksum"] = transmissionChecksumHeader;
    headers["X-File-Path"] = remotePath.toUtf8();
    // Checked once all headers are set, so the path and checksums are covered too. A line break
    // inside a value would end its header early and garble the part; only this file is given up,
    // and the rest of the batch still goes up.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (!isSafeHeaderValue(it.value())) {
            qCWarning(lcBulkPropagatorJob) << "Refusing to send the header" << it.key() << "with control characters";
            earlyFailure(item, pendingFile, SyncFileItem::NormalError,
                tr("The upload of %1 needs a request header with invalid characters (%2).")
                    .arg(item->_file, QString::fromLatin1(it.key())));
            return;
        }
    }

    // The file must be in the list before preparationEnded is called: if it is the last one
    // pending, that call sends the batch at once and would leave it out.
    _filesToUpload.push_back(
        {propagator()->account(), item, fileToUpload, remotePath, fileToUpload._path, fileToUpload._size, headers});
    preparationEnded(pendingFile);
}

QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    auto headers = PropagateUploadFileCommon::itemHeaders(*item, *propagator()->journal(), false);
    // A part carries its modification time under another name.
    headers.remove("X-VU-Mtime");
    headers["X-File-Mtime"] = QByteArray::number(item->_modtime);
    return headers;
}

void BulkPropagatorJob::earlyFailure(
    const SyncFileItemPtr &item, const QString &file, SyncFileItem::Status status, const QString &errorString)
{
    // done comes before preparationEnded, which may end the whole job: the item has to be
    // completed, and its failure counted in _finalStatus, before checkPropagationIsDone looks at
    // that status.
    qCInfo(lcBulkPropagatorJob) << status << errorString << int(ErrorCategory::GenericError);
    done(item, status, errorString, ErrorCategory::GenericError);
    preparationEnded(file);
}

void BulkPropagatorJob::preparationEnded(const QString &file)
{
    // With a, b and c in preparation, the first two to leave return below and the third sends the
    // batch. If all three failed, no file is ready: triggerUpload returns without a request, and
    // checkPropagationIsDone moves on to the queue.
    _pendingChecksumFiles.remove(file);
    if (!_pendingChecksumFiles.isEmpty())
        return;
    // The resume records of the whole batch go to disk in one commit.
    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::TransferState, QStringLiteral("Upload info"));
    // Sending comes first, because it registers the request in _runningRequests. In the reverse
    // order an empty queue would let the job finish before its last batch had gone out.
    triggerUpload();
    checkPropagationIsDone();
}

void BulkPropagatorJob::triggerUpload()
{
    std::vector<SingleUploadFileData> parts;
    std::vector<BulkUploadItem> sent;
    qint64 total = 0;
    for (BulkUploadItem &entry : _filesToUpload) {
        auto device
            = std::make_unique<UploadDevice>(entry._localPath, 0, entry._fileSize, &propagator()->_bandwidthManager);
        if (!device->open(QIODevice::ReadOnly)) {
            // The others go up without it.
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            abortWithError(entry._item, SyncFileItem::NormalError, device->errorString());
            continue;
        }
        // parts and sent grow in step and keep the same order, which slotUploadProgress relies on.
        // The entry is moved last, after its headers and size have been read.
        parts.push_back({std::move(device), entry._headers});
        total += entry._fileSize;
        sent.push_back(std::move(entry));
    }
    _filesToUpload.clear();
    if (parts.empty())
        return;

    const QUrl url = Utility::concatUrlPath(propagator()->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    auto job = new PutMultiFileJob(propagator()->account(), url, std::move(parts), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    connect(job, &PutMultiFileJob::uploadProgress, this,
        [this, job](qint64 sentBytes, qint64 totalBytes) { slotUploadProgress(job, sentBytes, totalBytes); });
    PropagateUploadFileCommon::adjustLastJobTimeout(job, total);
    // The request is registered and marked as sending before it starts, so that its progress and
    // finish handlers find its files and no other batch is cut in between.
    _runningRequests.emplace(job, std::move(sent));
    _sendingRequest = job;
    job->start();
}

void BulkPropagatorJob::slotUploadProgress(PutMultiFileJob *job, qint64 sent, qint64 total)
{
    // The network layer reports 0 of 0 when a request ends.
    const auto request = _runningRequests.find(job);
    if ((sent == 0 && total == 0) || total <= 0 || request == _runningRequests.end())
        return;
    if (job == _sendingRequest && sent >= total) {
        // The whole body is on its way: the next batch can be prepared.
        _sendingRequest = nullptr;
        // Queued, so the next batch is prepared from the event loop after this progress handler
        // has returned, not from within it.
        QMetaObject::invokeMethod(this, &BulkPropagatorJob::checkPropagationIsDone, Qt::QueuedConnection);
    }
    // The request's progress is split over its files in the order of their parts.
    qint64 payload = 0;
    // The body also holds part headers and boundaries, so its total is larger than the sum of the
    // files. Take files of 100 and 300 bytes in a body of 500, with 250 sent: payloadSent is 400 *
    // 250 / 500 = 200, so the first file shows 100 of 100 and the second 100 of 300.
    for (const BulkUploadItem &entry : request->second)
        payload += entry._fileSize;
    const auto payloadSent = qint64(double(payload) * double(std::min(sent, total)) / double(total));
    qint64 start = 0;
    for (const BulkUploadItem &entry : request->second) {
        propagator()->reportProgress(*entry._item, std::clamp(payloadSent - start, qint64(0), entry._fileSize));
        start += entry._fileSize;
    }
}

void BulkPropagatorJob::checkPropagationIsDone()
{
    // This method is reached from preparation, progress and replies, so it can run again after the
    // end; the test keeps finished from being emitted twice.
    if (_state == Finished || !_pendingChecksumFiles.isEmpty())
        return;
    if (!_items.empty()) {
        if (handleBatchSize()) {
            // The call may be refused while a body is still being sent. Nothing is lost then, as
            // this method runs again when the body is out or the request ends.
            scheduleSelfOrChild();
            return;
        }
        // Every file is completed, those never sent too.
        while (!_items.empty()) {
            const SyncFileItemPtr item = _items.front();
            _items.pop_front();
            done(item, SyncFileItem::SoftError, tr("The upload was stopped after repeated errors."),
                ErrorCategory::GenericError);
        }
    }
    // Replies are still due. slotPutFinished comes back here after each one, and the last finds
    // the map empty.
    if (!_runningRequests.empty())
        return;

    qCInfo(lcBulkPropagatorJob) << "final status" << _finalStatus;
    // Set before the signal, so that a receiver calling back into scheduleSelfOrChild gets false.
    // NoStatus means that no file failed, as done only leads to a change of _finalStatus for other
    // outcomes than success.
    _state = Finished;
    Q_EMIT finished(_finalStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _finalStatus);
    propagator()->scheduleNextJob();
}

bool BulkPropagatorJob::handleBatchSize()
{
    if (_finalStatus == SyncFileItem::NoStatus || _finalStatus == SyncFileItem::Success) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }
    // Half of the remaining queue is compared with the value kept from the last call after a
    // failure. With 8 files left, 4 is stored and the job goes on; if the next call finds 8 or 9
    // left, the half is 4 again and the answer is false.
    const int half = int(_items.size() / 2);
    if (_currentBatchSize == half) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _currentBatchSize = half;
    return true;
}

// Replies and completion

void BulkPropagatorJob::slotPutFinished()
{
    auto job = qobject_cast<PutMultiFileJob *>(sender());
    QIV_ASSERT(job);
    // Taking the request out of the map means its files are handled once, and it no longer counts
    // as running when checkPropagationIsDone is called below. The extracted node keeps the files
    // alive until this method returns.
    auto request = _runningRequests.extract(job);
    if (!job || request.empty())
        return;
    // A request can end before its body was reported as sent, for instance when the connection
    // fails. Without this reset scheduleSelfOrChild would refuse every later batch.
    if (job == _sendingRequest)
        _sendingRequest = nullptr;

    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError replyError = reply->error();
    // The body is parsed even after a network error, since it may still report on single files.
    // Anything but a JSON object gives an empty one, so every file then falls to one of the two
    // failure branches below.
    const QJsonObject fullReply = QJsonDocument::fromJson(reply->readAll()).object();
    qCDebug(lcBulkPropagatorJob) << "Received a full reply" << QJsonDocument(fullReply).toJson(QJsonDocument::Compact);

    // Each file of the request is completed here, once. The stored files are completed after the
    // one commit of their records.
    std::vector<SyncFileItemPtr> recorded;
    for (const BulkUploadItem &entry : request.mapped()) {
        const QJsonValue fileReply = fullReply.value(entry._remotePath);
        if (fileReply.isObject()) {
            if (slotPutFinishedOneFile(entry, job, fileReply.toObject()))
                recorded.push_back(entry._item);
        } else if (replyError != QNetworkReply::NoError) {
            abortWithError(entry._item, SyncFileItem::NormalError,
                job->transferTooSlow() ? job->errorString() : tr("Network error: %1").arg(int(replyError)));
        } else {
            abortWithError(entry._item, SyncFileItem::NormalError,
                tr("The server did not report on the upload of %1.").arg(entry._item->_file));
        }
    }
    propagator()->commitJournalFor(
        BrivelPropagator::JournalWrite::TransferState, QStringLiteral("Bulk upload replies"));
    for (const SyncFileItemPtr &item : recorded)
        done(item, SyncFileItem::Success, QString(), ErrorCategory::GenericError);
    checkPropagationIsDone();
}

bool BulkPropagatorJob::slotPutFinishedOneFile(
    const BulkUploadItem &singleFile, PutMultiFileJob *job, const QJsonObject &fileReply)
{
    const SyncFileItemPtr &item = singleFile._item;
    qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply;
    item->setResponseTimeStamp(job->responseTimestamp());
    item->setRequestId(job->requestId());

    // Only an explicit false is a success.
    const QJsonValue error = fileReply.value(QStringLiteral("error"));
    // A missing member, or the string "false", is not a bool and so counts as a failure.
    if (!error.isBool() || error.toBool()) {
        item->_httpErrorCode = 412;
        commonErrorHandling(item, fileReply.value(QStringLiteral("message")).toString());
        const auto exception = getExceptionFromReply(job->reply());
        item->setErrorExceptionName(QString::fromUtf8(exception.first));
        item->setErrorExceptionMessage(QString::fromUtf8(exception.second));
        return false;
    }
    // One HTTP status covers the whole request, so each item gets its own code from its entry: 412
    // when refused, 200 when stored.
    item->_httpErrorCode = 200;
    // Should a later step here fail, done puts the file back on the list.
    propagator()->removeFromBulkUploadBlackList(item->_file);

    const QByteArray etag = getEtagFromJsonReply(fileReply);
    if (etag.isEmpty()) {
        qCWarning(lcBulkPropagatorJob) << "Server did not return an ETAG" << item->_file;
        abortWithError(item, SyncFileItem::NormalError, tr("File is not accessible on the server.", "server error"));
        return false;
    }
    // The server has the content that was read; a later change or removal goes up with another
    // sync, and the record vouches for no content of a file that changed meanwhile.
    const auto change = FileSystem::fileChangeSince(singleFile._fileToUpload._path, singleFile._fileToUpload._stat);
    if (change != FileSystem::FileChange::None)
        propagator()->setNeedsAnotherSync();

    computeFileId(item, fileReply);
    SyncJournalFileRecord record;
    // The record is compared with the item's old etag, so this has to run before the new etag is
    // assigned below.
    if (propagator()->journal()->getFileRecord(item->destination().toUtf8(), &record) && record.isValid()
        && record._etag != item->_etag)
        item->updateLockStateFromDbRecord(record);
    item->_etag = etag;

    // Applied after computeFileId, so "fileid" wins over "VU-FileID" when the reply has both. With
    // neither, the item keeps the ID it had.
    if (const QByteArray fileId = getHeaderFromJsonReply(fileReply, "fileid"); !fileId.isEmpty())
        item->_fileId = fileId;
    item->_remotePerm
        = RemotePermissions::fromServerString(QString::fromUtf8(getHeaderFromJsonReply(fileReply, "permissions")),
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
    item->_isShared = item->_remotePerm.testBit(RemotePermissions::SharedFlag) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // Only logged: the file still counts as stored.
    if (const QByteArray mtime = getHeaderFromJsonReply(fileReply, "X-VU-MTime"); mtime != "accepted")
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-VU-MTime" << mtime;

    return finalizeOneFile(singleFile, change);
}

void BulkPropagatorJob::computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const
{
    const QByteArray fileId = getHeaderFromJsonReply(fileReply, "VU-FileID");
    if (fileId.isEmpty())
        return;
    if (!item->_fileId.isEmpty() && item->_fileId != fileId)
        qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fileId;
    item->_fileId = fileId;
}

void BulkPropagatorJob::commonErrorHandling(const SyncFileItemPtr &item, const QString &errorMessage)
{
    PropagateUploadFileCommon::countResettingError(propagator(), *item);
    abortWithError(item, SyncFileItem::NormalError, errorMessage);
}

bool BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &singleFile, FileSystem::FileChange localChange)
{
    // The server checks each file's content against the checksum it came with, the item's.
    if (const auto failure = PropagateUploadFileCommon::recordUpload(
            propagator(), *singleFile._item, localChange, singleFile._item->_checksumHeader)) {
        done(singleFile._item, failure->first, failure->second, ErrorCategory::GenericError);
        return false;
    }
    return true;
}

void BulkPropagatorJob::abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    abort(AbortType::Synchronous);
    done(item, status, error, ErrorCategory::GenericError);
}

void BulkPropagatorJob::done(
    const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    item->_status = status;
    item->setErrorString(errorString);
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status << item->_instruction
                                << item->errorString();
    handleFileRestoration(item, errorString);

    // Once an abort was requested, hard errors become soft. A FatalError turned into a SoftError
    // here also keeps handleJobDoneErrors from calling the propagator's abort again.
    if (propagator()->abortRequested()
        && (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError))
        item->_status = SyncFileItem::SoftError;
    if (item->_status != SyncFileItem::Success) {
        propagator()->addToBulkUploadBlackList(item->_file);
        propagator()->setNeedsAnotherSync();
    }
    handleJobDoneErrors(item, item->_status);
    propagator()->reportItemCompleted(item, category);
}

void BulkPropagatorJob::handleFileRestoration(const SyncFileItemPtr &item, const QString &errorString) const
{
    if (item->_isRestoration) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict)
            item->_status = SyncFileItem::Restoration;
        else
            item->setErrorString(item->errorString() + tr("Restoration failed: %1").arg(errorString));
    } else if (item->errorString().isEmpty()) {
        item->setErrorString(errorString);
    }
}

void BulkPropagatorJob::handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status)
{
    if (status == SyncFileItem::FatalError || status == SyncFileItem::NormalError || status == SyncFileItem::SoftError
        || !item->errorString().isEmpty()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << status << "and error:" << item->errorString();
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status"
                             << status;
    }

    // A fatal error stops the whole propagator, not just this job.
    if (status == SyncFileItem::FatalError)
        propagator()->abort();

    // The latest failure decides: DetailError followed by SoftError leaves NormalError, the other
    // way round leaves DetailError. A success changes nothing, so one failed file is still seen at
    // the end of the job.
    if (status == SyncFileItem::DetailError)
        _finalStatus = SyncFileItem::DetailError;
    else if (status != SyncFileItem::Success)
        _finalStatus = SyncFileItem::NormalError;
}

} // namespace Qiv

#include "moc_bulkpropagatorjob.cpp"
