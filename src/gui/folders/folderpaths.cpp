#include "folders/folderpaths.h"

#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "folders/folderowner.h"
#include "folders/foldersettingsentry.h"
#include "folders/selectivesynclists.h"
#include "platform/filesystem.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

namespace Qiv {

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
    return canonicalPathOfMaybeMissing(parent) + QLatin1Char('/') + info.fileName();
}

} // namespace

FolderPaths::FolderPaths(FolderOwner &owner)
    : _owner(owner)
{
}

Folder *FolderPaths::folderForPath(const QString &path) const
{
    const QString target = QDir::cleanPath(path) + QLatin1Char('/');
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (Folder *folder : _owner.map()) {
        if (target.startsWith(folder->cleanPath() + QLatin1Char('/'), cs))
            return folder;
    }
    return nullptr;
}

std::pair<FolderPaths::PathValidityResult, QString> FolderPaths::checkPathValidityForNewFolder(
    const QString &path, const QUrl &serverUrl) const
{
    if (const QString message = checkPathLocally(path); !message.isEmpty()) {
        qCDebug(lcFolderMan) << path << message;
        return {PathUnusable, message};
    }
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString native = QDir::toNativeSeparators(path);
    const QString userDir = QDir::cleanPath(canonicalPathOfMaybeMissing(path)) + QLatin1Char('/');
    for (Folder *folder : _owner.map()) {
        const QString folderDir = QDir::cleanPath(canonicalPathOfMaybeMissing(folder->path())) + QLatin1Char('/');
        const bool same = QString::compare(userDir, folderDir, cs) == 0;
        if (!same && folderDir.startsWith(userDir, cs)) {
            return {PathContainsSyncFolder,
                FolderMan::tr("Please choose a different location. %1 is already being used as a sync folder.")
                    .arg(native)};
        }
        if (!same && userDir.startsWith(folderDir, cs)) {
            return {PathInsideSyncFolder,
                FolderMan::tr(
                    "Please choose a different location. %1 is already contained in a folder used as a sync folder.")
                    .arg(native)};
        }
        if (same && serverUrl.isValid()) {
            const AccountPtr account = folder->accountState()->account();
            QUrl folderUrl = account->url();
            if (account->credentials())
                folderUrl.setUserName(account->credentials()->user());
            if (serverUrl == folderUrl) {
                //: folder location, server url
                return {PathAlreadySyncedForAccount,
                    FolderMan::tr(
                        "Please choose a different location. %1 is already being used as a sync folder for %2.")
                        .arg(native, serverUrl.toString())};
            }
        }
    }
    return {PathValid, QString()};
}

QString FolderPaths::findGoodPathForNewSyncFolder(
    const QString &basePath, const QUrl &serverUrl, GoodPathStrategy strategy) const
{
    const QString parentPath = QFileInfo(basePath).dir().canonicalPath();
    if (!parentPath.isEmpty() && folderForPath(parentPath))
        return basePath;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        if (!checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty())
            continue;
        if (strategy == NewPathOnly && FileSystem::fileExists(candidate))
            continue;
        return candidate;
    }
    return basePath;
}

QString FolderPaths::getBackupName(QString fullPathName) const
{
    if (fullPathName.endsWith(QLatin1Char('/')))
        fullPathName.chop(1);
    if (fullPathName.isEmpty())
        return {};
    QString candidate = fullPathName + QStringLiteral(" (backup)");
    for (int number = 2; FileSystem::fileExists(candidate); ++number)
        candidate = fullPathName + QStringLiteral(" (backup %1)").arg(number);
    return candidate;
}

bool FolderPaths::removeOldJournal(const QString &journalDbFile)
{
    if (!QFile::exists(journalDbFile) || QFile::remove(journalDbFile))
        return true;
    qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
    return false;
}

std::unique_ptr<QMessageBox> FolderPaths::journalGoneQuestion(const QString &journalDbFile)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, FolderMan::tr("Could not reset folder state"),
        FolderMan::tr(
            "An old sync journal \"%1\" was found, but could not be removed. Please make sure that no application is "
            "currently using it.")
            .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile))),
        QMessageBox::Retry | QMessageBox::Abort);
    box->setObjectName(QStringLiteral("journalGoneBox"));
    return box;
}

int FolderPaths::countSyncJournals(const QString &path)
{
    return int(QDir(path)
                   .entryList({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")},
                       QDir::Files | QDir::Hidden | QDir::System)
                   .size());
}

std::optional<QString> FolderPaths::unsupportedConfiguration(const QString &path)
{
    if (countSyncJournals(path) <= 1)
        return std::nullopt;
    return FolderMan::tr(
        "The folder %1 is linked to multiple accounts.\nThis setup can cause data loss and it is no longer "
        "supported.\nTo resolve this issue: please remove %1 from one of the accounts and create a new sync "
        "folder.\nFor advanced users: this issue might be related to multiple sync database files found in one "
        "folder. Please check %1 for outdated and unused .sync_*.db files and remove them.")
        .arg(path);
}

bool FolderPaths::checkVfsAvailability(const QString &path, int vfsMode)
{
    return !unsupportedConfiguration(path) && Vfs::checkAvailability(path, Vfs::Mode(vfsMode));
}

bool FolderPaths::ignoreHiddenFiles() const
{
    return !_owner.map().isEmpty() && _owner.map().first()->definition().ignoreHiddenFiles;
}

void FolderPaths::setIgnoreHiddenFiles(bool ignore) const
{
    for (Folder *folder : std::as_const(_owner.map())) {
        folder->settingsEntry()->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

void FolderPaths::addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType) const
{
    Folder *folder = folderForPath(path);
    if (!folder)
        return;
    const QString relative = QDir::cleanPath(path).mid(folder->cleanPath().length() + 1);
    if (listType == SyncJournalDb::SelectiveSyncWhiteList)
        folder->selectiveSyncLists().whitelistPath(relative);
    else
        folder->selectiveSyncLists().blacklistPath(relative);
    folder->journalDb().schedulePathForRemoteDiscovery(relative.toUtf8());
    _owner.scheduleFolder(folder);
}

void FolderPaths::whitelistFolderPath(const QString &path) const
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void FolderPaths::blacklistFolderPath(const QString &path) const
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

} // namespace Qiv

#include "moc_folderpaths.cpp"
