#pragma once

#include "accounts/accountstate.h"
#include "activity/activitylistmodel.h"
#include "discovery/syncfileitem.h"
#include "progress/progressinfo.h"
#include "services/userstatusconnector.h"
#include "tray/assistantconversation.h"
#include "tray/traycontext.h"

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <chrono>
#include <optional>

class QNetworkReply;

class QNetworkReply;

namespace Qiv {

class Account;
class AccountApp;
class Folder;
class UnifiedSearchResultsListModel;

/// One entry of the tray's folder menu.
class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER _name CONSTANT)
    Q_PROPERTY(QString parentPath MEMBER _parentPath CONSTANT)
    Q_PROPERTY(QString fullPath MEMBER _fullPath CONSTANT)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder CONSTANT)
public:
    enum FolderType { OrdinaryFolder = 0, GroupFolder = 1 };
    Q_ENUM(FolderType)

    TrayFolderInfo() = default;
    TrayFolderInfo(const QString &name, const QString &parentPath, const QString &fullPath, FolderType type)
        : _name(name)
        , _parentPath(parentPath)
        , _fullPath(fullPath)
        , _type(type)
    {
    }
    [[nodiscard]] bool isGroupFolder() const { return _type == GroupFolder; }

    QString _name;
    QString _parentPath;
    QString _fullPath;
    FolderType _type = OrdinaryFolder;
};

/// The tray's object for one account: its name, server, status and sync state for the tray window,
/// and its activity list, which it fills with what the sync runs did (synced files, their errors,
/// which expire after ten minutes, folder errors), quota warnings, the folders' notices and the
/// server's notifications. The user model creates one per account. Everything runs on the GUI thread.
///
/// Server notifications are fetched by polling (the poll timer, at most one fetch per 15 seconds)
/// or, while the server's push channel for notifications and activities is ready, whenever it
/// pushes a change: pushed notices of notifications and of activities are coalesced, each kind
/// with one fetch running and at most one more to follow it. New ones become desktop notifications
/// (several at once: one grouped message), chat messages chat notifications, and recent calls call
/// dialogs; an id shown once is not shown again within the hour after the last single notification.
/// Buttons of notifications send their request (NotificationConfirmJob); no fetch starts while one
/// runs, and every request ends.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus CONSTANT)
    Q_PROPERTY(Qiv::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(
        bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool isFeaturedAppEnabled READ isFeaturedAppEnabled NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppIcon READ featuredAppIcon NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppAccessibleName READ featuredAppAccessibleName NOTIFY featuredAppChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isKuvAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantQuestion READ assistantQuestion NOTIFY assistantQuestionChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantResponseChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantErrorChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantMessagesChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY assistantRequestInProgressChanged)
    Q_PROPERTY(
        UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ getUnifiedSearchResultsListModel CONSTANT)
    Q_MOC_INCLUDE("tray/unifiedsearchresultslistmodel.h")
public:
    /// The user of the account, acting on the folders, accounts and tray of `context`.
    User(AccountStatePtr accountState, bool isCurrent, const TrayContext &context, QObject *parent = nullptr);
    ~User() override;

    [[nodiscard]] AccountPtr account() const { return _accountState->account(); }
    [[nodiscard]] AccountStatePtr accountState() const { return _accountState; }
    [[nodiscard]] bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }
    [[nodiscard]] ActivityListModel *getActivityModel() const { return _activityModel; }
    /// The search across the account's server that the tray window shows while this user is current.
    [[nodiscard]] UnifiedSearchResultsListModel *getUnifiedSearchResultsListModel() const
    {
        return _unifiedSearchResultsModel;
    }
    [[nodiscard]] QList<AccountApp *> appList() const;
    [[nodiscard]] bool serverHasParlo() const { return parloApp() != nullptr; }
    [[nodiscard]] AccountApp *parloApp() const;
    [[nodiscard]] bool hasActivities() const;
    [[nodiscard]] bool isPublicShareLink() const;
    /// The account's avatar cut to a circle; null while it has none.
    [[nodiscard]] QImage avatar() const;

    [[nodiscard]] QString name() const;
    /// The server's address; shortened, without "https://" and "http://".
    [[nodiscard]] QString server(bool shortened = true) const;
    [[nodiscard]] QColor headerColor() const;
    [[nodiscard]] QColor headerTextColor() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] bool serverHasUserStatus() const;
    [[nodiscard]] UserStatus::OnlineStatus status() const;
    [[nodiscard]] QUrl statusIcon() const;
    [[nodiscard]] QString statusEmoji() const;
    [[nodiscard]] QString statusMessage() const;
    [[nodiscard]] bool isDesktopNotificationsAllowed() const;
    [[nodiscard]] bool hasLocalFolder() const { return getFolder() != nullptr; }
    [[nodiscard]] bool isFeaturedAppEnabled() const { return isKuvAssistantEnabled(); }
    [[nodiscard]] QString featuredAppIcon() const;
    [[nodiscard]] QString featuredAppAccessibleName() const;
    /// "image://avatars/" and the account id, or empty while the account has no avatar.
    [[nodiscard]] QString avatarUrl() const;
    [[nodiscard]] QUrl syncStatusIcon() const { return _syncStatusIcon; }
    [[nodiscard]] bool syncStatusOk() const { return _syncStatusOk; }
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool needsToSignTermsOfService() const;
    [[nodiscard]] QVariantList groupFolders() const { return _groupFolders; }
    [[nodiscard]] bool canLogout() const { return !isPublicShareLink(); }
    [[nodiscard]] bool isKuvAssistantEnabled() const;
    [[nodiscard]] QString assistantQuestion() const { return _assistant->question(); }
    [[nodiscard]] QString assistantResponse() const { return _assistant->response(); }
    [[nodiscard]] QString assistantError() const { return _assistant->error(); }
    /// The conversation, oldest first: maps with "role" ("user" or "assistant") and "text".
    [[nodiscard]] QVariantList assistantMessages() const { return _assistant->messages(); }
    [[nodiscard]] bool assistantRequestInProgress() const { return _assistant->requestInProgress(); }
    /// Replaces the assistant's poll interval (2 s); for tests.
    void setAssistantPollInterval(std::chrono::milliseconds interval) { _assistant->setPollInterval(interval); }

    /// Asks the server's assistant the question within the conversation so far; the answer is
    /// appended to assistantMessages. Refused (with assistantError) while a question is processed
    /// or when the account has no assistant.
    Q_INVOKABLE void submitAssistantQuestion(const QString &question) { _assistant->submit(question); }
    /// Starts a new conversation; a task still waited for is deleted on the server.
    Q_INVOKABLE void clearAssistantResponse() { _assistant->clear(); }

    /// The first folder of the account in the folder manager's order; null when there is none.
    [[nodiscard]] Folder *getFolder() const;
    [[nodiscard]] bool isActivityOfCurrentAccount(const Folder *folder) const;
    [[nodiscard]] static bool isUnsolvableConflict(const SyncFileItemPtr &item);
    /// Makes the activity row of a completed item. Errors enter the list at once; the rows of synced
    /// files wait for the list to take them in together, once per tray progress interval and when a
    /// sync run ends, so that a sync of many files does not redraw the list for every file.
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);

    /// Opens the account's first sync folder in the desktop's file manager.
    void openLocalFolder();
    /// Opens a folder of the server (such as a group folder) locally when a sync folder of the
    /// account holds it and the folder's journal knows it, else in the browser.
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    void login() const;
    void logout() const;
    void removeAccount() const;

    /// Polls the notifications at that interval, unless the push channel is ready.
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    [[nodiscard]] const QTimer &notificationPollTimer() const { return _notificationPollTimer; }
    /// Notification action requests started and not yet ended.
    [[nodiscard]] int pendingNotificationRequests() const { return _pendingNotificationRequests; }
    [[nodiscard]] bool notificationFetchInProgress() const { return _notificationFetchInProgress; }
    /// Fetches the notifications now; while a fetch runs, or within the interval after the last one
    /// began (Timings::notificationFetchInterval), one fetch follows once both are over, however
    /// often it is asked for meanwhile. Push notices and refreshes ask through it.
    void requestNotificationFetch();

    /// Whether the id was shown within the hour after the last single desktop notification; an
    /// older memory is forgotten first.
    [[nodiscard]] bool notificationAlreadyShown(qint64 id);
    /// The same clearing rule, without the answer.
    void checkNotifiedNotifications();
    /// Whether the settings and the account allow desktop notifications and the id was not shown.
    [[nodiscard]] bool canShowNotification(qint64 id);
    void showDesktopNotification(const QString &title, const QString &message, qint64 id);
    /// A notification with links (waiting for the user) also enters the activity list.
    void showDesktopNotification(const Qiv::Activity &activity);
    /// One message for all of them ("%n notification(s)"); all of them enter the activity list.
    void showDesktopNotification(const Qiv::ActivityList &activities);
    /// A chat message: a chat notification of the tray, and an entry with reply field in the list.
    void showDesktopParloNotification(const Qiv::Activity &activity);

    /// True when the server pushes notification and activity changes and the channel is ready
    /// (then connected to this user); otherwise waits for the channel to become ready.
    bool checkPushNotificationsAreReady();
    void connectPushNotifications();

public Q_SLOTS:
    void slotItemCompleted(const QString &folder, const Qiv::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const Qiv::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, Qiv::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, Qiv::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, Qiv::ErrorCategory category);
    void slotAddNotification(const Qiv::Folder *folder, const Qiv::Activity &activity);
    /// The notice of a synced folder below the folder that grew over the size limit: an activity
    /// that asks whether to stop syncing it ("BLACKLIST_FOLDER", unless the settings stop it anyway)
    /// or to keep syncing it ("WHITELIST_FOLDER").
    void slotAddExistingFolderNowBigNotice(const Qiv::Folder *folder, const QString &folderPath);
    void slotCheckExpiredActivities();
    void slotRebuildNavigationAppList();
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    /// Asks the server for the account's group folders; every answer rebuilds groupFolders.
    void slotFetchGroupFolders();
    /// Refreshes the user status and, at most every 15 seconds while polling, activities and
    /// notifications.
    void slotRefresh();
    void slotRefreshImmediately();
    void slotRefreshActivities();
    void slotRefreshActivitiesInitial();
    void slotRefreshUserStatus();
    void slotRefreshNotifications();
    void slotNotificationFetchFinished();
    void slotBuildNotificationDisplay(const Qiv::ActivityList &list);
    void slotBuildIncomingCallDialogs(const Qiv::ActivityList &list);
    void slotSendReplyMessage(
        int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushNotification(Qiv::Account *account);
    void slotReceivedPushActivity(Qiv::Account *account);
    void slotReceivedPushFilesChanges(Qiv::Account *account);
    void slotReceivedPushFileIdsChanges(Qiv::Account *account, const QList<qint64> &fileIds);
    void updateSyncStatus();
    void forceSyncNow() const;

Q_SIGNALS:
    void nameChanged();
    void hasLocalFolderChanged();
    void featuredAppChanged();
    void avatarChanged();
    void accountStateChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void syncStatusChanged();
    void sendReplyMessage(
        int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
    void groupFoldersChanged();
    void assistantStateChanged();
    void assistantQuestionChanged();
    void assistantResponseChanged();
    void assistantErrorChanged();
    void assistantMessagesChanged();
    void assistantRequestInProgressChanged();

private Q_SLOTS:
    void slotQuotaChanged(qint64 usedBytes, qint64 availableBytes);
    void slotSendNotificationRequest(
        const QString &accountName, const QString &link, const QByteArray &verb, int activityIndex);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotNotificationRequestFinished(int statusCode);
    void slotCertificateMigrationChanged();

private:
    /// A synced file whose row waits for the list: the row is made when the list takes it in, with
    /// the time the file completed.
    struct PendingSyncedFile
    {
        SyncFileItemPtr item;
        QString folderAlias;
        /// The folder's path on the server, with a trailing slash.
        QString folderRemotePath;
        QDateTime completedAt;
    };
    /// The row of a completed item, without its message: the parts every row of an item has.
    [[nodiscard]] Activity itemActivity(
        const QString &folderAlias, const SyncFileItem &item, const QDateTime &completedAt) const;
    [[nodiscard]] Activity syncedFileActivity(const PendingSyncedFile &synced) const;
    /// The number of accounts of the registry handed in; 0 without one.
    [[nodiscard]] int accountCount() const;

    /// The conversation as the history entries of a schedule request.
    void slotGroupFoldersFetched(QNetworkReply *reply);
    /// Appends the group folder at the mount point; empty mount points and slashes only add none.
    void parseNewGroupFolderPath(const QString &mountPoint);
    /// Puts the entry of the account's first sync folder in front of the group folders.
    void prePendGroupFoldersWithLocalFolder();
    [[nodiscard]] Folder *ownFolder(const QString &alias) const;
    [[nodiscard]] static QDateTime nowToTheSecond();
    void addPendingSyncedFileRows();
    /// The fetch asked for meanwhile, once no fetch runs and the interval has passed; until then
    /// the interval timer waits for what is left of it.
    void takeUpPendingNotificationFetch();
    /// Lists the conflict copies that the folder's journal records for the given files.
    void addConflictCopyRows(Folder *folder, const QSet<QByteArray> &conflictedFiles);

    AccountStatePtr _accountState;
    TrayContext _context;
    bool _isCurrentUser;
    ActivityListModel *_activityModel;
    UnifiedSearchResultsListModel *_unifiedSearchResultsModel;
    QVariantList _groupFolders;
    AssistantConversation *_assistant;
    QTimer _expiryCheckTimer;
    /// The synced files whose rows are not yet in the list, at most as many as the list keeps.
    QList<PendingSyncedFile> _pendingSyncedFiles;
    /// By folder alias, the files of the running sync whose conflict copy it made.
    QHash<QString, QSet<QByteArray>> _conflictsOfRun;
    QTimer _syncedFileRowsTimer;
    QTimer _notificationPollTimer;
    QSet<qint64> _shownNotificationIds;
    /// When the last single desktop notification was shown; unset before the first.
    std::optional<Timings::SteadyClock::time_point> _shownNotificationsSince;
    /// When notifications were last fetched by slotRefresh; unset while pushed.
    std::optional<Timings::SteadyClock::time_point> _lastRefresh;
    bool _notificationFetchInProgress = false;
    /// A fetch was asked for while one ran or within the interval after the last one began: one
    /// more fetch follows.
    bool _notificationFetchPending = false;
    /// When the last notification fetch began; unset before the first.
    std::optional<Timings::SteadyClock::time_point> _lastNotificationFetchStart;
    /// Runs out when the interval after the last fetch may have passed.
    QTimer _notificationFetchIntervalTimer;
    bool _activityFetchPending = false;
    int _pendingNotificationRequests = 0;
    QList<QMetaObject::Connection> _pushConnections;
    int _lastQuotaPercent = 0;
    Activity _quotaWarningActivity;
    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::TrayFolderInfo)
