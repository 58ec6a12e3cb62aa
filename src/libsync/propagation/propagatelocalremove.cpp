/*
 * Removes a local entry that the server no longer has, either into the trash or for good, and
 * afterwards its journal records. The checks in start come first and leave the disk untouched when
 * one of them fails; the record goes only after the entry is gone. _filesToMoveToTrash must be
 * filled before start, because both the check for unknown entries and the recursive deletion
 * consult it. A folder that could be deleted only in part ends in an error, with the records of
 * the deleted part already cleaned up.
 */
#include "propagation/propagatelocalremove.h"

#include "config/logger.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <list>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "corvyn.sync.propagator.localremove", QtInfoMsg)

QByteArray localFileIdFromFullId(const QByteArray &id)
{
    return id.left(8);
}

PropagateLocalRemove::PropagateLocalRemove(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << QString::fromUtf8(_item->discoveryTrace());

    // Either the user's option or the item's own is enough. With the flag set the entry goes to
    // the trash as a whole; _filesToMoveToTrash then matters only for the check before it.
    _moveToTrash = propagator()->syncOptions()._moveFilesToTrash
        || _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;

    if (propagator()->abortRequested())
        return;

    if (QString error; !propagator()->localParentsAreFolders(_item->_file, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }
    const QString filename = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << propagator()->withRealPaths(filename);

    // The name on disk may differ from the item's in case only: on a file system that ignores
    // case, removing "Note.txt" would take a local "note.txt" that is another entry.
    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)),
            ErrorCategory::GenericError);
        return;
    }

    // Asked as late as possible, just before the removal, so that little time is left in which a
    // local edit could go unnoticed.
    if (!unchangedSinceDiscovery(filename)) {
        // What was deleted on the server was the version discovery saw; a newer one stays for the next run.
        propagator()->setNeedsAnotherSync();
        done(SyncFileItem::SoftError,
            tr("%1 changed since the server's deletion was detected and was not removed")
                .arg(QDir::toNativeSeparators(filename)),
            ErrorCategory::GenericError);
        return;
    }

    const QString temporaryError = tr("Temporary error when removing local item removed from server.");
    if (_moveToTrash) {
        // An entry that is already gone is no error: the job goes on and deletes the record that
        // is left over.
        if (!FileSystem::fileExists(filename)) {
            qCWarning(lcPropagateLocalRemove)
                << "move to trash failed" << propagator()->withRealPaths(filename) << "was already deleted";
        } else if (QString error; !moveToTrash(filename, &error)) {
            qCWarning(lcPropagateLocalRemove)
                << "move to trash failed" << propagator()->withRealPaths(filename) << error;
            // A failed move to the trash does not fall back to deleting. The entry and its record
            // both stay.
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    } else if (_item->isDirectory()) {
        // The empty suffix stands for the item's own folder. A folder that is missing skips the
        // deletion and goes on to its records.
        if (FileSystem::fileExists(filename) && !removeRecursively(QString())) {
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    } else if (FileSystem::fileExists(filename)) {
        // Removing a file changes the folder that holds it, so that folder has to be writable,
        // whatever the permissions of the file.
        const FileSystem::FilePermissionsRestore writableFolder(
            QFileInfo(filename).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
        if (QString error; !FileSystem::remove(filename, &error)) {
            qCWarning(lcPropagateLocalRemove) << "remove failed" << propagator()->withRealPaths(filename) << error;
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    }

    propagator()->reportProgress(*_item, 0);
    // The record may have moved since discovery: after folder A was renamed to B in this run, the
    // record of A/x stands at B/x. For a folder the records below it go as well.
    if (!deleteRecordOrFail(recordedPath(), _item->isDirectory()))
        return;
    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::ChangedItem, QStringLiteral("Local remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateLocalRemove::unchangedSinceDiscovery(const QString &path) const
{
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is missing, so such a link needs
    // the second test to count as present.
    if (!info.exists() && !info.isSymLink())
        return true;
    // isDir() follows links too. Without the link test, a link to a folder would pass for the
    // folder that discovery saw.
    if (info.isSymLink() || info.isDir() != _item->isDirectory()) {
        qCInfo(lcPropagateLocalRemove) << propagator()->withRealPaths(path) << "is of another kind than discovery saw";
        return false;
    }
    if (!_item->isDirectory())
        return localFileUnchangedSinceDiscovery(path);
    // The first check finds what changed since discovery began. When the local side came from the
    // journal, an older entry may have gone unseen, so the content is compared with the records as
    // well.
    return localFolderUnchangedSinceDiscovery(path) && (!_item->_localSideFromRecord || holdsRecordedEntriesOnly(path));
}

bool PropagateLocalRemove::holdsRecordedEntriesOnly(const QString &path) const
{
    // Files bound for the trash are skipped since they never reached the server; comparing them
    // with records would block the removal. The set holds real absolute paths, so the entry's path
    // is converted before the lookup.
    return entriesAreAsRecorded(path, recordedPath(),
        [this](const QString &entry) { return _filesToMoveToTrash.contains(propagator()->realLocalPath(entry)); });
}

bool PropagateLocalRemove::moveToTrash(const QString &path, QString *errorString) const
{
    const FileSystem::FilePermissionsRestore writableFolder(
        QFileInfo(path).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    // Links are left out because a change of permissions would go through the link to the folder
    // it points to.
    const bool readOnlyFolder = FileSystem::isDir(path) && !FileSystem::isSymLink(path)
        && FileSystem::isFolderReadOnly(path.toStdU16String());
    if (readOnlyFolder)
        FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite);
    // The trash records a deep item by its full path, to be put back there.
    if (FileSystem::moveToTrash(path, errorString, propagator()->realLocalPath(path)))
        return true;
    // Only a failed move restores the entry's own permission, as the folder is then still at its
    // old place.
    if (readOnlyFolder)
        FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadOnly);
    return false;
}

bool PropagateLocalRemove::removeRecursively(const QString &pathSuffix)
{
    const QString absolute = propagator()->fullLocalPath(_item->_file + pathSuffix);
    const FileSystem::FilePermissionsRestore writableFolder(
        QFileInfo(absolute).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    qCInfo(lcPropagateLocalRemove) << "delete" << propagator()->withRealPaths(absolute);
    emit propagator()->touchedFile(absolute);

    // Every folder is deleted after its content and put in front of it here.
    std::list<std::pair<QString, bool>> deleted;
    // The callback notes each deleted path, and the last function decides how a single file goes.
    // When that returns false, the file stays and the whole call counts as failed.
    const bool success = FileSystem::removeRecursively(
        absolute, [&deleted](const QString &path, bool isDir) { deleted.emplace_front(path, isDir); }, nullptr, nullptr,
        [this](const QString &path, QString *error) {
            // What a deep folder holds is named through the folder's descriptor.
            const QString realPath = propagator()->realLocalPath(path);
            if (!_filesToMoveToTrash.contains(realPath))
                return FileSystem::remove(path, error);
            // A new local file that never reached the server is only ever moved to the trash: when
            // that fails it stays, and so does its folder.
            if (!FileSystem::moveToTrash(path, error, realPath)) {
                qCWarning(lcPropagateLocalRemove)
                    << "move to trash failed, keeping" << propagator()->withRealPaths(path) << *error;
                return false;
            }
            return true;
        });

    // After full success start deletes all records of the folder in one go, so single records
    // matter only here.
    if (!success) {
        // The records of what is gone go; those of the folder and of what stays are kept.
        const QString localPath = propagator()->localPath();
        QString lastDeletedFolder;
        for (const auto &[deletedPath, isDir] : deleted) {
            const QString path = propagator()->realLocalPath(deletedPath);
            if (!path.startsWith(localPath))
                continue;
            // The list has a folder before its content, and the folder's records were deleted with
            // those below it, so its content is skipped. The slash test keeps siblings apart:
            // after "/s/b", with 4 characters, "/s/b/x" has a slash at index 4 and is skipped,
            // while "/s/bc" has a "c" there and is handled.
            if (!lastDeletedFolder.isEmpty() && path.size() > lastDeletedFolder.size()
                && path.at(lastDeletedFolder.size()) == QLatin1Char('/') && path.startsWith(lastDeletedFolder))
                continue;
            if (isDir)
                lastDeletedFolder = path;
            const QString relative = path.mid(localPath.size());
            // A record that cannot be deleted is logged and the loop goes on, since the caller
            // ends the job with an error in any case.
            if (!propagator()->journal()->deleteFileRecord(relative, isDir))
                qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
        }
    }
    return success;
}

} // namespace Qiv

#include "moc_propagatelocalremove.cpp"
