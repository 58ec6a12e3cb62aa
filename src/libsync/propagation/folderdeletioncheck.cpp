#include "propagation/folderdeletioncheck.h"

#include "jobs/dav/lscoljob.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace Qiv {

FolderDeletionCheck::FolderDeletionCheck(BrivelPropagator *propagator, const QString &folder, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _folder(folder)
    , _foldersToList({folder})
{
}

void FolderDeletionCheck::start()
{
    listNextFolder();
}

void FolderDeletionCheck::abort()
{
    if (_listing && _listing->reply())
        _listing->reply()->abort();
}

QMap<QByteArray, QByteArray> FolderDeletionCheck::deletionConditions() const
{
    return {{QByteArrayLiteral("If-Match"), '"' + _listedEtag + '"'}};
}

void FolderDeletionCheck::listNextFolder()
{
    // A listing without the folder's own ETag vouches for nothing.
    if (_foldersToList.isEmpty() && _changedEntry.isEmpty() && _listedEtag.isEmpty())
        _changedEntry = _folder;
    if (!_changedEntry.isEmpty()) {
        qCInfo(lcPropagator) << _folder << "changed on the server since discovery at" << _changedEntry;
        Q_EMIT finished(Outcome::Changed);
        return;
    }
    if (_foldersToList.isEmpty()) {
        Q_EMIT finished(Outcome::AsRecorded);
        return;
    }
    const QString folder = _foldersToList.takeFirst();
    auto *job = new LsColJob(_propagator->account(), _propagator->fullRemotePath(folder));
    _listing = job;
    job->setProperties({"resourcetype", "getetag"});
    job->setFillFolderInfos(false);
    connect(job, &LsColJob::directoryListingIterated, this,
        [this, job, folder](const QString &name, const ListingProperties &properties) {
            RemoteInfo entry;
            LsColJob::propertyMapToRemoteInfo(
                properties, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, entry);
            compareEntry(*job, folder, name, entry.etag, entry.isDirectory);
        });
    connect(job, &LsColJob::finishedWithoutError, this, &FolderDeletionCheck::listNextFolder);
    connect(job, &LsColJob::finishedWithError, this, [this, folder](QNetworkReply *reply) {
        if (reply->error() == QNetworkReply::ContentNotFoundError) {
            // The folder itself gone leaves nothing to delete; a folder below it gone changed the
            // folder's ETag, which the deletion then finds.
            if (folder == _folder) {
                Q_EMIT finished(Outcome::Gone);
                return;
            }
            listNextFolder();
            return;
        }
        _networkError = reply->error();
        _httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _errorString = reply->errorString();
        Q_EMIT finished(Outcome::Failed);
    });
    job->start();
}

void FolderDeletionCheck::compareEntry(
    const LsColJob &job, const QString &folder, const QString &name, const QByteArray &etag, bool isDirectory)
{
    if (job.isListedFolder(name)) {
        // A file in the folder's place is another resource than the one discovery saw, whatever
        // its ETag: the deletion would take a version nobody here saw.
        if (!isDirectory)
            _changedEntry = folder;
        else if (folder == _folder)
            _listedEtag = etag;
        return;
    }
    QString listed = name;
    if (listed.endsWith(QLatin1Char('/')))
        listed.chop(1);
    const QString path = folder + listed.mid(listed.lastIndexOf(QLatin1Char('/')));
    SyncJournalFileRecord record;
    if (!_propagator->journal()->getFileRecord(path.toUtf8(), &record) || !record.isValid()) {
        _changedEntry = path;
    } else if (record._etag != etag) {
        // A folder in which the run changed something is examined in turn.
        if (isDirectory && record.isDirectory() && _propagator->serverChangedAtOrBelow(record.path()))
            _foldersToList.append(record.path());
        else
            _changedEntry = path;
    }
}

} // namespace Qiv

#include "moc_folderdeletioncheck.cpp"
