#include "tray/user.h"

#include "account/capabilities.h"
#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "activity/notificationconfirmjob.h"
#include "activity/parloreply.h"
#include "activity/servernotificationhandler.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/timings.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "engine/syncengine.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderdomainmanager.h"
#include "jobs/http/avatarjob.h"
#include "progress/progressdispatcher.h"
#include "services/pushnotifications.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/userappsmodel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QUrlQuery>
#include <cmath>
#include <utility>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

constexpr qint64 errorLifetimeMsecs = 600000;
/// How long ids of shown notifications are remembered after the last single one.
constexpr auto shownNotificationsMemory = std::chrono::hours(1);
/// The shortest time between two fetches of notifications while polling.
constexpr auto refreshThrottle = std::chrono::milliseconds(15000);
const char notificationActivityProperty[] = "activity";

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

User::User(AccountStatePtr accountState, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _accountState(std::move(accountState))
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_accountState.data(), this))
    , _unifiedSearchResultsModel(new UnifiedSearchResultsListModel(_accountState.data(), this))
{
    const auto dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this, &User::slotItemCompleted);
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);
    connect(&_notificationPollTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(_activityModel, &ActivityListModel::activityJobStatusCode, this, [this] {
        if (std::exchange(_activityFetchPending, false))
            slotRefreshActivities();
    });
    connect(&_expiryCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);
    _syncedFileRowsTimer.setSingleShot(true);
    connect(&_syncedFileRowsTimer, &QTimer::timeout, this, &User::addPendingSyncedFileRows);
    _assistantPollTimer.setInterval(std::chrono::milliseconds(2000));
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);

    AccountState *state = _accountState.data();
    const AccountPtr account = _accountState->account();
    connect(state, &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(state, &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);
    connect(account.data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(account.data(), &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);
    connect(account.data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(account.data(), &Account::userStatusChanged, this, &User::statusChanged);
    connect(state, &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);
    connect(account.data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(account.data(), &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(account.data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(account.data(), &Account::capabilitiesChanged, this, &User::assistantStateChanged);
    connect(
        account.data(), &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);
    connect(
        account.data(), &Account::userCertificateNeedsMigrationChanged, this, &User::slotCertificateMigrationChanged);
    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    // The tray is looked up when asked: users are made while the tray itself is being made.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this,
        [] { Q_EMIT Systray::instance()->openSettings(); });
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);
    connect(
        state, &AccountState::stateChanged, this,
        [this] {
            if (_accountState->connectionStatus() == ConnectionValidator::Connected)
                slotRefreshImmediately();
        },
        Qt::QueuedConnection);
    if (const auto manager = FolderMan::instance()) {
        connect(manager, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
        connect(manager, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
            if (!folder || folder->accountState() == _accountState.data())
                updateSyncStatus();
        });
        connect(manager, &FolderMan::folderListChanged, this, &User::updateSyncStatus);
    }
    connect(state, &AccountState::isConnectedChanged, this, &User::updateSyncStatus);
    updateSyncStatus();
}

User::~User() = default;

Folder *User::getFolder() const
{
    const auto manager = FolderMan::instance();
    if (!manager)
        return nullptr;
    for (Folder *folder : manager->map()) {
        if (folder->accountState() == _accountState.data())
            return folder;
    }
    return nullptr;
}

Folder *User::ownFolder(const QString &alias) const
{
    const auto manager = FolderMan::instance();
    Folder *folder = manager ? manager->folder(alias) : nullptr;
    return isActivityOfCurrentAccount(folder) ? folder : nullptr;
}

bool User::isActivityOfCurrentAccount(const Folder *folder) const
{
    return folder && folder->accountState() == _accountState.data();
}

bool User::isUnsolvableConflict(const SyncFileItemPtr &item)
{
    return item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file);
}

QDateTime User::nowToTheSecond()
{
    const QDateTime now = Timings::current().currentDateTimeUtc();
    return now.addMSecs(-now.time().msec());
}

void User::slotItemCompleted(const QString &folderAlias, const SyncFileItemPtr &item)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder || isUnsolvableConflict(item))
        return;
    qCWarning(lcActivity) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    processCompletedSyncItem(folder, item);
}

void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    if (item->_direction == SyncFileItem::Down && item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_SYNC) {
        qCDebug(lcActivity) << "Skipping activities about changes coming from server.";
        return;
    }
    const AccountPtr account = _accountState->account();
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._objectType = QStringLiteral("files");
    activity._syncFileItemStatus = item->_status;
    activity._dateTime = Timings::current().currentDateTimeUtc();
    activity._message = item->destination();
    activity._link = account->url();
    activity._accountName = account->displayName();
    activity._file = item->_file;
    activity._folder = folder->alias();
    const QString fileName = QFileInfo(activity._message).fileName();
    switch (item->_instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
        activity._fileAction = QStringLiteral("file_deleted");
        break;
    case TirvoEnums::TIRVO_INSTRUCTION_RENAME:
        activity._fileAction = QStringLiteral("file_renamed");
        break;
    case TirvoEnums::TIRVO_INSTRUCTION_NEW:
        activity._fileAction = QStringLiteral("file_created");
        break;
    default:
        activity._fileAction = QStringLiteral("file_changed");
        break;
    }

    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCDebug(lcActivity) << "Item " << item->_file << " retrieved successfully.";
        if (item->_direction != SyncFileItem::Up)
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
            = item->_type == TirvoEnums::ItemTypeVirtualFile || item->_type == TirvoEnums::ItemTypeVirtualFileDownload;
        if (activity._fileAction != QLatin1String("file_deleted") && !item->_file.isEmpty() && !virtualFile) {
            const QStringList local = FolderMan::instance()->findFileInLocalFolders(
                folder->remotePathTrailingSlash() + item->_file, account);
            if (!local.isEmpty()) {
                // The icon needs the type by the file's name only: reading the file would cost every
                // synced file a read on the GUI thread.
                static const QMimeDatabase mimeDatabase;
                const QMimeType mimeType = mimeDatabase.mimeTypeForFile(local.first(), QMimeDatabase::MatchExtension);
                PreviewData preview;
                preview._mimeType = mimeType.name();
                preview._filename = fileName;
                preview._isMimeTypeIcon = true;
                preview._source = account->url().toString()
                    + (item->isDirectory() ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                           : Activity::relativeServerFileTypeIconPath(mimeType));
                activity._previews.append(preview);
            }
        }
        if (_pendingSyncedFileRows.size() >= ActivityListModel::maxSyncedFileRows)
            _pendingSyncedFileRows.removeFirst();
        _pendingSyncedFileRows.append(activity);
        if (!_syncedFileRowsTimer.isActive())
            _syncedFileRowsTimer.start(Timings::current().activitySyncedFilesCoalescing);
        return;
    }

    qCInfo(lcActivity) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
    activity._subject = item->_errorString;
    activity._id = errorId(activity._subject, activity._message);
    switch (item->_status) {
    case SyncFileItem::FileIgnored:
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameClash:
        activity._links.append(fixLink(tr("Resolve conflict"), "FIX_CONFLICT_LOCALLY", activity._link));
        break;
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
    activity._expireAtMsecs = Timings::current().currentDateTimeUtc().toMSecsSinceEpoch() + errorLifetimeMsecs;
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
    if (!_expiryCheckTimer.isActive())
        _expiryCheckTimer.start(Timings::current().activityExpiryCheckInterval);
}

void User::slotCheckExpiredActivities()
{
    const qint64 now = Timings::current().currentDateTimeUtc().toMSecsSinceEpoch();
    const ActivityList errors = _activityModel->errorsList();
    for (const auto &activity : errors) {
        if (activity._expireAtMsecs > 0 && activity._expireAtMsecs <= now)
            _activityModel->removeActivityFromActivityList(activity);
    }
    if (_activityModel->errorsList().isEmpty())
        _expiryCheckTimer.stop();
}

void User::addPendingSyncedFileRows()
{
    _syncedFileRowsTimer.stop();
    if (!_pendingSyncedFileRows.isEmpty())
        _activityModel->addSyncFileItemsToActivityList(std::exchange(_pendingSyncedFileRows, {}));
}

void User::slotProgressInfo(const QString &folderAlias, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconciling) {
        Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(folderAlias) : nullptr;
        if (!folder)
            return;
        const auto &engine = folder->syncEngine();
        const auto style = engine.lastLocalDiscoveryStyle();
        const ActivityList errors = _activityModel->errorsList();
        for (const auto &activity : errors) {
            if (activity._expireAtMsecs != -1 || activity._folder != folderAlias)
                continue;
            if (style == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly
                || !FileSystem::fileExists(folder->path() + activity._file)) {
                _activityModel->removeActivityFromActivityList(activity);
                continue;
            }
            QString path = QFileInfo(activity._file).dir().path();
            if (path == QLatin1String("."))
                path.clear();
            if (engine.shouldDiscoverLocally(path))
                _activityModel->removeActivityFromActivityList(activity);
        }
    }
    if (progress.status() == ProgressInfo::Finished) {
        addPendingSyncedFileRows();
        QStringList conflicts;
        for (const auto &activity : _activityModel->errorsList()) {
            if (activity._folder == folderAlias && activity._syncFileItemStatus == SyncFileItem::Conflict)
                conflicts.append(activity._file);
        }
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folderAlias, conflicts);
    }
}

void User::slotQuotaChanged(qint64 usedBytes, qint64 availableBytes)
{
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_quotaWarningActivity);
        return;
    }
    const qint64 total = usedBytes + availableBytes;
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications())
        return;
    const int percent = int(std::lround(double(usedBytes) / double(total) * 100.0));
    const int stored = std::min(percent, 100);
    qCDebug(lcActivity) << tr("Quota is updated; %1 percent of the total space is used.").arg(stored);
    int threshold = 0;
    for (const int level : {95, 90, 80}) {
        if (percent >= level && _lastQuotaPercent < level) {
            threshold = level;
            break;
        }
    }
    if (threshold > 0) {
        _activityModel->removeActivityFromActivityList(_quotaWarningActivity);
        _quotaWarningActivity._type = Activity::OpenSettingsNotificationType;
        _quotaWarningActivity._dateTime = nowToTheSecond();
        _quotaWarningActivity._subject = tr("Quota Warning - %1 percent or more storage in use").arg(threshold);
        _quotaWarningActivity._accountName = _accountState->account()->displayName();
        _quotaWarningActivity._id = qHash(Timings::current().currentDateTimeUtc().toMSecsSinceEpoch(), 0);
        showDesktopNotification(_quotaWarningActivity);
        _activityModel->addNotificationToActivityList(_quotaWarningActivity);
    }
    _lastQuotaPercent = stored;
}

void User::slotCertificateMigrationChanged()
{
    Activity notice;
    notice._type = Activity::OpenSettingsNotificationType;
    notice._subject = tr("End-to-end certificate needs to be migrated to a new one");
    notice._dateTime = nowToTheSecond();
    notice._message = tr("Trigger the migration");
    notice._accountName = _accountState->account()->displayName();
    notice._id = qHash(QStringLiteral("migrate-certificate"), 0);
    _activityModel->removeActivityFromActivityList(notice);
    if (_accountState->account()->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(notice);
        showDesktopNotification(notice);
    }
}

void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    if (!isActivityOfCurrentAccount(folder) || _shownNotificationIds.contains(activity._id))
        return;
    _shownNotificationIds.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
}

void User::slotAddExistingFolderNowBigNotice(const Folder *folder, const QString &folderPath)
{
    ConfigFile config;
    Activity activity;
    ActivityLink keep;
    keep._label = tr("Keep syncing");
    keep._verb = QByteArrayLiteral("WHITELIST_FOLDER");
    activity._links.append(keep);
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
    activity._id = qHash(activity._file, 0);
    slotAddNotification(folder, activity);
}

void User::slotSendNotificationRequest(
    const QString &accountName, const QString &link, const QByteArray &verb, int activityIndex)
{
    qCInfo(lcActivity) << "Server Notification Request " << verb << link << "on account" << accountName;
    static const QByteArrayList validVerbs = {"GET", "PUT", "POST", "DELETE"};
    if (!validVerbs.contains(verb)) {
        qCWarning(lcActivity) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    const AccountStatePtr state = AccountManager::instance()->account(accountName);
    if (!state)
        return;
    const auto job = new NotificationConfirmJob(state->account());
    job->setLinkAndVerb(QUrl(link, QUrl::TolerantMode), verb);
    // The row is found again by its identity when the request ends: rows may come and go and be
    // sorted anew meanwhile.
    job->setProperty(
        notificationActivityProperty, QVariant::fromValue(_activityModel->activityList().value(activityIndex)));
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    ++_pendingNotificationRequests;
    job->start();
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender()))
        return;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    slotNotificationRequestFinished(code);
    qCWarning(lcActivity) << "Server notify job failed with code " << code;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender()))
        return;
    --_pendingNotificationRequests;
    slotNotificationRequestFinished(replyCode);
    qCInfo(lcActivity) << "Server Notification reply code" << replyCode << reply;
}

void User::slotNotificationRequestFinished(int statusCode)
{
    if (statusCode != 100 && statusCode != 200 && statusCode != 202) {
        qCWarning(lcActivity) << "Notification Request to Server failed, leave notification visible.";
        return;
    }
    qCWarning(lcActivity) << "Notification Request to Server succeeded, rebuilding list.";
    const Activity activity = sender()->property(notificationActivityProperty).value<Activity>();
    _activityModel->removeActivityFromActivityList(activity);
}

void User::slotRefreshNotifications()
{
    if (_pendingNotificationRequests != 0) {
        qCWarning(lcActivity) << "Notification request counter not zero.";
        return;
    }
    if (_notificationFetchInProgress) {
        qCDebug(lcActivity) << "Notification fetch is already running.";
        return;
    }
    const auto handler = new ServerNotificationHandler(_accountState.data());
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    _notificationFetchInProgress = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    _notificationFetchInProgress = false;
    if (std::exchange(_notificationFetchPending, false))
        slotRefreshNotifications();
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    _activityModel->removeOutdatedNotifications(list);
    ActivityList toNotify;
    for (const auto &activity : list) {
        if (!activity._shouldNotify) {
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity._id
                                << " objectType=" << activity._objectType;
            continue;
        }
        if (_shownNotificationIds.contains(activity._id)) {
            qCInfo(lcActivity) << "Ignoring already notified activity with id=" << activity._id
                               << " objectType=" << activity._objectType;
            continue;
        }
        toNotify.append(activity);
    }
    if (toNotify.size() == 1) {
        if (toNotify.first()._objectType == QLatin1String("chat"))
            showDesktopParloNotification(toNotify.first());
        else
            showDesktopNotification(toNotify.first());
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    if (_accountState->account()->userStatusConnector()->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb)
        return;
    const ConfigFile config;
    if (!config.optionalServerNotifications() || !config.showCallNotifications() || !isDesktopNotificationsAllowed())
        return;
    const auto tray = Systray::instance();
    for (const auto &activity : list) {
        if (activity._shouldNotify)
            tray->createCallDialog(activity, _accountState);
        else
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity._id
                                << " objectType=" << activity._objectType;
    }
}

void User::checkNotifiedNotifications()
{
    if (!_shownNotificationsSince
        || Timings::current().steadyNow() - *_shownNotificationsSince > shownNotificationsMemory)
        _shownNotificationIds.clear();
}

bool User::notificationAlreadyShown(qint64 id)
{
    checkNotifiedNotifications();
    return _shownNotificationIds.contains(id);
}

bool User::canShowNotification(qint64 id)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed()
        && !notificationAlreadyShown(id);
}

void User::showDesktopNotification(const QString &title, const QString &message, qint64 id)
{
    if (!canShowNotification(id))
        return;
    _shownNotificationIds.insert(id);
    Logger::instance()->postGuiLog(title, message);
    _shownNotificationsSince = Timings::current().steadyNow();
}

void User::showDesktopNotification(const Activity &activity)
{
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity._accountName;
    // A notification that waits for the user's answer stays in the list (sync errors are there).
    if (!activity._links.isEmpty() && !_activityModel->activityList().contains(activity))
        _activityModel->addNotificationToActivityList(activity);
    showDesktopNotification(activity._subject, message, activity._id);
}

void User::showDesktopNotification(const ActivityList &activities)
{
    const QString title = tr("%n notification(s)", nullptr, int(activities.size()));
    const qint64 id = -qint64(qint32(qHash(title, 0)));
    if (!ConfigFile().optionalServerNotifications() || !isDesktopNotificationsAllowed() || notificationAlreadyShown(id))
        return;
    const QString message
        = AccountManager::instance()->accounts().size() >= 2 ? activities.first()._accountName : QString();
    Logger::instance()->postGuiLog(title, message);
    for (const auto &activity : activities) {
        _shownNotificationIds.insert(activity._id);
        _activityModel->addNotificationToActivityList(activity);
    }
    // The ids shown here count as shown for the hour, as those of single notifications do: a
    // memory that had expired (or never started) would otherwise forget them at the next single one.
    const auto now = Timings::current().steadyNow();
    if (!_shownNotificationsSince || now - *_shownNotificationsSince > shownNotificationsMemory)
        _shownNotificationsSince = now;
}

void User::showDesktopParloNotification(const Activity &activity)
{
    if (!canShowNotification(activity._id) || !ConfigFile().showChatNotifications())
        return;
    const ParloNotificationData &chat = activity._parloNotificationData;
    if (chat._messageId.isEmpty()) {
        showDesktopNotification(activity._subject, activity._message, activity._id);
        return;
    }
    _shownNotificationIds.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
    Systray::instance()->showParloMessage(
        activity._subject, activity._message, chat._conversationToken, chat._messageId, _accountState);
    _shownNotificationsSince = Timings::current().steadyNow();
}

void User::slotSendReplyMessage(
    int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    const auto reply = new ParloReply(_accountState.data(), this);
    connect(reply, &ParloReply::replyMessageSent, _activityModel,
        [model = _activityModel, activityIndex](
            const QString &sent) { model->setReplyMessageSent(activityIndex, sent); });
    reply->sendReplyMessage(conversationToken, message, replyTo);
}

void User::slotRebuildNavigationAppList()
{
    Q_EMIT featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    if (account()->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    if (_groupFolders.isEmpty())
        return;
    _groupFolders.clear();
    Q_EMIT groupFoldersChanged();
}

void User::slotRefreshActivities()
{
    if (_accountState->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivity();
}

void User::slotRefreshActivitiesInitial()
{
    if (_accountState->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivityInitial();
}

void User::slotRefreshUserStatus()
{
    if (_accountState->isConnected())
        _accountState->account()->userStatusConnector()->fetchUserStatus();
}

void User::slotRefreshImmediately()
{
    if (_accountState->isConnected())
        slotRefreshActivities();
    slotRefreshNotifications();
}

void User::slotRefresh()
{
    slotRefreshUserStatus();
    if (checkPushNotificationsAreReady()) {
        // Pushed changes fetch the notifications; the activities follow the open tray window.
        slotRefreshActivities();
        _lastRefresh.reset();
        return;
    }
    const auto now = Timings::current().steadyNow();
    if (_lastRefresh && now - *_lastRefresh < refreshThrottle) {
        qCDebug(lcActivity) << "Do not check as last check is only secs ago: "
                            << std::chrono::duration_cast<std::chrono::seconds>(now - *_lastRefresh).count();
        return;
    }
    if (_accountState->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        _lastRefresh = now;
    }
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    if (checkPushNotificationsAreReady())
        return;
    qCDebug(lcActivity) << "Starting Notification refresh timer with "
                        << std::chrono::duration_cast<std::chrono::seconds>(interval).count() << " sec interval";
    _notificationPollTimer.start(interval);
}

bool User::checkPushNotificationsAreReady()
{
    const AccountPtr account = _accountState->account();
    const auto types = account->capabilities().availablePushNotifications();
    const auto push = account->pushNotifications();
    if (types.testFlag(PushNotificationType::Activities) && types.testFlag(PushNotificationType::Notifications) && push
        && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    connect(account.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady,
        Qt::UniqueConnection);
    return false;
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcActivity) << "Push notifications are ready.";
    // Only a channel that tells about both notifications and activities replaces polling.
    if (checkPushNotificationsAreReady())
        _notificationPollTimer.stop();
}

void User::connectPushNotifications()
{
    if (!_pushConnections.isEmpty())
        return;
    const AccountPtr account = _accountState->account();
    _pushConnections.append(
        connect(account.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications));
    if (const auto push = account->pushNotifications()) {
        _pushConnections.append(
            connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification));
        _pushConnections.append(
            connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity));
        _pushConnections.append(
            connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges));
        _pushConnections.append(
            connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges));
    }
}

void User::slotDisconnectPushNotifications()
{
    for (const auto &connection : std::as_const(_pushConnections))
        disconnect(connection);
    _pushConnections.clear();
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *account)
{
    if (account->id() != _accountState->account()->id())
        return;
    // The fetch that runs may have missed the change: the notice is taken up once it ends.
    if (_notificationFetchInProgress)
        _notificationFetchPending = true;
    else
        slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *account)
{
    if (account->id() != _accountState->account()->id())
        return;
    if (_activityModel->currentlyFetching())
        _activityFetchPending = true;
    else
        slotRefreshActivities();
}

void User::slotReceivedPushFilesChanges(Account *account)
{
    if (account->id() != _accountState->account()->id())
        return;
    qCInfo(lcActivity) << "Received push notification for file changes.";
    // The sync folders follow the push themselves; the account's File Provider domain is told here.
    Mac::FileProvider::instance()->domainManager()->slotHandleFileIdsChanged(account, {});
}

void User::slotReceivedPushFileIdsChanges(Account *account, const QList<qint64> &fileIds)
{
    if (account->id() != _accountState->account()->id())
        return;
    qCInfo(lcActivity) << "Received push notification for file id changes, file count:" << fileIds.size();
    Mac::FileProvider::instance()->domainManager()->slotHandleFileIdsChanged(account, fileIds);
}

void User::updateSyncStatus()
{
    const Theme *theme = Theme::instance();
    QUrl icon;
    bool ok = false;
    if (!_accountState || !_accountState->isConnected()) {
        icon = theme->offline();
    } else {
        bool error = false;
        bool warning = false;
        bool paused = false;
        bool syncing = false;
        if (const auto manager = FolderMan::instance()) {
            for (const Folder *folder : manager->map()) {
                if (folder->accountState() != _accountState.data())
                    continue;
                const SyncResult result = folder->syncResult();
                switch (result.status()) {
                case SyncResult::Error:
                case SyncResult::SetupError:
                    error = true;
                    break;
                case SyncResult::Success:
                case SyncResult::Problem:
                    warning = warning || result.numNewConflictItems() + result.numOldConflictItems() > 0;
                    break;
                case SyncResult::SyncAbortRequested:
                case SyncResult::Paused:
                    paused = true;
                    break;
                default:
                    syncing = true;
                    break;
                }
            }
        }
        icon = error  ? theme->error()
            : warning ? theme->warning()
            : paused  ? theme->pause()
            : syncing ? theme->sync()
                      : theme->ok();
        ok = !error && !warning && !paused && !syncing;
    }
    if (icon == _syncStatusIcon && ok == _syncStatusOk)
        return;
    _syncStatusIcon = icon;
    _syncStatusOk = ok;
    Q_EMIT syncStatusChanged();
}

QList<AccountApp *> User::appList() const
{
    return _accountState->appList();
}

AccountApp *User::parloApp() const
{
    return _accountState->findApp(QStringLiteral("chirra"));
}

bool User::hasActivities() const
{
    return _accountState->account()->capabilities().hasActivities();
}

bool User::isPublicShareLink() const
{
    return _accountState->account()->isPublicShareLink();
}

QImage User::avatar() const
{
    const QImage image = _accountState->account()->avatar();
    return image.isNull() ? QImage() : AvatarJob::makeCircularAvatar(image);
}

QString User::name() const
{
    return isPublicShareLink() ? tr("Public Share Link") : _accountState->account()->prettyName();
}

QString User::server(bool shortened) const
{
    QUrl url = _accountState->account()->url();
    if (isPublicShareLink())
        url.setUserName({});
    QString text = url.toString();
    if (shortened) {
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

QColor User::headerColor() const
{
    return _accountState->account()->headerColor();
}

QColor User::headerTextColor() const
{
    return _accountState->account()->headerTextColor();
}

QColor User::accentColor() const
{
    return _accountState->account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return _accountState->account()->capabilities().userStatus();
}

UserStatus::OnlineStatus User::status() const
{
    return _accountState->account()->userStatusConnector()->userStatus().state();
}

QUrl User::statusIcon() const
{
    return _accountState->account()->userStatusConnector()->userStatus().stateIcon();
}

QString User::statusEmoji() const
{
    return _accountState->account()->userStatusConnector()->userStatus().icon();
}

QString User::statusMessage() const
{
    return _accountState->account()->userStatusConnector()->userStatus().message();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _accountState->isDesktopNotificationsAllowed();
}

QString User::featuredAppIcon() const
{
    return QStringLiteral("image://svgimage-custom-color/kuv-assistant-app.svg");
}

QString User::featuredAppAccessibleName() const
{
    //: The placeholder will be the application name. Please keep it
    return tr("Open %1 Assistant").arg(Theme::instance()->appNameGUI());
}

QString User::avatarUrl() const
{
    return avatar().isNull() ? QString() : QStringLiteral("image://avatars/") + _accountState->account()->id();
}

bool User::isConnected() const
{
    return _accountState->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _accountState->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::isKuvAssistantEnabled() const
{
    return _accountState->account()->capabilities().kuvAssistantEnabled();
}

void User::openLocalFolder()
{
    if (const Folder *folder = getFolder())
        Systray::instance()->openUrlInBrowser(QUrl::fromLocalFile(folder->path()));
}

void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    Folder *folder = getFolder();
    if (!folder)
        return;
    // Only a path below the folder's remote path maps to a local path inside the folder.
    const QString prefix = folder->remotePathTrailingSlash();
    std::optional<QString> relativePath;
    if (folder->remotePath() == QLatin1String("/"))
        relativePath = fullRemotePath;
    else if (fullRemotePath.startsWith(prefix))
        relativePath = fullRemotePath.mid(prefix.size());
    if (relativePath && relativePath->startsWith(u'/'))
        relativePath->remove(0, 1);
    SyncJournalFileRecord record;
    if (relativePath && !relativePath->split(u'/').contains(QLatin1String(".."))
        && folder->journalDb().getFileRecord(relativePath->toUtf8(), &record) && record.isValid()) {
        qCInfo(lcActivity) << "Opening locally a folder" << fullRemotePath;
        Systray::instance()->openUrlInBrowser(QUrl::fromLocalFile(folder->path() + QString::fromUtf8(record._path)));
        return;
    }
    QUrl url = Utility::concatUrlPath(_accountState->account()->url(), QStringLiteral("/index.php/apps/files/"));
    url.setQuery(QUrlQuery {{QStringLiteral("dir"), fullRemotePath}});
    if (!url.scheme().startsWith(QLatin1String("http")))
        url.setScheme(QStringLiteral("https"));
    qCInfo(lcActivity) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

void User::login() const
{
    _accountState->account()->resetRejectedCertificates();
    _accountState->signIn();
}

void User::logout() const
{
    _accountState->signOutByUi();
}

void User::removeAccount() const
{
    const auto manager = AccountManager::instance();
    manager->deleteAccount(_accountState.data());
    manager->save(true);
}

void User::forceSyncNow() const
{
    if (Folder *folder = getFolder())
        FolderMan::instance()->forceSyncForFolder(folder);
}

} // namespace Qiv

#include "moc_user.cpp"
