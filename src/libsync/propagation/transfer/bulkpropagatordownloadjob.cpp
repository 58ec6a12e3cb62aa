/*
 * Turns a batch of virtual files into local placeholders with one call to the virtual file system,
 * then records and reports them one by one. Items are collected first; the first scheduling call
 * runs the whole batch synchronously, from name checks through placeholder creation to metadata,
 * so the job has finished when that call returns. The first clash or metadata failure ends the
 * batch, and each path out goes through done(), which emits finished.
 */
#include "propagation/transfer/bulkpropagatordownloadjob.h"

#include "account/account.h"
#include "filesystembase.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"

#include <QDir>

namespace Qiv {

Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "corvyn.sync.propagator.bulkdownload", QtInfoMsg)

namespace {
bool serverForbidsWriting(const SyncFileItem &item)
{
    // Unset permissions count as writable; only a known set without WriteAllowed gives true.
    return !item._remotePerm.isUnset() && !item._remotePerm.testBit(RemotePermissions::WriteAllowed);
}
} // namespace

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(BrivelPropagator *propagator, PropagateDirectory *)
    : PropagatorJob(propagator)
{
}

void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    // Other item types are logged and dropped, so this job neither creates nor reports them.
    if (item->_type != TirvoEnums::ItemTypeVirtualFile && item->_type != TirvoEnums::ItemTypeVirtualFileDehydration) {
        qCWarning(lcBulkPropagatorDownloadJob)
            << "Failed to process bulk download for a non-virtual file" << item->_file;
        return;
    }
    _filesToDownload.append(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted)
        return false;
    // Leaving NotYetStarted first keeps a repeated call, even one made while start() runs, from
    // running the batch again.
    _state = Running;
    start();
    return false;
}

void BulkPropagatorDownloadJob::start()
{
    if (propagator()->abortRequested()) {
        abortWithError({}, SyncFileItem::NormalError, QString());
        return;
    }

    // All names are checked before any placeholder is made, so a clash in the third of five files
    // leaves none of the five created.
    for (const auto &item : std::as_const(_filesToDownload)) {
        if (propagator()->localFileNameClash(item->_file)) {
            const QString nativePath = QDir::toNativeSeparators(item->_file);
            qCWarning(lcBulkPropagatorDownloadJob)
                << "File" << nativePath << "can not be downloaded because of a local file name clash!";
            abortWithError(item, SyncFileItem::FileNameClash,
                tr("File %1 can not be downloaded because of a local file name clash!").arg(nativePath));
            return;
        }
    }

    if (const auto created = propagator()->syncOptions()._vfs->createPlaceholders(_filesToDownload); !created) {
        qCCritical(lcBulkPropagatorDownloadJob) << "Could not create placholders:" << created.error();
        // The batch call gives one error for all files, so each item is marked failed and reported
        // here. The null item passed below keeps abortWithError() from reporting one twice.
        for (const auto &item : std::as_const(_filesToDownload)) {
            item->_status = SyncFileItem::NormalError;
            finalizeOneFile(item);
        }
        abortWithError({}, SyncFileItem::NormalError, created.error());
        return;
    }

    for (const auto &item : std::as_const(_filesToDownload)) {
        // A failure stops the loop at this item; earlier files were already reported as successful
        // and stay so.
        if (!updateMetadata(*item)) {
            abortWithError(item, SyncFileItem::NormalError,
                //: error with update metadata of new Win VFS file
                tr("Unable to update metadata of new file %1.").arg(item->_file));
            return;
        }
        if (serverForbidsWriting(*item))
            FileSystem::setFileReadOnly(propagator()->fullLocalPath(item->_file), true);
        item->_status = SyncFileItem::Success;
        finalizeOneFile(item);
    }
    _filesToDownload.clear();
    done(SyncFileItem::Success);
}

bool BulkPropagatorDownloadJob::updateMetadata(const SyncFileItem &item)
{
    const auto updated = propagator()->updateMetadata(item, Vfs::AllMetadata);
    if (!updated) {
        qCWarning(lcBulkPropagatorDownloadJob) << "Error updating metadata:" << item._file << updated.error();
        return false;
    }
    // Locked arrives as a successful result, yet the job treats it as a failure for this file.
    if (*updated == Vfs::ConvertToPlaceholderResult::Locked) {
        qCWarning(lcBulkPropagatorDownloadJob) << "The file" << item._file << "is currently in use";
        return false;
    }
    propagator()->commitJournalFor(BrivelPropagator::JournalWrite::ChangedItem, QStringLiteral("download file start2"));

    // A lock of this user's own (not an application's) leaves the file as the permissions say.
    const QString localPath = propagator()->fullLocalPath(item._file);
    // An application lock held under this account's own user id still counts as foreign, so the
    // file becomes read-only.
    const bool lockedByOthers = item._locked == SyncFileItemEnums::LockStatus::LockedItem
        && (item.lockOwnerId() != propagator()->account()->davUser()
            || item.lockOwnerType() == SyncFileItemEnums::LockOwnerType::AppLock);
    if (lockedByOthers) {
        qCDebug(lcBulkPropagatorDownloadJob) << "file is locked: making it read only";
        FileSystem::setFileReadOnly(localPath, true);
    } else {
        const bool readOnly = serverForbidsWriting(item);
        qCDebug(lcBulkPropagatorDownloadJob)
            << "file is not locked: making it" << (readOnly ? "read only" : "read write");
        FileSystem::setFileReadOnlyWeak(localPath, readOnly);
    }
    return true;
}

void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &item)
{
    // Any status but Success is reported as GenericError, a name clash included.
    propagator()->reportItemCompleted(
        item, item->_status == SyncFileItem::Success ? ErrorCategory::NoError : ErrorCategory::GenericError);
}

void BulkPropagatorDownloadJob::done(SyncFileItem::Status status)
{
    // Keeps finished from being emitted twice, since the composite deletes the job after it.
    if (_state == Finished)
        return;
    _state = Finished;
    emit finished(status);
}

void BulkPropagatorDownloadJob::abortWithError(
    const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    // Without an item only the job's own status is passed on; the error text then goes to the log
    // alone.
    if (item) {
        item->setErrorString(error);
        item->_status = status;
        finalizeOneFile(item);
    }
    done(status);
}

} // namespace Qiv

#include "moc_bulkpropagatordownloadjob.cpp"
