// Leaving a share that the user received, as the file manager's menu asks.
#include "folders/folderman.h"
#include "jobs/dav/deletejob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Qiv {

// Leaves a share by deleting its remote path on the server, after mapping the local path to it
// through the folder that holds it. Items the journal marks as encrypted are refused. Only a
// successful reply schedules the folder, so that a sync brings the local side in line.
Q_LOGGING_CATEGORY(lcFolderManShares, "corvyn.gui.folder.manager.shares", QtInfoMsg)

void FolderMan::leaveShare(const QString &localFile)
{
    const QString localPath = localFile.endsWith(QLatin1Char('/')) ? localFile.chopped(1) : localFile;
    Folder *folder = folderForPath(localPath);
    if (!folder)
        return;
    // The extra one skips the separator: with the folder at "/data/Sync", "/data/Sync/Team/Docs"
    // becomes "Team/Docs".
    const QString relativePath = QDir::cleanPath(localPath).mid(folder->cleanPath().size() + 1);
    SyncJournalFileRecord record;
    if (folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) && record.isValid()
        && record.isE2eEncrypted()) {
        qCWarning(lcFolderManShares) << "You cannot remove yourself from an encrypted share";
        return;
    }
    const QString remotePath = QDir(folder->remotePath()).filePath(relativePath);
    auto job = new DeleteJob(folder->accountState()->account(), Utility::noLeadingSlashPath(remotePath), {});
    // The folder may be removed while the request runs, so the reply handler must not keep a plain
    // pointer.
    QPointer<Folder> guarded(folder);
    connect(job, &SimpleFileJob::finishedSignal, this, [this, guarded, remotePath](QNetworkReply *reply) {
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcFolderManShares) << "Could not leave the share" << remotePath << ":" << reply->errorString();
            return;
        }
        qCInfo(lcFolderManShares) << "Left the share" << remotePath;
        if (guarded)
            scheduleFolder(guarded);
    });
    job->start();
}

} // namespace Qiv
