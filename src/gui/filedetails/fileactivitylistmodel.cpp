/*
 * Feeds the inherited activity list with the activities of a single file. A new path or account
 * state leads to load(), which turns the path into a numeric file id through the sync journal and
 * then asks the base class to refresh. startFetchJob() is the override that sends the request for
 * that id, and the inherited activitiesReceived() takes the reply.
 */
#include "filedetails/fileactivitylistmodel.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jobs/ocs/jsonapijob.h"

#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFileActivityListModel, "corvyn.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(parent)
{
    setDisplayActions(false);
    // One file's page is short and oldest first: stopping at a month's age would cut off every
    // activity after the first of a file older than that.
    setHideOldActivities(false);
    // The account state may arrive after the path; load() returns early until both are there, so
    // their order does not matter.
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath)
        return;
    _localPath = localPath;
    Q_EMIT localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    if (!accountState() || _localPath.isEmpty() || currentlyFetching())
        return;
    Folder *folder = folderManager() ? folderManager()->folderForPath(_localPath) : nullptr;
    if (!folder) {
        qCWarning(lcFileActivityListModel)
            << "Invalid folder for localPath:" << _localPath << "will not load activity list model.";
        return;
    }
    // The journal is keyed by the path within the sync folder; the extra 1 skips the slash after
    // the folder's own path.
    const QString relativePath = _localPath.mid(folder->cleanPath().size() + 1);
    SyncJournalFileRecord record;
    // A lookup can succeed and still leave a record that is not valid, so both are tested.
    if (!folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel)
            << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        return;
    }
    // The flag is needed because toLongLong() also returns 0 for text that is no number.
    bool isNumber = false;
    const qint64 fileId = record.numericFileId().toLongLong(&isNumber);
    if (!isNumber) {
        // Otherwise startFetchJob() would still find the id of the file loaded before.
        _fileId.reset();
        qCWarning(lcFileActivityListModel)
            << "No numeric file id for path:" << _localPath << "will not load activity list model.";
        return;
    }
    // Stored before the refresh, because startFetchJob() builds its query from it.
    _fileId = fileId;
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    if (!accountState() || !accountState()->isConnected() || !_fileId || currentlyFetching())
        return;
    // Set before the job starts, so that the guards here and in load() hold off a second request
    // meanwhile.
    setAndRefreshCurrentlyFetching(true);
    auto job = new JsonApiJob(
        accountState()->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    query.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    query.addQueryItem(QStringLiteral("object_id"), QString::number(*_fileId));
    job->addQueryParams(query);
    // One request brings the whole list, so the model is marked as having no further page to
    // fetch.
    setDoneFetching(true);
    job->start();
}

} // namespace Qiv
