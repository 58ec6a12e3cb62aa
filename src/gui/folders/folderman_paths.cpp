// The folder manager's moving aside of a local folder before a first sync.
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "platform/filesystem.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Qiv {

// Decides whether a local directory can become a sync folder and clears the way for one. A path is
// first checked on disk, then compared in canonical form with the loaded folders, so that symbolic
// links can't hide an overlap. The search for a free path runs its numbered candidates through
// that same check. Starting afresh renames an existing directory to a free backup name, after
// unloading the folder that works in it, and creates an empty one in its place.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

bool FolderMan::startFromScratch(const QString &localFolder)
{
    if (localFolder.isEmpty())
        return false;
    const QString path = QDir::cleanPath(localFolder);
    const QFileInfo info(path);
    const QString folderName = info.fileName();
    const QString parentDir = info.dir().path();

    if (FileSystem::fileExists(path, info)) {
        if (info.isDir() && QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
            return true;
        }
        // A loaded folder at or around the path must not go on working in a directory renamed
        // under it: it is unloaded, and its settings entry stays for the caller to replace.
        if (Folder *folder = folderForPath(path)) {
            if (path.startsWith(folder->cleanPath()))
                unregisterFolderPath(folder->alias());
            folder->journalDb().close();
            const bool running = folder->isSyncRunning();
            if (running)
                folder->slotTerminateSync();
            unloadFolder(folder);
            if (running)
                connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
            else
                delete folder;
            Q_EMIT folderListChanged(_folderMap);
        }
        const QString backupName = _folderPaths->getBackupName(parentDir + QLatin1Char('/') + folderName);
        QString error;
        if (!FileSystem::rename(path, backupName, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << path << "to" << backupName
                                   << "error:" << error;
            return false;
        }
    }
    if (!QDir(parentDir).mkdir(folderName)) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << path;
        return false;
    }
    return true;
}

} // namespace Qiv
