/*
 * Makes, registers, unloads and deletes the sync folders held in _folderMap, and connects them to
 * the ETag poller, the sync queue and the lock watcher. A folder enters the map in
 * addFolderInternal, which wires its signals, and leaves it in unloadFolder, which also takes it
 * out of the poller and the queue. Account events arrive as signals and turn into scheduling,
 * terminating, pausing or removing the folders of that account. Code here that removes several
 * folders runs over a copy of the map or a list gathered first, since each removal changes the
 * map. Paths given by the user are matched to a folder before its journal or the server is asked.
 */
#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "folders/etagpoller.h"
#include "folders/folder.h"
#include "folders/folderman_p.h"
#include "folders/folderpaths.h"
#include "folders/foldersyncqueue.h"
#include "folders/lockwatcher.h"
#include "helpers/guiutility.h"
#include "jobs/ocs/simpleapijob.h"
#include "macsandboxpersistentaccess.h"
#include "platform/filesystem.h"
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

namespace Qiv {

// With QtInfoMsg as the threshold, the qCDebug lines of this category stay silent unless a logging
// rule turns them on.
Q_LOGGING_CATEGORY(lcFolderMan, "corvyn.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

using namespace FolderManDetail;

FolderMan::FolderMan(QObject *parent)
    : LocalDataWiper(parent)
    , _folderPaths(std::make_unique<FolderPaths>(*this))
{
    if (_instance)
        qCCritical(lcFolderMan) << "ASSERT: \"!_instance\"";
    _instance = this;

    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _etagPoller = std::make_unique<EtagPoller>(pollInterval, this);
    connect(_etagPoller.get(), &EtagPoller::pollDue, this, &FolderMan::slotEtagPollTimerTimeout);
    connect(_etagPoller.get(), &EtagPoller::idle, this, &FolderMan::slotEtagRequestsIdle);

    // The list is built from the map at each call, so a folder that was unloaded is not counted as
    // running, even while its terminated run is still coming to its end.
    _syncQueue = std::make_unique<FolderSyncQueue>([this] {
        QList<SyncQueueItem *> running;
        for (Folder *folder : std::as_const(_folderMap)) {
            if (folder->isSyncRunning())
                running.append(folder);
        }
        return running;
    });
    connect(_syncQueue.get(), &FolderSyncQueue::queued, this,
        [this](SyncQueueItem *item) { Q_EMIT folderSyncStateChange(folderOf(item)); });
    connect(_syncQueue.get(), &FolderSyncQueue::notReady, this,
        [this](SyncQueueItem *item) { Q_EMIT folderViewUpdateRequested(folderOf(item)); });
    // Both calls also run when a folder is added, but do nothing while its directory is missing.
    // Repeating them before a run gives such a folder its watcher and its announcement once the
    // directory exists; a watcher already made is not made twice.
    connect(_syncQueue.get(), &FolderSyncQueue::starting, this, [this](SyncQueueItem *item) {
        Folder *folder = folderOf(item);
        folder->localChanges()->registerFolderWatcher();
        registerFolderWithSocketApi(folder);
    });

    _timeScheduler.setInterval(Timings::current().folderSchedulerTick);
    _timeScheduler.setSingleShot(false);
    connect(&_timeScheduler, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _timeScheduler.start();

    _lockWatcher = std::make_unique<LockWatcher>();
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);

    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
    // The account manager has to exist by now: when instance() returns null, these two connections
    // are not made, and the removal of an account does not reach its folders through them.
    if (AccountManager *accounts = AccountManager::instance()) {
        connect(accounts, &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
        connect(accounts, &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    }
}

FolderMan::~FolderMan()
{
    // Deleting a child takes it out of its parent's child list, so findChildren below finds just
    // the folders that left the map earlier but still live, such as one waiting for its terminated
    // run to end.
    qDeleteAll(_folderMap);
    _folderMap.clear();
    // Unloaded folders not yet deleted go with the QObject base, when this manager is gone.
    for (Folder *folder : findChildren<Folder *>(Qt::FindDirectChildrenOnly))
        folder->setOwner(nullptr);
    // A second manager takes over _instance although it logs an error. The comparison keeps the
    // older one's end from clearing the pointer to the newer one.
    if (_instance == this)
        _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

Folder *FolderMan::folder(const QString &alias) const
{
    return alias.isEmpty() ? nullptr : _folderMap.value(alias);
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    return _folderPaths->folderForPath(path);
}

QStringList FolderMan::findFileInLocalFolders(const QString &relativePath, const AccountPtr &account) const
{
    QString serverPath = relativePath;
    if (!serverPath.startsWith(QLatin1Char('/')))
        serverPath.prepend(QLatin1Char('/'));
    QStringList found;
    for (Folder *folder : _folderMap) {
        // A null account skips this test, so the folders of all accounts are looked at.
        if (account && folder->accountState()->account() != account)
            continue;
        const QString remotePrefix = folder->remotePathTrailingSlash();
        // The slash at the end of the prefix keeps similar names apart: "/Docs/" holds
        // "/Docs/a.txt", which becomes "a.txt" below the local path, but not "/Docs2/a.txt".
        if (!serverPath.startsWith(remotePrefix))
            continue;
        const QString localPath = folder->cleanPath() + QLatin1Char('/') + serverPath.mid(remotePrefix.length());
        if (FileSystem::fileExists(localPath))
            found.append(localPath);
    }
    return found;
}

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &definitionIn)
{
    FolderDefinition definition = definitionIn;
    // The journal path is derived anew from the account, so whatever the caller put there is
    // replaced. The old journal must be gone before the folder is made, or the new folder would
    // start with the state of an earlier one.
    definition.journalPath = definition.defaultJournalPath(accountState->account());
    if (!FolderPaths::removeOldJournal(definition.absoluteJournalPath()))
        return nullptr;
    if (definition.securityScopedBookmarkData.isEmpty())
        definition.securityScopedBookmarkData = Utility::createSecurityScopedBookmarkData(definition.localPath);
    // Made before the folder and held here while addFolderInternal runs, because that already
    // starts the watcher on the path. It then moves to the folder; an invalid one is dropped and
    // the folder is kept without it.
    auto access = Utility::MacSandboxPersistentAccess::createFromBookmarkData(definition.securityScopedBookmarkData);

    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    // Returning here comes before addFolderInternal, so neither the folder map nor the settings
    // get an entry.
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
        return nullptr;
    }
    Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));
    if (access && access->isValid())
        folder->sandboxAccess()->setSecurityScopedAccess(std::move(access));
    // The new folder is already in the map and has to be left out of the comparison, or it would
    // always find itself. The flag is set before saveToSettings so that the first save already
    // follows it.
    const bool onlyAtPath = std::none_of(_folderMap.cbegin(), _folderMap.cend(),
        [folder](const Folder *other) { return other != folder && other->cleanPath() == folder->cleanPath(); });
    folder->settingsEntry()->setSaveBackwardsCompatible(onlyAtPath);
    folder->saveToSettings();
    Q_EMIT folderSyncStateChange(folder);
    Q_EMIT folderListChanged(_folderMap);
    return folder;
}

void FolderMan::addFolderAsking(AccountState *accountState, const FolderDefinition &definition, QObject *context,
    const std::function<void(Folder *folder)> &added)
{
    // This copy serves only to learn the journal path that addFolder will derive again. The
    // retries therefore remove the very file addFolder checks, and addFolder gets the unchanged
    // definition.
    FolderDefinition withJournal = definition;
    withJournal.journalPath = withJournal.defaultJournalPath(accountState->account());
    const QString journal = withJournal.absoluteJournalPath();
    // The question can stay open while the program goes on, so the manager and the account state
    // are held by QPointer. If either is gone by the time of the answer, `added` gets null, just
    // as after an abort.
    Utility::retryAskingUser(
        context, [journal] { return FolderPaths::removeOldJournal(journal); },
        [journal] { return FolderPaths::journalGoneQuestion(journal).release(); },
        [self = QPointer<FolderMan>(this), state = QPointer<AccountState>(accountState), definition, added](
            bool gone) { added(gone && self && state ? self->addFolder(state, definition) : nullptr); });
}

Folder *FolderMan::addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    // Covers only loaded and reserved aliases. A definition whose alias is free here keeps it,
    // even when the settings have an entry of that name; the settings are read only when a new
    // alias has to be found.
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
            // Group names are escaped aliases, so they are unescaped to compare with the plain
            // alias tried below.
            for (const QString &escapedAlias : settings->childGroups())
                stored.insert(FolderDefinition::unescapeAlias(escapedAlias));
            // Each beginGroup needs its endGroup, or the next group would be looked up inside this
            // one.
            settings->endGroup();
        }
        bool ok = false;
        int number = definition.alias.toInt(&ok);
        if (!ok)
            number = 0;
        // Counts up from the alias that was asked for: when "2" is taken, "3" is tried, then "4"
        // if "3" is only stored in the settings. An alias that is empty or no number starts from
        // 0, so "1" is tried first.
        do {
            definition.alias = QString::number(++number);
        } while (taken(definition.alias) || stored.contains(definition.alias));
    }

    auto folder = new Folder(definition, accountState, std::move(vfs), this);
    folder->setOwner(this);
    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap.insert(folder->alias(), folder);
    // A definition can already be paused, and syncPausedChanged is connected only below, so the
    // poller learns of that state here.
    if (folder->syncPaused())
        _etagPoller->setPollDisabled(folder, true);

    // unloadFolder undoes these connections one by one, so a connection added here usually needs
    // its counterpart there. The notice of a folder that became big is the exception.
    connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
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

    folder->localChanges()->registerFolderWatcher();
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
    // Read before the termination, because the answer decides below whether the folder can be
    // deleted at once or must outlive its run.
    const bool running = folder->isSyncRunning();
    if (running)
        folder->slotTerminateSync();
    _syncQueue->remove(folder);
    folder->setSyncPaused(true);
    // The wipe and the settings removal work through the folder's own objects, so they come before
    // it is unloaded and deleted.
    folder->removal()->wipeForRemoval();
    folder->settingsEntry()->removeFromSettings();
    Utility::removeFavLink(folder->path());
    unloadFolder(folder);
    if (running) {
        // The terminated run still reports its end, which lets the queue go on; then the folder goes.
        _removedWhileRunning.append(folder);
        // The signal comes from the folder itself. deleteLater waits for the event loop, so the
        // folder is not destroyed while its own code is still emitting.
        connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
    } else {
        delete folder;
    }
    Q_EMIT folderListChanged(_folderMap);
}

// Does not delete the folder: the caller decides when it goes. It does not emit folderListChanged
// either; removeFolder and unloadAndDeleteAllFolders do so once they are done.
void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder)
        return;
    // Comes before the removal from the map, so a directly connected receiver of the signal can
    // still look the folder up by its alias.
    unregisterFolderPath(folder->alias());
    _folderMap.remove(folder->alias());
    // A folder that is unloaded must leave no trace: a new folder at the same address would be
    // taken for it.
    _etagPoller->setPollDisabled(folder, false);
    _syncQueue->forget(folder);
    disconnect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    disconnect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    disconnect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    disconnect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    disconnect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, this,
        &FolderMan::fileStatusChanged);
    disconnect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);
    // A running folder that is unloaded no longer holds up the queue: its end is only waited for by
    // whoever unloaded it (slotFolderSyncFinished).
}

int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    // unloadFolder takes entries out of _folderMap, which would invalidate a loop over the map
    // itself. Unlike removeFolder, this calls neither the wipe nor the removal of the settings
    // entry.
    const Folder::Map snapshot = _folderMap;
    for (Folder *folder : snapshot) {
        unloadFolder(folder);
        delete folder;
        ++count;
    }
    if (!_folderMap.isEmpty())
        qCCritical(lcFolderMan) << "ASSERT: \"_folderMap.isEmpty()\"";
    _syncQueue->clear();
    Q_EMIT folderListChanged(_folderMap);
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
    // The slot gets no folder as an argument, so it depends on sender() and works only when a
    // Folder's signal calls it.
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
    _syncQueue->setEnabled(enabled);
    // Null stands for no particular folder, so receivers of this signal must accept it.
    Q_EMIT folderSyncStateChange(nullptr);
}

// Accounts

void FolderMan::slotAccountStateChanged()
{
    auto accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    const QString name = accountState->account()->displayName();
    // The copy keeps both loops valid should scheduling or terminating a folder lead to a change
    // of the map.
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
    // Done after the terminations, so that a folder which the end of its run queues again at once
    // is taken out as well.
    _syncQueue->removeIf(
        [accountState](SyncQueueItem *item) { return folderOf(item)->accountState() == accountState; });
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    // removeFolder already emits this for each folder. This further signal also goes out when the
    // account had no folder.
    Q_EMIT folderListChanged(_folderMap);
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    // Gathered first because removeFolder changes the map. A second call for the same account
    // finds no folder left in the map and does nothing.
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
            folder->removal()->removeLocalE2eFiles();
    }
}

void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    // This slot only pauses: when the server's version is supported again it returns here and
    // resumes nothing.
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
    // Accounts are reached through their folders: one with three folders is set three times to the
    // same value, and one without a folder is not touched.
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
    // For a folder at "/home/u/Sync/", the argument "/home/u/Sync/Team/" loses its last slash and
    // gives "Team", the form used for the journal lookup. The result is the same whether or not
    // the folder's path ends in a slash.
    const QString relative = Utility::noLeadingSlashPath(path.mid(folder->path().size()));
    SyncJournalFileRecord record;
    // Stops only when a valid record says the item is encrypted. A failed lookup or a missing
    // record passes on to slotLeaveShare, which looks again and sends nothing without a valid
    // record.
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
    // With a clean path of "/home/u/Sync" (12 characters), "/home/u/Sync/Team" is cut at 13 to
    // "Team", while the root itself is too short and gives an empty path. The order of the tests
    // matters: getFileRecord fills the record that the last two read.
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
    // The answer comes later, when the folder may have been deleted or unloaded. The QPointer
    // covers the first case, the lookup in the map the second, also when another folder has taken
    // the alias since.
    QPointer<Folder> guarded(folder);
    connect(job, &SimpleApiJob::resultReceived, this, [this, guarded](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        // The folder is scheduled whatever the status code, so after a failed request too its next
        // run compares with what the server really has.
        if (guarded && _folderMap.value(guarded->alias()) == guarded)
            scheduleFolder(guarded);
    });
    job->start();
}

} // namespace Qiv

#include "moc_folderman.cpp"
