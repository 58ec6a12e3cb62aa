// The temporary file's content: a small download's body written to it on a worker, and the
// validation of what it holds against the server's checksum.
#include "account/account.h"
#include "checksums.h"
#include "computechecksum.h"
#include "jobs/dav/simplefilejob.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/transfer/bodyfilewriter.h"
#include "propagation/transfer/propagatedownload.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QScopeGuard>

namespace Qiv {

// Puts a small download's body, held in memory, into its temporary file and decides whether the
// file's content may go on to the next stage. The body is handed to a worker, whose end leads back
// here through a signal; the outcome is stored in members that the validation then reads. Content
// that passes goes on to contentChecksumComputed with a checksum of the type the account prefers,
// taken from work already done where possible. A mismatch may first be put to the server, and a
// final failure removes the file and ends the job.
Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

// Writing

void PropagateDownloadFile::writeBodyToTemporaryFile(const QByteArray &expectedChecksumHeader)
{
    _body.close();
    // A body held in memory has a fresh temporary name, beside the file. The worker's walk down to
    // that folder is the check that the folders on the way are still real ones.
    const QString tmpPath = _tmpFile.fileName();
    const QString tmpFileName = _item->_file.left(_item->_file.lastIndexOf(u'/') + 1)
        + QStringView(tmpPath).sliced(tmpPath.lastIndexOf(u'/') + 1);
    qCDebug(lcPropagateDownload) << "the body of" << _item->_file << "goes to its temporary file on a worker";
    _bodyWriter = BodyFileWriter::create();
    _writerWorking = true;
    connect(_bodyWriter.get(), &BodyFileWriter::finished, this,
        [this, expectedChecksumHeader] { temporaryFileWritten(expectedChecksumHeader); });
    _bodyWriter->start(propagator()->localPath(), tmpFileName, std::exchange(_body.buffer(), QByteArray()),
        _item->_modtime, _bodyChecksumType);
}

void PropagateDownloadFile::temporaryFileWritten(const QByteArray &expectedChecksumHeader)
{
    // Held here: the job lets its writer go when it ends.
    const auto writer = _bodyWriter;
    _writerWorking = false;
    const auto pendingAbort = qScopeGuard([this] { endPendingAbort(); });
    if (!writer->succeeded()) {
        if (writer->nameTaken()) {
            // Left as it is, with its resume entry: the next run looks at it.
            qCWarning(lcPropagateDownload) << "a file holds the new temporary name" << _tmpFile.fileName();
            _tmpFileNameTaken = true;
            done(SyncFileItem::NormalError,
                tr("A file is in the way of the temporary file %1").arg(_tmpFile.fileName()),
                ErrorCategory::GenericError);
            return;
        }
        forgetResumeEntry();
        done(SyncFileItem::NormalError,
            writer->stoppedAt().isEmpty() ? writer->errorString()
                                          : BrivelPropagator::noFolderOnTheWay(_item->_file, writer->stoppedAt()),
            ErrorCategory::GenericError);
        return;
    }
    // The file goes from the folder it was made in when the run stopped meanwhile, or when the way
    // to that folder is no longer one of folders.
    QString error;
    const bool parentsAreFolders = propagator()->localParentsAreFolders(_item->_file, &error);
    if (propagator()->abortRequested() || !parentsAreFolders) {
        writer->removeWritten();
        forgetResumeEntry();
        if (parentsAreFolders)
            done(SyncFileItem::SoftError, tr("The synchronisation was stopped."), ErrorCategory::GenericError);
        else
            done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }
    _bodyInMemory = false;
    _writtenIdentity = writer->identity();
    _tmpFileMetadataChanged = false;
    _tmpFileTimeSet = writer->timeSet();
    _writtenChecksumHeader = writer->checksumHeader();
    FileSystem::setFileHidden(_tmpFile.fileName(), true);
    validateTemporaryFile(expectedChecksumHeader);
}

void PropagateDownloadFile::endPendingAbort()
{
    if (std::exchange(_abortFinishPending, false))
        Q_EMIT abortFinished();
}

// Checksum validation

void PropagateDownloadFile::validateTemporaryFile(const QByteArray &expectedChecksumHeader)
{
    // Nothing to check against means valid, and so does the checksum computed while the file was
    // written when it is the one expected; anything else the validator tells in its words.
    if (expectedChecksumHeader.isEmpty()) {
        // The empty type differs from a preferred type, so a content checksum is still obtained
        // when the account names one.
        transmissionChecksumValidated(QByteArray(), QByteArray());
        return;
    }
    // Type and value are compared together: "SHA1:ab12" written against "MD5:cd34" expected is no
    // mismatch yet, it only leaves the decision to the validator.
    if (!_writtenChecksumHeader.isEmpty() && _writtenChecksumHeader == expectedChecksumHeader) {
        QByteArray type;
        QByteArray checksum;
        if (parseChecksumHeader(_writtenChecksumHeader, &type, &checksum)) {
            transmissionChecksumValidated(type, checksum);
            return;
        }
    }
    auto validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    validator->start(_tmpFile.fileName(), expectedChecksumHeader, _writtenChecksumHeader);
}

void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray contentChecksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    // With no preferred type, whatever was validated is passed on, even an empty pair.
    if (contentChecksumType.isEmpty() || contentChecksumType == checksumType) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    QByteArray writtenType;
    QByteArray writtenChecksum;
    // Spares another read of the file: if the server sent MD5, the account prefers SHA1 and the
    // worker computed SHA1, the worker's value is used.
    if (parseChecksumHeader(_writtenChecksumHeader, &writtenType, &writtenChecksum) && !writtenChecksum.isEmpty()
        && writtenType == contentChecksumType) {
        contentChecksumComputed(writtenType, writtenChecksum);
        return;
    }
    // No checksum at hand has the preferred type, so the file is read again for it.
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(contentChecksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    computeChecksum->start(_tmpFile.fileName());
}

void PropagateDownloadFile::slotChecksumFail(const QString &errorMessage, const QByteArray &calculatedType,
    const QByteArray &calculatedChecksum, ValidateChecksumHeader::FailureReason reason)
{
    // Only a real mismatch can come from a stale checksum on the server; for another reason, or
    // without server support, the download fails at once.
    if (reason != ValidateChecksumHeader::ChecksumMismatch
        || !propagator()->account()->isChecksumRecalculateRequestSupported()) {
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    // Servers may hold a stale checksum: they are asked to compute it again first.
    const QByteArray calculatedHeader = calculatedType + ':' + calculatedChecksum;
    const QString target = propagator()->fullRemotePath(remoteFileName());
    auto job = new SimpleFileJob(propagator()->account(), target, this);
    // The header and message are captured by value because the reply arrives after this method has
    // returned.
    connect(job, &SimpleFileJob::finishedSignal, this, [this, calculatedHeader, errorMessage](QNetworkReply *reply) {
        processChecksumRecalculate(reply, calculatedHeader, errorMessage);
    });
    qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << target
                                   << " Requesting checksum recalculation on the server...";
    QNetworkRequest request;
    // Only the type is sent, so that the answer can be compared with the checksum calculated here.
    request.setRawHeader("X-Recalculate-Hash", calculatedType);
    job->startRequest("PATCH", request);
}

void PropagateDownloadFile::processChecksumRecalculate(
    QNetworkReply *reply, const QByteArray &calculatedHeader, const QString &errorMessage)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url()
                                        << " Recalculation request has finished with error:" << reply->errorString();
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray received = reply->rawHeader("VU-Checksum");
    const QList<QByteArray> parts = received.split(':');
    // The answer must equal the local header byte for byte; "SHA1:ab12" then splits into "SHA1"
    // and "ab12". A reply without the header gives an empty value and fails.
    if (received == calculatedHeader && parts.size() >= 2) {
        transmissionChecksumValidated(parts.first(), parts.last());
        return;
    }
    qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url() << "VU-Checksum"
                                    << " received is:" << received;
    checksumValidateFailedAbortDownload(errorMessage);
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errorMessage)
{
    FileSystem::remove(_tmpFile.fileName());
    // The soft error goes with a request for another sync, so the file is tried again.
    propagator()->setNeedsAnotherSync();
    done(SyncFileItem::SoftError, errorMessage, ErrorCategory::GenericError);
}

} // namespace Qiv
