#include "propagation/transfer/propagateupload.h"

#include "account/account.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystembase.h"
#include "jobs/dav/deletejob.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/propagateuploadencrypted.h"
#include "propagation/folderdeletioncheck.h"
#include "propagation/replyerrors.h"
#include "propagation/transfer/polljob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cmath>
#include <limits>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateUpload, "corvyn.sync.propagator.upload", QtInfoMsg)

namespace {
/// The longest time-out of the request that completes an upload.
constexpr qint64 maxLastJobTimeoutMsec = 30 * 60 * 1000;
/// How many times in a row an upload may fail with an error that asks for a fresh start.
constexpr int maxResettingErrors = 3;

QString quotaFolder(const QString &path)
{
    return QFileInfo(path).path();
}
} // namespace

bool isSafeHeaderValue(const QByteArray &value)
{
    return std::none_of(value.cbegin(), value.cend(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; });
}

PropagateUploadFileCommon::PropagateUploadFileCommon(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

bool PropagateUploadFileCommon::isLikelyFinishedQuickly()
{
    return _item->_size < BrivelPropagator::smallFileSize();
}

QString PropagateUploadFileCommon::invalidModificationTimeMessage() const
{
    return tr("File %1 has invalid modification time. Do not upload to the server.")
        .arg(QDir::toNativeSeparators(_item->_file));
}

void PropagateUploadFileCommon::start()
{
    const QString recordedPath = _item->_originalFile;
    const QString renameTarget = _item->renameTarget();
    if (!recordedPath.isEmpty() && !renameTarget.isEmpty() && recordedPath != renameTarget) {
        const QString source = propagator()->fullLocalPath(propagator()->adjustRenamedPath(recordedPath));
        const QString destination = propagator()->fullLocalPath(renameTarget);
        const auto lookBefore = FileSystem::regularFileStat(source);
        QString renameError;
        if (!FileSystem::rename(source, destination, &renameError)) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::NoError);
            return;
        }
        // The rename moves the file's change time: the file discovery saw is the renamed one.
        if (const auto renamed = FileSystem::regularFileStat(destination);
            renamed && lookBefore && _item->showsLocalLook(*lookBefore)) {
            _item->takeLocalLook(*renamed);
        }
        Q_EMIT propagator()->touchedFile(source);
        Q_EMIT propagator()->touchedFile(destination);
        if (const auto moved = LocalItemIdentity::at(destination))
            Q_EMIT propagator()->placedItem(destination, *moved);
    }

    // Only a server that offers encryption can hold an encrypted parent folder: the parent's record
    // is not looked up for every file otherwise.
    if (!propagator()->account()->capabilities().clientSideEncryptionAvailable()) {
        setupUnencryptedFile();
        return;
    }
    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    if (!propagator()->journal()->getFileRecord(parentPath.toUtf8(), &parentRecord)) {
        done(SyncFileItem::NormalError, QString(), ErrorCategory::NoError);
        return;
    }
    if (parentRecord.isValid() && parentRecord.isE2eEncrypted()) {
        const QString remoteParentPath
            = parentRecord._e2eMangledName->isEmpty() ? parentPath : QString::fromUtf8(*parentRecord._e2eMangledName);
        _encryptedUpload = new PropagateUploadEncrypted(propagator(), remoteParentPath, _item, this);
        connect(_encryptedUpload, &PropagateUploadEncrypted::finalized, this,
            &PropagateUploadFileCommon::setupEncryptedFile);
        connect(_encryptedUpload, &PropagateUploadEncrypted::error, this, [this] {
            qCWarning(lcPropagateUpload) << "Error setting up encryption.";
            done(SyncFileItem::FatalError, tr("Failed to upload encrypted file."), ErrorCategory::NoError);
        });
        connect(_encryptedUpload, &PropagateUploadEncrypted::committed, this,
            [this](bool entered, const QString &errorString) {
                if (!entered) {
                    propagator()->setNeedsAnotherSync();
                    done(SyncFileItem::SoftError, errorString, ErrorCategory::NoError);
                    return;
                }
                _entryCommitted = true;
                finalize();
            });
        _encryptedUpload->start(_encryptedUploadBatch);
        return;
    }
    setupUnencryptedFile();
}

void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << path << filename << size;
    _isEncryptedUpload = true;
    // The status the folder's metadata is written in, which follows the server's version.
    _item->_e2eEncryptionStatus = _item->_e2eEncryptionServerCapability;
    _fileToUpload = {filename, path, qint64(size)};
    startUploadFile();
}

void PropagateUploadFileCommon::setupUnencryptedFile()
{
    _fileToUpload = {_item->_file, propagator()->fullLocalPath(_item->_file), _item->_size};
    startUploadFile();
}

void PropagateUploadFileCommon::startUploadFile()
{
    if (propagator()->abortRequested())
        return;

    const qint64 quotaGuess = propagator()->_folderQuotaGuesses.value(
        quotaFolder(_fileToUpload._targetPath), std::numeric_limits<qint64>::max());
    if (_fileToUpload._size > quotaGuess) {
        _item->_httpErrorCode = 507;
        Q_EMIT propagator()->insufficientRemoteStorage();
        done(SyncFileItem::DetailError,
            tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size)),
            ErrorCategory::NoError);
        return;
    }

    // Computing the checksums counts as a running transfer.
    _activeListing.add();

    if (_deleteExisting) {
        // The server's folder goes only as discovery saw it; where this run changed something below
        // it, only as a fresh listing shows it (not for the mangled names of an encrypted folder).
        if (folderDeletionNeedsCheck() && !_isEncryptedUpload)
            checkExistingFolder();
        else
            deleteExistingFolder(deletionConditions(true));
        return;
    }
    qCDebug(lcPropagateUpload) << "Running the compute checksum";
    slotComputeContentChecksum();
}

void PropagateUploadFileCommon::checkExistingFolder()
{
    auto *check = new FolderDeletionCheck(propagator(), _item->_file, this);
    connect(check, &FolderDeletionCheck::finished, this, [this, check](FolderDeletionCheck::Outcome outcome) {
        check->deleteLater();
        if (_abortStarted)
            return;
        if (outcome == FolderDeletionCheck::Outcome::AsRecorded) {
            deleteExistingFolder(check->deletionConditions());
        } else if (outcome == FolderDeletionCheck::Outcome::Gone) {
            slotComputeContentChecksum();
        } else {
            _activeListing.remove();
            doneKeepingFolder(*check, outcome,
                tr("%1 changed on the server since it was replaced here and was not replaced there").arg(_item->_file));
        }
    });
    check->start();
}

void PropagateUploadFileCommon::deleteExistingFolder(const QMap<QByteArray, QByteArray> &conditions)
{
    qCDebug(lcPropagateUpload) << "Deleting the current" << _fileToUpload._targetPath;
    auto job = new DeleteJob(
        propagator()->account(), propagator()->fullRemotePath(_fileToUpload._targetPath), conditions, this);
    _networkJobs.append(job);
    connect(job, &DeleteJob::finishedSignal, this, [this, job] {
        // The deletion no longer counts as a request in flight of the upload, which waits for
        // its own requests only.
        slotJobDestroyed(job);
        // A folder that changed on the server since discovery saw it stays, and the file waits
        // for the next run; after any other outcome the upload's own answer tells.
        if (job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 412) {
            _activeListing.remove();
            acceptDeleteReply(*job);
            return;
        }
        slotComputeContentChecksum();
    });
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    if (propagator()->abortRequested())
        return;

    const QString filePath = propagator()->fullLocalPath(_item->_file);
    // Only the file that discovery decided to upload goes up; another one (an edit since, or the
    // synced version put back) is for the next run to compare with the record.
    if (!localFileUnchangedSinceDiscovery(filePath)) {
        _activeListing.remove();
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, tr("Local file changed during sync."), ErrorCategory::NoError);
        return;
    }
    // A time outside the synced range is moved into it before the content is read.
    time_t modtime = FileSystem::getModTime(filePath);
    if (!FileSystem::moveModTimeIntoSyncedRange(filePath, &modtime)) {
        // A job that has ended is no running transfer: it must not hold back the others.
        _activeListing.remove();
        done(SyncFileItem::NormalError, invalidModificationTimeMessage(), ErrorCategory::NoError);
        return;
    }
    _item->_modtime = modtime;
    // What the file is as its content is read; it must still be so when the content is sent.
    _fileStat = FileSystem::regularFileStat(filePath);

    // The checksum that goes out with the content, and into the journal, is computed from the
    // bytes read for this upload: one the listing or an earlier run gave may be another content's.
    _item->_checksumHeader.clear();
    const QByteArray checksumType = propagator()->account()->capabilities().preferredUploadChecksumType();

    // The content checksum is the synced file's; for an encrypted folder, not the one of the copy sent.
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    if (!_isEncryptedUpload && sendsWhileHashing() && !hasStoredTransfer()
        && propagator()->account()->capabilities().supportedChecksumTypes().contains(checksumType)) {
        // The checksum doubles as the transmission checksum, which only the last request needs:
        // the file is read for it while its content goes out. A stored transfer is continued only
        // for the content it began with, which the checksum must tell first.
        connect(computeChecksum, &ComputeChecksum::done, this,
            &PropagateUploadFileCommon::slotContentChecksumComputedWhileSending);
        _contentChecksumPending = true;
        computeChecksum->start(filePath);
        slotStartUpload({}, {});
        return;
    }
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    computeChecksum->start(filePath);
}

void PropagateUploadFileCommon::slotContentChecksumComputedWhileSending(
    const QByteArray &checksumType, const QByteArray &checksum)
{
    if (!_contentChecksumPending)
        return;
    _contentChecksumPending = false;
    // The checksum is the content's that was sent only if the file did not change while it was
    // read. A file removed meanwhile was read whole or gives no checksum.
    if (FileSystem::fileChangeSince(propagator()->fullLocalPath(_item->_file), _fileStat)
        == FileSystem::FileChange::Changed) {
        propagator()->setNeedsAnotherSync();
        abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);
    _transferChecksumHeader = _item->_checksumHeader;
    // A later run continues the transfer only for the content it names.
    recordContentChecksumForResume();
    contentChecksumReady();
}

void PropagateUploadFileCommon::slotComputeTransmissionChecksum(
    const QByteArray &contentChecksumType, const QByteArray &contentChecksum)
{
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    // A content checksum of a type the server accepts doubles as the transmission checksum, unless
    // what is sent is an encrypted copy.
    if (!_isEncryptedUpload
        && propagator()->account()->capabilities().supportedChecksumTypes().contains(contentChecksumType)) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(
        uploadChecksumEnabled() ? propagator()->account()->capabilities().uploadChecksumType() : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._sourcePath);
}

void PropagateUploadFileCommon::slotStartUpload(
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    _activeListing.remove();

    _transferChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    if (_item->_checksumHeader.isEmpty())
        _item->_checksumHeader = _transferChecksumHeader;

    const QString fullFilePath = propagator()->fullLocalPath(_item->_file);
    const QString originalFilePath = _fileToUpload._sourcePath;
    // One look at each file tells what the checks below need, unless it is no plain file.
    const auto originalStat = FileSystem::regularFileStat(originalFilePath);
    if (!originalStat && !FileSystem::fileExists(originalFilePath)) {
        done(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(originalFilePath),
            ErrorCategory::NoError);
        return;
    }

    // The file may have changed while its checksum was computed on another thread.
    const qint64 prevModtime = _item->_modtime;
    if (prevModtime <= 0) {
        done(SyncFileItem::NormalError, invalidModificationTimeMessage(), ErrorCategory::NoError);
        return;
    }
    const auto fullStat = fullFilePath == originalFilePath ? originalStat : FileSystem::regularFileStat(fullFilePath);
    _item->_modtime = fullStat ? fullStat->modTime : FileSystem::getModTime(fullFilePath);
    if (_item->_modtime <= 0) {
        done(SyncFileItem::NormalError, invalidModificationTimeMessage(), ErrorCategory::NoError);
        return;
    }
    // Not only the time tells: a file replaced or rewritten within the same second, or with its
    // time put back, has another inode or change time.
    if (prevModtime != _item->_modtime || !FileSystem::verifyFileUnchanged(fullFilePath, _fileStat, fullStat)) {
        propagator()->setNeedsAnotherSync();
        qCDebug(lcPropagateUpload) << "prevModtime" << prevModtime << "Curr" << _item->_modtime;
        done(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."),
            ErrorCategory::NoError);
        return;
    }

    // The record names the file whose content is sent.
    _fileStat = fullStat;
    _item->takeLocalLook(*fullStat);

    const qint64 prevFileToUploadSize = _fileToUpload._size;
    const qint64 prevItemSize = _item->_size;
    _fileToUpload._size = originalStat ? originalStat->size : FileSystem::getSize(originalFilePath);
    _item->_size = fullStat ? fullStat->size : FileSystem::getSize(fullFilePath);
    bool sizesChanged = false;
    if (_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW && (prevFileToUploadSize != 0 || prevItemSize != 0)
        && (prevFileToUploadSize != _fileToUpload._size || prevItemSize != _item->_size)) {
        sizesChanged = true;
        qCWarning(lcPropagateUpload) << "File sizes changed between discovery and propagation phase"
                                     << " fileToUpload.path=" << _fileToUpload._sourcePath
                                     << " fileToUpload.size=" << _fileToUpload._size
                                     << " prevFileToUploadSize=" << prevFileToUploadSize
                                     << " item.file=" << _item->_file << " item.size=" << _item->_size
                                     << " prevItemSize=" << prevItemSize;
    }

    // A file that was written to just now may still be written to: it goes up in a later run.
    if (sizesChanged || propagator()->deferIfTooYoung(fullFilePath, _item->_modtime)) {
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, tr("Local file changed during sync."), ErrorCategory::NoError);
        return;
    }

    doStartUpload();
}

// Requests

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers = itemHeaders(*_item, *propagator()->journal(), _deleteExisting);
    if (_isEncryptedUpload) {
        // The content goes under a new name: the folder's lock guards the change, not the ETag of
        // what the entry named before.
        headers.remove("If-Match");
        headers.remove("If-None-Match");
        headers["e2e-token"] = _encryptedUpload->folderToken();
    }
    return headers;
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::itemHeaders(
    const SyncFileItem &item, SyncJournalDb &journal, bool replacesFolder)
{
    QMap<QByteArray, QByteArray> headers;
    headers["Content-Type"] = "application/octet-stream";
    if (item._modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << item._file << item._modtime;
    headers["X-VU-Mtime"] = QByteArray::number(item._modtime);
    if (qEnvironmentVariableIntValue("BRIVEL_LAZYOPS"))
        headers["VU-LazyOps"] = "true";

    if (item._instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW) {
        // A file new here replaces nothing: neither a file that the server got after the listing.
        if (!replacesFolder)
            headers["If-None-Match"] = "*";
    } else if (const QByteArray ifMatch = ifMatchValue(item); !ifMatch.isEmpty()
               && item._instruction != TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE && !replacesFolder) {
        headers["If-Match"] = ifMatch;
    }

    const ConflictRecord conflict = journal.conflictRecord(item._file.toUtf8());
    if (conflict.isValid()) {
        headers["VU-Conflict"] = "1";
        if (!conflict._initialBasePath.isEmpty())
            headers["VU-ConflictInitialBasePath"] = conflict._initialBasePath;
        if (!conflict._baseFileId.isEmpty())
            headers["VU-ConflictBaseFileId"] = conflict._baseFileId;
        if (conflict._baseModtime != -1)
            headers["VU-ConflictBaseMtime"] = QByteArray::number(conflict._baseModtime);
        if (!conflict._baseEtag.isEmpty())
            headers["VU-ConflictBaseEtag"] = conflict._baseEtag;
    }
    return headers;
}

QByteArray PropagateUploadFileCommon::remoteFileUrl() const
{
    const QString path = Utility::noLeadingSlashPath(propagator()->fullRemotePath(_fileToUpload._targetPath));
    return Utility::trailingSlashPath(propagator()->account()->davUrl().toString()).toUtf8()
        + QUrl::toPercentEncoding(path, "/");
}

QByteArray PropagateUploadFileCommon::tokenLockCondition() const
{
    if (_item->_locked != SyncFileItemEnums::LockStatus::LockedItem
        || _item->lockOwnerType() != SyncFileItemEnums::LockOwnerType::TokenLock
        || _item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
        || _item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE)
        return {};
    return "<" + remoteFileUrl() + "> (<opaquelocktoken:" + _item->lockToken().toUtf8() + ">)";
}

bool PropagateUploadFileCommon::checkHeaders(const QMap<QByteArray, QByteArray> &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (!isSafeHeaderValue(it.value())) {
            qCWarning(lcPropagateUpload) << "Refusing to send the header" << it.key() << "with control characters";
            abortWithError(SyncFileItem::NormalError,
                tr("The upload of %1 needs a request header with invalid characters (%2).")
                    .arg(_item->_file, QString::fromLatin1(it.key())));
            return false;
        }
    }
    return true;
}

void PropagateUploadFileCommon::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize)
{
    constexpr double threeMinutes = 3.0 * 60 * 1000;
    const qint64 sizeBased = std::llround(fileSize * threeMinutes / 1e9);
    const qint64 capped = qMin(sizeBased, maxLastJobTimeoutMsec - 1);
    const qint64 current = job->timeoutMsec();
    job->setTimeout(capped >= current ? capped : qMin(current, maxLastJobTimeoutMsec));
}

void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    _networkJobs.removeIf([job](AbstractNetworkJob *entry) { return entry == job; });
}

void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    auto job
        = new PollJob(propagator()->account(), path, _item, propagator()->journal(), propagator()->localPath(), this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    if (!propagator()->journal()->setPollInfo({_item->_file, path, _item->_modtime, _item->_size}))
        qCWarning(lcPropagateUpload) << "Could not record the poll location of" << _item->_file;
    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::TransferState, QStringLiteral("add poll info"));
    _activeListing.add();
    job->start();
}

void PropagateUploadFileCommon::slotPollFinished()
{
    auto job = qobject_cast<PollJob *>(sender());
    QIV_ASSERT(job);
    _activeListing.remove();
    if (!job)
        return;
    if (job->item()->_status != SyncFileItem::Success) {
        done(job->item()->_status, job->item()->errorString(), ErrorCategory::NoError);
        return;
    }
    finalize();
}

// Endings

void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    _uploadFinished = true;
    _contentChecksumPending = false;
    if (_encryptedUpload) {
        // An upload that ends before its entry was stored leaves its batch without one.
        _encryptedUpload->abandon();
        _encryptedUpload->removeEncryptedCopy();
    }
    PropagateItemJob::done(status, errorString, category);
}

PropagatorJob::JobParallelism PropagateUploadFileCommon::parallelism() const
{
    return _encryptedUploadBatch ? FullParallelism : PropagateItemJob::parallelism();
}

void PropagateUploadFileCommon::finalize()
{
    if (_isEncryptedUpload && !_entryCommitted) {
        // The upload counts once the folder's metadata names the content: the batch reports that
        // (committed), and this is called again. Its transfer has ended: other jobs, among them
        // files that may still join the batch, can start meanwhile.
        propagator()->scheduleNextJob();
        _encryptedUpload->contentStored();
        return;
    }

    auto &quotaGuesses = propagator()->_folderQuotaGuesses;
    if (const auto guess = quotaGuesses.find(quotaFolder(_item->_file)); guess != quotaGuesses.end())
        guess.value() -= _fileToUpload._size;

    // The server has what was read while sending. When the file changed meanwhile, that may be
    // neither the file now on disk nor any one state of it: the next run uploads it again.
    // A file removed meanwhile was read whole; the next run carries the removal.
    const auto change = FileSystem::fileChangeSince(propagator()->fullLocalPath(_item->_file), _fileStat);
    if (change != FileSystem::FileChange::None)
        propagator()->setNeedsAnotherSync();

    if (const auto failure = recordUpload(propagator(), *_item, change, _transferChecksumHeader)) {
        done(failure->first, failure->second, ErrorCategory::NoError);
        return;
    }
    if (change == FileSystem::FileChange::Changed) {
        propagator()->doneOnceCommitted(this, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    propagator()->doneOnceCommitted(this, SyncFileItem::Success);
}

bool PropagateUploadFileCommon::checkFileUnchangedWhileSending()
{
    const auto change = FileSystem::fileChangeSince(propagator()->fullLocalPath(_item->_file), _fileStat);
    if (change == FileSystem::FileChange::None)
        return true;
    propagator()->setNeedsAnotherSync();
    if (_uploadFinished)
        return true;
    abortWithError(SyncFileItem::SoftError,
        change == FileSystem::FileChange::Removed ? tr("The local file was removed during sync.")
                                                  : tr("Local file changed during sync."));
    return false;
}

bool PropagateUploadFileCommon::checkFileUnchangedBeforeAssembly()
{
    // A removed file was read whole: its content is assembled, and the next run carries the removal.
    const auto change = FileSystem::fileChangeSince(propagator()->fullLocalPath(_item->_file), _fileStat);
    if (change == FileSystem::FileChange::None)
        return true;
    propagator()->setNeedsAnotherSync();
    if (change == FileSystem::FileChange::Removed)
        return true;
    abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
    return false;
}

bool PropagateUploadFileCommon::hasStoredTransfer() const
{
    const auto info = propagator()->journal()->getUploadInfo(_item->_file);
    return info._valid && info._transferid != 0;
}

void PropagateUploadFileCommon::takeServerFileId(const QByteArray &fileId)
{
    if (!fileId.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fileId)
            qCWarning(lcPropagateUpload) << "File ID changed!" << _item->_fileId << fileId;
        _item->_fileId = fileId;
    }
    SyncJournalFileRecord record;
    if (propagator()->journal()->getFileRecord(_item->destination().toUtf8(), &record) && record.isValid()
        && record._etag != _item->_etag)
        _item->updateLockStateFromDbRecord(record);
}

bool PropagateUploadFileCommon::handleAccepted(QNetworkReply *reply)
{
    if (_item->_httpErrorCode != 202)
        return false;
    const QString path = QString::fromUtf8(reply->rawHeader("VU-JobStatus-Location"));
    if (path.isEmpty()) {
        done(SyncFileItem::NormalError, tr("Poll URL missing"), ErrorCategory::NoError);
        return true;
    }
    _uploadFinished = true;
    startPollJob(path);
    return true;
}

std::optional<std::pair<SyncFileItem::Status, QString>> PropagateUploadFileCommon::recordUpload(
    BrivelPropagator *propagator, const SyncFileItem &item, FileSystem::FileChange localChange,
    const QByteArray &verifiedChecksum)
{
    // A file unchanged since it was read is recorded as it was then: a change a moment later is no
    // change of the program's, and the next run examines it.
    const auto result = propagator->updateMetadata(item, Vfs::DatabaseMetadata,
        localChange == FileSystem::FileChange::None ? SyncFileItem::LocalLook::Held : SyncFileItem::LocalLook::Now);
    if (!result)
        return std::pair(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
    if (*result == Vfs::ConvertToPlaceholderResult::Locked)
        return std::pair(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item._file));

    if (localChange == FileSystem::FileChange::Changed) {
        // The record keeps the server's side, and the size and time the file had when it was read;
        // it vouches for no file now on disk, which has no inode in it. A checksum that the server
        // checked the content against names the server's content, however the file changed.
        SyncJournalFileRecord record;
        if (propagator->journal()->getFileRecord(item.destination().toUtf8(), &record) && record.isValid()) {
            record._inode = 0;
            if (verifiedChecksum.isEmpty() || record._checksumHeader != verifiedChecksum)
                record._checksumHeader.clear();
            if (const auto written = propagator->journal()->setFileRecord(record); !written)
                return std::pair(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(written.error()));
        }
    }

    if (item._instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
        || item._instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE) {
        const auto &vfs = propagator->syncOptions()._vfs;
        if (const auto pin = vfs->queryPinState(item._file);
            pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item._file, PinState::Unspecified))
            qCWarning(lcPropagateUpload) << "Could not set pin state of" << item._file << "to unspecified";
    }

    if (!propagator->journal()->setUploadInfo(item._file, SyncJournalDb::UploadInfo()))
        qCWarning(lcPropagateUpload) << "Could not delete the upload resume record of" << item._file;
    return std::nullopt;
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    const auto exception = getExceptionFromReply(job->reply());
    _item->setErrorExceptionName(QString::fromUtf8(exception.first));
    _item->setErrorExceptionMessage(QString::fromUtf8(exception.second));

    QByteArray replyContent;
    QString errorString = job->errorStringParsingBody(&replyContent);
    qCWarning(lcPropagateUpload) << replyContent;

    if (_item->_httpErrorCode == 412 || _item->_httpErrorCode == 423) {
        // The lock token the client holds is stale: forget it, and look again next time.
        SyncJournalFileRecord record;
        if (propagator()->journal()->getFileRecord(_item->_file.toUtf8(), &record) && record.isValid()
            && !record._lockInfo->_lockToken.isEmpty()) {
            record._lockInfo.edit()._lockToken.clear();
            record._lockInfo.edit()._locked = false;
            if (const auto written = propagator()->journal()->setFileRecord(record); !written)
                qCWarning(lcPropagateUpload)
                    << "Failed to clear stale lock token for" << _item->_file << written.error();
        }
        _item->setLockToken({});
        _item->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        propagator()->setNeedsAnotherSync();
        relistIfChangedOnServer(_item->_file);
    }

    checkResettingErrors();

    SyncFileItem::Status status = classifyReplyError(*job, _item->_httpErrorCode, replyContent);

    if (_item->_httpErrorCode == 400
        && job->errorStringParsingBodyException(replyContent).endsWith(QLatin1String("\\InvalidPath"))) {
        errorString = tr("Unable to upload an item with invalid characters");
        status = SyncFileItem::FileNameInvalidOnServer;
    }

    if (_item->_httpErrorCode == 507) {
        const QString folder = quotaFolder(_item->_file);
        auto &quotaGuesses = propagator()->_folderQuotaGuesses;
        const qint64 limit = _fileToUpload._size - 1;
        quotaGuesses[folder] = quotaGuesses.contains(folder) ? qMin(quotaGuesses.value(folder), limit) : limit;
        errorString
            = tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size));
        Q_EMIT propagator()->insufficientRemoteStorage();
        status = SyncFileItem::DetailError;
    }

    // What the server refused may be no content the file ever had (one that changed while it was
    // read, with the checksum of another state): the next run reads the file as it is then.
    if (_fileStat
        && FileSystem::fileChangeSince(propagator()->fullLocalPath(_item->_file), _fileStat)
            == FileSystem::FileChange::Changed) {
        propagator()->setNeedsAnotherSync();
        status = SyncFileItem::SoftError;
        errorString = tr("Local file changed during sync.");
    }

    abortWithError(status, errorString);
}

void PropagateUploadFileCommon::checkResettingErrors()
{
    countResettingError(propagator(), *_item);
}

void PropagateUploadFileCommon::recordContentChecksumForResume()
{
    SyncJournalDb *journal = propagator()->journal();
    auto info = journal->getUploadInfo(_item->_file);
    if (!info._valid || _item->_checksumHeader.isEmpty() || info._contentChecksum == _item->_checksumHeader)
        return;
    info._contentChecksum = _item->_checksumHeader;
    if (!journal->setUploadInfo(_item->_file, info))
        qCWarning(lcPropagateUpload) << "Could not record the checksum of" << _item->_file;
    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::TransferState, QStringLiteral("Upload info"));
}

void PropagateUploadFileCommon::countResettingError(BrivelPropagator *propagator, const SyncFileItem &item)
{
    const int code = item._httpErrorCode;
    if (code != 412
        && !propagator->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code))
        return;

    auto uploadInfo = propagator->journal()->getUploadInfo(item._file);
    const int previousCount = uploadInfo._errorCount;
    uploadInfo._errorCount += 1;
    if (previousCount < maxResettingErrors) {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << code << "on file" << item._file << "is"
                                  << uploadInfo._errorCount;
    } else {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << item._file << "due to repeated error" << code;
        uploadInfo = SyncJournalDb::UploadInfo();
    }
    if (!propagator->journal()->setUploadInfo(item._file, uploadInfo))
        qCWarning(lcPropagateUpload) << "Could not record the failure count of" << item._file;
    propagator->commitJournalFor(BrivelPropagator::JournalWrite::TransferState, QStringLiteral("Upload info"));
}

void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    if (_abortStarted)
        return;
    abort(AbortType::Synchronous);
    done(status, error, ErrorCategory::NoError);
}

void PropagateUploadFileCommon::abortNetworkJobs(
    AbortType abortType, const std::function<bool(AbstractNetworkJob *)> &mayAbortJob)
{
    if (_abortStarted)
        return;
    _abortStarted = true;

    // The count of running requests outlives this loop: their finished handlers lower it.
    auto runningCount = std::make_shared<int>(0);
    for (AbstractNetworkJob *job : std::as_const(_networkJobs)) {
        QNetworkReply *reply = job->reply();
        if (!reply || !reply->isRunning())
            continue;
        ++*runningCount;
        if (!mayAbortJob(job))
            continue;
        if (abortType == AbortType::Asynchronous) {
            connect(reply, &QNetworkReply::finished, this, [this, runningCount] {
                if (--*runningCount == 0)
                    Q_EMIT abortFinished();
            });
        }
        reply->abort();
    }
    if (abortType == AbortType::Asynchronous && *runningCount == 0)
        Q_EMIT abortFinished();
}

} // namespace Qiv

#include "moc_propagateupload.cpp"
