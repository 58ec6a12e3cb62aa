#pragma once

#include "accounts/accountstate.h"
#include "activity/activity.h"
#include "common/timings.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <optional>

namespace Qiv {

class AccountManager;
class CaseClashFilenameDialog;
class ConflictDialog;
class InvalidFilenameDialog;

class Folder;
class FolderMan;

/// The activity list of one account: server activities, fetched page by page by the model itself
/// (at most 100, none older than 30 days), and the notifications, sync errors and synced files that
/// the tray's user pushes in. Rows keep their insertion order; views sort them through a proxy and
/// call the model back with the row's own position (ActivityIndexRole).
///
/// Actions: a click runs slotTriggerDefaultAction, which opens the row's local file (only when it
/// lies inside one of the account's sync folders), a conflict dialog, the settings or the row's
/// link (in the browser, http and https only). Buttons carry the position of their link in the row's
/// links. The local verbs ("WHITELIST_FOLDER", "BLACKLIST_FOLDER", "RENAME_LOCAL_FILE",
/// "FIX_CONFLICT_LOCALLY") run only on rows the client built; on rows from the server they are
/// handed on like any unknown verb. Server requests (dismiss, notification actions) are not sent
/// here: sendNotificationRequest asks the tray's user to send them.
///
/// The sync folders the rows point into are those of the folder manager the model is handed: a
/// list made by QML, which has no owner to hand one in, takes the program's.
///
/// Everything runs on the GUI thread.
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(quint32 maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(Qiv::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(Qiv::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)
public:
    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        ParloNotificationConversationTokenRole,
        ParloNotificationMessageIdRole,
        ParloNotificationMessageSentRole,
        ParloNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
    };
    Q_ENUM(DataRole)

    enum class ErrorType { SyncError = 0, NetworkError = 1 };
    Q_ENUM(ErrorType)

    /// Synced-file rows kept per account; older ones make way for new ones.
    static constexpr int maxSyncedFileRows = 1000;

    /// A list made by QML: its rows point into the program's folder manager and name accounts of
    /// the program's account registry.
    explicit ActivityListModel(QObject *parent = nullptr);
    /// The account's list, its rows pointing into the folders of `folderManager` (none when null).
    /// A row of an account that `accountManager` does not hold (all of them, when it is null) shows
    /// nothing while the list has an account.
    ActivityListModel(
        AccountState *accountState, FolderMan *folderManager, AccountManager *accountManager, QObject *parent);
    ~ActivityListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] static constexpr quint32 maxActionButtons() { return 3; }
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] FolderMan *folderManager() const;
    [[nodiscard]] bool hasSyncConflicts() const { return _hasSyncConflicts; }
    [[nodiscard]] ActivityList allConflicts() const { return _conflictEntries; }
    [[nodiscard]] bool currentlyFetching() const { return _currentlyFetching; }
    [[nodiscard]] bool doneFetching() const { return _doneFetching; }
    [[nodiscard]] qint64 currentItem() const { return _currentItem; }
    /// True when the account is connected and its server offers the activity app.
    [[nodiscard]] bool canFetchActivities() const;
    /// The rows, in insertion order.
    [[nodiscard]] const ActivityList &activityList() const { return _finalList; }
    /// The sync and network errors, newest first.
    [[nodiscard]] const ActivityList &errorsList() const { return _syncErrorEntries; }

    /// The row's buttons: its links but chat rows' "WEB" links and, except on remote-share rows,
    /// "DELETE" links; of the first four links at most. Each button carries the position of its
    /// link (actionIndex), which is what slotTriggerAction takes.
    [[nodiscard]] static QVariantList convertLinksToActionButtons(const Activity &activity);
    /// The row's menu entries ("actionIndex", "label") for its links from the fourth on.
    [[nodiscard]] static QVariantList convertLinksToMenuEntries(const Activity &activity);
    /// The link as a button: "REPLY" links get the reply icon.
    [[nodiscard]] static QVariant convertLinkToActionButton(const ActivityLink &link);
    [[nodiscard]] static QString replyMessageSent(const Activity &activity);
    /// The URL of a local file for views to open: its name stays whole ("#", "?" and "%" included).
    Q_INVOKABLE [[nodiscard]] static QUrl localFileUrl(const QString &path) { return QUrl::fromLocalFile(path); }

    /// Opens the conflict dialog of a conflicted synced file. Each kind of dialog is open once at
    /// most: a dialog already open for the same file is raised, one open for another file closes.
    void displaySingleConflictDialog(const Activity &activity);

public Q_SLOTS:
    /// Asks for the next page, once control returns to the event loop, when canFetchMore() holds.
    void fetchMore(const QModelIndex &parent) override;
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    /// Forgets every row and the fetch state (the sync errors stay) and resets attached views.
    void slotRemoveAccount();

    void slotTriggerDefaultAction(int activityIndex);
    /// Carries out the link at actionIndex of the row's links.
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);

    void addNotificationToActivityList(const Qiv::Activity &activity);
    void addErrorToActivityList(const Qiv::Activity &activity, Qiv::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const Qiv::Activity &activity);
    /// Adds the rows of several synced files at once: views see one insertion, and at most one
    /// removal per run of neighbouring old rows that make way for them.
    void addSyncFileItemsToActivityList(const Qiv::ActivityList &activities);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const Qiv::Activity &activity);
    /// Removes every notification row that the server no longer lists.
    void removeOutdatedNotifications(const Qiv::ActivityList &stillListed);

    void setAccountState(Qiv::AccountState *state);
    void setReplyMessageSent(int activityIndex, const QString &message);
    void setCurrentItem(qint64 currentItem) { _currentItem = currentItem; }

Q_SIGNALS:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void activityJobStatusCode(int statusCode);
    void sendNotificationRequest(
        const QString &accountName, const QString &link, const QByteArray &verb, int activityIndex);
    void interactiveActivityReceived();
    void showSettingsDialog();

protected Q_SLOTS:
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value) { _doneFetching = value; }
    void setHideOldActivities(bool value) { _hideOldActivities = value; }
    void setDisplayActions(bool value) { _displayActions = value; }
    virtual void startFetchJob();

private Q_SLOTS:
    void addEntriesToActivityList(const Qiv::ActivityList &activities);
    void accountStateHasChanged();
    void ingestActivities(const QJsonArray &activities);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();
    void triggerCaseClashAction(Qiv::Activity activity);

private:
    struct LocalPaths
    {
        QString path;
        QString displayPath;
    };

    /// The row's file on disk, looked up when asked: a file downloaded or deleted since the row came
    /// is found or missed at once. A few file-system and journal look-ups.
    [[nodiscard]] LocalPaths localPaths(const Activity &activity, const AccountStatePtr &state) const;
    [[nodiscard]] QVariant iconFor(const Activity &activity) const;
    void setHasSyncConflicts(bool value);
    void openInvalidFilenameDialog(const Activity &activity);
    void trimSyncedFileRows();
    /// The rows' times are texts relative to now: they are renewed while there are rows.
    void renewTimeTexts();

    Activity _dummyFetchingActivity;
    ActivityList _fetchedActivities;
    ActivityList _syncErrorEntries;
    ActivityList _conflictEntries;
    ActivityList _finalList;
    QSet<qint64> _presentedActivityIds;
    QSet<qint64> _presentedNotificationIds;
    int _syncedFileRows = 0;
    bool _displayActions = true;
    qint64 _currentItem = 0;
    bool _showMoreActivitiesAvailableEntry = false;
    QPointer<AccountState> _accountState;
    QPointer<FolderMan> _folderManager;
    QPointer<AccountManager> _accountManager;
    QTimer _timeTextTimer;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _accountStateWasConnected = false;
    /// When the account was seen going offline; unset while it is connected.
    std::optional<Timings::SteadyClock::time_point> _disconnectedSince;
    /// The last dialog of each kind that a row opened; null once the user closed it.
    QPointer<ConflictDialog> _currentConflictDialog;
    QPointer<InvalidFilenameDialog> _currentInvalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _currentCaseClashFilenameDialog;
};

} // namespace Qiv
