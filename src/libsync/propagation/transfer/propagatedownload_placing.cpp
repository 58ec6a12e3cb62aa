// Putting a downloaded file in its place: the last look at what it replaces, the conflict copy, the
// swap, the file's times and permissions, and its record.
#include "account/account.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystembase.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/propagatedownloadencrypted.h"
#include "propagation/transfer/bodyfilewriter.h"
#include "propagation/transfer/propagatedownload.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

namespace {
/// A download of a small file that takes longer than this is worth a warning.
constexpr qint64 slowSmallDownloadMsec = 5000;

/// The largest placed file whose content is read again at once, on this thread, when its status
/// change time leaves a doubt; a larger one is read on a worker before its record is written.
constexpr qint64 maxPlacedContentReadAgain = 1024 * 1024;

/// Whether the file at path holds the content that the checksum header names, read now.
bool fileHolds(const QString &path, const QByteArray &checksumHeader)
{
    const QByteArray type = parseChecksumHeaderType(checksumHeader);
    return makeChecksumHeader(type, ComputeChecksum::computeNowOnFile(path, type)) == checksumHeader;
}

/// Gives the temporary file the target's group; the owner stays.
void preserveGroupOwnership(const QString &tmpFile, const QString &target)
{
    struct stat targetStat
    {
    };
    if (::stat(QFile::encodeName(target).constData(), &targetStat) != 0)
        return;
    const int result = ::chown(QFile::encodeName(tmpFile).constData(), uid_t(-1), targetStat.st_gid);
    if (result != 0) {
        qCWarning(lcPropagateDownload) << QStringLiteral(
            "preserveGroupOwnership: chown error %1: setting group %2 failed on file %3")
                                              .arg(result)
                                              .arg(targetStat.st_gid)
                                              .arg(tmpFile);
    }
}
} // namespace

// Finishing

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);
    placeDownloadedFile();
}

void PropagateDownloadFile::placeDownloadedFile()
{
    _targetUnseen = !_targetMustBeLookedAt && !_encryptedDownload
        && _item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW && _item->_type == TirvoEnums::ItemTypeFile;
    if (_targetUnseen) {
        finalizeDownload(false);
        return;
    }
    // A new server version of a file whose local content did not change may be the same content.
    // The ETags tell nothing here: a download's may differ from its listing's, and the journal holds
    // the download's.
    const QString localPath = propagator()->fullLocalPath(_item->_file);
    const bool localFileExists = FileSystem::fileExists(localPath);
    if (_item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_CONFLICT && localFileExists
        && _item->_type == TirvoEnums::ItemTypeFile) {
        SyncJournalFileRecord record;
        if (propagator()->journal()->getFileRecord(_item->_file.toUtf8(), &record) && record.isValid()
            && record._modtime == _item->_modtime) {
            // What the file is before its content is read is what a record of it may take.
            const auto look = FileSystem::regularFileStat(localPath);
            auto computeChecksum = new ComputeChecksum(this);
            computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
            connect(computeChecksum, &ComputeChecksum::done, this,
                [this, look](const QByteArray &checksumType, const QByteArray &checksum) {
                    localFileContentChecksumComputed(checksumType, checksum, look);
                });
            computeChecksum->start(localPath);
            return;
        }
    }
    finalizeDownload(localFileExists);
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum,
    const std::optional<FileSystem::RegularFileStat> &lookBeforeTheRead)
{
    if (_item->_checksumHeader == makeChecksumHeader(checksumType, checksum)) {
        // The local file already holds this content: only the journal follows the server. The
        // record takes the file as it was before the read, so that the next run finds an edit made
        // since, also one that kept size and time; permissions set now move the change time, and the
        // next run then reads the content again.
        FileSystem::remove(_tmpFile.fileName());
        _item->_contentWasCurrent = true;
        if (!lookBeforeTheRead) {
            updateMetadata(false);
            return;
        }
        applyReadOnlyState(propagator()->fullLocalPath(_item->_file), true);
        _item->takeLocalLook(*lookBeforeTheRead);
        recordMetadata(false, SyncFileItem::LocalLook::Held);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::finalizeDownload(std::optional<bool> targetExists)
{
    if (!_encryptedDownload) {
        downloadFinished(targetExists);
        return;
    }
    // Also a complete temporary file left by an earlier run comes here, and is decrypted and
    // checked like a fresh download.
    connect(
        _encryptedHelper, &PropagateDownloadEncrypted::decryptionFinished, this,
        [this](bool success) {
            if (!success) {
                forgetResumeEntry();
                done(SyncFileItem::NormalError, _encryptedHelper->errorString(), ErrorCategory::GenericError);
                return;
            }
            _tmpFile.setFileName(_encryptedHelper->decryptedFilePath());
            downloadFinished(std::nullopt);
        },
        Qt::SingleShotConnection);
    _encryptedHelper->decryptFile(_tmpFile.fileName());
}

void PropagateDownloadFile::forgetResumeEntry()
{
    // A stale entry whose temporary file is gone does no harm: the next download starts afresh.
    if (!propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo()))
        qCWarning(lcPropagateDownload) << "Could not delete the download resume entry of" << _item->_file;
}

bool PropagateDownloadFile::isReadOnlyByPermission() const
{
    return !_item->_remotePerm.isUnset() && !_item->_remotePerm.testBit(RemotePermissions::WriteAllowed);
}

bool PropagateDownloadFile::isLockedAgainstUser(bool tokenLockIsOwn) const
{
    if (_item->_locked != SyncFileItemEnums::LockStatus::LockedItem)
        return false;
    const bool ownType = _item->lockOwnerType() == SyncFileItemEnums::LockOwnerType::UserLock
        || (tokenLockIsOwn && _item->lockOwnerType() == SyncFileItemEnums::LockOwnerType::TokenLock);
    return !(ownType && _item->lockOwnerId() == propagator()->account()->davUser());
}

bool PropagateDownloadFile::applyReadOnlyState(const QString &path, bool tokenLockIsOwn)
{
    if (isLockedAgainstUser(tokenLockIsOwn)) {
        qCDebug(lcPropagateDownload) << "file is locked: making it read only";
        FileSystem::setFileReadOnly(path, true);
        return true;
    }
    const bool readOnly = isReadOnlyByPermission();
    qCDebug(lcPropagateDownload) << "file is not locked: making it" << (readOnly ? "read only" : "read write");
    return FileSystem::setFileReadOnlyWeak(path, readOnly);
}

bool PropagateDownloadFile::notePlacementFirst(std::optional<bool> targetExists)
{
    if (_placementNoted || _item->_checksumHeader.isEmpty())
        return false;
    _placementNoted = true;
    // Without the download's entry (or on a database problem) the file is placed unnoted.
    if (!propagator()->journal()->setDownloadPlacedChecksum(_item->_file, _item->_etag, _item->_checksumHeader))
        return false;
    propagator()->whenCommittedSince(
        propagator()->journalCommits(), this, [this, targetExists] { downloadFinished(targetExists); });
    return true;
}

bool PropagateDownloadFile::holdsPlacedVersion(const QString &path) const
{
    return !_placedChecksum.isEmpty() && fileHolds(path, _placedChecksum);
}

void PropagateDownloadFile::downloadFinished(std::optional<bool> targetExists)
{
    QIV_ASSERT(!_tmpFile.isOpen());
    // The journal knows the content before it takes the file's place: a run that ends before the
    // file's record finds it as its own download, not as a local edit.
    if (notePlacementFirst(targetExists))
        return;
    if (placesOnWriterThread()) {
        placeOnWriterThread();
        return;
    }
    const QString fn = propagator()->fullLocalPath(_item->_file);
    // The temporary file stays where it is: removing it by its path could reach through a link.
    if (QString error; !propagator()->localParentsAreFolders(_item->_file, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }

    // Whether anything is done through the folders on the way between that look and the rename.
    bool changedSinceLook = !_tmpFileTimeSet;
    if (!setDownloadedModTime())
        return;

    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
    }

    const auto &vfs = propagator()->syncOptions()._vfs;
    bool previousFileExists = (targetExists ? *targetExists : FileSystem::fileExists(fn))
        && _item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT;
    if (previousFileExists && !takeOverPreviousFileMetadata(fn))
        return;

    if (applyReadOnlyState(_tmpFile.fileName(), false)) {
        _tmpFileMetadataChanged = true;
        changedSinceLook = true;
    }

    const bool isCaseClash = _item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT;
    // A local file that holds what an earlier download placed, unrecorded, is no change here: the
    // server's version replaced that one.
    const bool isConflict = isCaseClash
        || (_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT
            && (FileSystem::isDir(fn)
                || (!FileSystem::fileEquals(fn, _tmpFile.fileName()) && !holdsPlacedVersion(fn))));
    if (isConflict) {
        if (!createDownloadConflict(isCaseClash))
            return;
        previousFileExists = false;
    }

    const bool isVirtualDownload = _item->_type == TirvoEnums::ItemTypeVirtualFileDownload;
    const bool isCfApi = vfs && vfs->mode() == Vfs::WindowsCfApi;
    // The check and the rename follow each other without a return to the event loop; what the file
    // is before the check is what the swap below must take out of its place.
    const auto previous = previousFileExists ? FileSystem::regularFileStat(fn) : std::nullopt;
    if (previousFileExists && (!isVirtualDownload || !isCfApi) && !localFileUnchangedSinceDiscovery(fn)) {
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    // The file that goes into place, as it is: what the record takes, unless it changes on the way.
    // One a worker wrote is still that file, or it goes nowhere.
    const auto placed = FileSystem::regularFileStat(_tmpFile.fileName());
    if (_writtenIdentity && !isWrittenTemporaryFile(placed)) {
        temporaryFileChanged();
        return;
    }
    Q_EMIT propagator()->touchedFile(fn);
    if (placed)
        Q_EMIT propagator()->placedItem(fn, LocalItemIdentity::ofFile(*placed));
    QString renameError;
    // The look above answers for the rename when only looks followed it, all in this one step.
    changedSinceLook = changedSinceLook || previousFileExists || isConflict;
    if (changedSinceLook && !propagator()->localParentsAreFolders(_item->_file, &renameError)) {
        done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
        return;
    }
    // A deep temporary file is named through its open folder, which a move takes along: the file
    // goes into place only while the way from the root leads to it. (A decrypted file is another
    // one than the held download.)
    if (!_encryptedDownload && _tmpFileFolder.isHeld() && !_tmpFileFolder.isReachedFromRoot()) {
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, qt_error_string(ENOENT), ErrorCategory::GenericError);
        return;
    }
    if (_targetUnseen && !previousFileExists && !isConflict) {
        const auto renamed = FileSystem::renameWithoutReplacing(_tmpFile.fileName(), fn, &renameError);
        if (renamed == FileSystem::ExclusiveRename::DestinationTaken) {
            targetTaken();
            return;
        }
        if (renamed == FileSystem::ExclusiveRename::Failed) {
            propagator()->setNeedsAnotherSync();
            done(SyncFileItem::SoftError, renameError, ErrorCategory::GenericError);
            return;
        }
    } else if (const auto exchanged
               = previous ? exchangeWithPreviousFile(fn, *previous) : FileSystem::Exchange::Unsupported;
               exchanged == FileSystem::Exchange::Failed) {
        return;
    } else if (exchanged == FileSystem::Exchange::Unsupported
        && !FileSystem::uncheckedRenameReplace(_tmpFile.fileName(), fn, &renameError)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(_tmpFile.fileName(), fn);
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, renameError, ErrorCategory::GenericError);
        return;
    }
    if (filePlaced(isVirtualDownload))
        updatePlacedFileMetadata(isConflict, placed);
}

bool PropagateDownloadFile::filePlaced(bool isVirtualDownload)
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    Q_EMIT propagator()->placedFile(fn);
    FileSystem::setFileHidden(fn, false);
    restoreParentReadOnly();

    if (_serverConflictRecord.isValid() && !propagator()->journal()->setConflictRecord(_serverConflictRecord))
        qCWarning(lcPropagateDownload) << "Could not record the server's conflict data of" << _item->_file;

    const auto &vfs = propagator()->syncOptions()._vfs;
    return !vfs || vfs->mode() != Vfs::WithSuffix || settleSuffixVirtualFile(isVirtualDownload);
}

void PropagateDownloadFile::targetTaken()
{
    qCInfo(lcPropagateDownload) << "something came to the place of" << _item->_file << "since discovery";
    _targetMustBeLookedAt = true;
    placeDownloadedFile();
}

void PropagateDownloadFile::temporaryFileChanged()
{
    // A file the worker wrote that is still as written in the folder it was made in is not at its
    // path because that folder moved: it goes from there, as nothing would find it again.
    if (_bodyWriter && isWrittenTemporaryFile(_bodyWriter->writtenLook())) {
        _bodyWriter->removeWritten();
        forgetResumeEntry();
        folderMovedBeforePlacing();
        return;
    }
    qCWarning(lcPropagateDownload) << "the temporary file" << _tmpFile.fileName() << "changed since it was written";
    propagator()->setNeedsAnotherSync();
    done(SyncFileItem::SoftError,
        tr("The temporary file of %1 changed before it was moved into place.")
            .arg(QDir::toNativeSeparators(_item->_file)),
        ErrorCategory::GenericError);
}

void PropagateDownloadFile::folderMovedBeforePlacing()
{
    propagator()->setNeedsAnotherSync();
    done(SyncFileItem::SoftError,
        tr("The folder of %1 moved before the download took its place.").arg(QDir::toNativeSeparators(_item->_file)),
        ErrorCategory::GenericError);
}

bool PropagateDownloadFile::placesOnWriterThread() const
{
    return _bodyWriter && _writtenIdentity && _targetUnseen && _tmpFileTimeSet && !_tmpFileMetadataChanged
        && _item->_modtime > 0 && _item->_locked != SyncFileItemEnums::LockStatus::LockedItem
        && !isReadOnlyByPermission() && !propagator()->localFileNameClash(_item->_file);
}

void PropagateDownloadFile::placeOnWriterThread()
{
    qCDebug(lcPropagateDownload) << _item->_file << "goes into place on the writer's worker";
    const QString fn = propagator()->fullLocalPath(_item->_file);
    Q_EMIT propagator()->touchedFile(fn);
    Q_EMIT propagator()->placedItem(fn, LocalItemIdentity::ofFile(*_writtenIdentity));
    _writerWorking = true;
    connect(_bodyWriter.get(), &BodyFileWriter::placed, this, &PropagateDownloadFile::temporaryFilePlaced,
        Qt::SingleShotConnection);
    _bodyWriter->place(propagator()->localPath(), _item->_file);
}

void PropagateDownloadFile::temporaryFilePlaced()
{
    const auto writer = std::exchange(_bodyWriter, nullptr);
    _writerWorking = false;
    const auto pendingAbort = qScopeGuard([this] { endPendingAbort(); });
    switch (writer->placing()) {
    case BodyFileWriter::Placing::Placed:
        if (filePlaced(false))
            recordPlacedFile(false, _writtenIdentity, writer->placedLook());
        return;
    case BodyFileWriter::Placing::TargetTaken:
        targetTaken();
        return;
    case BodyFileWriter::Placing::FileChanged:
        temporaryFileChanged();
        return;
    case BodyFileWriter::Placing::FolderChanged:
        // The file goes from the folder it was made in, which is no longer on the way to its place.
        writer->removeWritten();
        forgetResumeEntry();
        if (!writer->stoppedAt().isEmpty()) {
            done(SyncFileItem::NormalError, BrivelPropagator::noFolderOnTheWay(_item->_file, writer->stoppedAt()),
                ErrorCategory::GenericError);
            return;
        }
        folderMovedBeforePlacing();
        return;
    case BodyFileWriter::Placing::Failed:
        qCWarning(lcPropagateDownload) << "could not move the download of" << _item->_file << "into place"
                                       << writer->errorString();
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, writer->errorString(), ErrorCategory::GenericError);
        return;
    }
}

bool PropagateDownloadFile::setDownloadedModTime()
{
    if (_item->_modtime <= 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError, invalidModificationTimeMessage(), ErrorCategory::GenericError);
        return false;
    }
    if (_tmpFileTimeSet)
        return true;
    qCDebug(lcPropagateDownload) << "setModTime" << _tmpFile.fileName() << _item->_modtime;
    // The time the file system keeps is read with the file in its place.
    _tmpFileMetadataChanged = true;
    if (FileSystem::setModTime(_tmpFile.fileName(), _item->_modtime))
        return true;
    _item->_modtime = FileSystem::getModTime(_tmpFile.fileName());
    if (_item->_modtime <= 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError, invalidModificationTimeMessage(), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateDownloadFile::takeOverPreviousFileMetadata(const QString &fn)
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    _tmpFileMetadataChanged = true;
    const QFile::Permissions existingPermissions = QFile(fn).permissions();
    if (existingPermissions != _tmpFile.permissions())
        _tmpFile.setPermissions(existingPermissions);
    preserveGroupOwnership(_tmpFile.fileName(), fn);

    if (const auto converted = vfs->convertToPlaceholder(_tmpFile.fileName(), *_item, fn, Vfs::AllMetadata);
        !converted) {
        done(SyncFileItem::NormalError, converted.error(), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateDownloadFile::createDownloadConflict(bool isCaseClash)
{
    if (isCaseClash) {
        qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
        if (const auto created = propagator()->createCaseClashConflict(_item, _tmpFile.fileName()); !created) {
            done(SyncFileItem::SoftError, created.error(), ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::FileNameClash,
                tr("File %1 downloaded but it resulted in a local file name clash!")
                    .arg(QDir::toNativeSeparators(_item->_file)),
                ErrorCategory::GenericError);
        }
        return false;
    }
    QString error;
    if (!propagator()->createConflict(_item, _parentComposite, &error)) {
        done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
        return false;
    }
    return true;
}

FileSystem::Exchange PropagateDownloadFile::exchangeWithPreviousFile(
    const QString &fn, const FileSystem::RegularFileStat &previous)
{
    const QString tmpName = _tmpFile.fileName();
    QString error;
    const auto exchanged = FileSystem::exchange(tmpName, fn, &error);
    if (exchanged == FileSystem::Exchange::Unsupported)
        return exchanged;
    if (exchanged == FileSystem::Exchange::Failed) {
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
        return exchanged;
    }
    // File systems differ in the status change time a swap leaves: some stamp both files with the
    // same new one, others leave each its own. Either way the swapped-out file is still the one the
    // last look saw when all else agrees and nothing changed its status since.
    const auto swappedOut = FileSystem::regularFileStat(tmpName);
    const auto placedNow = FileSystem::regularFileStat(fn);
    auto expected = previous;
    if (swappedOut && placedNow && swappedOut->changeTimeNsec == placedNow->changeTimeNsec)
        expected.changeTimeNsec = placedNow->changeTimeNsec;
    if (FileSystem::verifyFileUnchanged(fn, expected, swappedOut)) {
        if (!FileSystem::remove(tmpName, &error))
            qCWarning(lcPropagateDownload) << "could not remove the replaced file of" << _item->_file << error;
        return exchanged;
    }
    qCInfo(lcPropagateDownload) << fn << "changed just before the download took its place; it is put back";
    if (FileSystem::exchange(tmpName, fn, &error) != FileSystem::Exchange::Exchanged) {
        // The user's file is at the temporary name now: no cleanup of unfinished downloads may take it.
        if (!propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo()))
            qCWarning(lcPropagateDownload) << "could not forget the download entry of" << _item->_file;
        done(SyncFileItem::NormalError,
            tr("The local file %1 changed while it was replaced and could not be put back; it is at %2.")
                .arg(QDir::toNativeSeparators(fn), QDir::toNativeSeparators(tmpName)),
            ErrorCategory::GenericError);
        return FileSystem::Exchange::Failed;
    }
    propagator()->setNeedsAnotherSync();
    done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
    return FileSystem::Exchange::Failed;
}

bool PropagateDownloadFile::settleSuffixVirtualFile(bool isVirtualDownload)
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (isVirtualDownload) {
        const QString virtualFile = _item->_file + vfs->fileSuffix();
        const QString fsPath = propagator()->fullLocalPath(virtualFile);
        qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << fsPath;
        FileSystem::remove(fsPath);
        if (!propagator()->journal()->deleteFileRecord(virtualFile)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile),
                ErrorCategory::GenericError);
            return false;
        }
        const auto pin = propagator()->journal()->internalPinStates().rawForPath(virtualFile.toUtf8());
        if (pin && *pin != PinState::Inherited) {
            if (!vfs->setPinState(_item->_file, *pin))
                qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
            if (!vfs->setPinState(virtualFile, PinState::Inherited))
                qCWarning(lcPropagateDownload) << "Could not set pin state of" << virtualFile << " to inherited";
        }
    }
    if (const auto pin = vfs->queryPinState(_item->_file);
        pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
        qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
    return true;
}

void PropagateDownloadFile::updatePlacedFileMetadata(
    bool isConflict, const std::optional<FileSystem::RegularFileStat> &placed)
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    // The temporary file had the permissions already, unless the user's own token lock makes the
    // difference; a change of them moves the change time, so they are set before the look.
    if (isLockedAgainstUser(true) != isLockedAgainstUser(false))
        applyReadOnlyState(fn, true);
    recordPlacedFile(isConflict, placed, FileSystem::regularFileStat(fn));
}

void PropagateDownloadFile::recordPlacedFile(bool isConflict, const std::optional<FileSystem::RegularFileStat> &placed,
    const std::optional<FileSystem::RegularFileStat> &look)
{
    // The record takes the file that was moved into place: as a look at its place shows it when that
    // is the same file with the same size and time, else as it was before the rename, so that the
    // next run finds whatever came since. The rename moves the status change time, and so does an
    // edit that keeps size and time: a new one is taken only when the content, read after the look,
    // is still the downloaded one.
    const bool samePlacedFile = look && placed && look->inode == placed->inode && look->size == placed->size
        && look->modTimeNsec == placed->modTimeNsec;
    if (!samePlacedFile) {
        writePlacedFileRecord(isConflict, placed, std::nullopt);
        return;
    }
    // Without the checksum of the placed content (none known; an encrypted download's is the cipher
    // text's) nothing could tell the next run either: the look stands as it is.
    if (look->changeTimeNsec == placed->changeTimeNsec || _item->_checksumHeader.isEmpty() || _encryptedDownload) {
        writePlacedFileRecord(isConflict, placed, look);
        return;
    }
    const QString fn = propagator()->fullLocalPath(_item->_file);
    if (look->size <= maxPlacedContentReadAgain) {
        writePlacedFileRecord(isConflict, placed, fileHolds(fn, _item->_checksumHeader) ? look : std::nullopt);
        return;
    }
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, computeChecksum, isConflict, look, placed](const QByteArray &checksumType, const QByteArray &checksum) {
            computeChecksum->deleteLater();
            const bool holdsDownload = makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader;
            writePlacedFileRecord(isConflict, placed, holdsDownload ? look : std::nullopt);
        });
    computeChecksum->start(fn);
}

void PropagateDownloadFile::writePlacedFileRecord(bool isConflict,
    const std::optional<FileSystem::RegularFileStat> &placed,
    const std::optional<FileSystem::RegularFileStat> &stillPlaced)
{
    if (placed && !stillPlaced) {
        qCInfo(lcPropagateDownload) << _item->_file
                                    << "may have changed since it was moved into place; the next run looks at it";
    }
    if (const auto &taken = stillPlaced ? stillPlaced : placed) {
        _item->_size = taken->size;
        _item->_modtime = taken->modTime;
        _item->takeLocalLook(*taken);
        recordMetadata(isConflict, SyncFileItem::LocalLook::Held);
        return;
    }
    _item->_size = FileSystem::getSize(propagator()->fullLocalPath(_item->_file));
    recordMetadata(isConflict, SyncFileItem::LocalLook::Now);
}

void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    // The record takes the file as this job leaves it: its permissions are set first, since a
    // change of them moves its change time.
    applyReadOnlyState(propagator()->fullLocalPath(_item->_file), true);
    recordMetadata(isConflict, SyncFileItem::LocalLook::Now);
}

void PropagateDownloadFile::recordMetadata(bool isConflict, SyncFileItem::LocalLook look)
{
    const auto result = propagator()->updateMetadata(*_item, Vfs::AllMetadata, look);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }

    forgetResumeEntry();

    if (isLikelyFinishedQuickly() && _elapsedTimer.elapsed() > slowSmallDownloadMsec) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << _elapsedTimer.elapsed()
                                       << "msec for" << _item->_size - _resumeOffset << "bytes for" << _item->_file;
    }
    propagator()->doneOnceCommitted(this, isConflict ? SyncFileItem::Conflict : SyncFileItem::Success);
}

} // namespace Qiv
