#include "propagation/transfer/propagatedownload.h"

#include "account/account.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystembase.h"
#include "network/accessmanager.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/propagatedownloadencrypted.h"
#include "propagation/replyerrors.h"
#include "propagation/transfer/getfilejob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateDownload, "corvyn.sync.propagator.download", QtInfoMsg)

namespace {
/// The most body bytes a small download holds in memory: a body that the server sends for a file
/// it listed as small and that grows beyond this ends the download.
constexpr qint64 maxBodyInMemory = 1024 * 1024;

/// The reply property that turns an aborted request into a soft error with its text.
constexpr char customSoftErrorProperty[] = "brivel-custom-soft-error-string";
} // namespace

PropagateDownloadFile::PropagateDownloadFile(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    return _item->_size < BrivelPropagator::smallFileSize();
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running)
        return 0;
    return qBound(qint64(0), _item->_size - _resumeOffset - _receivedBytes, _item->_size);
}

QString PropagateDownloadFile::invalidModificationTimeMessage() const
{
    return tr("File %1 has invalid modified time reported by server. Do not save it.")
        .arg(QDir::toNativeSeparators(_item->_file));
}

// Start

void PropagateDownloadFile::start()
{
    if (propagator()->abortRequested())
        return;
    qCDebug(lcPropagateDownload) << _item->_file << propagator()->_activeJobList.count();

    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    if (!propagator()->journal()->getFileRecord(parentPath.toUtf8(), &parentRecord)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath),
            ErrorCategory::GenericError);
        return;
    }
    if (propagator()->account()->capabilities().clientSideEncryptionAvailable() && parentRecord.isValid()
        && parentRecord.isE2eEncrypted()) {
        _encryptedHelper = new PropagateDownloadEncrypted(propagator(), parentPath, _item, this);
        connect(_encryptedHelper, &PropagateDownloadEncrypted::fileMetadataFound, this, [this] {
            _encryptedDownload = true;
            startAfterIsEncryptedIsChecked();
        });
        connect(_encryptedHelper, &PropagateDownloadEncrypted::failed, this, [this] {
            done(SyncFileItem::NormalError,
                tr("File %1 cannot be downloaded because encryption information is missing.")
                    .arg(QDir::toNativeSeparators(_item->_file)),
                ErrorCategory::GenericError);
        });
        _encryptedHelper->start();
        return;
    }
    startAfterIsEncryptedIsChecked();
}

QString PropagateDownloadFile::remoteFileName() const
{
    return _encryptedDownload ? _item->encryptedFileName() : _item->_file;
}

void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    _elapsedTimer.start();
    const auto &vfs = propagator()->syncOptions()._vfs;

    if (_item->_type == TirvoEnums::ItemTypeVirtualFileDehydration) {
        const QString fsPath = propagator()->fullLocalPath(_item->_file);
        makeParentFolderModifiable(fsPath);
        if (!localFileUnchangedSinceDiscovery(fsPath)) {
            propagator()->setNeedsAnotherSync();
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
        Q_EMIT propagator()->touchedFile(fsPath);
        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
        if (FileSystem::isLnkFile(fsPath)) {
            if (const auto converted = vfs->convertToPlaceholder(fsPath, *_item, QString(), Vfs::AllMetadata);
                !converted)
                qCCritical(lcPropagateDownload)
                    << "error when converting a shortcut file to placeholder" << converted.error();
        }
        if (const auto dehydrated = vfs->dehydratePlaceholder(*_item); !dehydrated) {
            done(SyncFileItem::NormalError, dehydrated.error(), ErrorCategory::GenericError);
            return;
        }
        if (!propagator()->journal()->deleteFileRecord(_item->_originalFile)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_originalFile;
            done(SyncFileItem::NormalError,
                tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
                ErrorCategory::GenericError);
            return;
        }
        updateMetadata(false);
        return;
    }

    if (vfs->mode() == Vfs::Off && _item->_type == TirvoEnums::ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = TirvoEnums::ItemTypeFile;
    }
    if (_item->_type == TirvoEnums::ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
        makeParentFolderModifiable(propagator()->fullLocalPath(_item->_file));
        if (const auto created = vfs->createPlaceholder(*_item); !created) {
            done(SyncFileItem::NormalError, created.error(), ErrorCategory::GenericError);
            return;
        }
        updateMetadata(false);
        return;
    }

    if (_deleteExistingFolder && !deleteExistingFolder())
        return;

    if (_item->_modtime <= 0)
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;

    // A conflict whose sides are likely equal is settled with one local checksum.
    if (_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !_item->_checksumHeader.isEmpty()
        && (_item->_checksumHeader.startsWith("SHA") || _item->_checksumHeader.startsWith("MD5:")
            || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        _activeListing.add();
        computeChecksum->start(propagator()->fullLocalPath(_item->_file));
        return;
    }
    if (serverContentIsRecorded()) {
        qCInfo(lcPropagateDownload) << _item->_file << "has a new ETag over the recorded content; not downloaded";
        keepLocalContent();
        return;
    }

    startDownload();
}

bool PropagateDownloadFile::serverContentIsRecorded() const
{
    if (_item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_SYNC || _item->_type != TirvoEnums::ItemTypeFile
        || _encryptedDownload || _item->_checksumHeader.isEmpty() || _item->_size != _item->_previousSize
        || _item->_modtime != _item->_previousModtime)
        return false;
    SyncJournalFileRecord record;
    if (!propagator()->journal()->getFileRecord(_item->_file.toUtf8(), &record) || !record.isValid()
        || record._checksumHeader != _item->_checksumHeader || record._fileSize != _item->_size
        || record._modtime != _item->_modtime)
        return false;
    const QString path = propagator()->fullLocalPath(_item->_file);
    return !FileSystem::fileChanged(path, record);
}

bool PropagateDownloadFile::deleteExistingFolder()
{
    const QString existingDir = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::isDir(existingDir))
        return true;

    QDir dir(existingDir);
    if (dir.entryList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot).isEmpty()
        && dir.rmdir(existingDir))
        return true;

    // A folder that holds just what the last sync left in it gives way to the server's file, and
    // the records of its contents go with it.
    if (existingFolderIsAsRecorded(existingDir)) {
        qCInfo(lcPropagateDownload) << "removing the unchanged folder" << existingDir << "in the way of the file";
        Q_EMIT propagator()->touchedFile(existingDir);
        if (FileSystem::removeRecursively(existingDir))
            return deleteRecordOrFail(_item->_file, true);
    }

    // Whatever else the folder holds (hidden entries too) is kept: the folder moves aside as a conflict copy.
    QString error;
    if (!propagator()->createConflict(_item, _parentComposite, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateDownloadFile::existingFolderIsAsRecorded(const QString &path) const
{
    // The folders below may have lost entries to this run's renames; each entry is compared with
    // its record.
    return localFolderUnchangedSinceDiscovery(path, Subfolders::MayChange) && entriesAreAsRecorded(path, _item->_file);
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _activeListing.remove();
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }

    qCDebug(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    keepLocalContent();
}

void PropagateDownloadFile::keepLocalContent()
{
    // Both sides hold the same content: only the modification time and the journal follow.
    const QString fn = propagator()->fullLocalPath(_item->_file);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        done(SyncFileItem::NormalError, invalidModificationTimeMessage(), ErrorCategory::GenericError);
        return;
    }
    if (_item->_modtime != _item->_previousModtime) {
        qCDebug(lcPropagateDownload) << "setModTime" << _item->_file;
        FileSystem::setModTime(fn, _item->_modtime);
        Q_EMIT propagator()->touchedFile(fn);
    }
    _item->_modtime = FileSystem::getModTime(fn);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        done(SyncFileItem::NormalError, invalidModificationTimeMessage(), ErrorCategory::GenericError);
        return;
    }
    _item->_contentWasCurrent = true;
    updateMetadata(false);
}

void PropagateDownloadFile::makeParentFolderModifiable(const QString &path, std::optional<bool> parentReadOnly)
{
    if (parentReadOnly && !*parentReadOnly)
        return;
    try {
        _parentFolderPath = std::filesystem::path(path.toStdU16String()).parent_path();
    } catch (const std::filesystem::filesystem_error &error) {
        qCWarning(lcPropagateDownload) << "exception when checking parent folder access rights" << error.what()
                                       << error.path1().c_str() << error.path2().c_str();
    }
    if (!_parentFolderPath.empty() && (parentReadOnly || FileSystem::isFolderReadOnly(_parentFolderPath))) {
        const QString folder = QString::fromStdU16String(_parentFolderPath.u16string());
        FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadWrite);
        Q_EMIT propagator()->touchedFile(folder);
        _restoreParentReadOnly = true;
    }
}

void PropagateDownloadFile::restoreParentReadOnly()
{
    if (!_restoreParentReadOnly)
        return;
    const QString folder = QString::fromStdU16String(_parentFolderPath.u16string());
    FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadOnly);
    Q_EMIT propagator()->touchedFile(folder);
    _restoreParentReadOnly = false;
}

void PropagateDownloadFile::startDownload()
{
    if (propagator()->abortRequested())
        return;
    // The temporary file goes beside the file; the look at its folder tells whether it is writable.
    bool parentReadOnly = false;
    if (QString error; !propagator()->startingJobParentsAreFolders(_item->_file, &error, &parentReadOnly)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }

    if (propagator()->localFileNameClash(_item->_file))
        markCaseClashConflict();

    propagator()->reportProgress(*_item, 0);
    _writtenChecksumHeader.clear();
    _writtenIdentity.reset();
    _tmpFileTimeSet = false;

    SyncJournalDb *journal = propagator()->journal();
    QByteArray expectedEtagForResume;
    const QString tmpFileName = temporaryFileName(journal, &expectedEtagForResume);
    _tmpFile.setFileName(propagator()->fullLocalPath(tmpFileName));
    const auto folderOf = [](const QString &path) { return QStringView(path).left(qMax(0, path.lastIndexOf(u'/'))); };
    makeParentFolderModifiable(_tmpFile.fileName(),
        folderOf(tmpFileName) == folderOf(_item->_file) ? std::optional(parentReadOnly) : std::nullopt);

    // One look at a temporary file to resume tells whether it is there and how much it holds. A
    // fresh name is not looked at: the file is created exclusively once the answer is accepted.
    bool tmpFileExists = false;
    _resumeOffset = 0;
    _tmpFileNameTaken = false;
    if (!_freshTmpFileName) {
        const QFileInfo existingTmpFile(_tmpFile.fileName());
        tmpFileExists = existingTmpFile.exists();
        _resumeOffset = tmpFileExists ? existingTmpFile.size() : 0;
        // Without its file nothing is resumed: the version the server sends now is taken.
        if (!tmpFileExists)
            expectedEtagForResume.clear();
    }
    if (_resumeOffset > 0 && _resumeOffset == _item->_size) {
        // The whole content is already there; it passes the same validation as a fresh download,
        // against the checksum the server listed for the item.
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
        validateTemporaryFile(_item->_checksumHeader);
        return;
    }

    if (!checkDiskSpaceForDownload())
        return;

    // The journal knows the temporary file before it exists (see openTemporaryFile()).
    SyncJournalDb::DownloadInfo info;
    info._etag = _item->_etag;
    info._tmpfile = tmpFileName;
    info._placedChecksum = _placedChecksum;
    info._valid = true;
    if (!journal->setDownloadInfo(_item->_file, info)) {
        if (_resumeOffset == 0 && tmpFileExists)
            FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("Could not record the download of %1 in the local database").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    _downloadInfoCommits = propagator()->journalCommits();

    if (tmpFileExists)
        FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
    startGetJob(expectedEtagForResume);
}

void PropagateDownloadFile::prepareTemporaryFile(std::function<void(const QString &errorString)> prepared)
{
    // A run that ends at any point (killed, crashed) leaves no temporary file that a later run
    // could neither resume nor clean up: the file is made once its resume entry is committed, by
    // a commit shared with the other downloads whose answers arrived with this one, or by one made
    // for others since the entry was written.
    propagator()->whenCommittedSince(_downloadInfoCommits, this, [this, prepared = std::move(prepared)] {
        // A reply that ended before the abort is not ended by it: the GET ends with this error. A
        // job that ended meanwhile (its reply failed or was aborted, and the abort may be over)
        // makes no file, which nothing would remove.
        if (_state == Finished || propagator()->abortRequested()) {
            prepared(tr("The synchronisation was stopped."));
            return;
        }
        QString error;
        prepared(openTemporaryFile(&error) ? QString() : error);
    });
}

bool PropagateDownloadFile::openTemporaryFile(QString *error)
{
    if (_bodyInMemory) {
        // Nothing is written locally before the body is whole.
        _body.buffer().reserve(_item->_size);
        return _body.isOpen() || _body.open(QIODevice::WriteOnly);
    }
    if (_tmpFile.isOpen())
        return true;
    // The server has answered meanwhile: the folders on the way may have been swapped for a link.
    if (!propagator()->localParentsAreFolders(_item->_file, error))
        return false;
    // A download from the start makes its file anew, without a look for the file's end; one that
    // resumes, or finds a file of the resumed name there, appends to what the file holds.
    const bool created
        = _resumeOffset == 0 && _tmpFile.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
    if (!created && _freshTmpFileName) {
        // Nothing of this download's body goes after content it never looked at: the file stays
        // as it is, and its resume entry lets the next run look at it and resume it.
        qCWarning(lcPropagateDownload) << "a file holds the new temporary name" << _tmpFile.fileName();
        _tmpFileNameTaken = _tmpFile.exists();
        *error = _tmpFileNameTaken ? tr("A file is in the way of the temporary file %1").arg(_tmpFile.fileName())
                                   : _tmpFile.errorString();
        return false;
    }
    if (!created && !_tmpFile.open(QIODevice::Append | QIODevice::Unbuffered)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
        *error = _tmpFile.errorString();
        return false;
    }
    const QString root = propagator()->localPath();
    if (!_tmpFileFolder.hold(
            root, propagator()->realLocalPath(_tmpFile.fileName()).mid(root.size()), _tmpFile.handle()))
        qCWarning(lcPropagateDownload) << "could not hold the folder of the temporary file" << _tmpFile.fileName();
    FileSystem::setFileHidden(_tmpFile.fileName(), true);
    return true;
}

void PropagateDownloadFile::markCaseClashConflict()
{
    _item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT;
    qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
    if (_item->_type == TirvoEnums::ItemTypeVirtualFile) {
        _item->_type = TirvoEnums::ItemTypeVirtualFileDownload;
        qCInfo(lcPropagateDownload) << "setting type to" << _item->_type;
        const auto &vfs = propagator()->syncOptions()._vfs;
        if (vfs->mode() == Vfs::WithSuffix)
            _item->_file.chop(vfs->fileSuffix().size());
    }
}

QString PropagateDownloadFile::temporaryFileName(SyncJournalDb *journal, QByteArray *expectedEtagForResume)
{
    QString tmpFileName;
    _freshTmpFileName = false;
    const auto resumeInfo = journal->getDownloadInfo(_item->_file);
    // What an earlier download placed stays known until the file's record takes over.
    _placedChecksum = resumeInfo._placedChecksum;
    if (resumeInfo._valid) {
        if (resumeInfo._etag != _item->_etag) {
            // The partial file belongs to an older version on the server.
            FileSystem::remove(propagator()->fullLocalPath(resumeInfo._tmpfile));
            forgetResumeEntry();
        } else {
            tmpFileName = resumeInfo._tmpfile;
            *expectedEtagForResume = resumeInfo._etag;
        }
    }
    if (tmpFileName.isEmpty()) {
        tmpFileName = createDownloadTmpFileName(_item->_file);
        _freshTmpFileName = true;
    }
    return tmpFileName;
}

bool PropagateDownloadFile::checkDiskSpaceForDownload()
{
    const auto diskSpace = propagator()->diskSpaceCheckForDownload(_item->_size - _resumeOffset);
    if (diskSpace != BrivelPropagator::DiskSpaceEnough) {
        if (!_freshTmpFileName && _resumeOffset == 0 && _tmpFile.exists())
            FileSystem::remove(_tmpFile.fileName());
        if (diskSpace == BrivelPropagator::DiskSpaceBelowCritical) {
            done(SyncFileItem::FatalError,
                tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"),
                ErrorCategory::GenericError);
            Q_EMIT propagator()->insufficientLocalStorage();
        }
        return false;
    }
    return true;
}

void PropagateDownloadFile::startGetJob(const QByteArray &expectedEtagForResume)
{
    // A small file downloaded from the start into a new temporary file comes whole into memory, and
    // the main thread keeps only the decisions about it.
    _bodyInMemory = _freshTmpFileName && _resumeOffset == 0 && !_encryptedDownload && _item->_size >= 0
        && _item->_size <= BrivelPropagator::smallFileSize();
    _body.close();
    _body.setData(QByteArray());
    QIODevice *device = _bodyInMemory ? static_cast<QIODevice *>(&_body) : &_tmpFile;
    QMap<QByteArray, QByteArray> headers;
    if (_item->directDownloadUrl().isEmpty()) {
        _getJob = new GETFileJob(propagator()->account(), propagator()->fullRemotePath(remoteFileName()), device,
            headers, expectedEtagForResume, _resumeOffset, this);
    } else {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file << _item->directDownloadUrl();
        if (!_item->directDownloadCookies().isEmpty())
            headers["Cookie"] = _item->directDownloadCookies().toUtf8();
        _getJob = new GETFileJob(propagator()->account(), QUrl::fromUserInput(_item->directDownloadUrl()), device,
            headers, expectedEtagForResume, _resumeOffset, this);
    }
    if (_item->_size >= 0)
        _getJob->setExpectedFileSize(_item->_size);
    // The file is hashed while it is written, with the type the server listed for it (which its reply
    // names for validation), else the type of the content checksum recorded afterwards.
    _bodyChecksumType = parseChecksumHeaderType(_item->_checksumHeader);
    if (_bodyChecksumType.isEmpty())
        _bodyChecksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    _getJob->setBodyChecksumType(_bodyChecksumType);
    _getJob->setDevicePreparation(
        [this](GETFileJob::DevicePrepared prepared) { prepareTemporaryFile(std::move(prepared)); });
    _getJob->setBandwidthManager(&propagator()->_bandwidthManager);
    connect(_getJob.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_getJob.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    _activeListing.add();
    _getJob->start();
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64)
{
    if (!_getJob)
        return;
    _receivedBytes = received;
    if (_bodyInMemory && received > maxBodyInMemory && _getJob->reply()) {
        // Memory holds what the listing announced as small, not any body a server sends for it.
        qCWarning(lcPropagateDownload) << "the body of" << _item->_file << "exceeds" << maxBodyInMemory << "bytes";
        propagator()->setNeedsAnotherSync();
        _getJob->setErrorString(tr("The server sent more than it listed for the file."));
        _getJob->setErrorStatus(SyncFileItem::SoftError);
        _getJob->reply()->abort();
        return;
    }
    propagator()->reportProgress(*_item, _resumeOffset + received);
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    if (_getJob && _getJob->reply())
        _getJob->reply()->abort();
    if (abortType != AbortType::Asynchronous)
        return;
    // A worker that writes or moves the temporary file is waited for: the job ends once it is back.
    if (_writerWorking) {
        _abortFinishPending = true;
        return;
    }
    Q_EMIT abortFinished();
}

// The finished request

void PropagateDownloadFile::slotGetFinished()
{
    _activeListing.remove();
    GETFileJob *job = _getJob;
    QIV_ASSERT(job);
    if (!job)
        return;

    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->setRequestId(job->requestId());

    // The job's own error may follow a reply that ended without one (a body cut short).
    if (reply->error() != QNetworkReply::NoError || job->errorStatus() != SyncFileItem::NoStatus) {
        handleFailedRequest(job, reply);
        return;
    }

    _item->setResponseTimeStamp(job->responseTimestamp());
    // A reply without an ETag gives no sign of a version other than the listed one.
    const bool etagAsListed = job->etag().isEmpty() || parseEtag(job->etag().constData()) == _item->_etag;
    const AccountPtr account = propagator()->account();
    if (etagAsListed && !job->etag().isEmpty() && !_item->_etag.isEmpty())
        account->setDownloadsCarryListedEtags();
    // A server whose downloads carry ETags of their own sends the listed version under another
    // name: it is held to the listed size and checksum as the listed version is.
    const bool listedVersion = etagAsListed || !account->downloadsCarryListedEtags();
    if (!listedVersion && !_item->_etag.isEmpty()) {
        // From a server whose downloads carry their listed ETags: another version than the one
        // discovery compared, or no answer to this request at all. Nothing of it is placed, and the
        // next run lists the file again.
        qCWarning(lcPropagateDownload) << "the server sent" << _item->_file << "under the ETag" << job->etag().left(100)
                                       << "where it listed" << _item->_etag;
        _tmpFile.close();
        removeTemporaryFile();
        forgetResumeEntry();
        propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file.toUtf8());
        done(SyncFileItem::SoftError, tr("The server sent another version of the file than it listed."),
            ErrorCategory::GenericError);
        return;
    }
    if (!job->etag().isEmpty())
        _item->_etag = parseEtag(job->etag().constData());
    if (job->lastModified()) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime <= 0)
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    // The file holds what this job wrote to it: where the writing ended is its size.
    const qint64 received = _bodyInMemory ? _body.size() : _tmpFile.isOpen() ? _tmpFile.pos() : _tmpFile.size();
    _tmpFile.close();
    _writtenChecksumHeader = job->fileChecksumHeader();

    if (!checkReceivedSize(job, reply, listedVersion, received))
        return;

    if (reply->rawHeader("VU-Conflict") == "1")
        readServerConflictHeaders(reply);

    if (_bodyInMemory) {
        writeBodyToTemporaryFile(receivedChecksumHeader(reply, listedVersion));
        return;
    }
    validateTemporaryFile(receivedChecksumHeader(reply, listedVersion));
}

bool PropagateDownloadFile::isWrittenTemporaryFile(const std::optional<FileSystem::RegularFileStat> &look) const
{
    return look && look->inode == _writtenIdentity->inode && look->size == _writtenIdentity->size
        && look->modTimeNsec == _writtenIdentity->modTimeNsec
        && (_tmpFileMetadataChanged || look->changeTimeNsec == _writtenIdentity->changeTimeNsec);
}

void PropagateDownloadFile::removeTemporaryFile()
{
    if (!_bodyInMemory)
        FileSystem::remove(_tmpFile.fileName());
}

bool PropagateDownloadFile::checkReceivedSize(
    GETFileJob *job, QNetworkReply *reply, bool listedVersion, qint64 received)
{
    // A compressed reply over HTTP/2 names the compressed size while the body was decompressed.
    const QByteArray sizeHeader = reply->rawHeader("Content-Length");
    bool hasSizeHeader = !sizeHeader.isEmpty();
    qint64 bodySize = sizeHeader.toLongLong();
    const QByteArray encoding = reply->rawHeader("content-encoding").toLower();
    if ((encoding == "gzip" || encoding == "deflate")
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        bodySize = 0;
        hasSizeHeader = false;
    }
    if (hasSizeHeader && received > 0 && bodySize == 0) {
        qCDebug(lcPropagateDownload) << bodySize << _item->_size << received << job->resumeOffset();
        removeTemporaryFile();
        done(SyncFileItem::SoftError,
            QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"),
            ErrorCategory::GenericError);
        return false;
    }
    if (bodySize > 0 && bodySize != received - job->resumeOffset()) {
        qCDebug(lcPropagateDownload) << bodySize << received << job->resumeOffset();
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), ErrorCategory::GenericError);
        return false;
    }
    if (received == 0 && _item->_size > 0) {
        removeTemporaryFile();
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.")
                .arg(Utility::octetsToString(_item->_size)),
            ErrorCategory::GenericError);
        return false;
    }

    // A whole body of the listed version is that version: one of another size is no download of it.
    // An encrypted file is checked by its tag instead.
    if (listedVersion && !_encryptedDownload && _item->_size >= 0 && received != _item->_size) {
        qCWarning(lcPropagateDownload) << "the body of" << _item->_file << "has" << received
                                       << "bytes, the listing named" << _item->_size << "under the same ETag";
        removeTemporaryFile();
        forgetResumeEntry();
        done(SyncFileItem::NormalError,
            tr("The server sent %1 for the file, but listed it with %2.")
                .arg(Utility::octetsToString(received), Utility::octetsToString(_item->_size)),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

void PropagateDownloadFile::readServerConflictHeaders(QNetworkReply *reply)
{
    _serverConflictRecord._path = _item->_file.toUtf8();
    _serverConflictRecord._initialBasePath = reply->rawHeader("VU-ConflictInitialBasePath");
    _serverConflictRecord._baseFileId = reply->rawHeader("VU-ConflictBaseFileId");
    _serverConflictRecord._baseEtag = reply->rawHeader("VU-ConflictBaseEtag");
    const QByteArray baseMtime = reply->rawHeader("VU-ConflictBaseMtime");
    if (!baseMtime.isEmpty())
        _serverConflictRecord._baseModtime = baseMtime.toLongLong();
}

QByteArray PropagateDownloadFile::receivedChecksumHeader(QNetworkReply *reply, bool listedVersion) const
{
    QByteArray checksumHeader = findBestChecksum(reply->rawHeader("VU-Checksum"));
    const QByteArray contentMd5 = reply->rawHeader("Content-MD5");
    if (checksumHeader.isEmpty() && !contentMd5.isEmpty()) {
        // Standard servers send the digest in base64, others in hexadecimal.
        QByteArray hex = contentMd5.trimmed();
        if (!(hex.size() == 32 && QByteArray::fromHex(hex).toHex() == hex.toLower())) {
            if (const auto decoded = QByteArray::fromBase64Encoding(hex); decoded && decoded.decoded.size() == 16)
                hex = decoded.decoded.toHex();
        }
        checksumHeader = "MD5:" + hex.toLower();
    }
    // A reply without a checksum is checked against the one the listing gave for the same version.
    if (checksumHeader.isEmpty() && listedVersion)
        checksumHeader = _item->_checksumHeader;
    return checksumHeader;
}

void PropagateDownloadFile::handleFailedRequest(GETFileJob *job, QNetworkReply *reply)
{
    const auto error = reply->error();
    const int httpStatus = _item->_httpErrorCode;
    const bool badRangeHeader = job->resumeOffset() > 0 && httpStatus == 416;
    if (badRangeHeader) {
        qCWarning(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
        propagator()->setNeedsAnotherSync();
    }
    const bool fileNotFound = httpStatus == 404;
    if (fileNotFound)
        qCWarning(lcPropagateDownload) << "server replied 404, assuming file was deleted";
    if (httpStatus == 423)
        qCWarning(lcPropagateDownload) << "server replied 423, file is Locked";

    // A temporary file that could not be written (a full disk, a file-size limit) only takes up
    // space: it goes, and the next run downloads the file from the start.
    const bool writeFailed = _tmpFile.error() != QFileDevice::NoError;
    if (writeFailed)
        qCWarning(lcPropagateDownload) << "could not write the temporary file, discarding it" << _tmpFile.fileName();

    // A temporary file that holds nothing (or was never made) is nothing to resume; a body in
    // memory has none.
    if (_bodyInMemory) {
        forgetResumeEntry();
    } else if (!_tmpFileNameTaken
        && (!_tmpFile.exists() || _tmpFile.size() == 0 || badRangeHeader || fileNotFound || writeFailed)) {
        _tmpFile.close();
        FileSystem::remove(_tmpFile.fileName());
        forgetResumeEntry();
    }

    if (!_item->directDownloadUrl().isEmpty() && error != QNetworkReply::OperationCanceledError) {
        qCWarning(lcPropagateDownload) << "Direct download of" << _item->directDownloadUrl()
                                       << "failed. Retrying through brivel.";
        _item->setDirectDownloadUrl({});
        _tmpFile.close();
        start();
        return;
    }

    if (error == QNetworkReply::OperationCanceledError && reply->property(customSoftErrorProperty).isValid()) {
        job->setErrorString(reply->property(customSoftErrorProperty).toString());
        job->setErrorStatus(SyncFileItem::SoftError);
    } else if (badRangeHeader) {
        job->setErrorStatus(SyncFileItem::SoftError);
    } else if (fileNotFound) {
        job->setErrorString(tr("File was deleted from server"));
        job->setErrorStatus(SyncFileItem::SoftError);
        propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file.toUtf8());
    }

    QByteArray errorBody;
    const QString errorString = httpStatus >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
    SyncFileItem::Status status = job->errorStatus();
    if (status == SyncFileItem::NoStatus)
        status = classifyReplyError(error, httpStatus, errorBody);
    done(status, errorString, errorCategoryFromNetworkError(error));
}

void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // The writer holds its folder open; one at work holds itself.
    if (!_writerWorking)
        _bodyWriter.reset();
    if (_tmpFileFolder.removeIfMovedAway())
        forgetResumeEntry();
    _tmpFileFolder.release();
    restoreParentReadOnly();
    if (_encryptedDownload) {
        if (_tmpFile.fileName() == _encryptedHelper->decryptedFilePath()
            && FileSystem::fileExists(_tmpFile.fileName())) {
            // Decrypted content that did not reach its place cannot be resumed: it goes, with the
            // resume entry of the download it came from.
            FileSystem::remove(_tmpFile.fileName());
            forgetResumeEntry();
        }
        _encryptedHelper->forgetDecryptedFile();
    }
    PropagateItemJob::done(status, errorString, category);
}

} // namespace Qiv

#include "moc_propagatedownload.cpp"
