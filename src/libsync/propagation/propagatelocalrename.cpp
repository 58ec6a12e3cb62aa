#include "propagation/propagatelocalrename.h"

#include "filesystembase.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/propagateremotemove.h"
#include "propagation/temporarilywritablefolder.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateLocalRename, "corvyn.sync.propagator.localrename", QtInfoMsg)

PropagateLocalRename::PropagateLocalRename(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->renameTarget() << _item->_originalFile;
}

PropagatorJob::JobParallelism PropagateLocalRename::parallelism() const
{
    // A folder's rename changes the paths of everything below it, on disk and in the journal. Jobs
    // that start later must find both settled.
    return _item->isDirectory() ? WaitForFinished : PropagateItemJob::parallelism();
}

void PropagateLocalRename::start()
{
    if (propagator()->abortRequested())
        return;

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const QString previousName = propagator()->adjustRenamedPath(_item->_file);
    const QString existingFile = propagator()->fullLocalPath(previousName);
    const QString targetFile = propagator()->fullLocalPath(_item->renameTarget());
    const QString originalFile = propagator()->fullLocalPath(_item->_originalFile);
    for (const QString &path : {previousName, _item->renameTarget()}) {
        if (QString error; !propagator()->localParentsAreFolders(path, &error)) {
            doneNotRenamed(previousName, error);
            return;
        }
    }

    const bool targetExists = FileSystem::fileExists(targetFile);
    const bool originalExists = FileSystem::fileExists(originalFile);
    const bool existingExists = FileSystem::fileExists(existingFile);
    const bool alreadyMoved = (!originalExists || !existingExists) && targetExists;
    PinState pinState = PinState::Unspecified;
    if (!alreadyMoved) {
        if (const auto stored = vfs->queryPinState(previousName))
            pinState = *stored;
    }
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->renameTarget() << _item->_originalFile << previousName
                                    << (alreadyMoved ? "original file has already moved"
                                                     : "original file is still there");
    qCDebug(lcPropagateLocalRename) << (originalExists ? "original file exists" : "original file is missing")
                                    << originalFile << _item->_originalFile;
    qCDebug(lcPropagateLocalRename) << (existingExists ? "existing file exists" : "existing file is missing")
                                    << existingFile << previousName;

    std::optional<FileSystem::RegularFileStat> lookBeforeRename;
    if (_item->_file != _item->renameTarget()) {
        propagator()->reportProgress(*_item, 0);
        qCDebug(lcPropagateLocalRename) << "MOVE " << existingFile << " => " << targetFile;

        if (_item->_file.compare(_item->renameTarget(), Qt::CaseInsensitive) != 0
            && propagator()->localFileNameClash(_item->renameTarget())) {
            settleCaseClashedRename(existingFile);
            return;
        }

        // A look at a file before the rename, which moves its change time: the record takes the
        // look after it only when the file was the recorded one just before.
        if (!_item->isDirectory())
            lookBeforeRename = FileSystem::regularFileStat(existingFile);
        if (!renameOnDisk(previousName, existingFile, targetFile))
            return;
    }

    // The record is where a move of a folder above it in this run put it, the path it is renamed
    // from: under the discovered name there is none left once its folder moved.
    SyncJournalFileRecord oldRecord;
    if (!propagator()->journal()->getFileRecord(previousName.toUtf8(), &oldRecord)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::GenericError);
        return;
    }

    if (!deleteOldDbRecord(previousName)) {
        qCWarning(lcPropagateLocalRename) << "Could not delete file from local DB" << _item->_originalFile;
        return;
    }

    if (!vfs->setPinState(_item->renameTarget(), pinState)) {
        qCWarning(lcPropagateLocalRename)
            << "Could not set pin state of" << _item->renameTarget() << "to old value" << pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    SyncFileItem newItem = *_item;
    auto look = SyncFileItem::LocalLook::Now;
    if (!_item->isDirectory()) {
        if (oldRecord.isValid()) {
            newItem._checksumHeader = oldRecord._checksumHeader;
            // A file written to since it was recorded, or moved by someone else, keeps the recorded
            // look: the next run examines its content.
            if (oldRecord.hasLocalTimes()
                && !(lookBeforeRename && SyncFileItem::showsRecordedLook(*lookBeforeRename, oldRecord))) {
                newItem._inode = oldRecord._inode;
                newItem._localModtimeNsec = oldRecord._modtimeNsec;
                newItem._localChangeTimeNsec = oldRecord._changeTimeNsec;
                look = SyncFileItem::LocalLook::Held;
            }
        }
    } else {
        if (!alreadyMoved && !moveRenamedFolderRecords(previousName, existingFile, targetFile))
            return;
        // A folder takes its new ETag once everything below it is done, from its directory job:
        // until then it is recorded at its new place with the old one, so that a run after a
        // failure below finds it there and lists it again.
        newItem._etag = oldRecord.isValid() ? oldRecord._etag : QByteArray("_invalid_");
    }
    if (!updateMetadataOrFail(newItem, look))
        return;

    if (pinState != PinState::Inherited && !vfs->setPinState(_item->renameTarget(), pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::ChangedItem, QStringLiteral("localRename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Ends the job in every case, without the rename on disk. A folder is only reported; a file gets a
// case clash conflict, and even when that succeeds the item's status is FileNameClash, so the
// clash stays visible.
void PropagateLocalRename::settleCaseClashedRename(const QString &existingFile)
{
    qCInfo(lcPropagateLocalRename) << "renaming a case clashed item" << _item->_file << _item->renameTarget();
    if (_item->isDirectory()) {
        done(SyncFileItem::FileNameClash,
            tr("Folder %1 cannot be renamed because of a local file or folder name clash!").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    if (const auto created = propagator()->createCaseClashConflict(_item, existingFile); !created) {
        done(SyncFileItem::SoftError, created.error(), ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::FileNameClash,
        tr("File %1 downloaded but it resulted in a local file name clash!")
            .arg(QDir::toNativeSeparators(_item->_file)),
        ErrorCategory::GenericError);
}

// Runs after the folder was renamed on disk. A failure here is fatal for the whole run, since
// other jobs would go on with records and paths that no longer match the disk.
bool PropagateLocalRename::moveRenamedFolderRecords(
    const QString &previousName, const QString &existingFile, const QString &targetFile)
{
    qCDebug(lcPropagateLocalRename) << "propagate child items after move from" << existingFile << "to" << targetFile;
    if (!propagator()->moveRecordsBelow(previousName, _item->renameTarget())) {
        done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"),
            ErrorCategory::GenericError);
        return false;
    }
    // The key is the item's own path and not previousName, because items below still carry paths
    // of that form, such as A/x after A became B.
    propagator()->_renamedFolders.insert(_item->_file, _item->renameTarget());
    // The selective sync lists name folders by path, so they have to follow the rename too.
    if (!PropagateRemoteMove::adjustSelectiveSync(propagator()->journal(), _item->_file, _item->renameTarget())) {
        done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateLocalRename::renameOnDisk(
    const QString &previousName, const QString &existingFile, const QString &targetFile)
{
    QString error;
    {
        // The target's folder is restored last.
        const TemporarilyWritableFolder writableTargetParent(propagator(), QFileInfo(targetFile).absolutePath());
        const TemporarilyWritableFolder writableExistingParent(propagator(), QFileInfo(existingFile).absolutePath());

        // A folder that goes to another folder changes its own ".." entry: a read-only entry is
        // writable for the rename and read-only again wherever it is afterwards.
        const bool readOnlyEntry = FileSystem::isFolderReadOnly(existingFile.toStdU16String());
        if (readOnlyEntry)
            FileSystem::setFolderPermissions(existingFile, FileSystem::FolderPermissions::ReadWrite);

        emit propagator()->touchedFile(existingFile);
        emit propagator()->touchedFile(targetFile);
        const bool renamed = FileSystem::rename(existingFile, targetFile, &error);
        if (readOnlyEntry)
            FileSystem::setFolderPermissions(
                renamed ? targetFile : existingFile, FileSystem::FolderPermissions::ReadOnly);
        if (renamed) {
            if (const auto moved = LocalItemIdentity::at(targetFile))
                emit propagator()->placedItem(targetFile, *moved);
            return true;
        }
    }
    doneNotRenamed(previousName, error);
    return false;
}

void PropagateLocalRename::doneNotRenamed(const QString &previousName, const QString &error)
{
    // The folders that the entry left on the server hold the listing without it, and its record is
    // still in them: the next run lists them again instead of taking the record for the server's.
    propagator()->journal()->schedulePathForRemoteDiscovery(previousName.toUtf8());
    done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
}

// Ends the job itself when the journal cannot be read or the record cannot be deleted, so the
// caller must not call done again.
bool PropagateLocalRename::deleteOldDbRecord(const QString &path)
{
    SyncJournalFileRecord record;
    if (!propagator()->journal()->getFileRecord(path.toUtf8(), &record)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << path;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(path),
            ErrorCategory::GenericError);
        return false;
    }
    return deleteRecordOrFail(path);
}

} // namespace Qiv

#include "moc_propagatelocalrename.cpp"
