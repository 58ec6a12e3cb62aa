// The folder manager's checks of the paths of new folders, the free path it proposes for one, and
// the moving aside of a local folder before a first sync.
#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/filesystem.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace Qiv {

// Decides whether a local directory can become a sync folder and clears the way for one. A path is
// first checked on disk, then compared in canonical form with the loaded folders, so that symbolic
// links can't hide an overlap. The search for a free path runs its numbered candidates through
// that same check. Starting afresh renames an existing directory to a free backup name, after
// unloading the folder that works in it, and creates an empty one in its place.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

// Paths of new folders

namespace {

/// Why the path cannot hold a new folder, looking at its nearest existing ancestor; empty when it can.
QString checkPathLocally(const QString &path)
{
    if (path.isEmpty())
        return FolderMan::tr("Please choose a different location. The selected folder isn't valid.");
    const QString native = QDir::toNativeSeparators(path);
    const QDir dir(path);
    // Looks for journals on each level visited. A directory that doesn't exist lists nothing, so
    // the check passes on to its parent.
    const QStringList journals = dir.entryList(
        {QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")}, QDir::Files | QDir::Hidden | QDir::System);
    if (!journals.isEmpty())
        return FolderMan::tr("Please choose a different location. %1 is already being used as a sync folder.")
            .arg(native);
    const QFileInfo info(path);
    if (FileSystem::fileExists(path, info)) {
        if (!FileSystem::isDir(path, info))
            return FolderMan::tr("Please choose a different location. The path %1 isn't a folder.").arg(native);
        if (!FileSystem::isWritable(path, info)) {
            //: folder location
            return FolderMan::tr(
                "Please choose a different location. You don't have enough permissions to write to %1.")
                .arg(native);
        }
        return {};
    }
    // For "/home/u/a/b" with just "/home/u" existing, the calls go b, a, u, and u decides.
    // Directories above the first existing one aren't examined. A root is its own parent, which
    // ends the recursion for something like a missing drive.
    const QString parent = info.dir().path();
    if (parent == path)
        return FolderMan::tr("Please choose a different location. The path %1 doesn't exist.").arg(native);
    return checkPathLocally(parent);
}

/// The canonical path of a path that may not exist yet: that of its nearest existing ancestor with
/// the rest appended.
QString canonicalPathOfMaybeMissing(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString parent = info.dir().path();
    if (parent == path)
        return path;
    // If "/link" points to "/data", then "/link/new/x" becomes "/data/new/x". Directly below the
    // root the result has a double slash, as in "//new"; the callers' cleanPath() takes care of
    // that.
    return canonicalPathOfMaybeMissing(parent) + QLatin1Char('/') + info.fileName();
}

} // namespace

std::pair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(
    const QString &path, const QUrl &serverUrl) const
{
    if (const QString message = checkPathLocally(path); !message.isEmpty()) {
        qCDebug(lcFolderMan) << path << message;
        return {PathUnusable, message};
    }
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString native = QDir::toNativeSeparators(path);
    // The closing slash makes the prefix tests below work on whole names: without it "/a/Sync2"
    // would seem to lie inside "/a/Sync".
    const QString userDir = QDir::cleanPath(canonicalPathOfMaybeMissing(path)) + QLatin1Char('/');
    for (Folder *folder : _folderMap) {
        const QString folderDir = QDir::cleanPath(canonicalPathOfMaybeMissing(folder->path())) + QLatin1Char('/');
        const bool same = QString::compare(userDir, folderDir, cs) == 0;
        if (!same && folderDir.startsWith(userDir, cs)) {
            return {PathContainsSyncFolder,
                tr("Please choose a different location. %1 is already being used as a sync folder.").arg(native)};
        }
        if (!same && userDir.startsWith(folderDir, cs)) {
            return {PathInsideSyncFolder,
                tr("Please choose a different location. %1 is already contained in a folder used as a sync folder.")
                    .arg(native)};
        }
        // The same directory is refused just for the same account on the same server; for another
        // account, or without a valid `serverUrl`, the loop goes on.
        if (same && serverUrl.isValid()) {
            const AccountPtr account = folder->accountState()->account();
            QUrl folderUrl = account->url();
            // The account's URL is completed with the user name before the comparison, so
            // `serverUrl` has to carry the user name too.
            if (account->credentials())
                folderUrl.setUserName(account->credentials()->user());
            if (serverUrl == folderUrl) {
                //: folder location, server url
                return {PathAlreadySyncedForAccount,
                    tr("Please choose a different location. %1 is already being used as a sync folder for %2.")
                        .arg(native, serverUrl.toString())};
            }
        }
    }
    return {PathValid, QString()};
}

QString FolderMan::findGoodPathForNewSyncFolder(
    const QString &basePath, const QUrl &serverUrl, GoodPathStrategy strategy) const
{
    const QString parentPath = QFileInfo(basePath).dir().canonicalPath();
    // If the parent already belongs to a sync folder, no number appended to the name would help,
    // so the base path comes back as it is.
    if (!parentPath.isEmpty() && folderForPath(parentPath))
        return basePath;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        // The numbering starts with 2: "Sync", "Sync2", "Sync3", up to "Sync100".
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        if (!checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty())
            continue;
        // With the other strategy an existing directory is acceptable as long as it passes the
        // validity check.
        if (strategy == NewPathOnly && FileSystem::fileExists(candidate))
            continue;
        return candidate;
    }
    // Callers can't take the result as valid: here, as in the early return above, it is a path
    // that failed or skipped the check.
    return basePath;
}

QString FolderMan::getBackupName(QString fullPathName) const
{
    if (fullPathName.endsWith(QLatin1Char('/')))
        fullPathName.chop(1);
    // Both an empty path and "/" end here, as the slash has been cut off.
    if (fullPathName.isEmpty())
        return {};
    QString candidate = fullPathName + QStringLiteral(" (backup)");
    // "/home/u/Sync/" gives "/home/u/Sync (backup)", then "/home/u/Sync (backup 2)" if that is
    // taken, and so on until a name is free.
    for (int number = 2; FileSystem::fileExists(candidate); ++number)
        candidate = fullPathName + QStringLiteral(" (backup %1)").arg(number);
    return candidate;
}

bool FolderMan::startFromScratch(const QString &localFolder)
{
    if (localFolder.isEmpty())
        return false;
    // Also strips a trailing slash, with which fileName() below would be empty.
    const QString path = QDir::cleanPath(localFolder);
    const QFileInfo info(path);
    const QString folderName = info.fileName();
    const QString parentDir = info.dir().path();

    if (FileSystem::fileExists(path, info)) {
        // Hidden and system entries count as content, so a directory holding nothing but a dot
        // file is still moved aside.
        if (info.isDir() && QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
            return true;
        }
        // A loaded folder at or around the path must not go on working in a directory renamed
        // under it: it is unloaded, and its settings entry stays for the caller to replace.
        if (Folder *folder = folderForPath(path)) {
            if (path.startsWith(folder->cleanPath()))
                unregisterFolderPath(folder->alias());
            // The database is closed before the rename below; an open file can block the renaming
            // of its directory on Windows.
            folder->journalDb().close();
            const bool running = folder->isSyncRunning();
            if (running)
                folder->slotTerminateSync();
            // Taken out of the manager before the signal, so listeners no longer see it in the
            // map. A folder whose sync was running must outlive this call and is deleted when that
            // sync reports its end.
            unloadFolder(folder);
            if (running)
                connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
            else
                delete folder;
            Q_EMIT folderListChanged(_folderMap);
        }
        const QString backupName = getBackupName(parentDir + QLatin1Char('/') + folderName);
        QString error;
        if (!FileSystem::rename(path, backupName, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << path << "to" << backupName
                                   << "error:" << error;
            // Whatever the result, a folder unloaded above isn't loaded again here.
            return false;
        }
    }
    // mkdir() creates a single level, so the parent directory must exist. This is also reached
    // directly when nothing was at the path.
    if (!QDir(parentDir).mkdir(folderName)) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << path;
        return false;
    }
    return true;
}

} // namespace Qiv
