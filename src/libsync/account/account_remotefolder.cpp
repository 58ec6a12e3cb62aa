// The listing of a remote folder's new children, for placeholders made on demand.
#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "jobs/dav/lscoljob.h"
#include "network/httplogger.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPromise>

namespace Qiv {

// Lists one remote folder and delivers its not yet known children through a promise, each as the
// data for a placeholder. The job reports entries one at a time; the folder itself, entries
// already in the journal and unreadable ones are left out, and the rest are added as results.
// Success and failure both end in finish(), so the promise must stay alive until then, as must the
// journal.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;

    // The promise is finished here without having been started, so a caller waiting on its future
    // gets an empty result instead of waiting forever.
    if (!credentials() || !credentials()->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        promise->finish();
        return;
    }

    auto listFolderJob = new LsColJob(sharedFromThis(), subPath);
    listFolderJob->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, sharedFromThis()));

    // Failure is only logged, not passed on: the future ends normally with the results added so
    // far, and its consumer can't tell this from a complete listing.
    const auto finishWithError = [promise, subPath](QNetworkReply *reply) {
        if (reply)
            qCWarning(lcAccount) << "ls col job" << subPath << "error"
                                 << HttpLogger::redactSecrets(reply->errorString());
        else
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        promise->finish();
    };
    connect(listFolderJob, &LsColJob::networkError, this, finishWithError);
    connect(listFolderJob, &LsColJob::finishedWithError, this, finishWithError);
    connect(listFolderJob, &LsColJob::finishedWithoutError, this, [promise, subPath] {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        promise->finish();
    });

    // The journal works with paths relative to the sync root, so the root is cut off: with root
    // "/Photos", "Photos/2023/" becomes "2023/". The trailing slash in the prefix keeps a sibling
    // such as "Photos2" from matching.
    const QString rootPrefix = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    const QString relativePath = subPath.startsWith(rootPrefix) ? subPath.mid(rootPrefix.size()) : subPath;

    connect(listFolderJob, &LsColJob::directoryListingIterated, this,
        [this, promise, listFolderJob, relativePath, journalForFolder](
            const QString &name, const ListingProperties &properties) {
            // The folder itself, wherever the listing names it.
            if (listFolderJob->isListedFolder(name))
                return;

            qCInfo(lcAccount) << "ls col job" << relativePath << "new file" << name << properties.count();

            // Takes the part after the last slash. Without a slash lastIndexOf() gives -1, and
            // mid(0) keeps the whole name.
            const QString childName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
            // Directly under the root there is no parent to prepend. Otherwise exactly one slash
            // joins the two: "2023/" and "a.jpg" give "2023/a.jpg".
            const QString childPath = relativePath.isEmpty()
                ? childName
                : Utility::noTrailingSlashPath(relativePath) + QLatin1Char('/') + childName;

            SyncJournalFileRecord record;
            // A child with a valid record is already known to the sync, so no second placeholder
            // is offered for it.
            if (journalForFolder->getFileRecord(childPath.toUtf8(), &record) && record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << childPath;
                return;
            }

            RemoteInfo remoteInfo;
            remoteInfo.name = childName;
            // Stands for an unknown size until the listed properties supply one.
            remoteInfo.size = -1;
            const auto algorithm = serverHasMountRootProperty()
                ? RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot
                : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
            LsColJob::propertyMapToRemoteInfo(properties, algorithm, remoteInfo);
            // Must come after the properties are read, since they decide whether the entry is a
            // directory.
            if (remoteInfo.isDirectory)
                remoteInfo.size = 0;

            // Only permissions that were sent and lack the read right exclude an entry; when none
            // were sent, it is kept.
            if (!remoteInfo.remotePerm.isUnset() && !remoteInfo.remotePerm.testBit(RemotePermissions::ReadAllowed)) {
                qCWarning(lcAccount) << "skip non-readable item" << childPath;
                return;
            }

            promise->addResult(PlaceholderCreateInfo {childName, childName.toStdWString(), childPath, remoteInfo});
        });

    // Started before the job, so that the future is already running when the first entry arrives.
    promise->start();
    listFolderJob->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace Qiv
