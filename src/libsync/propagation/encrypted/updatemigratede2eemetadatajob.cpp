/*
 * Runs a folder's metadata migration as one propagation item by handing the work to the folder
 * users job and translating its completion into an item status. Nested items have to be registered
 * before start(), which passes them on and empties its own set. On success the new encryption
 * status goes to the item and the journal.
 */
#include "propagation/encrypted/updatemigratede2eemetadatajob.h"

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcUpdateMigratedE2eeMetadataJob, "corvyn.sync.propagator.updatemigratede2eemetadatajob", QtInfoMsg)

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(BrivelPropagator *propagator, const SyncFileItemPtr &item,
    const QString &fullRemotePath, const QString &syncFolderRemotePath)
    : PropagateItemJob(propagator, item)
    , _fullRemotePath(fullRemotePath)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
{
}

// The path must equal the nested job's path(), a full server path without a leading "/"; otherwise
// the item's status is not updated.
void UpdateMigratedE2eeMetadataJob::addSubJobItem(const QString &path, const SyncFileItemPtr &item)
{
    _subJobItems.insert(path, item);
}

void UpdateMigratedE2eeMetadataJob::start()
{
    const AccountPtr account = propagator()->account();
    // Passing the user's own certificate lets Add skip the search; if it is null, the job falls
    // back to the keychain and then the server.
    auto usersJob = new UpdateE2eeFolderUsersMetadataJob(account, propagator()->journal(), _syncFolderRemotePath,
        UpdateE2eeFolderUsersMetadataJob::Add, _fullRemotePath, account->davUser(), account->displayName(),
        account->e2e()->getCertificate());
    usersJob->setParent(this);
    usersJob->setSubJobSyncItems(_subJobItems);
    _subJobItems.clear();
    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
        [this, usersJob](int code, const QString &message) {
            if (code != 200) {
                qCWarning(lcUpdateMigratedE2eeMetadataJob) << "Migration failed" << code << message;
                done(SyncFileItem::NormalError, message, ErrorCategory::GenericError);
                return;
            }
            // The users job may already be marked for deletion here, but that is deferred, so its
            // metadata can still be read.
            _item->_e2eEncryptionStatus = usersJob->encryptionStatus();
            _item->_e2eEncryptionStatusRemote = usersJob->encryptionStatus();
            // The server already holds the new metadata, so a failed journal write is logged and
            // does not fail the item.
            if (const auto written = propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata); !written)
                qCWarning(lcUpdateMigratedE2eeMetadataJob) << "Could not record the migration" << written.error();
            done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
        });
    usersJob->start(false);
}

} // namespace Qiv

#include "moc_updatemigratede2eemetadatajob.cpp"
