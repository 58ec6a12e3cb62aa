#include "account/account.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/encrypteduploadbatchjob.h"
#include "propagation/encrypted/updatee2eefoldermetadatajob.h"
#include "propagation/encrypted/updatemigratede2eemetadatajob.h"
#include "propagation/propagatedirectory.h"
#include "propagation/propagateignorejob.h"
#include "propagation/propagatelocalmetadata.h"
#include "propagation/propagatelocalmkdir.h"
#include "propagation/propagatelocalremove.h"
#include "propagation/propagatelocalrename.h"
#include "propagation/propagateremotedelete.h"
#include "propagation/propagateremotemkdir.h"
#include "propagation/propagateremotemove.h"
#include "propagation/propagaterootdirectory.h"
#include "propagation/propagatevfsupdatemetadatajob.h"
#include "propagation/transfer/bulkpropagatordownloadjob.h"
#include "propagation/transfer/propagatedownload.h"
#include "propagation/transfer/propagateuploadng.h"
#include "propagation/transfer/propagateuploadv1.h"
#include "syncjournaldb.h"

#include <QRegularExpression>
#include <memory>

namespace Qiv {

void BrivelPropagator::start(SyncFileItemVector &&items)
{
    _abortRequested = false;
    // What the jobs write goes into one transaction, which commitJournal() or a job commits.
    if (_journal->open())
        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Propagation"));

    const QRegularExpression fileRegex = _syncOptions.fileRegex();
    if (fileRegex.isValid()) {
        // Only matching items and the folders above them are propagated.
        QSet<QString> names;
        for (const SyncFileItemPtr &item : std::as_const(items)) {
            if (!fileRegex.match(item->_file).hasMatch())
                continue;
            QString name = item->_file;
            names.insert(name);
            for (qsizetype slash = name.lastIndexOf(QLatin1Char('/')); slash > 0;
                 slash = name.lastIndexOf(QLatin1Char('/'))) {
                name.truncate(slash);
                names.insert(name);
            }
        }
        items.removeIf([&names](const SyncFileItemPtr &item) { return !names.contains(item->_file); });
    }

    adjustDeletedFoldersWithNewChildren(items);
    holdBackFoldersMovedOutOf(items);

    resetDelayedUploadTasks();
    _rootJob = std::make_unique<PropagateRootDirectory>(this);
    DirectoryStack directories;
    directories.append({QString(), _rootJob.get()});
    QList<PropagatorJob *> directoriesToRemove;
    QString removedDirectory;
    QString maybeConflictDirectory;

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (!removedDirectory.isEmpty() && item->_file.startsWith(removedDirectory)) {
            // The item lies inside a folder that is deleted as a whole.
            auto *deletionJob = directoriesToRemove.isEmpty()
                ? nullptr
                : qobject_cast<PropagateDirectory *>(directoriesToRemove.first());
            const auto instruction = item->_instruction;
            if (instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE
                || (item->isDirectory()
                    && (instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
                        || instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE))) {
                if (item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin
                    && deletionJob) {
                    qCInfo(lcPropagator) << "special handling for delete/new conflict";
                    deletionJob->willDeleteItemToClientTrashBin(item);
                }
                if (deletionJob && deletionJob->_firstJob)
                    ++deletionJob->_firstJob->_item->_affectedItems;
                continue;
            }
            if (instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE)
                continue;
            if (instruction != TirvoEnums::TIRVO_INSTRUCTION_RENAME) {
                qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!"
                                        << item->_file << item->_instruction;
            }
        }

        if (!maybeConflictDirectory.isEmpty()) {
            if (item->destination().startsWith(maybeConflictDirectory)) {
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
                item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
                // A move into the folder leaves its source as it was, where no watcher reports
                // anything again: its end as not made tells the run's followers to look there again.
                if (item->destination() != item->_file)
                    reportItemCompleted(item, ErrorCategory::NoError);
                continue;
            }
            maybeConflictDirectory.clear();
        }

        while (!item->destination().startsWith(directories.last().first)) {
            // All of the folder's items are listed: its list keeps no room to grow, beside the run's.
            directories.last().second->_subJobs._pendingItems.squeeze();
            directories.removeLast();
        }

        if (item->isDirectory()) {
            startDirectoryPropagation(item, directories, directoriesToRemove, removedDirectory);
        } else if (!directories.last().second->_item->_isFileDropDetected) {
            // Files of a folder with file-drop entries wait for the next run, after its metadata update.
            startFilePropagation(item, directories, directoriesToRemove, removedDirectory, maybeConflictDirectory);
        }
    }

    // Deletions met later, and deeper, are first in the list and run first.
    for (PropagatorJob *job : std::as_const(directoriesToRemove))
        _rootJob->appendDirDeletionJob(job);

    connect(_rootJob.get(), &PropagatorJob::finished, this, &BrivelPropagator::emitFinished);
    scheduleNextJob();
}

bool BrivelPropagator::settleAtOnce(const SyncFileItemPtr &item)
{
    PropagateLocalMetadata job(this, item);
    connect(&job, &PropagatorJob::finished, this, [this](SyncFileItem::Status status) {
        if (status != SyncFileItem::Success && _settledAtOnceError == SyncFileItem::NoStatus)
            _settledAtOnceError = status;
    });
    job.scheduleSelfOrChild();
    return job.hadRecord();
}

void BrivelPropagator::holdBackFoldersMovedOutOf(const SyncFileItemVector &items)
{
    QSet<QString> sources;
    for (const SyncFileItemPtr &item : items) {
        if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_RENAME || item->_direction != SyncFileItem::Up)
            continue;
        const QString target = item->renameTarget() + QLatin1Char('/');
        QString folder = item->_file;
        for (qsizetype slash = folder.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = folder.lastIndexOf(QLatin1Char('/'))) {
            folder.truncate(slash);
            // The folders above both places wait for the MOVE in any case.
            if (target.startsWith(folder + QLatin1Char('/')))
                break;
            sources.insert(folder);
        }
    }
    if (sources.isEmpty())
        return;
    for (const SyncFileItemPtr &item : items) {
        if (item->isDirectory() && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA
            && sources.contains(item->_file)) {
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
        }
    }
}

void BrivelPropagator::startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory)
{
    // A local file that became a folder is deleted on the server and the folder made in its place
    // by the folder's own job, before its contents go up as new items in the same run.
    auto *directoryJob = new PropagateDirectory(this, item);

    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE) {
        deferToFolderDeletions(directoryJob, item, directories, directoriesToRemove, removedDirectory);
    } else {
        directories.last().second->_subJobs.appendJob(directoryJob);
    }
    directories.append({item->destination() + QLatin1Char('/'), directoryJob});

    if (item->_isFileDropDetected) {
        directoryJob->_subJobs.appendJob(new UpdateE2eeFolderMetadataJob(this, item, item->_file));
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
        _needsAnotherSync = true;
    } else if (item->_encryptedMetadataNeedUpdate) {
        processE2eeMetadataMigration(item, directories);
    }
}

void BrivelPropagator::deferToFolderDeletions(PropagatorJob *job, const SyncFileItemPtr &item,
    const DirectoryStack &directories, QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory)
{
    directoriesToRemove.prepend(job);
    removedDirectory = item->_file + QLatin1Char('/');
    // The job runs after the folders above have finished: they may not record their new etags, which
    // would let the next run take them as unchanged and trust the records of what the job had not
    // done yet. A later run records them; a folder made, moved or put in another's place here keeps
    // the record its first job wrote.
    for (const auto &entry : directories) {
        if (entry.second->_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA)
            entry.second->_item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
        else
            entry.second->_hasDeferredDescendant = true;
    }
}

void BrivelPropagator::startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, QString &maybeConflictDirectory)
{
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE) {
        // The file replaces an item of another kind: it runs with the folder deletions, after all other jobs.
        if (PropagateItemJob *job = createJob(item))
            deferToFolderDeletions(job, item, directories, directoriesToRemove, removedDirectory);
    } else if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WindowsCfApi
        && item->_direction == SyncFileItem::Down
        && (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
            || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_SYNC)
        && item->_type == TirvoEnums::ItemTypeVirtualFile && !item->isEncrypted()) {
        addBulkPropagateDownloadItem(item, directories);
    } else if (item->_direction == SyncFileItem::Up
        && (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
            || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_SYNC
            || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT)
        && _account && _account->capabilities().clientSideEncryptionAvailable()
        && _journal->hasEncryptedAncestor(item->_file)) {
        addEncryptedUploadItem(item, directories);
    } else {
        directories.last().second->_subJobs._pendingItems.append(item);
    }

    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT) {
        // The local side may be a folder that the conflict handling renames: nothing inside it runs now.
        maybeConflictDirectory = item->_file + QLatin1Char('/');
    }
}

void BrivelPropagator::addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    // One bulk job per folder collects all its placeholders.
    PropagateDirectory *directory = directories.last().second;
    BulkPropagatorDownloadJob *bulkJob = nullptr;
    for (PropagatorJob *job : std::as_const(directory->_subJobs._pendingJobs)) {
        bulkJob = qobject_cast<BulkPropagatorDownloadJob *>(job);
        if (bulkJob)
            break;
    }
    if (!bulkJob) {
        bulkJob = new BulkPropagatorDownloadJob(this, directory);
        directory->_subJobs.appendJob(bulkJob);
    }
    bulkJob->addDownloadItem(item);
}

void BrivelPropagator::addEncryptedUploadItem(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    // The uploads into one encrypted folder share its locks and metadata updates: one job per folder.
    PropagateDirectory *directory = directories.last().second;
    EncryptedUploadBatchJob *batchJob = nullptr;
    for (PropagatorJob *job : std::as_const(directory->_subJobs._pendingJobs)) {
        batchJob = qobject_cast<EncryptedUploadBatchJob *>(job);
        if (batchJob)
            break;
    }
    if (!batchJob) {
        batchJob = new EncryptedUploadBatchJob(this);
        directory->_subJobs.appendJob(batchJob);
    }
    batchJob->addItem(item);
}

void BrivelPropagator::processE2eeMetadataMigration(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA;
    PropagateDirectory *ownDirectory = directories.last().second;
    if (item->_e2eEncryptionServerCapability < EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        // Below version 2 the folder's own document is written again in the version the server has.
        ownDirectory->_subJobs.appendJob(new UpdateE2eeFolderMetadataJob(
            this, item, item->encryptedFileName().isEmpty() ? item->_file : item->encryptedFileName()));
        return;
    }
    // Version 2 migrates a whole tree at once, from its top-level folder: one job per tree.
    const QString topLevelFolder = item->_file.section(QLatin1Char('/'), 0, 0);
    const QString topLevelKey = topLevelFolder + QLatin1Char('/');
    PropagateDirectory *topLevelDirectory = nullptr;
    for (auto entry = directories.crbegin(); entry != directories.crend(); ++entry) {
        if (entry->first == topLevelKey) {
            topLevelDirectory = entry->second;
            break;
        }
    }
    const bool isTopLevelItem = item->_file == topLevelFolder;
    if (topLevelDirectory) {
        for (PropagatorJob *job : std::as_const(topLevelDirectory->_subJobs._pendingJobs)) {
            if (auto migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job)) {
                if (!isTopLevelItem)
                    migration->addSubJobItem(item->encryptedFileName(), item);
                return;
            }
        }
    }
    auto migration = new UpdateMigratedE2eeMetadataJob(this,
        topLevelDirectory && topLevelDirectory->_item ? topLevelDirectory->_item : item, remotePath() + topLevelFolder,
        remotePath());
    if (!isTopLevelItem)
        migration->addSubJobItem(item->encryptedFileName(), item);
    // In the top-level folder's directory the next nested folders of the tree find it.
    (topLevelDirectory ? topLevelDirectory : ownDirectory)->_subJobs.appendJob(migration);
}

void BrivelPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    // Folders to delete locally because the server removed them; usually there are none.
    QHash<QString, SyncFileItemPtr> removedFolders;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (item->isDirectory() && item->_direction == SyncFileItem::Down
            && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
            removedFolders.insert(item->_file, item);
    }
    if (removedFolders.isEmpty())
        return;

    QHash<QString, qsizetype> firstIndex;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!firstIndex.contains(items.at(i)->_file))
            firstIndex.insert(items.at(i)->_file, i);
    }

    // A new local folder inside a folder removed on the server: the removed folders above it, up to
    // its top folder, are uploaded again instead of deleted locally.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const SyncFileItemPtr &item = items.at(i);
        if (item->_instruction != TirvoEnums::TIRVO_INSTRUCTION_NEW || item->_direction != SyncFileItem::Up
            || !item->isDirectory() || item->_file == QLatin1String("/"))
            continue;
        const QString &path = item->_file;
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        const auto topFolder = firstIndex.constFind(parts.first());
        if (topFolder == firstIndex.constEnd() || *topFolder > i)
            continue;
        for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            const auto removed = removedFolders.constFind(path.left(slash));
            if (removed == removedFolders.constEnd()
                || (*removed)->_instruction != TirvoEnums::TIRVO_INSTRUCTION_REMOVE)
                continue;
            qCWarning(lcPropagator) << "WARNING: New directory to upload " << path
                                    << "is in the removed directories tree " << (*removed)->_file
                                    << " This should not happen! But, we are going to reupload the entire folder "
                                       "structure.";
            (*removed)->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
            (*removed)->_direction = SyncFileItem::Up;
        }
    }
}

PropagateItemJob *BrivelPropagator::createJob(const SyncFileItemPtr &item)
{
    // Each kind of change has its job.
    // What exists at the item's path in the other form is replaced only with a type change.
    const bool deleteExisting = item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE;
    const auto download = [this, &item](bool deleteExistingFolder) {
        auto job = new PropagateDownloadFile(this, item);
        job->setDeleteExistingFolder(deleteExistingFolder);
        return job;
    };
    switch (item->_instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down)
            return new PropagateLocalRemove(this, item);
        return new PropagateRemoteDelete(this, item);
    case TirvoEnums::TIRVO_INSTRUCTION_RENAME:
        if (item->_direction == SyncFileItem::Up)
            return new PropagateRemoteMove(this, item);
        return new PropagateLocalRename(this, item);
    case TirvoEnums::TIRVO_INSTRUCTION_NEW:
    case TirvoEnums::TIRVO_INSTRUCTION_CONFLICT:
    case TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE:
        if (item->isDirectory()) {
            if (item->_direction == SyncFileItem::Up) {
                auto job = new PropagateRemoteMkdir(this, item);
                job->setDeleteExisting(deleteExisting);
                return job;
            }
            auto job = new PropagateLocalMkdir(this, item);
            job->setDeleteExistingFile(deleteExisting);
            return job;
        }
        if (item->_direction == SyncFileItem::Up)
            return createUploadJob(item, deleteExisting);
        return download(deleteExisting);
    case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
        if (item->_direction == SyncFileItem::Up)
            return createUploadJob(item, false);
        return download(false);
    case TirvoEnums::TIRVO_INSTRUCTION_IGNORE:
    case TirvoEnums::TIRVO_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_VFS_METADATA:
        return new PropagateVfsUpdateMetadataJob(this, item);
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return new UpdateMigratedE2eeMetadataJob(
            this, item, remotePath() + item->_file.section(QLatin1Char('/'), 0, 0), remotePath());
    default:
        return nullptr;
    }
}

PropagateItemJob *BrivelPropagator::createUploadJob(const SyncFileItemPtr &item, bool deleteExisting)
{
    PropagateUploadFileCommon *job = nullptr;
    if (item->_size > _syncOptions._initialChunkSize && _account->capabilities().chunkingNg())
        job = new PropagateUploadFileNG(this, item);
    else
        job = new PropagateUploadFileV1(this, item);
    job->setDeleteExisting(deleteExisting);
    return job;
}

} // namespace Qiv
