// The folder manager's side of the folder definitions in the settings file (the escaped aliases, the
// entries of newer versions), and the loading of the folders at start-up, from the accounts' settings
// groups or from the definition files of old versions.
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderman_p.h"
#include "macsandboxpersistentaccess.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>
#include <algorithm>

namespace Qiv {

// Builds the folder objects at start-up: setupFolders first drops the loaded folders, then either
// reads the entries in each account's settings groups or, if no account has such a group, hands
// over to the old definition files. Both routes fill _folderMap, and the map's size is the result.
// The settings route goes group by group through setupFoldersHelper, which puts the QSettings
// object inside one entry's group before loadFolderEntry reads, repairs and possibly renames that
// entry. Every beginGroup there needs its endGroup, because later steps depend on the group the
// object stands in. Directory access is restored before the journal files are touched and then
// passes to the folder.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

using namespace FolderManDetail;

namespace {

/// The characters a settings group name cannot hold, and their words, in the order of replacement.

/// The folder's access from its security-scoped bookmark, or null; a stale bookmark is made anew
/// in `definition`, and `refreshed` says so.
std::unique_ptr<Utility::MacSandboxPersistentAccess> restoreBookmarkAccess(
    FolderDefinition *definition, const QString &escapedAlias, bool *refreshed)
{
    // Null means no usable access, and addLoadedFolder tests just the pointer. `refreshed` is
    // written only when a new bookmark was made, so the caller must set it to false beforehand.
    std::unique_ptr<Utility::MacSandboxPersistentAccess> access;
    if (!definition->securityScopedBookmarkData.isEmpty()) {
        access = Utility::MacSandboxPersistentAccess::createFromBookmarkData(definition->securityScopedBookmarkData);
        if (access && access->isValid() && access->isStale()) {
            // The new bookmark is made while `access` is still held, since a sandboxed process
            // needs access to the directory to create one. If that fails, the old bytes stay in
            // the definition, the access is still returned, and the next start finds the same
            // stale bookmark and tries again.
            const QByteArray fresh = Utility::createSecurityScopedBookmarkData(definition->localPath);
            if (!fresh.isEmpty()) {
                definition->securityScopedBookmarkData = fresh;
                *refreshed = true;
                qCInfo(lcFolderMan) << "Refreshed stale security-scoped bookmark for folder" << escapedAlias;
            }
        } else if (!access || !access->isValid()) {
            qCWarning(lcFolderMan) << "Failed to restore security-scoped access for folder" << escapedAlias << "at"
                                   << definition->localPath;
            // An object may exist and still be invalid. Dropping it keeps the rule that a non-null
            // result is a valid access; otherwise addLoadedFolder would not mark the folder as
            // needing a bookmark.
            access.reset();
        }
    } else {
        qCDebug(lcFolderMan) << "No security-scoped bookmark data for folder" << escapedAlias;
    }
    return access;
}

/// Moves the journal of an old version, with its "-shm" and "-wal" files, from `oldJournal` to
/// `newJournal`.
void moveOldJournal(const QString &oldJournal, const QString &newJournal)
{
    // A file that does not exist counts as moved. A database that was closed properly usually has
    // no "-shm" or "-wal" file, so their absence is no failure. QFile::rename does not overwrite,
    // so a file already at the new place makes the move fail and leaves both files as they are.
    bool allMoved = true;
    // The rename stands left of the && so that it runs for each suffix even after an earlier one
    // failed. With the operands swapped, a failure on the main file would leave the other two
    // unattempted.
    for (const QString &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")}) {
        if (QFile::exists(oldJournal + suffix))
            allMoved = QFile::rename(oldJournal + suffix, newJournal + suffix) && allMoved;
    }
    if (allMoved)
        qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
    else
        qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. "
                                  "One-time loss off sync settings possible.";
}

/// A folder whose alias another account's folder has taken got a new one; it saves itself under
/// that, so its entry (the settings' current group) moves there now. Left under the old name, the
/// entry would come back at the next start as a second folder on the same directory and journal.
bool dropRenamedEntry(
    QSettings &settings, const FolderDefinition &definition, const QString &escapedAlias, const Folder *folder)
{
    // The result tells the caller whether the entry was removed. After true the folder has to be
    // saved, or its definition is in the settings under neither name.
    if (folder->alias() == definition.alias)
        return false;
    qCInfo(lcFolderMan) << "Folder" << escapedAlias << "is saved as" << folder->alias() << "from now on";
    // An empty key makes QSettings remove everything in the current group, so this must run while
    // `settings` stands in the folder's own entry. One level higher it would delete the
    // definitions of all folders in the group.
    settings.remove(QString());
    return true;
}

} // namespace

// Aliases and the settings

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    // Collects paths only and changes nothing in the settings. The lists are appended to and not
    // cleared, so the caller may pass one list for both, as setupFolders does.
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    for (const QString &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        for (const QString &groupName :
            {managerFoldersGroup, managerMultifoldersGroup, managerFoldersWithPlaceholdersGroup}) {
            if (!settings->childGroups().contains(groupName))
                continue;
            settings->beginGroup(groupName);
            qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << maxFolderSettingsVersion;
            const QString groupPath = settings->group();
            // The group and its entries carry separate version numbers, and a missing one reads as
            // 1. A group at version 2 is listed as a whole and its entries are not looked at. In a
            // group at version 1, each entry is checked against maxFolderSettingsVersion on its
            // own.
            const int groupVersion = settings->value(QStringLiteral("version"), 1).toInt();
            if (groupVersion >= 2) {
                qCInfo(lcFolderMan) << "Ignoring group:" << groupPath << "version:" << groupVersion;
                deleteKeys->append(groupPath);
            } else {
                for (const QString &alias : settings->childGroups()) {
                    const int version = settings->value(alias + QStringLiteral("/version"), 1).toInt();
                    if (version > maxFolderSettingsVersion) {
                        qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << version;
                        // The full group path is kept because the same alias may occur under
                        // several accounts. Entry 2 in Folders of account 0 gives a path ending in
                        // 0/Folders/2, which setupFoldersHelper compares with settings.group()
                        // after entering that entry.
                        ignoreKeys->append(groupPath + QLatin1Char('/') + alias);
                    }
                }
            }
            settings->endGroup();
        }
        settings->endGroup();
    }
}

// Loading

int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    // Loading adds to _folderMap, so the map has to be emptied first. The return value counts the
    // whole map, and folders left over from before would be counted too.
    unloadAndDeleteAllFolders();

    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const QStringList accountIds = settings->childGroups();
    // Folder definitions of old versions lie in files of their own: they are read while the settings
    // hold no folder group of any account, which is also the case on a start with restored accounts.
    const bool anyFolderGroup = std::any_of(accountIds.cbegin(), accountIds.cend(), [&](const QString &id) {
        // childGroups lists the direct children of the current group only, so each account's group
        // must be entered to see its folder groups, and left again before the next id. With no
        // account ids at all the result is false, and the old files are read.
        settings->beginGroup(id);
        const QStringList groups = settings->childGroups();
        settings->endGroup();
        return groups.contains(managerFoldersGroup) || groups.contains(managerMultifoldersGroup)
            || groups.contains(managerFoldersWithPlaceholdersGroup);
    });
    if (!anyFolderGroup) {
        // The old files are an alternative and not an addition: the function returns here and
        // reads no settings group.
        const int migrated = setupFoldersMigration();
        if (migrated > 0)
            AccountManager::instance()->save(false);
        return migrated;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    // One list takes both kinds of path. processGroup finds the groups to skip in it, and
    // setupFoldersHelper the single entries.
    QStringList skipKeys;
    backwardMigrationSettingsKeys(&skipKeys, &skipKeys);

    // The loop follows the loaded accounts and not the ids in the settings, so entries of an id
    // without a loaded account stay unread and untouched.
    for (const AccountStatePtr &account : AccountManager::instance()->accounts()) {
        const QString id = account->account()->id();
        if (!accountIds.contains(id))
            continue;
        settings->beginGroup(id);
        const auto processGroup = [&](const QString &group, bool backwardsCompatible, bool withPlaceholders) {
            settings->beginGroup(group);
            if (skipKeys.contains(settings->group()))
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            else
                setupFoldersHelper(*settings, account, skipKeys, backwardsCompatible, withPlaceholders);
            settings->endGroup();
        };
        // The flags record which group an entry came from: the first turns on the journal
        // migration and the backwards compatible saving, the second the saving among the folders
        // with placeholders. A group the account does not have yields no entries and needs no
        // check.
        processGroup(managerFoldersGroup, true, false);
        processGroup(managerMultifoldersGroup, false, false);
        processGroup(managerFoldersWithPlaceholdersGroup, false, true);
        settings->endGroup();
    }

    // Announced once, after the folders of all accounts are in the map, so a receiver sees the
    // complete list and not one that grows account by account.
    Q_EMIT folderListChanged(_folderMap);
    for (Folder *folder : std::as_const(_folderMap))
        folder->vfsState()->processSwitchedToVirtualFiles();
    return int(_folderMap.size());
}

void FolderMan::setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
    bool backwardsCompatible, bool foldersWithPlaceholders)
{
    // childGroups returns a list of its own, so loadFolderEntry may remove the current entry
    // during the loop without disturbing it.
    for (const QString &escapedAlias : settings.childGroups()) {
        settings.beginGroup(escapedAlias);
        const bool tooNew = ignoreKeys.contains(settings.group());
        settings.endGroup();
        if (tooNew) {
            qCInfo(lcFolderMan) << "Folder" << escapedAlias << "is too new, ignoring";
            // The entry stays in the settings without a loaded folder, so its name is in use
            // although _folderMap does not show it.
            _reservedFolderAliases.insert(escapedAlias);
            continue;
        }

        settings.beginGroup(escapedAlias);
        loadFolderEntry(settings, escapedAlias, account, backwardsCompatible, foldersWithPlaceholders);
        settings.endGroup();
    }
    postSandboxMessageIfNeeded();
}

void FolderMan::loadFolderEntry(QSettings &settings, const QString &escapedAlias, const AccountStatePtr &account,
    bool backwardsCompatible, bool foldersWithPlaceholders)
{
    // Expects `settings` to stand in the entry's group and leaves it there, as the caller ends
    // that group afterwards.
    FolderDefinition definition;
    FolderDefinition::load(settings, escapedAlias, &definition);

    bool saveRefreshedBookmark = false;
    // Taken before any file in the folder is touched: the journal checks and moves below work
    // inside the local directory, which a sandboxed process cannot reach without this access.
    std::unique_ptr<Utility::MacSandboxPersistentAccess> access
        = restoreBookmarkAccess(&definition, escapedAlias, &saveRefreshedBookmark);

    const QString defaultJournalPath = definition.defaultJournalPath(account->account());
    if (definition.journalPath.isEmpty())
        definition.journalPath = defaultJournalPath;

    // A journal path beginning with a dot is relative to the folder, such as ".sync_ab.db".
    // Something like "/data/old/ab.db" takes this branch, and its files move to the default name
    // inside localPath. The target is built by plain concatenation, so localPath has to end with a
    // slash.
    if (!definition.journalPath.startsWith(QLatin1Char('.'))) {
        // An absolute journal path of an old version: the journal moves into the folder.
        const QString oldJournal = definition.journalPath;
        definition.journalPath = defaultJournalPath;
        unregisterFolderPath(escapedAlias);
        moveOldJournal(oldJournal, definition.localPath + definition.journalPath);
        // If no folder results, the entry keeps its old journal path. The next start comes through
        // here again, and moveOldJournal skips the files that have already moved.
        if (Folder *folder = addLoadedFolder(definition, account, std::move(access))) {
            dropRenamedEntry(settings, definition, escapedAlias, folder);
            // Saved in every case, renamed or not, because the journal path has changed. Without
            // it the entry would still name the old location at the next start.
            folder->saveToSettings();
        }
        return;
    }

    // Suppose the entry says "._sync_ab.db" and the default is ".sync_ab.db". If the first file
    // exists, it stays in use, since it holds the folder's sync state. If it does not, nothing is
    // lost by taking the default name. This must come before the migration below, which is given
    // the path chosen here.
    if (definition.journalPath.startsWith(QLatin1String("._sync_"))
        && defaultJournalPath.startsWith(QLatin1String(".sync_")) && !QFile::exists(definition.absoluteJournalPath())) {
        definition.journalPath = defaultJournalPath;
    }
    if (backwardsCompatible)
        SyncJournalDb::maybeMigrateDb(definition.localPath, definition.absoluteJournalPath());

    // `access` is empty after this call. Later questions about access go to the folder's
    // sandboxAccess().
    Folder *folder = addLoadedFolder(definition, account, std::move(access));
    if (!folder)
        return;
    if (saveRefreshedBookmark)
        folder->saveToSettings();
    // These keys are read before dropRenamedEntry can delete them. After a removal they would give
    // their defaults, 1 and false, and the root pin state would not be set.
    if (settings.value(QStringLiteral("version"), 1).toInt() == 1
        && settings.value(QStringLiteral("usePlaceholders"), false).toBool()) {
        qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
        folder->vfsState()->setRootPinState(PinState::OnlineOnly);
    }
    if (backwardsCompatible)
        folder->settingsEntry()->setSaveBackwardsCompatible(true);
    if (foldersWithPlaceholders)
        folder->settingsEntry()->setSaveInFoldersWithPlaceholders();
    // Comes after both flags are set, so that the save under the new alias already takes them into
    // account.
    if (dropRenamedEntry(settings, definition, escapedAlias, folder))
        folder->saveToSettings();
    // Without access to the directory a sync could not read it, so such a folder is loaded but not
    // scheduled. postSandboxMessageIfNeeded asks the user to grant access.
    if (!folder->sandboxAccess()->needsSandboxBookmark())
        scheduleFolder(folder);
    Q_EMIT folderSyncStateChange(folder);
}

Folder *FolderMan::addLoadedFolder(const FolderDefinition &definition, const AccountStatePtr &account,
    std::unique_ptr<Utility::MacSandboxPersistentAccess> access)
{
    // The plugin comes first because a folder cannot be built without it. On null no folder is
    // added, `access` is released with the parameter, and the callers return without changing the
    // settings entry, so a later start can try it again.
    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
        return nullptr;
    }
    Folder *folder = addFolderInternal(definition, account.data(), std::move(vfs));
    if (access)
        folder->sandboxAccess()->setSecurityScopedAccess(std::move(access));
    else
        folder->sandboxAccess()->setNeedsSandboxBookmark(true);
    return folder;
}

// Tries each file with each account, because a file does not tell beforehand whose folders it
// holds. Two files and three accounts make six calls, and a call whose account is not in the file
// finds no aliases and adds nothing. The file name is appended directly to the directory, which
// therefore has to end with a slash.
int FolderMan::setupFoldersMigration()
{
    _legacyFolderConfigDir = ConfigFile().configPath();
    qCInfo(lcFolderMan) << "Setup folders from" << _legacyFolderConfigDir;
    const QStringList files
        = QDir(_legacyFolderConfigDir).entryList({QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden | QDir::System);
    const QList<AccountStatePtr> accounts = AccountManager::instance()->accounts();
    for (const QString &file : files) {
        for (const AccountStatePtr &account : accounts)
            setupLegacyFolder(_legacyFolderConfigDir + file, account.data());
    }
    Q_EMIT folderListChanged(_folderMap);
    return int(_folderMap.size());
}

// Adds the folders that one old file holds for one account. Unlike loadFolderEntry it reads the
// values one by one, demands a journal path instead of filling in the default, and schedules each
// folder it adds. An entry that cannot be used is skipped, and the loop goes on with the next.
void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << fileNamePath;
    if (!QFileInfo(fileNamePath).isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << fileNamePath;
        return;
    }
    QSettings settings(fileNamePath, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << fileNamePath;
        return;
    }
    const QString accountId = accountState->account()->id();
    settings.beginGroup(QStringLiteral("Accounts"));
    qCDebug(lcFolderMan) << "try to migrate accountId:" << accountId;
    settings.beginGroup(accountId);
    for (const QString &group : {managerFoldersWithPlaceholdersGroup, managerFoldersGroup}) {
        settings.beginGroup(group);
        const QStringList aliases = settings.childGroups();
        if (aliases.isEmpty())
            qCDebug(lcFolderMan) << "There are no" << group << "to migrate from account" << accountId;
        for (const QString &alias : aliases) {
            settings.beginGroup(alias);
            qCDebug(lcFolderMan) << "try to migrate" << group << "alias:" << alias;
            FolderDefinition definition;
            definition.alias = alias;
            definition.localPath = settings.value(QStringLiteral("localPath")).toString();
            definition.targetPath = settings.value(QStringLiteral("targetPath")).toString();
            definition.journalPath = settings.value(QStringLiteral("journalPath")).toString();
            definition.paused = settings.value(QStringLiteral("paused"), false).toBool();
            definition.ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
            // A missing key reads as the text "false". Any text that modeFromString does not
            // recognise ends as Vfs::Off below, so a strange value does not cost the user the
            // folder.
            const QString modeText = settings.value(QStringLiteral("virtualFilesMode"), false).toString();
            if (definition.localPath.isEmpty() || definition.targetPath.isEmpty() || definition.journalPath.isEmpty()) {
                qCDebug(lcFolderMan) << (definition.localPath.isEmpty() ? "localPath is empty"
                        : definition.targetPath.isEmpty()               ? "targetPath is empty"
                                                                        : "journalPath is empty");
                // Each `continue` has to leave the alias's group first. Otherwise, after skipping
                // alias 1, alias 2 would be looked up inside it as 1/2, and all its values would
                // come back empty.
                settings.endGroup();
                continue;
            }
            qCDebug(lcFolderMan) << group << "located at" << definition.localPath;
            if (const auto mode = Vfs::modeFromString(modeText)) {
                definition.virtualFilesMode = *mode;
            } else {
                qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
                definition.virtualFilesMode = Vfs::Off;
            }
            qCDebug(lcFolderMan) << "folderDefinition.alias" << definition.alias;
            qCDebug(lcFolderMan) << "folderDefinition.virtualFilesMode" << definition.virtualFilesMode;
            // The bookmark is made here from the path, so that the definition has data for
            // restoreBookmarkAccess to work with on later starts.
            definition.securityScopedBookmarkData = Utility::createSecurityScopedBookmarkData(definition.localPath);
            auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
            if (!vfs) {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
                settings.endGroup();
                continue;
            }
            Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));
            bool ok = false;
            // Excluded paths can come from two places, the folder's journal and the "blackList"
            // key of the old file, and both are joined. One path in each gives two calls of
            // migrateBlackListPath; duplicates are not filtered out. A failed journal read is only
            // logged, and the key's paths are still migrated.
            QStringList blackList
                = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            if (!ok)
                qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << folder;
            blackList += settings.value(QStringLiteral("blackList")).toStringList();
            if (!blackList.isEmpty()) {
                qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
                for (const QString &path : std::as_const(blackList))
                    folder->selectiveSyncLists().migrateBlackListPath(path);
                // The key is removed once its paths have been handed over, so that a later run
                // over this file does not apply them again. The sync() below writes the removal to
                // disk at once instead of leaving it to QSettings.
                settings.remove(QStringLiteral("blackList"));
            }
            folder->saveToSettings();
            qCInfo(lcFolderMan) << "Migrated!" << folder->path();
            settings.sync();
            scheduleFolder(folder);
            Q_EMIT folderSyncStateChange(folder);
            settings.endGroup();
        }
        settings.endGroup();
    }
}

void FolderMan::postSandboxMessageIfNeeded()
{
    // Looks at every folder in the map, not only at those of the group just loaded.
    const bool needed = std::any_of(_folderMap.cbegin(), _folderMap.cend(),
        [](const Folder *folder) { return folder->sandboxAccess()->needsSandboxBookmark(); });
    if (!needed)
        return;
    // The zero delay posts the message from the event loop, after the loading has returned. With
    // `this` as context, the call is dropped if the manager is destroyed first.
    QTimer::singleShot(0, this, [] {
        Logger::instance()->postGuiLog(
            Theme::instance()->appNameGUI(), tr("Please open the app settings to grant access to the sync folders."));
    });
}

} // namespace Qiv
