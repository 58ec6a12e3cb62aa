#include "folders/folderman.h"

#include "account/capabilities.h"
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "folders/folder.h"
#include "folders/lockwatcher.h"
#include "helpers/guiutility.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderdomainmanager.h"
#include "jobs/dav/requestetagjob.h"
#include "jobs/ocs/simpleapijob.h"
#include "macsandboxpersistentaccess.h"
#include "platform/filesystem.h"
#include "services/pushnotifications.h"
#include "syncjournaldb.h"
#include "timings.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QSettings>
#include <algorithm>
#include <cmath>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFolderMan, "corvyn.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

namespace {

using namespace std::chrono_literals;

const QString managerFoldersGroup = QStringLiteral("Folders");
const QString managerMultifoldersGroup = QStringLiteral("Multifolders");
const QString managerFoldersWithPlaceholdersGroup = QStringLiteral("FoldersWithPlaceholders");

/// The characters a settings group name cannot hold, and their words, in the order of replacement.
const std::pair<const char *, const char *> aliasEscapes[] = {
    {"/", "__SLASH__"},
    {"\\", "__BSLASH__"},
    {"?", "__QMARK__"},
    {"%", "__PERCENT__"},
    {"*", "__STAR__"},
    {":", "__COLON__"},
    {"|", "__PIPE__"},
    {"\"", "__QUOTE__"},
    {"<", "__LESS_THAN__"},
    {">", "__GREATER_THAN__"},
    {"[", "__PAR_OPEN__"},
    {"]", "__PAR_CLOSE__"},
};

} // namespace

FolderMan::FolderMan(QObject *parent)
    : LocalDataWiper(parent)
{
    if (_instance)
        qCCritical(lcFolderMan) << "ASSERT: \"!_instance\"";
    _instance = this;

    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _etagPollTimer.setInterval(pollInterval);
    connect(&_etagPollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _etagPollTimer.start();

    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _timeScheduler.setInterval(Timings::current().folderSchedulerTick);
    _timeScheduler.setSingleShot(false);
    connect(&_timeScheduler, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _timeScheduler.start();

    _lockWatcher = std::make_unique<LockWatcher>();
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);

    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
    if (AccountManager *accounts = AccountManager::instance()) {
        connect(accounts, &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
        connect(accounts, &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    }
}

FolderMan::~FolderMan()
{
    qDeleteAll(_folderMap);
    _folderMap.clear();
    if (_instance == this)
        _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

std::chrono::milliseconds FolderMan::now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        Timings::current().folderSchedulingClock().time_since_epoch());
}

// Aliases and the settings

QString FolderMan::escapeAlias(const QString &alias)
{
    QString escaped = alias;
    for (const auto &[character, word] : aliasEscapes)
        escaped.replace(QLatin1String(character), QLatin1String(word));
    return escaped;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    QString unescaped = alias;
    for (const auto &[character, word] : aliasEscapes)
        unescaped.replace(QLatin1String(word), QLatin1String(character));
    return unescaped;
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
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
            const int groupVersion = settings->value(QStringLiteral("version"), 1).toInt();
            if (groupVersion >= 2) {
                qCInfo(lcFolderMan) << "Ignoring group:" << groupPath << "version:" << groupVersion;
                deleteKeys->append(groupPath);
            } else {
                for (const QString &alias : settings->childGroups()) {
                    const int version = settings->value(alias + QStringLiteral("/version"), 1).toInt();
                    if (version > maxFolderSettingsVersion) {
                        qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << version;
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
    unloadAndDeleteAllFolders();

    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const QStringList accountIds = settings->childGroups();
    // Folder definitions of old versions lie in files of their own: they are read while the settings
    // hold no folder group of any account, which is also the case on a start with restored accounts.
    const bool anyFolderGroup = std::any_of(accountIds.cbegin(), accountIds.cend(), [&](const QString &id) {
        settings->beginGroup(id);
        const QStringList groups = settings->childGroups();
        settings->endGroup();
        return groups.contains(managerFoldersGroup) || groups.contains(managerMultifoldersGroup)
            || groups.contains(managerFoldersWithPlaceholdersGroup);
    });
    if (!anyFolderGroup) {
        const int migrated = setupFoldersMigration();
        if (migrated > 0)
            AccountManager::instance()->save(false);
        return migrated;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    QStringList skipKeys;
    backwardMigrationSettingsKeys(&skipKeys, &skipKeys);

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
        processGroup(managerFoldersGroup, true, false);
        processGroup(managerMultifoldersGroup, false, false);
        processGroup(managerFoldersWithPlaceholdersGroup, false, true);
        settings->endGroup();
    }

    Q_EMIT folderListChanged(_folderMap);
    for (Folder *folder : std::as_const(_folderMap))
        folder->processSwitchedToVirtualFiles();
    return int(_folderMap.size());
}

void FolderMan::setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
    bool backwardsCompatible, bool foldersWithPlaceholders)
{
    for (const QString &escapedAlias : settings.childGroups()) {
        settings.beginGroup(escapedAlias);
        const bool tooNew = ignoreKeys.contains(settings.group());
        settings.endGroup();
        if (tooNew) {
            qCInfo(lcFolderMan) << "Folder" << escapedAlias << "is too new, ignoring";
            _reservedFolderAliases.insert(escapedAlias);
            continue;
        }

        settings.beginGroup(escapedAlias);
        FolderDefinition definition;
        FolderDefinition::load(settings, escapedAlias, &definition);

        std::unique_ptr<Utility::MacSandboxPersistentAccess> access;
        bool saveRefreshedBookmark = false;
        if (!definition.securityScopedBookmarkData.isEmpty()) {
            access = Utility::MacSandboxPersistentAccess::createFromBookmarkData(definition.securityScopedBookmarkData);
            if (access && access->isValid() && access->isStale()) {
                const QByteArray fresh = Utility::createSecurityScopedBookmarkData(definition.localPath);
                if (!fresh.isEmpty()) {
                    definition.securityScopedBookmarkData = fresh;
                    saveRefreshedBookmark = true;
                    qCInfo(lcFolderMan) << "Refreshed stale security-scoped bookmark for folder" << escapedAlias;
                }
            } else if (!access || !access->isValid()) {
                qCWarning(lcFolderMan) << "Failed to restore security-scoped access for folder" << escapedAlias << "at"
                                       << definition.localPath;
                access.reset();
            }
        } else {
            qCDebug(lcFolderMan) << "No security-scoped bookmark data for folder" << escapedAlias;
        }

        const QString defaultJournalPath = definition.defaultJournalPath(account->account());
        if (definition.journalPath.isEmpty())
            definition.journalPath = defaultJournalPath;

        const auto makeFolder = [&]() -> Folder * {
            auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
            if (!vfs) {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
                return nullptr;
            }
            Folder *folder = addFolderInternal(definition, account.data(), std::move(vfs));
            if (access)
                folder->setSecurityScopedAccess(std::move(access));
            else
                folder->setNeedsSandboxBookmark(true);
            return folder;
        };
        // A folder whose alias another account's folder has taken got a new one; it saves itself
        // under that, so its entry moves there now. Left under the old name, the entry would come
        // back at the next start as a second folder on the same directory and journal.
        const auto dropRenamedEntry = [&](const Folder *folder) {
            if (folder->alias() == definition.alias)
                return false;
            qCInfo(lcFolderMan) << "Folder" << escapedAlias << "is saved as" << folder->alias() << "from now on";
            settings.remove(QString());
            return true;
        };

        if (!definition.journalPath.startsWith(QLatin1Char('.'))) {
            // An absolute journal path of an old version: the journal moves into the folder.
            const QString oldJournal = definition.journalPath;
            definition.journalPath = defaultJournalPath;
            unregisterFolderPath(escapedAlias);
            const QString newJournal = definition.localPath + definition.journalPath;
            bool allMoved = true;
            for (const QString &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")}) {
                if (QFile::exists(oldJournal + suffix))
                    allMoved = QFile::rename(oldJournal + suffix, newJournal + suffix) && allMoved;
            }
            if (allMoved)
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            else
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. "
                                          "One-time loss off sync settings possible.";
            if (Folder *folder = makeFolder()) {
                dropRenamedEntry(folder);
                folder->saveToSettings();
            }
            settings.endGroup();
            continue;
        }

        if (definition.journalPath.startsWith(QLatin1String("._sync_"))
            && defaultJournalPath.startsWith(QLatin1String(".sync_"))
            && !QFile::exists(definition.absoluteJournalPath())) {
            definition.journalPath = defaultJournalPath;
        }
        if (backwardsCompatible)
            SyncJournalDb::maybeMigrateDb(definition.localPath, definition.absoluteJournalPath());

        Folder *folder = makeFolder();
        if (!folder) {
            settings.endGroup();
            continue;
        }
        if (saveRefreshedBookmark)
            folder->saveToSettings();
        if (settings.value(QStringLiteral("version"), 1).toInt() == 1
            && settings.value(QStringLiteral("usePlaceholders"), false).toBool()) {
            qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
            folder->setRootPinState(PinState::OnlineOnly);
        }
        if (backwardsCompatible)
            folder->setSaveBackwardsCompatible(true);
        if (foldersWithPlaceholders)
            folder->setSaveInFoldersWithPlaceholders();
        if (dropRenamedEntry(folder))
            folder->saveToSettings();
        if (!folder->needsSandboxBookmark())
            scheduleFolder(folder);
        Q_EMIT folderSyncStateChange(folder);
        settings.endGroup();
    }
    postSandboxMessageIfNeeded();
}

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
            const QString modeText = settings.value(QStringLiteral("virtualFilesMode"), false).toString();
            if (definition.localPath.isEmpty() || definition.targetPath.isEmpty() || definition.journalPath.isEmpty()) {
                qCDebug(lcFolderMan) << (definition.localPath.isEmpty() ? "localPath is empty"
                        : definition.targetPath.isEmpty()               ? "targetPath is empty"
                                                                        : "journalPath is empty");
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
            definition.securityScopedBookmarkData = Utility::createSecurityScopedBookmarkData(definition.localPath);
            auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
            if (!vfs) {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
                settings.endGroup();
                continue;
            }
            Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));
            bool ok = false;
            QStringList blackList
                = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            if (!ok)
                qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << folder;
            blackList += settings.value(QStringLiteral("blackList")).toStringList();
            if (!blackList.isEmpty()) {
                qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
                for (const QString &path : std::as_const(blackList))
                    folder->migrateBlackListPath(path);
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
    const bool needed = std::any_of(
        _folderMap.cbegin(), _folderMap.cend(), [](const Folder *folder) { return folder->needsSandboxBookmark(); });
    if (!needed)
        return;
    QTimer::singleShot(0, this, [] {
        Logger::instance()->postGuiLog(
            Theme::instance()->appNameGUI(), tr("Please open the app settings to grant access to the sync folders."));
    });
}

// The folder map

Folder *FolderMan::folder(const QString &alias) const
{
    return alias.isEmpty() ? nullptr : _folderMap.value(alias);
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    const QString target = QDir::cleanPath(path) + QLatin1Char('/');
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (Folder *folder : _folderMap) {
        if (target.startsWith(folder->cleanPath() + QLatin1Char('/'), cs))
            return folder;
    }
    return nullptr;
}

QStringList FolderMan::findFileInLocalFolders(const QString &relativePath, const AccountPtr &account) const
{
    QString serverPath = relativePath;
    if (!serverPath.startsWith(QLatin1Char('/')))
        serverPath.prepend(QLatin1Char('/'));
    QStringList found;
    for (Folder *folder : _folderMap) {
        if (account && folder->accountState()->account() != account)
            continue;
        const QString remotePrefix = folder->remotePathTrailingSlash();
        if (!serverPath.startsWith(remotePrefix))
            continue;
        const QString localPath = folder->cleanPath() + QLatin1Char('/') + serverPath.mid(remotePrefix.length());
        if (FileSystem::fileExists(localPath))
            found.append(localPath);
    }
    return found;
}

bool FolderMan::ignoreHiddenFiles() const
{
    return !_folderMap.isEmpty() && _folderMap.first()->ignoreHiddenFiles();
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (Folder *folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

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

std::pair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(
    const QString &path, const QUrl &serverUrl) const
{
    if (const QString message = checkPathLocally(path); !message.isEmpty()) {
        qCDebug(lcFolderMan) << path << message;
        return {PathUnusable, message};
    }
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString native = QDir::toNativeSeparators(path);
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
        if (same && serverUrl.isValid()) {
            const AccountPtr account = folder->accountState()->account();
            QUrl folderUrl = account->url();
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

QString FolderMan::getBackupName(QString fullPathName) const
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
        const QString backupName = getBackupName(parentDir + QLatin1Char('/') + folderName);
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

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &definitionIn)
{
    FolderDefinition definition = definitionIn;
    definition.journalPath = definition.defaultJournalPath(accountState->account());
    if (!removeOldJournal(definition.absoluteJournalPath()))
        return nullptr;
    if (definition.securityScopedBookmarkData.isEmpty())
        definition.securityScopedBookmarkData = Utility::createSecurityScopedBookmarkData(definition.localPath);
    auto access = Utility::MacSandboxPersistentAccess::createFromBookmarkData(definition.securityScopedBookmarkData);

    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
        return nullptr;
    }
    Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));
    if (access && access->isValid())
        folder->setSecurityScopedAccess(std::move(access));
    const bool onlyAtPath = std::none_of(_folderMap.cbegin(), _folderMap.cend(),
        [folder](const Folder *other) { return other != folder && other->cleanPath() == folder->cleanPath(); });
    folder->setSaveBackwardsCompatible(onlyAtPath);
    folder->saveToSettings();
    Q_EMIT folderSyncStateChange(folder);
    Q_EMIT folderListChanged(_folderMap);
    return folder;
}

void FolderMan::addFolderAsking(AccountState *accountState, const FolderDefinition &definition, QObject *context,
    const std::function<void(Folder *folder)> &added)
{
    FolderDefinition withJournal = definition;
    withJournal.journalPath = withJournal.defaultJournalPath(accountState->account());
    const QString journal = withJournal.absoluteJournalPath();
    Utility::retryAskingUser(
        context, [journal] { return removeOldJournal(journal); },
        [journal] { return journalGoneQuestion(journal).release(); },
        [self = QPointer<FolderMan>(this), state = QPointer<AccountState>(accountState), definition, added](
            bool gone) { added(gone && self && state ? self->addFolder(state, definition) : nullptr); });
}

Folder *FolderMan::addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    const auto taken = [this](const QString &alias) {
        return alias.isEmpty() || _folderMap.contains(alias) || _reservedFolderAliases.contains(alias);
    };
    if (taken(definition.alias)) {
        // The new alias also names no entry of the account's settings: the folder saves itself
        // under it, and must not replace a folder that is not loaded (yet).
        QSet<QString> stored;
        const auto settings = accountState->settings();
        for (const QString &group :
            {managerFoldersGroup, managerMultifoldersGroup, managerFoldersWithPlaceholdersGroup}) {
            settings->beginGroup(group);
            for (const QString &escapedAlias : settings->childGroups())
                stored.insert(unescapeAlias(escapedAlias));
            settings->endGroup();
        }
        bool ok = false;
        int number = definition.alias.toInt(&ok);
        if (!ok)
            number = 0;
        do {
            definition.alias = QString::number(++number);
        } while (taken(definition.alias) || stored.contains(definition.alias));
    }

    auto folder = new Folder(definition, accountState, std::move(vfs), this);
    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap.insert(folder->alias(), folder);
    if (folder->syncPaused())
        _disabledFolders.append(folder);

    connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, this,
        &FolderMan::fileStatusChanged);
    connect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);
    // Also while the folder is unloaded: its notice still goes to its account's user.
    connect(folder, &Folder::existingFolderBecameBig, this,
        [this, folder](const QString &folderPath) { Q_EMIT existingFolderBecameBig(folder, folderPath); });

    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    return folder;
}

void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();
    const bool running = folder->isSyncRunning();
    if (running)
        folder->slotTerminateSync();
    if (_scheduledFolders.removeAll(folder) > 0)
        Q_EMIT scheduleQueueChanged();
    folder->setSyncPaused(true);
    folder->wipeForRemoval();
    folder->removeFromSettings();
    Utility::removeFavLink(folder->path());
    unloadFolder(folder);
    if (running) {
        // The terminated run still reports its end, which lets the queue go on; then the folder goes.
        connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished, Qt::UniqueConnection);
        connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
    } else {
        delete folder;
    }
    Q_EMIT folderListChanged(_folderMap);
}

void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder)
        return;
    unregisterFolderPath(folder->alias());
    _folderMap.remove(folder->alias());
    // A folder that is unloaded must leave no trace: a new folder at the same address would be
    // taken for it.
    _disabledFolders.removeAll(folder);
    if (_scheduledFolders.removeAll(folder) > 0)
        Q_EMIT scheduleQueueChanged();
    disconnect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    disconnect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    disconnect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    disconnect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    disconnect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, this,
        &FolderMan::fileStatusChanged);
    disconnect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);
    // A running folder that is unloaded no longer holds up the queue: its end is only waited for by
    // whoever unloaded it.
    disconnect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    if (_currentSyncFolder == folder)
        _currentSyncFolder = nullptr;
}

bool FolderMan::removeOldJournal(const QString &journalDbFile)
{
    if (!QFile::exists(journalDbFile) || QFile::remove(journalDbFile))
        return true;
    qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
    return false;
}

std::unique_ptr<QMessageBox> FolderMan::journalGoneQuestion(const QString &journalDbFile)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, tr("Could not reset folder state"),
        tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no application is "
           "currently using it.")
            .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile))),
        QMessageBox::Retry | QMessageBox::Abort);
    box->setObjectName(QStringLiteral("journalGoneBox"));
    return box;
}

int FolderMan::countSyncJournals(const QString &path)
{
    return int(QDir(path)
                   .entryList({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")},
                       QDir::Files | QDir::Hidden | QDir::System)
                   .size());
}

std::optional<QString> FolderMan::unsupportedConfiguration(const QString &path)
{
    if (countSyncJournals(path) <= 1)
        return std::nullopt;
    return tr("The folder %1 is linked to multiple accounts.\nThis setup can cause data loss and it is no longer "
              "supported.\nTo resolve this issue: please remove %1 from one of the accounts and create a new sync "
              "folder.\nFor advanced users: this issue might be related to multiple sync database files found in one "
              "folder. Please check %1 for outdated and unused .sync_*.db files and remove them.")
        .arg(path);
}

bool FolderMan::checkVfsAvailability(const QString &path, int vfsMode)
{
    return !unsupportedConfiguration(path) && Vfs::checkAvailability(path, Vfs::Mode(vfsMode));
}

int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        unloadFolder(folder);
        delete folder;
        ++count;
    }
    if (!_folderMap.isEmpty())
        qCCritical(lcFolderMan) << "ASSERT: \"_folderMap.isEmpty()\"";
    _lastSyncFolder = nullptr;
    _currentSyncFolder = nullptr;
    _scheduledFolders.clear();
    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT scheduleQueueChanged();
    return count;
}

void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    if (!folder || !QFileInfo(folder->path()).isDir())
        return;
    if (folder->canSync())
        Q_EMIT folderPathRegistered(folder->alias());
}

void FolderMan::unregisterFolderPath(const QString &alias)
{
    Q_EMIT folderPathUnregistered(alias);
}

void FolderMan::slotFolderCanSyncChanged()
{
    auto folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"folder\"";
        return;
    }
    if (folder->canSync())
        Q_EMIT folderPathRegistered(folder->alias());
    else
        unregisterFolderPath(folder->alias());
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto folder = qobject_cast<Folder *>(sender()))
        Q_EMIT folderSyncStateChange(folder);
}

void FolderMan::setSyncEnabled(bool enabled)
{
    if (enabled && !_syncEnabled && !_scheduledFolders.isEmpty()) {
        _syncEnabled = true;
        startScheduledSyncSoon();
    }
    _syncEnabled = enabled;
    Q_EMIT folderSyncStateChange(nullptr);
}

// Scheduling

QList<Folder *> FolderMan::scheduleQueue() const
{
    QList<Folder *> queue;
    for (const auto &folder : _scheduledFolders) {
        if (folder)
            queue.append(folder.data());
    }
    return queue;
}

bool FolderMan::isAnySyncRunning() const
{
    return _currentSyncFolder
        || std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](const Folder *f) { return f->isSyncRunning(); });
}

int FolderMan::failureDelaySeconds(int consecutiveFailures)
{
    if (consecutiveFailures <= 2)
        return 0;
    if (consecutiveFailures <= 4)
        return 10;
    if (consecutiveFailures <= 6)
        return 30;
    return 60;
}

qint64 FolderMan::pauseAfterRun(qint64 lastRunDurationMsec)
{
    const auto pause = qint64(std::sqrt(double(lastRunDurationMsec)) / 20.0 * 1000.0);
    return std::clamp<qint64>(pause, 100, 60000);
}

void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync!";
    const int delay = failureDelaySeconds(folder->consecutiveFailingSyncs());
    const auto delayWarning = [delay] {
        qCWarning(lcFolderMan).nospace() << "going to delay the next sync run due to too many synchronization errors "
                                         << delay << "s";
    };

    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " << folder->alias() << " already scheduled, do not enqueue!";
        if (delay > 0) {
            delayWarning();
            QTimer::singleShot(
                delay * Timings::current().folderFailureDelayUnit, this, &FolderMan::startScheduledSyncSoon);
        } else {
            startScheduledSyncSoon();
        }
        return;
    }
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        Q_EMIT folderViewUpdateRequested(folder);
        return;
    }
    if (delay > 0) {
        delayWarning();
        QPointer<Folder> guarded(folder);
        QTimer::singleShot(delay * Timings::current().folderFailureDelayUnit, this, [this, guarded] {
            // Two deferred calls must not queue the folder twice, and an unloaded folder that still
            // lives is no longer ours to sync.
            if (!guarded || _scheduledFolders.contains(guarded) || _folderMap.value(guarded->alias()) != guarded)
                return;
            enqueue(guarded);
        });
        return;
    }
    enqueue(folder);
}

void FolderMan::enqueue(Folder *folder)
{
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _scheduledFolders.append(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderNext(Folder *folder)
{
    if (!folder)
        return;
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    _scheduledFolders.removeAll(folder);
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _scheduledFolders.prepend(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    _immediateSyncRequested = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (folder && folder->canSync())
            scheduleFolder(folder);
    }
}

void FolderMan::forceSyncForFolder(Folder *folder)
{
    const Folder::Map snapshot = _folderMap;
    for (Folder *other : snapshot) {
        if (other->isSyncRunning()) {
            other->slotTerminateSync();
            scheduleFolder(other);
        }
    }
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

void FolderMan::startScheduledSyncSoon()
{
    if (_startScheduledSyncTimer.isActive() || _scheduledFolders.isEmpty() || isAnySyncRunning())
        return;
    qint64 delay = 100;
    if (_lastSyncFolder) {
        const qint64 pause = pauseAfterRun(_lastSyncFolder->msecLastSyncDuration());
        delay = std::max<qint64>(pause - _lastSyncFolder->msecSinceLastSync(), 1);
    }
    if (_immediateSyncRequested) {
        _immediateSyncRequested = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delay = 0;
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << delay / 1000 << "seconds";
    _startScheduledSyncTimer.start(int(delay));
}

void FolderMan::slotStartScheduledFolderSync()
{
    if (isAnySyncRunning()) {
        for (Folder *folder : std::as_const(_folderMap)) {
            if (folder->isSyncRunning())
                qCInfo(lcFolderMan) << "Currently folder " << folder->remoteUrl().toString()
                                    << " is running, wait for finish!";
        }
        return;
    }
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduledFolders.size();
    if (_scheduledFolders.isEmpty())
        return;

    Folder *chosen = nullptr;
    while (!_scheduledFolders.isEmpty()) {
        QPointer<Folder> candidate = _scheduledFolders.takeFirst();
        if (candidate && candidate->canSync()) {
            chosen = candidate;
            break;
        }
    }
    Q_EMIT scheduleQueueChanged();
    if (!chosen)
        return;
    chosen->registerFolderWatcher();
    registerFolderWithSocketApi(chosen);
    _currentSyncFolder = chosen;
    chosen->startSync();
}

void FolderMan::slotFolderSyncStarted()
{
    auto folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\"";
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
    if (folder == _currentSyncFolder) {
        _lastSyncFolder = _folderMap.value(folder->alias()) == folder ? folder : nullptr;
        _currentSyncFolder = nullptr;
        if (!_folderMap.contains(folder->alias()) || _folderMap.value(folder->alias()) != folder)
            disconnect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    } else if (_currentSyncFolder) {
        return;
    }
    if (!isAnySyncRunning())
        startScheduledSyncSoon();
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        if (!_disabledFolders.contains(folder))
            _disabledFolders.append(folder);
    } else {
        _disabledFolders.removeAll(folder);
        scheduleFolder(folder);
    }
}

void FolderMan::slotScheduleFolderByTime()
{
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (!folder->canSync() || folder->etagJob())
            continue;
        const qint64 since = folder->msecSinceLastSync();
        const ConfigFile config;
        const qint64 forceInterval = qint64(std::max(config.forceSyncInterval(), config.remotePollInterval()).count());
        if (since > forceInterval) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been" << since << "ms "
                                << "since the last sync";
            scheduleFolder(folder);
            continue;
        }
        if (folder->isErrorBlacklistRetryDue()) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias()
                                << "because items held back by earlier errors are due again";
            scheduleFolder(folder);
            continue;
        }
        const int failures = folder->consecutiveFailingSyncs();
        const auto followUp = folder->syncEngine().isAnotherSyncNeeded();
        const bool due = failures == 1 || failures == 2 || followUp == SyncEngine::FollowUpDelayed;
        const qint64 wait = failures < 2 ? 10000 : 60000;
        if (due && since > wait) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << int(followUp)
                                << ", last status:" << folder->syncResult().statusString()
                                << ", time since last sync:" << since;
            scheduleFolder(folder);
        }
    }
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    if (Folder *folder = folderForPath(path))
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

// Remote ETags

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    const Folder::Map snapshot = _folderMap;
    qCInfo(lcFolderMan) << "Folders to sync:" << snapshot.size();
    QList<Folder *> polled;
    for (Folder *folder : snapshot) {
        if (!pushNotificationsFilesReady(folder->accountState()->account()))
            polled.append(folder);
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    runEtagJobsIfPossible(polled);
    checkFileProviderRootEtags();
}

void FolderMan::checkFileProviderRootEtags()
{
    qCDebug(lcFolderMan) << "Checking root folder ETags for file provider domains.";
    Mac::FileProviderDomainManager *domainManager = Mac::FileProvider::instance()->domainManager();
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        const AccountPtr account = accountState->account();
        if (!domainManager->domainForAccount(account.data())) {
            qCDebug(lcFolderMan) << "Account" << account->displayName() << "has no file provider domain, skipping.";
            continue;
        }
        if (pushNotificationsFilesReady(account)) {
            qCDebug(lcFolderMan) << "Account" << account->displayName()
                                 << "uses push notifications, skipping ETag check";
            continue;
        }
        qCInfo(lcFolderMan) << "Fetching root ETag for file provider domain of account:" << account->displayName();
        auto job = new RequestEtagJob(account, QStringLiteral("/"), this);
        job->setTimeout(60000);
        connect(job, &RequestEtagJob::etagRetrieved, this, [account](const QByteArray &etag) {
            qCDebug(lcFolderMan) << "Root ETag retrieved for account" << account->displayName() << ":" << etag;
            if (etag == account->lastRootETag()) {
                qCDebug(lcFolderMan) << "Root ETag unchanged for account" << account->displayName();
                return;
            }
            qCInfo(lcFolderMan) << "Root ETag changed for" << account->displayName() << "from"
                                << account->lastRootETag() << "to" << etag << ", signaling file provider domain.";
            account->setLastRootETag(etag);
            Mac::FileProvider::instance()->domainManager()->signalEnumeratorChanged(account.data());
        });
        job->start();
    }
}

void FolderMan::runEtagJobsIfPossible(const QList<Folder *> &folders)
{
    for (Folder *folder : folders)
        runEtagJobIfPossible(folder);
}

bool FolderMan::pushNotificationsFilesReady(const AccountPtr &account)
{
    const PushNotifications *push = account ? account->pushNotifications() : nullptr;
    return push && account->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files)
        && push->isReady();
}

void FolderMan::slotSetupPushNotifications(const Folder::Map &map)
{
    for (Folder *folder : map) {
        const AccountPtr account = folder->accountState()->account();
        slotConnectToPushNotifications(account);
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
            Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!pushNotificationsFilesReady(account))
        return;
    qCInfo(lcFolderMan) << "Push notifications ready";
    PushNotifications *push = account->pushNotifications();
    connect(push, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification,
        Qt::UniqueConnection);
}

void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (folder->accountState()->account().data() != account)
            continue;
        qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                      << " account=" << account->displayName() << " reason=notify_file";
        scheduleFolder(folder);
    }
}

void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file_id push notification account=" << account->displayName()
                                   << " fileIds=" << fileIds;
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (folder->accountState()->account().data() != account)
            continue;
        if (folder->hasFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                          << " account=" << account->displayName() << " reason=notify_file_id";
            scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace()
                << "no matching file ids, ignoring folder=" << folder->alias() << " account=" << account->displayName();
        }
    }
}

void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    const qint64 pollInterval = ConfigFile().remotePollInterval().count();
    if (!folder)
        return;
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder->alias();
    if (folder->isSyncRunning()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
    } else if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
    } else if (_disabledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
    } else if (folder->etagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
    } else if (!pushNotificationsFilesReady(folder->accountState()->account())
        && folder->msecSinceLastSync() < pollInterval) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
    } else {
        QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
    }
}

void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotEtagJobDestroyed(QObject *)
{
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotRunOneEtagJob()
{
    if (_currentEtagJob)
        return;
    for (Folder *folder : std::as_const(_folderMap)) {
        if (const auto job = folder->etagJob()) {
            _currentEtagJob = job;
            qCDebug(lcFolderMan) << "Scheduling" << folder->remoteUrl().toString() << "to check remote ETag";
            job->start();
            return;
        }
    }
    if (!isAnySyncRunning() && _appRestartRequired)
        restartApplication();
}

void FolderMan::restartApplication()
{
    qCDebug(lcFolderMan) << "On this platform we do not restart.";
}

// Accounts

void FolderMan::slotAccountStateChanged()
{
    auto accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    const QString name = accountState->account()->displayName();
    const Folder::Map snapshot = _folderMap;
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << name << "connected, scheduling its folders";
        for (Folder *folder : snapshot) {
            if (folder->accountState() == accountState && folder->canSync())
                scheduleFolder(folder);
        }
        return;
    }
    qCInfo(lcFolderMan) << "Account" << name << "disconnected or paused, terminating or descheduling sync folders";
    for (Folder *folder : snapshot) {
        if (folder->accountState() == accountState && folder->isSyncRunning())
            folder->slotTerminateSync();
    }
    _scheduledFolders.removeIf(
        [accountState](const QPointer<Folder> &folder) { return folder && folder->accountState() == accountState; });
    Q_EMIT scheduleQueueChanged();
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    Q_EMIT folderListChanged(_folderMap);
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    QList<Folder *> folders;
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState)
            folders.append(folder);
    }
    for (Folder *folder : std::as_const(folders))
        removeFolder(folder);
}

void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    for (Folder *folder : _folderMap) {
        if (folder->accountState()->account()->id() == account->id())
            folder->removeLocalE2eFiles();
    }
}

void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    if (!account->serverVersionUnsupported())
        return;
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        if (folder->accountState()->account() == account)
            folder->setSyncPaused(true);
    }
}

void FolderMan::setDirtyProxy()
{
    for (Folder *folder : std::as_const(_folderMap)) {
        const AccountPtr account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
        if (account && account->networkAccessManager())
            account->setProxyType(QNetworkProxy(QNetworkProxy::DefaultProxy).type());
    }
}

void FolderMan::setDirtyNetworkLimits()
{
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->isBusy())
            folder->setDirtyNetworkLimits();
    }
}

void FolderMan::setDirtyNetworkLimits(const AccountPtr &account) const
{
    for (Folder *folder : _folderMap) {
        if (folder->isBusy() && folder->accountState()->account() == account)
            folder->setDirtyNetworkLimits();
    }
}

// Shares

void FolderMan::leaveShare(const QString &localFile)
{
    QString path = localFile;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    Folder *folder = folderForPath(path);
    if (!folder)
        return;
    const QString relative = Utility::noLeadingSlashPath(path.mid(folder->path().size()));
    SyncJournalFileRecord record;
    if (folder->journalDb().getFileRecord(relative.toUtf8(), &record) && record.isValid() && record.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return;
    }
    slotLeaveShare(path, QByteArray());
}

void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    Folder *folder = folderForPath(localFile);
    if (!folder) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    // Only a share the user received can be left: the DELETE of anything else would delete the
    // item itself on the server, the folder root (an empty relative path) the whole synced folder.
    const QString relative = QDir::cleanPath(localFile).mid(folder->cleanPath().size() + 1);
    SyncJournalFileRecord record;
    if (relative.isEmpty() || !folder->journalDb().getFileRecord(relative.toUtf8(), &record) || !record.isValid()
        || !record._remotePerm.testBit(RemotePermissions::SharedFlag)) {
        qCWarning(lcFolderMan) << "Not leaving" << localFile << ": it is no share received by the user";
        return;
    }
    // The folder's remote path is "/" for a folder at the server's root: no second slash.
    const QString remotePath = folder->accountState()->account()->davPath()
        + Utility::noLeadingSlashPath(folder->remotePathTrailingSlash() + relative);
    auto job = new SimpleApiJob(folder->accountState()->account(), remotePath, this);
    job->setVerb(SimpleApiJob::Verb::Delete);
    job->addRawHeader("e2e-token", folderToken);
    QPointer<Folder> guarded(folder);
    connect(job, &SimpleApiJob::resultReceived, this, [this, guarded](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        if (guarded && _folderMap.value(guarded->alias()) == guarded)
            scheduleFolder(guarded);
    });
    job->start();
}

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
    folder->wipeForRemoval();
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
        if (_scheduledFolders.removeAll(folder) > 0)
            Q_EMIT scheduleQueueChanged();
        const QString refusal = refusals.value(folder);
        folder->setSyncPaused(true);
        folder->removeFromSettings();
        unloadFolder(folder);
        const auto wipeFiles = [folder, refusal, wipe] {
            if (!refusal.isEmpty()) {
                qCWarning(lcFolderMan) << "Not deleting the files of" << folder->alias() << "at" << folder->cleanPath()
                                       << ":" << refusal;
                folder->wipeForRemoval();
                wipe->dataWiped = false;
                return;
            }
            wipe->dataWiped = deleteFolderTree(folder) && wipe->dataWiped;
        };
        if (running) {
            ++wipe->pending;
            connect(
                folder, &Folder::syncFinished, this,
                [this, folder, wipeFiles, wipe, report] {
                    wipeFiles();
                    folder->deleteLater();
                    if (--wipe->pending == 0)
                        report();
                    if (!isAnySyncRunning())
                        startScheduledSyncSoon();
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

// Big folders

void FolderMan::addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    Folder *folder = folderForPath(path);
    if (!folder)
        return;
    const QString relative = QDir::cleanPath(path).mid(folder->cleanPath().length() + 1);
    if (listType == SyncJournalDb::SelectiveSyncWhiteList)
        folder->whitelistPath(relative);
    else
        folder->blacklistPath(relative);
    folder->journalDb().schedulePathForRemoteDiscovery(relative.toUtf8());
    scheduleFolder(folder);
}

void FolderMan::whitelistFolderPath(const QString &path)
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void FolderMan::blacklistFolderPath(const QString &path)
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

} // namespace Qiv

#include "moc_folderman.cpp"
