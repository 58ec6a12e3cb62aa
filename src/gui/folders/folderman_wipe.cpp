// The folder manager's part of the remote wipe: which folders may lose their files, the removal of
// an account's folders with their files, and whether its data was wiped.
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/foldersyncqueue.h"
#include "platform/filesystem.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <memory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

// Remote wipe

namespace {

bool isJournalFile(const QString &fileName)
{
    return fileName.startsWith(QLatin1String(".sync_")) || fileName.startsWith(QLatin1String("._sync_"));
}

/// Deletes the folder's tree without following links out of it, its journal and the journal's side
/// files last; true when nothing is left.
bool deleteFolderTree(Folder *folder)
{
    const QString root = folder->cleanPath();
    if (!QFileInfo(root).isDir()) {
        qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        return true;
    }
    QStringList journalFiles;
    FileSystem::removeRecursively(root, nullptr, nullptr, nullptr, [&](const QString &path, QString *error) {
        if (QFileInfo(path).path() == root && isJournalFile(QFileInfo(path).fileName())) {
            journalFiles.append(path);
            return true;
        }
        return FileSystem::remove(path, error);
    });
    folder->removal()->wipeForRemoval();
    for (const QString &path : std::as_const(journalFiles))
        QFile::remove(path);
    QDir().rmdir(root);
    if (QFileInfo::exists(root)) {
        qCWarning(lcFolderMan) << "Failed to remove existing folder " << root;
        return false;
    }
    qCInfo(lcFolderMan) << "wipe: Removed  file " << root;
    return true;
}

/// Deletes the removed folder's files unless the wipe refused them (`refusal` says why); true when
/// they are gone. The account's data counts as wiped when this holds for every one of its folders.
bool wipeFolderFiles(Folder *folder, const QString &refusal)
{
    if (!refusal.isEmpty()) {
        qCWarning(lcFolderMan) << "Not deleting the files of" << folder->alias() << "at" << folder->cleanPath() << ":"
                               << refusal;
        folder->removal()->wipeForRemoval();
        return false;
    }
    return deleteFolderTree(folder);
}

} // namespace

QString FolderMan::wipeRefusal(Folder *folder) const
{
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto canonical = [](const QString &path) {
        const QString resolved = QFileInfo(path).canonicalFilePath();
        return QDir::cleanPath(resolved.isEmpty() ? path : resolved);
    };
    const auto inside = [cs](const QString &path, const QString &ancestor) {
        return QString::compare(path, ancestor, cs) == 0
            || path.startsWith(ancestor.endsWith(QLatin1Char('/')) ? ancestor : ancestor + QLatin1Char('/'), cs);
    };
    const QString path = canonical(folder->cleanPath());
    if (QDir(path).isRoot())
        return QStringLiteral("it is the root of the file system");
    if (QString::compare(path, canonical(QDir::homePath()), cs) == 0)
        return QStringLiteral("it is the home folder");
    if (inside(canonical(ConfigFile().configPath()), path))
        return QStringLiteral("it holds the configuration folder");
    for (Folder *other : _folderMap) {
        if (other == folder)
            continue;
        const QString otherPath = canonical(other->cleanPath());
        if (inside(otherPath, path) || inside(path, otherPath))
            return QStringLiteral("it overlaps the folder %1").arg(other->alias());
    }
    return {};
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    QList<Folder *> folders;
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState)
            folders.append(folder);
    }
    // Decided before any folder goes: a folder overlapping another, or the home folder, keeps its
    // files, and the wipe then counts as failed.
    QHash<Folder *, QString> refusals;
    for (Folder *folder : std::as_const(folders)) {
        if (const QString why = wipeRefusal(folder); !why.isEmpty())
            refusals.insert(folder, why);
    }

    // The data is wiped when every folder's files are gone: an account without folders has nothing
    // left on disk. Folders whose run is ending are deleted when it has ended.
    struct Wipe
    {
        QPointer<AccountState> accountState;
        bool dataWiped = true;
        int pending = 0;
    };
    auto wipe = std::make_shared<Wipe>();
    wipe->accountState = accountState;
    const auto report = [this, wipe] {
        QMetaObject::invokeMethod(
            this, [this, wipe] { Q_EMIT wipeDone(wipe->accountState.data(), wipe->dataWiped); }, Qt::QueuedConnection);
    };

    for (Folder *folder : std::as_const(folders)) {
        qCInfo(lcFolderMan) << "Removing " << folder->alias();
        const bool running = folder->isSyncRunning();
        if (running)
            folder->slotTerminateSync();
        _syncQueue->remove(folder);
        const QString refusal = refusals.value(folder);
        folder->setSyncPaused(true);
        folder->settingsEntry()->removeFromSettings();
        unloadFolder(folder);
        const auto wipeFiles
            = [folder, refusal, wipe] { wipe->dataWiped = wipeFolderFiles(folder, refusal) && wipe->dataWiped; };
        if (running) {
            ++wipe->pending;
            connect(
                folder, &Folder::syncFinished, this,
                [this, folder, wipeFiles, wipe, report] {
                    wipeFiles();
                    folder->deleteLater();
                    if (--wipe->pending == 0)
                        report();
                    if (!_syncQueue->isAnySyncRunning())
                        _syncQueue->startSoon();
                },
                Qt::SingleShotConnection);
        } else {
            wipeFiles();
            delete folder;
        }
    }
    Q_EMIT folderListChanged(_folderMap);
    if (wipe->pending == 0)
        report();
}

} // namespace Qiv
