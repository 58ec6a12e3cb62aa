/*
 * Makes the local folder for an item and records it in the journal. The steps run in a fixed order
 * within start(): check the parents, clear a file that holds the folder's name, check for a name
 * clash, create the folder, write its record, report the outcome. A step that fails ends the job
 * there, so the record is written only for a folder that exists on disk.
 */
#include "propagation/propagatelocalmkdir.h"

#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "propagation/propagatedirectory.h"
#include "propagation/temporarilywritablefolder.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "corvyn.sync.propagator.localmkdir", QtInfoMsg)

PropagateLocalMkdir::PropagateLocalMkdir(BrivelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateLocalMkdir::start()
{
    if (propagator()->abortRequested())
        return;
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    // Comes before anything is deleted or created, because mkpath() below would also create
    // missing parents.
    if (QString error; !propagator()->localParentsAreFolders(_item->_file, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }
    const QString newDirStr = QDir::toNativeSeparators(QDir(propagator()->fullLocalPath(_item->_file)).path());

    // A folder already at the path skips this block, and mkpath() then succeeds without changing
    // it.
    if (FileSystem::fileExists(newDirStr) && FileSystem::isFile(newDirStr)) {
        if (_deleteExistingFile) {
            // Checked right before the removal, so that an edit made since discovery is kept; the
            // item then waits for another sync.
            if (!localFileUnchangedSinceDiscovery(newDirStr)) {
                propagator()->setNeedsAnotherSync();
                done(SyncFileItem::SoftError,
                    tr("The file %1 changed since discovery and was not replaced by the folder").arg(newDirStr),
                    ErrorCategory::GenericError);
                return;
            }
            if (QString error; !FileSystem::remove(newDirStr, &error)) {
                done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(newDirStr, error),
                    ErrorCategory::GenericError);
                return;
            }
        } else if (_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT) {
            if (QString error; !propagator()->createConflict(_item, _parentComposite, &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
                return;
            }
        }
    }

    // Where the file system ignores case, mkpath() for "Docs" would succeed on an existing "docs",
    // and two server folders would share one local folder.
    if (Utility::fsCasePreserving() && propagator()->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:"
                                         << _item->_file;
        done(SyncFileItem::FileNameClash,
            tr("Folder %1 cannot be created because of a local file or folder name clash!").arg(newDirStr),
            ErrorCategory::GenericError);
        return;
    }

    {
        const TemporarilyWritableFolder writableParent(propagator(), QFileInfo(newDirStr).absolutePath());
        emit propagator()->touchedFile(newDirStr);
        if (!QDir().mkpath(newDirStr)) {
            done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(newDirStr),
                ErrorCategory::GenericError);
            return;
        }
        if (const auto made = LocalItemIdentity::at(newDirStr))
            emit propagator()->placedItem(newDirStr, *made);
        if (isReadOnlyFolder(_item->_remotePerm))
            FileSystem::setFolderPermissions(newDirStr, FileSystem::FolderPermissions::ReadOnly);
    }

    // The folder job writes the final record with the ETag once everything inside has run.
    SyncFileItem newItem = *_item;
    // Set on a copy, so _item keeps the server's ETag. If the run stops before the content is
    // complete, the record holds no ETag that passes for the server's.
    newItem._etag = "_invalid_";
    // On failure the job has already ended inside the call; a second done() would report the item
    // twice.
    if (!updateMetadataOrFail(newItem))
        return;
    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::ChangedItem, QStringLiteral("localMkdir"));
    // The instruction alone selects Conflict, even if no file was in the way.
    done(_item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success,
        QString(), ErrorCategory::NoError);
}

} // namespace Qiv

#include "moc_propagatelocalmkdir.cpp"
