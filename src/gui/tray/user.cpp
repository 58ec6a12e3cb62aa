/*
 * Gathers what the tray shows about one account: it turns sync results, errors, quota changes and
 * certificate changes into rows of an activity list, and sums up the account's folders in one
 * status icon. The progress signals come from a shared dispatcher and name a folder by its alias,
 * so the handlers look the alias up and drop folders of other accounts before they add rows.
 * Successful items wait in a queue and become rows in batches, on a timer or when a run finishes,
 * while failed items go to the list at once. Errors leave it again either by an expiry time or
 * when a later run is about to look at the file anew.
 */
#include "tray/user.h"

#include "account/capabilities.h"
#include "common/filesystembase.h"
#include "common/logline.h"
#include "common/timings.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "engine/syncengine.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "progress/progressdispatcher.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/userappsmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cmath>
#include <utility>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

// Ten minutes: 600000 ms / 1000 / 60 = 10.
constexpr qint64 errorLifetimeMsecs = 600000;

// The seed 0 makes equal texts give equal ids, so an error that returns in the next run has the id
// it had before. The hash is cut to a signed 32-bit number and widened before the minus sign, so
// negating the smallest qint32 cannot overflow. Low bits of 5 give -5, and low bits of 0xFFFFFFFF
// read as -1 and give 1.
qint64 errorId(const QString &subject, const QString &message)
{
    return -qint64(qint32(qHash(subject + message, 0)));
}

ActivityLink fixLink(const QString &label, const QByteArray &verb, const QUrl &link)
{
    ActivityLink fix;
    fix._label = label;
    fix._link = link.toString();
    fix._verb = verb;
    fix._primary = true;
    return fix;
}

} // namespace

// The account state is moved out of the parameter, so the initializers and the body must read the
// member instead. Members are initialized in the order of their declaration, so _accountState has
// to be declared before the models and the assistant that are built from it.
User::User(AccountStatePtr accountState, bool isCurrent, const TrayContext &context, QObject *parent)
    : QObject(parent)
    , _accountState(std::move(accountState))
    , _context(context)
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_accountState.data(), context.folderManager, context.accountManager, this))
    , _unifiedSearchResultsModel(new UnifiedSearchResultsListModel(_accountState.data(), context, this))
    , _assistant(new AssistantConversation(_accountState->account(), this))
{
    // One dispatcher serves the folders of all accounts, so these slots also receive the signals
    // of folders that belong to someone else.
    const auto dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this, &User::slotItemCompleted);
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);
    connect(&_notificationPollTimer, &QTimer::timeout, this, &User::slotRefresh);
    _notificationFetchIntervalTimer.setSingleShot(true);
    connect(&_notificationFetchIntervalTimer, &QTimer::timeout, this, &User::takeUpPendingNotificationFetch);
    // The flag is cleared before the refresh starts, so a fetch that is marked as pending during
    // the refresh is kept for the next status code.
    connect(_activityModel, &ActivityListModel::activityJobStatusCode, this, [this] {
        if (std::exchange(_activityFetchPending, false))
            slotRefreshActivities();
    });
    connect(&_expiryCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);
    // Fires once per start; the next successful item to arrive after a flush starts it again.
    _syncedFileRowsTimer.setSingleShot(true);
    connect(&_syncedFileRowsTimer, &QTimer::timeout, this, &User::addPendingSyncedFileRows);
    connect(_assistant, &AssistantConversation::questionChanged, this, &User::assistantQuestionChanged);
    connect(_assistant, &AssistantConversation::responseChanged, this, &User::assistantResponseChanged);
    connect(_assistant, &AssistantConversation::errorChanged, this, &User::assistantErrorChanged);
    connect(_assistant, &AssistantConversation::messagesChanged, this, &User::assistantMessagesChanged);
    connect(
        _assistant, &AssistantConversation::requestInProgressChanged, this, &User::assistantRequestInProgressChanged);

    AccountState *state = _accountState.data();
    const AccountPtr account = _accountState->account();
    connect(state, &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(state, &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);
    connect(account.data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(account.data(), &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);
    connect(account.data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(account.data(), &Account::userStatusChanged, this, &User::statusChanged);
    connect(state, &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);
    // Colours and assistant state are announced anew with each change of the capabilities, without
    // checking whether their values differ.
    connect(account.data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(account.data(), &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(account.data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(account.data(), &Account::capabilitiesChanged, this, &User::assistantStateChanged);
    connect(
        account.data(), &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);
    connect(
        account.data(), &Account::userCertificateNeedsMigrationChanged, this, &User::slotCertificateMigrationChanged);
    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    // The tray is looked up when the request comes, and without one the request has no effect.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [this] {
        if (Systray *tray = _context.tray)
            Q_EMIT tray->openSettings();
    });
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);
    // The queued connection runs this from the event loop, after the direct handlers of the same
    // signal. The connection status is read at that moment, so an account that has dropped out
    // again in the meantime is not refreshed.
    connect(
        state, &AccountState::stateChanged, this,
        [this] {
            if (_accountState->connectionStatus() == ConnectionValidator::Connected)
                slotRefreshImmediately();
        },
        Qt::QueuedConnection);
    // Without a folder manager there is nothing to connect here, and the status below depends on
    // the connection alone.
    if (FolderMan *manager = _context.folderManager) {
        connect(manager, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
        // A null folder names no account, so it is taken to concern this one as well.
        connect(manager, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
            if (!folder || folder->accountState() == _accountState.data())
                updateSyncStatus();
        });
        connect(manager, &FolderMan::folderListChanged, this, &User::updateSyncStatus);
    }
    connect(state, &AccountState::isConnectedChanged, this, &User::updateSyncStatus);
    // Sets the first icon, which would otherwise wait until one of the connected signals arrives.
    updateSyncStatus();
}

User::~User() = default;

// Gives the first folder of this account in the manager's order; further folders of the account
// are not looked at. The result is null without a manager or without a folder.
Folder *User::getFolder() const
{
    const FolderMan *manager = _context.folderManager;
    if (!manager)
        return nullptr;
    for (Folder *folder : manager->map()) {
        if (folder->accountState() == _accountState.data())
            return folder;
    }
    return nullptr;
}

// The gate for the slots that get an alias: null stands alike for an unknown alias, a folder of
// another account and a missing manager, so callers need one check only.
Folder *User::ownFolder(const QString &alias) const
{
    const FolderMan *manager = _context.folderManager;
    Folder *folder = manager ? manager->folder(alias) : nullptr;
    return isActivityOfCurrentAccount(folder) ? folder : nullptr;
}

// Compares the account state objects by address. A null folder belongs to nobody and gives false,
// which lets ownFolder pass on a failed lookup.
bool User::isActivityOfCurrentAccount(const Folder *folder) const
{
    return folder && folder->accountState() == _accountState.data();
}

// True for the item of the original file in a conflict, false for the item of its conflict copy,
// which is told apart by its file name.
bool User::isUnsolvableConflict(const SyncFileItemPtr &item)
{
    return item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file);
}

// Takes the milliseconds off the current time: 12:00:05.730 minus 730 ms is 12:00:05.000.
QDateTime User::nowToTheSecond()
{
    const QDateTime now = Timings::current().currentDateTimeUtc();
    return now.addMSecs(-now.time().msec());
}

// Entry point for single items of a run. Originals in a conflict are only noted here and handled
// at the end of the run; the rest goes to processCompletedSyncItem.
void User::slotItemCompleted(const QString &folderAlias, const SyncFileItemPtr &item)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    // The noted paths form a set per folder, so a file reported twice counts once. They are kept
    // as UTF-8 bytes because addConflictCopyRows compares them with the byte paths of the journal.
    if (isUnsolvableConflict(item)) {
        // The sync has put the user's version aside in a conflict copy, at which the conflict is
        // solved: the copy is listed once the run has recorded it.
        if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT)
            _conflictsOfRun[folderAlias].insert(item->_file.toUtf8());
        return;
    }
    // A warning makes the log write itself out at once: a file that arrived as it should is no problem,
    // and its line waits for the next write.
    const bool succeeded = item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success;
    LogLine line;
    line << "Item " << item->_file << " retrieved resulted in " << item->errorString();
    line.write(lcActivity(), succeeded ? QtInfoMsg : QtWarningMsg);
    processCompletedSyncItem(folder, item);
}

// Fills the fields that rows for successes and failures share. The message is the bare destination
// path at first: syncedFileActivity replaces it with a sentence, while the error path keeps it and
// also builds the id from it.
Activity User::itemActivity(const QString &folderAlias, const SyncFileItem &item, const QDateTime &completedAt) const
{
    const AccountPtr account = _accountState->account();
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._objectType = QStringLiteral("files");
    activity._syncFileItemStatus = item._status;
    activity._dateTime = completedAt;
    activity._message = item.destination();
    activity._link = account->url();
    activity._accountName = account->displayName();
    activity._file = item._file;
    activity._folder = folderAlias;
    switch (item._instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
        activity._fileAction = QStringLiteral("file_deleted");
        break;
    case TirvoEnums::TIRVO_INSTRUCTION_RENAME:
        activity._fileAction = QStringLiteral("file_renamed");
        break;
    case TirvoEnums::TIRVO_INSTRUCTION_NEW:
        activity._fileAction = QStringLiteral("file_created");
        break;
    // Takes in all other instructions, such as the ignore instruction that addConflictCopyRows
    // sets on its items.
    default:
        activity._fileAction = QStringLiteral("file_changed");
        break;
    }
    return activity;
}

// Makes the row of a queued item, possibly some time after the item completed; the completion time
// stored with it is used, not the current one.
Activity User::syncedFileActivity(const PendingSyncedFile &synced) const
{
    const SyncFileItem &item = *synced.item;
    Activity activity = itemActivity(synced.folderAlias, item, synced.completedAt);
    // Must be read before the message is overwritten below, since the message still holds the path
    // here.
    const QString fileName = QFileInfo(activity._message).fileName();
    // Only uploads are put down to the user. A new docs/a.txt that goes up reads "You created
    // a.txt"; the same file in another direction reads "Synced a.txt".
    if (item._direction != SyncFileItem::Up)
        activity._message = tr("Synced %1").arg(fileName);
    else if (activity._fileAction == QLatin1String("file_renamed"))
        activity._message = tr("You renamed %1").arg(fileName);
    else if (activity._fileAction == QLatin1String("file_deleted"))
        activity._message = tr("You deleted %1").arg(fileName);
    else if (activity._fileAction == QLatin1String("file_created"))
        activity._message = tr("You created %1").arg(fileName);
    else
        activity._message = tr("You changed %1").arg(fileName);

    const bool virtualFile
        = item._type == TirvoEnums::ItemTypeVirtualFile || item._type == TirvoEnums::ItemTypeVirtualFileDownload;
    // A preview needs a local file with contents, so deleted items, items without a path and
    // virtual files get none.
    if (activity._fileAction != QLatin1String("file_deleted") && !item._file.isEmpty() && !virtualFile) {
        const AccountPtr account = _accountState->account();
        const FolderMan *manager = _context.folderManager;
        // The stored remote path ends in a slash, so the two parts can simply be joined:
        // "/Photos/" and "a.jpg" give "/Photos/a.jpg". An empty result leaves the row without a
        // preview.
        const QStringList local
            = manager ? manager->findFileInLocalFolders(synced.folderRemotePath + item._file, account) : QStringList();
        if (!local.isEmpty()) {
            // The type and its icon are found when the row is shown: most rows of a large sync
            // never are.
            PreviewData preview;
            preview._filename = fileName;
            preview._isMimeTypeIcon = true;
            preview._source = account->url().toString();
            // If several local folders hold the file, the first match is used.
            preview._typedPath = local.first();
            preview._typedPathIsFolder = item.isDirectory();
            activity._previews.append(preview);
        }
    }
    return activity;
}

// Sorts an item by its outcome: success is queued for a later row, a requested stop or an ignored
// file leaves no row, and other problems are listed at once. Also called with items built by
// addConflictCopyRows.
void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    // Only plain changes from the server are left out. A file that is new on the server has
    // another instruction and still gets its "Synced" row.
    if (item->_direction == SyncFileItem::Down && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_SYNC) {
        qCDebug(lcActivity) << "Skipping activities about changes coming from server.";
        return;
    }
    const QDateTime completedAt = Timings::current().currentDateTimeUtc();
    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCDebug(lcActivity) << "Item " << item->_file << " retrieved successfully.";
        // The row is made when the list takes it in: of a sync larger than the list keeps, only the
        // newest rows ever are.
        if (_pendingSyncedFiles.size() >= ActivityListModel::maxSyncedFileRows)
            _pendingSyncedFiles.removeFirst();
        // The alias and the remote path are copied, so making the row later does not need the
        // folder object. The oldest entry was dropped above if the queue was full, so its length
        // stays within maxSyncedFileRows.
        _pendingSyncedFiles.append({item, folder->alias(), folder->remotePathTrailingSlash(), completedAt});
        // A running timer is not restarted. Otherwise a steady stream of items, each arriving
        // within the interval, would put the rows off until the run ends.
        if (!_syncedFileRowsTimer.isActive())
            _syncedFileRowsTimer.start(Timings::current().activitySyncedFilesCoalescing);
        return;
    }

    // What a pause stopped is neither done nor a problem: the run after the resume syncs it.
    if (item->_stoppedOnRequest)
        return;
    Activity activity = itemActivity(folder->alias(), *item, completedAt);
    qCInfo(lcActivity) << "Item " << item->_file << " retrieved resulted in error " << item->errorString();
    activity._subject = item->errorString();
    // Subject and message must be set first, since the id is made from them. The same error on the
    // same destination thus gets the same id in each run.
    activity._id = errorId(activity._subject, activity._message);
    switch (item->_status) {
    case SyncFileItem::FileIgnored:
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameClash:
        activity._links.append(fixLink(tr("Resolve conflict"), "FIX_CONFLICT_LOCALLY", activity._link));
        break;
    // The one group of problems here that also raises a desktop notification; the others only
    // appear in the list.
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        activity._links.append(fixLink(tr("Rename file"), "RENAME_LOCAL_FILE", activity._link));
        showDesktopNotification(item->_file, activity._subject, activity._id);
        break;
    default:
        break;
    }
    _activityModel->addErrorToActivityList(activity, ActivityListModel::ErrorType::SyncError);
}

// Reports an error of a whole folder rather than of one file, so no file is set and the folder's
// short local path serves as message and link.
void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << message;
    Activity activity;
    activity._type = Activity::SyncResultType;
    activity._syncResultStatus = SyncResult::Error;
    activity._dateTime = nowToTheSecond();
    activity._subject = message;
    activity._message = folder->shortGuiLocalPath();
    activity._link = QUrl(folder->shortGuiLocalPath());
    activity._accountName = folder->accountState()->account()->displayName();
    activity._folder = folderAlias;
    // Lack of space on the server is the one category with a way to act: a link that carries the
    // folder's path instead of a verb.
    if (category == ErrorCategory::InsufficientRemoteStorage) {
        ActivityLink retry;
        retry._label = tr("Retry all uploads");
        retry._link = folder->path();
        retry._primary = true;
        activity._links.append(retry);
    }
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::ErrorType::NetworkError
                                                : ActivityListModel::ErrorType::SyncError);
}

// Like slotAddError, but the row has an item status, a desktop notification and an expiry time,
// after which slotCheckExpiredActivities removes it.
void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << errorMessage;
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._syncFileItemStatus = status;
    const QDateTime now = nowToTheSecond();
    activity._dateTime = now;
    // Counted from the exact time, not from the one cut to the second, so the row gets its full
    // lifetime.
    activity._expireAtMsecs = Timings::current().currentDateTimeUtc().toMSecsSinceEpoch() + errorLifetimeMsecs;
    // Without a subject the row is headed by the folder's short path.
    activity._subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    activity._message = errorMessage;
    activity._link = QUrl(folder->shortGuiLocalPath());
    activity._accountName = _accountState->account()->displayName();
    activity._folder = folderAlias;
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash)
        activity._links.append(fixLink(tr("Resolve conflict"), "FIX_CONFLICT_LOCALLY", activity._link));
    activity._id = errorId(activity._subject, activity._message);
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::ErrorType::NetworkError
                                                : ActivityListModel::ErrorType::SyncError);
    showDesktopNotification(activity);
    // One repeating timer serves all expiring errors, so it is started only if it is not running
    // yet.
    if (!_expiryCheckTimer.isActive())
        _expiryCheckTimer.start(Timings::current().activityExpiryCheckInterval);
}

// Removes the errors whose time is up and stops its own timer when the list has no errors left.
void User::slotCheckExpiredActivities()
{
    const qint64 now = Timings::current().currentDateTimeUtc().toMSecsSinceEpoch();
    // Works on a copy, because removing a row in the loop changes the model's own list.
    const ActivityList errors = _activityModel->errorsList();
    for (const auto &activity : errors) {
        // Only a positive time counts as an expiry. An error that expires exactly now is removed
        // as well.
        if (activity._expireAtMsecs > 0 && activity._expireAtMsecs <= now)
            _activityModel->removeActivityFromActivityList(activity);
    }
    if (_activityModel->errorsList().isEmpty())
        _expiryCheckTimer.stop();
}

// Turns the queue into rows in one model call. It runs on the timer and also directly at the end
// of a run, in which case stopping the timer cancels the flush still due.
void User::addPendingSyncedFileRows()
{
    _syncedFileRowsTimer.stop();
    if (_pendingSyncedFiles.isEmpty())
        return;
    ActivityList rows;
    rows.reserve(_pendingSyncedFiles.size());
    // The exchange empties the member before the first row is made, and the list it returns lives
    // until the loop ends.
    for (const PendingSyncedFile &synced : std::exchange(_pendingSyncedFiles, {}))
        rows.append(syncedFileActivity(synced));
    _activityModel->addSyncFileItemsToActivityList(rows);
}

// Lists the conflict copies made for the given originals. It has to wait for the end of the run,
// since it finds the copies through the conflict records in the journal.
void User::addConflictCopyRows(Folder *folder, const QSet<QByteArray> &conflictedFiles)
{
    if (conflictedFiles.isEmpty())
        return;
    // The row is the one that the next runs make when they meet the copy on disk.
    const QString reason
        = SyncFileItem::unsolvedConflictCopyText(_accountState->account()->capabilities().uploadConflictFiles());
    SyncJournalDb &journal = folder->journalDb();
    // A record leads from the copy back to its original. A copy is listed only if that original
    // was in conflict in this run and the copy is still on disk.
    for (const QByteArray &path : journal.conflictRecordPaths()) {
        const QString copy = QString::fromUtf8(path);
        if (!conflictedFiles.contains(journal.conflictRecord(path)._initialBasePath)
            || !FileSystem::fileExists(folder->path() + copy))
            continue;
        // This item stands in for one from a sync run. The ignore instruction keeps it clear of
        // the check for server changes, and the conflict status gives its row the "Resolve
        // conflict" link.
        const auto item = SyncFileItemPtr::create();
        item->_file = copy;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::Conflict;
        item->setErrorString(reason);
        processCompletedSyncItem(folder, item);
    }
}

// Acts at two points of a run. While reconciling it clears old errors that the run can report
// again, and at the end it flushes the queued rows and publishes the folder's conflicts.
void User::slotProgressInfo(const QString &folderAlias, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconciling) {
        const FolderMan *manager = _context.folderManager;
        Folder *folder = manager ? manager->folder(folderAlias) : nullptr;
        if (!folder)
            return;
        const auto &engine = folder->syncEngine();
        const auto style = engine.lastLocalDiscoveryStyle();
        const ActivityList errors = _activityModel->errorsList();
        for (const auto &activity : errors) {
            // Errors with an expiry time are left to slotCheckExpiredActivities, and those of
            // other folders are not touched by this run.
            if (activity._expireAtMsecs != -1 || activity._folder != folderAlias)
                continue;
            // A run that reads the whole file system looks at each file again, and a file that is
            // gone cannot have its problem any more, so both cases drop the row without asking for
            // the directory.
            if (style == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly
                || !FileSystem::fileExists(folder->path() + activity._file)) {
                _activityModel->removeActivityFromActivityList(activity);
                continue;
            }
            // The engine is asked about the parent directory, with the root as an empty path:
            // "docs/a.txt" gives "docs", while "a.txt" gives "." and then "".
            QString path = QFileInfo(activity._file).dir().path();
            if (path == QLatin1String("."))
                path.clear();
            // In a directory that this run does not read locally the error stays, since the run
            // might not report it again.
            if (engine.shouldDiscoverLocally(path))
                _activityModel->removeActivityFromActivityList(activity);
        }
    }
    if (progress.status() == ProgressInfo::Finished) {
        // The order matters: the queued rows go in first, then the rows for conflict copies, and
        // only then are the conflicts collected, so that the list includes the copies of this run.
        addPendingSyncedFileRows();
        // Taking the set out of the map lets the next run start with none. If nothing was noted,
        // the set is empty and no rows are added.
        if (Folder *folder = ownFolder(folderAlias))
            addConflictCopyRows(folder, _conflictsOfRun.take(folderAlias));
        QStringList conflicts;
        for (const auto &activity : _activityModel->errorsList()) {
            if (activity._folder == folderAlias && activity._syncFileItemStatus == SyncFileItem::Conflict)
                conflicts.append(activity._file);
        }
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folderAlias, conflicts);
    }
}

// Warns when the use of the storage rises past 80, 90 or 95 percent, once per crossing. The last
// percentage is remembered to tell a crossing from a value that merely stays high.
void User::slotQuotaChanged(qint64 usedBytes, qint64 availableBytes)
{
    // A negative amount leaves no total to measure against, so the warning is withdrawn and the
    // next real figure is compared with 0.
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_quotaWarningActivity);
        return;
    }
    const qint64 total = usedBytes + availableBytes;
    // Returns without storing the percentage, so once warnings are switched on, the next update is
    // still compared with the older value and can report a level passed meanwhile.
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications())
        return;
    const int percent = int(std::lround(double(usedBytes) / double(total) * 100.0));
    const int stored = std::min(percent, 100);
    qCDebug(lcActivity) << tr("Quota is updated; %1 percent of the total space is used.").arg(stored);
    int threshold = 0;
    // Goes from the highest level down, so a jump gives one warning. From 70 to 92 percent, 95 is
    // not reached and 90 is reported; 93 is then silent. A fall to 85 is silent too, but a rise
    // from there to 91 reports 90 again.
    for (const int level : {95, 90, 80}) {
        if (percent >= level && _lastQuotaPercent < level) {
            threshold = level;
            break;
        }
    }
    if (threshold > 0) {
        // The earlier warning is withdrawn while the member still describes it; the lines below
        // overwrite its fields.
        _activityModel->removeActivityFromActivityList(_quotaWarningActivity);
        _quotaWarningActivity._type = Activity::OpenSettingsNotificationType;
        _quotaWarningActivity._dateTime = nowToTheSecond();
        _quotaWarningActivity._subject = tr("Quota Warning - %1 percent or more storage in use").arg(threshold);
        _quotaWarningActivity._accountName = _accountState->account()->displayName();
        // Taken from the clock rather than from the text, so a repeated warning for the same level
        // is not tied to the earlier id.
        _quotaWarningActivity._id = qHash(Timings::current().currentDateTimeUtc().toMSecsSinceEpoch(), 0);
        showDesktopNotification(_quotaWarningActivity);
        _activityModel->addNotificationToActivityList(_quotaWarningActivity);
    }
    // Stored after a fall as well, which is what allows a level to be reported again later.
    _lastQuotaPercent = stored;
}

// Serves both directions of the change: the notice is removed first and put back only if the
// migration is still needed, so repeated signals do not pile up notices.
void User::slotCertificateMigrationChanged()
{
    Activity notice;
    notice._type = Activity::OpenSettingsNotificationType;
    notice._subject = tr("End-to-end certificate needs to be migrated to a new one");
    notice._dateTime = nowToTheSecond();
    notice._message = tr("Trigger the migration");
    notice._accountName = _accountState->account()->displayName();
    // The hash of a fixed text with a fixed seed, so notices built at different times share one
    // id.
    notice._id = qHash(QStringLiteral("migrate-certificate"), 0);
    _activityModel->removeActivityFromActivityList(notice);
    if (_accountState->account()->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(notice);
        showDesktopNotification(notice);
    }
}

// Adds a notification unless its folder is missing or of another account, or its id is already in
// the set of shown ones. The id is recorded before the row is added.
void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    if (!isActivityOfCurrentAccount(folder) || _shownNotificationIds.contains(activity._id))
        return;
    _shownNotificationIds.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
}

// Asks what to do with a synced folder that has grown past the size limit. The folder must not be
// null, as its account and paths are read here.
void User::slotAddExistingFolderNowBigNotice(const Folder *folder, const QString &folderPath)
{
    ConfigFile config;
    Activity activity;
    ActivityLink keep;
    keep._label = tr("Keep syncing");
    keep._verb = QByteArrayLiteral("WHITELIST_FOLDER");
    activity._links.append(keep);
    // "Stop syncing" is offered only if the settings do not already stop such folders; otherwise
    // "Keep syncing" is the only choice.
    if (!config.stopSyncingExistingFoldersOverLimit()) {
        ActivityLink stop;
        stop._label = tr("Stop syncing");
        stop._verb = QByteArrayLiteral("BLACKLIST_FOLDER");
        stop._primary = true;
        activity._links.append(stop);
    }
    activity._type = Activity::NotificationType;
    const QDateTime now = QDateTime::currentDateTime();
    activity._dateTime = now.addMSecs(-now.time().msec());
    activity._subject = tr("The folder %1 has surpassed the set folder size limit of %2MB.")
                            .arg(folderPath)
                            .arg(config.newBigFolderSizeLimit().second);
    activity._message = tr("Would you like to stop syncing this folder?");
    activity._accountName = folder->accountState()->account()->displayName();
    activity._folder = folder->alias();
    activity._file = folder->cleanPath() + QLatin1Char('/') + Utility::trailingSlashPath(folderPath);
    // Made from the full path, so a second notice for the same folder has the same id and
    // slotAddNotification drops it.
    activity._id = qHash(activity._file, 0);
    slotAddNotification(folder, activity);
}

void User::slotRebuildNavigationAppList()
{
    Q_EMIT featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

// Reduces the states of this account's folders to one icon. It is recomputed in full on each call,
// so the calling signals need not say what changed.
void User::updateSyncStatus()
{
    const Theme *theme = Theme::instance();
    QUrl icon;
    bool ok = false;
    // Offline outranks the folder states, which are not even read, and never counts as ok.
    if (!_accountState || !_accountState->isConnected()) {
        icon = theme->offline();
    } else {
        bool error = false;
        bool warning = false;
        bool paused = false;
        bool syncing = false;
        if (const FolderMan *manager = _context.folderManager) {
            for (const Folder *folder : manager->map()) {
                if (folder->accountState() != _accountState.data())
                    continue;
                const SyncResult result = folder->syncResult();
                switch (result.status()) {
                case SyncResult::Error:
                case SyncResult::SetupError:
                    error = true;
                    break;
                // A finished run is a warning only if it has new or old conflicts; a problem
                // without conflicts leaves the folder as good.
                case SyncResult::Success:
                case SyncResult::Problem:
                    warning = warning || result.numNewConflictItems() + result.numOldConflictItems() > 0;
                    break;
                case SyncResult::SyncAbortRequested:
                case SyncResult::Paused:
                    paused = true;
                    break;
                // A state not named above counts as syncing.
                default:
                    syncing = true;
                    break;
                }
            }
        }
        // The worst state wins over the others: with one folder paused and another in conflict,
        // the icon is the warning. With no folders at all none of the flags is set and the icon is
        // the ok one.
        icon = error  ? theme->error()
            : warning ? theme->warning()
            : paused  ? theme->pause()
            : syncing ? theme->sync()
                      : theme->ok();
        ok = !error && !warning && !paused && !syncing;
    }
    // Folder signals can come often during a sync, so listeners hear only of a real change. Both
    // fields are stored before the signal, so its handlers read the new values.
    if (icon == _syncStatusIcon && ok == _syncStatusOk)
        return;
    _syncStatusIcon = icon;
    _syncStatusOk = ok;
    Q_EMIT syncStatusChanged();
}

} // namespace Qiv

#include "moc_user.cpp"
