/*
 * Holds the rows of the activity list in order of arrival and serves them to QML by role. Server
 * activities are fetched page by page through startFetchJob(), activitiesReceived() and
 * ingestActivities(); notifications, synced files and errors are handed in from outside. Both ways
 * end in addEntriesToActivityList(), which also keeps the conflict list and the set of
 * notification ids in step with the rows. _currentItem, _doneFetching and _currentlyFetching steer
 * the paging, and a refresh restarts it without dropping rows. Every change of _finalList has to
 * be announced with the matching begin and end calls, and _syncedFileRows has to follow it.
 */
#include "activity/activitylistmodel.h"

#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "activity/activitylistmodel_p.h"
#include "activity/activitylistwindow.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "jobs/ocs/jsonapijob.h"
#include "style/basetheme.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcActivity, "corvyn.gui.activity", QtInfoMsg)

using namespace ActivityListModelDetail;

namespace {

constexpr qint64 fetchingActivityId = -2;
// data() recognises the closing row by this id, to grey its text and leave its time empty.
constexpr qint64 moreActivitiesId = -1;
constexpr int pageSize = 50;
// Compared with the number of distinct ids taken in: two pages of 50 new activities reach it, and
// the 100th is still shown.
constexpr int maxPresentedActivities = 100;
constexpr int oldActivityDays = 30;
// The two object types by which the model finds its own placeholder rows again, at the start and
// at the end of the list.
const QLatin1String fetchingObjectType("dummy_fetching_activity");
const QLatin1String moreActivitiesObjectType("activity_fetch_more_activities");

/// The image at `source` (a server address or a resource path) as the tray's image provider serves
/// it: server images with the account's login.
QString trayImage(const QString &source)
{
    return QLatin1String("image://tray-image-provider/") + source;
}

/// The kind of row QML shows for an activity of the type.
QVariant actionKind(Activity::Type type)
{
    // Has no default label, so that the compiler can warn when a type is added to the enum but not
    // here.
    switch (type) {
    case Activity::DummyFetchingActivityType:
    case Activity::ActivityType:
    case Activity::DummyMoreActivitiesAvailableType:
        return QStringLiteral("Activity");
    case Activity::OpenSettingsNotificationType:
    case Activity::NotificationType:
        return QStringLiteral("Notification");
    case Activity::SyncResultType:
        return QStringLiteral("Sync");
    case Activity::SyncFileItemType:
        return QStringLiteral("File");
    }
    return {};
}

/// The folder a row's file is in, escaped; empty at the top of the sync folder.
QString displayLocation(const QString &displayPath)
{
    // QFileInfo gives "." for a bare name: "a.txt" has no location to show, while
    // "Docs/2024/a.txt" gives "Docs/2024".
    const QString location = QFileInfo(displayPath).path();
    if (displayPath.isEmpty() || location == QLatin1String(".") || location == QLatin1String("/"))
        return QString();
    return Utility::escape(location);
}

/// The picture of a row: the sender's avatar of a notification, else the row's first preview.
QVariant thumbnailFor(const Activity &activity)
{
    if ((activity._type == Activity::OpenSettingsNotificationType || activity._type == Activity::NotificationType)
        && !activity._parloNotificationData._userAvatar.isEmpty()) {
        // The avatar is the server's: the tray's image provider fetches it with the account's login.
        return QVariantMap {{QStringLiteral("source"), trayImage(activity._parloNotificationData._userAvatar)},
            {QStringLiteral("isMimeTypeIcon"), false}, {QStringLiteral("isUserAvatar"), true}};
    }
    if (activity._previews.isEmpty())
        return {};
    const PreviewData preview = activity._previews.first().withFileType();
    return QVariantMap {
        {QStringLiteral("source"), trayImage(preview._source)},
        {QStringLiteral("link"), preview._link},
        {QStringLiteral("mimeType"), preview._mimeType},
        {QStringLiteral("fileId"), preview._fileId},
        {QStringLiteral("view"), preview._view},
        {QStringLiteral("isMimeTypeIcon"), preview._isMimeTypeIcon},
        {QStringLiteral("filename"), preview._filename},
        {QStringLiteral("isUserAvatar"), false},
    };
}

/// A row of a file that synced without error; of these, only the newest are kept.
bool isSyncedFileRow(const Activity &activity)
{
    // _syncedFileRows counts exactly the rows for which this holds. Adding, removing and trimming
    // must all use this same test, or the count drifts from the list. Rows with an error or
    // conflict status are not counted and so are not trimmed.
    return activity._type == Activity::SyncFileItemType
        && (activity._syncFileItemStatus == SyncFileItem::NoStatus
            || activity._syncFileItemStatus == SyncFileItem::Success);
}

} // namespace

// Starts without an account state, so nothing can be fetched until setAccountState() is called.
ActivityListModel::ActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, FolderMan::instance(), AccountManager::instance(), parent)
{
}

ActivityListModel::ActivityListModel(
    AccountState *accountState, FolderMan *folderManager, AccountManager *accountManager, QObject *parent)
    : QAbstractListModel(parent)
    , _folderManager(folderManager)
    , _accountManager(accountManager)
{
    connect(&_timeTextTimer, &QTimer::timeout, this, &ActivityListModel::renewTimeTexts);
    setAccountState(accountState);
}

// The time texts are relative to now and grow stale without any change to the rows, so the timer
// has the views read them again.
void ActivityListModel::renewTimeTexts()
{
    // An empty list needs no timer; addEntriesToActivityList() starts it again with the next row.
    if (_finalList.isEmpty()) {
        _timeTextTimer.stop();
        return;
    }
    // Naming the one role spares the views the others, some of which look up files on disk and in
    // the journal.
    Q_EMIT dataChanged(index(0), index(int(_finalList.size()) - 1), {PointInTimeRole});
}

ActivityListModel::~ActivityListModel() = default;

FolderMan *ActivityListModel::folderManager() const
{
    return _folderManager;
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_finalList.size());
}

bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    // The window may be null, so it is tested before it is asked whether it is open.
    return _accountState && _accountState->isConnected() && ActivityListWindow::current()
        && ActivityListWindow::current()->isOpen() && !_doneFetching && !_currentlyFetching;
}

// Leaves out the window and the paging flags, because slotRefreshActivity() may also fetch while
// the list is not shown.
bool ActivityListModel::canFetchActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()->capabilities().hasActivities();
}

void ActivityListModel::fetchMore(const QModelIndex &parent)
{
    // Views ask for more while they react to the model's own changes: the request starts once the
    // change is complete, and only while the tray window shows the list.
    if (!canFetchMore(parent) || !canFetchActivities())
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Connection and paging may have changed since the call was queued. Several queued
            // calls still start one job, as startFetchJob() returns while one is running.
            if (!_doneFetching && canFetchActivities())
                startFetchJob();
        },
        Qt::QueuedConnection);
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // QML delegates use these names, so renaming one breaks them. The base class's roles stay
    // available beside them.
    auto roles = QAbstractListModel::roleNames();
    roles.insert({
        {IconRole, "icon"},
        {ObjectTypeRole, "objectType"},
        {ObjectIdRole, "objectId"},
        {ObjectNameRole, "objectName"},
        {ActionsLinksRole, "links"},
        {ActionsLinksContextMenuRole, "linksContextMenu"},
        {ActionsLinksForActionButtonsRole, "linksForActionButtons"},
        {ActionTextRole, "subject"},
        {ActionTextColorRole, "activityTextTitleColor"},
        {ActionRole, "type"},
        {MessageRole, "message"},
        {DisplayPathRole, "displayPath"},
        {PathRole, "path"},
        {OpenablePathRole, "openablePath"},
        {DisplayLocationRole, "displayLocation"},
        {LinkRole, "link"},
        {PointInTimeRole, "dateTime"},
        {DisplayActions, "displayActions"},
        {ShowFileDetailsRole, "showFileDetails"},
        {ShareableRole, "isShareable"},
        {DismissableRole, "isDismissable"},
        {IsCurrentUserFileActivityRole, "isCurrentUserFileActivity"},
        {ThumbnailRole, "thumbnail"},
        {ParloNotificationConversationTokenRole, "conversationToken"},
        {ParloNotificationMessageIdRole, "messageId"},
        {ParloNotificationMessageSentRole, "messageSent"},
        {ParloNotificationUserAvatarRole, "userAvatar"},
        {ActivityIndexRole, "activityIndex"},
        {ActivityRole, "activity"},
        {ActivityIntegrationRole, "serverHasIntegration"},
    });
    return roles;
}

// Has three outcomes: both paths empty when no acceptable local file is found, the display path
// alone for an end-to-end encrypted file, and otherwise both. Each call searches the folders and
// may read the journal, and nothing is cached.
ActivityListModel::LocalPaths ActivityListModel::localPaths(
    const Activity &activity, const AccountStatePtr &state) const
{
    // A name from the server is joined to a sync folder's path: it must not climb out of it.
    const FolderMan *manager = _folderManager;
    if (activity._file.isEmpty() || !state || !manager || hasParentSegment(activity._file))
        return {};
    Folder *folder = manager->folder(activity._folder);
    // With a known folder the name is relative to it: a remote path of "/Docs/" and the file
    // "a.txt" give "/Docs/a.txt", shown as "Docs/a.txt". Without one the name is searched as it
    // stands.
    const QString relativePath = folder ? folder->remotePathTrailingSlash() + activity._file : activity._file;
    const QStringList found = manager->findFileInLocalFolders(relativePath, state->account());
    if (found.isEmpty())
        return {};
    // When several folders hold the name, the first match is taken.
    const QString localPath = found.first();
    // Links can still lead out of the folder: the file itself must lie inside the folder that holds
    // its name, and that folder must be one of the account's.
    const Folder *holder = manager->folderForPath(QDir::cleanPath(localPath));
    // Resolves all links, and is empty when the file does not exist, so a deleted file gets no
    // paths.
    const QString canonical = QFileInfo(localPath).canonicalFilePath();
    if (!holder || holder->accountState() != state.data() || canonical.isEmpty()
        || manager->folderForPath(canonical) != holder)
        return {};

    LocalPaths paths;
    paths.displayPath = relativePath;
    if (paths.displayPath.startsWith(u'/') || paths.displayPath.startsWith(u'\\'))
        paths.displayPath.remove(0, 1);
    if (folder) {
        // The journal knows the file by its path inside the folder.
        const QString journalPath = activity._file.startsWith(u'/') ? activity._file.mid(1) : activity._file;
        SyncJournalFileRecord record;
        if (!folder->journalDb().getFileRecord(journalPath.toUtf8(), &record))
            qCWarning(lcActivity) << "could not get file from local DB" << journalPath;
        // An empty record path means the journal does not know the file. For an encrypted one the
        // row keeps its display path, while the empty local path also switches off the file
        // details.
        if (!record._path.isEmpty() && (record.isE2eEncrypted() || !record._e2eMangledName->isEmpty())) {
            paths.path.clear();
            return paths;
        }
    }
    paths.path = localPath;
    return paths;
}

QVariant ActivityListModel::iconFor(const Activity &activity) const
{
    const BaseTheme *theme = BaseTheme::instance();
    switch (activity._type) {
    case Activity::SyncFileItemType:
        // The status decides first; the file action matters just for rows whose status is not
        // listed here.
        switch (activity._syncFileItemStatus) {
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
            return theme->syncWarningIcon(QStringLiteral("qml"));
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return theme->syncErrorIcon(QStringLiteral("qml"));
        case SyncFileItem::FileIgnored:
            return theme->infoIcon();
        default: {
            // Any action other than creation and deletion gets the refresh picture.
            const QString file = activity._fileAction == QLatin1String("file_created")
                ? QStringLiteral("yub-darkPlus.svg")
                : activity._fileAction == QLatin1String("file_deleted") ? QStringLiteral("yub-activityDelete.svg")
                                                                        : QStringLiteral("yub-refresh.svg");
            return theme->coloredIcon(file, theme->iconDarkColor());
        }
        }
    case Activity::SyncResultType:
        return theme->syncSuccessIcon(QStringLiteral("qml"));
    default:
        break;
    }
    // The avatar itself is shown as the thumbnail, so the icon only marks the row as a chat
    // message.
    if (activity._type == Activity::NotificationType && !activity._parloNotificationData._userAvatar.isEmpty())
        return QStringLiteral("image://svgimage-custom-color/parlo-bordered.svg");
    // Icons the client chose itself (server activities with previews, the fetching row) name their
    // image provider already.
    if (activity._icon.startsWith(QLatin1String("image://")))
        return activity._icon;
    if (!activity._icon.isEmpty())
        return trayImage(activity._icon);
    // Through the colouring provider, so that the list draws it in its text colour in either palette.
    return theme->coloredIcon(QStringLiteral("yub-activity.svg"), theme->iconDarkColor());
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    // A stale or foreign index gives an empty value here instead of reaching beyond the list
    // below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Activity &activity = _finalList.at(index.row());
    // The account is looked up by the row's own name, not taken from _accountState.
    const AccountStatePtr state = _accountManager ? _accountManager->account(activity._accountName) : AccountStatePtr();
    // A model with an account hides the content of rows whose account is no longer registered. A
    // model without one goes on with a null state, which is why the roles below test it before
    // use.
    if (!state && _accountState)
        return {};

    switch (role) {
    case IconRole:
        return iconFor(activity);
    case AccountRole:
        return activity._accountName;
    case ObjectTypeRole:
        return activity._objectType;
    case ObjectIdRole:
        // An invalid variant tells QML that there is no id, which a plain 0 could not.
        return activity._objectId ? QVariant(*activity._objectId) : QVariant();
    case ObjectNameRole:
        return activity._objectName;
    case ActionsLinksRole: {
        QVariantList links;
        for (const auto &link : activity._links)
            links.append(QVariant::fromValue(link));
        return links;
    }
    case ActionsLinksContextMenuRole:
        return convertLinksToMenuEntries(activity);
    case ActionsLinksForActionButtonsRole:
        return convertLinksToActionButtons(activity);
    case ActionTextRole:
        return activity._subjectDisplay.isEmpty() ? activity._subject : activity._subjectDisplay;
    case ActionTextColorRole:
        return activity._id == moreActivitiesId ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        return actionKind(activity._type);
    case MessageRole:
        return activity._message;
    case DisplayPathRole:
        return localPaths(activity, state).displayPath;
    case PathRole:
    case OpenablePathRole:
        return localPaths(activity, state).path;
    case DisplayLocationRole:
        return displayLocation(localPaths(activity, state).displayPath);
    case LinkRole:
        return activity._link.isEmpty() ? QString() : activity._link.toString();
    case PointInTimeRole:
        return activity._id == moreActivitiesId ? QString()
                                                : Utility::timeAgoInWords(activity._dateTime.toLocalTime(),
                                                    Timings::current().currentDateTimeUtc().toLocalTime());
    case AccountConnectedRole:
        return state && state->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // The path lookup comes last, so that && skips the disk and the journal for rows the
        // cheaper tests rule out.
        return _displayActions && activity._objectType == QLatin1String("files")
            && activity._fileAction != QLatin1String("file_deleted")
            && activity._syncFileItemStatus != SyncFileItem::FileIgnored && !localPaths(activity, state).path.isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        // A row the user has to mend cannot be dismissed, even when it has links.
        return !activity._links.isEmpty() && !isFileFixStatus(activity._syncFileItemStatus);
    case IsCurrentUserFileActivityRole:
        return activity._isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnailFor(activity);
    case ParloNotificationConversationTokenRole:
        return activity._parloNotificationData._conversationToken;
    case ParloNotificationMessageIdRole:
        return activity._parloNotificationData._messageId;
    case ParloNotificationMessageSentRole:
        return activity._parloNotificationData._messageSent;
    case ParloNotificationUserAvatarRole:
        return activity._parloNotificationData._userAvatar;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(activity);
    case ActivityIntegrationRole:
        return state && state->account()->serverHasIntegration();
    default:
        return {};
    }
}

// Leaves the rows alone; slotRemoveAccount() is what empties the list.
void ActivityListModel::setAccountState(AccountState *state)
{
    if (_accountState == state)
        return;
    _accountState = state;
    Q_EMIT accountStateChanged();
    if (state) {
        connect(state, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        // Starts from the state as it is, so that the first disconnection is noticed even when the
        // account was connected before the list was made.
        _accountStateWasConnected = state->isConnected();
    }
}

void ActivityListModel::accountStateHasChanged()
{
    // stateChanged also reports changes between two unconnected states. Reacting just to a flip of
    // isConnected() keeps _disconnectedSince at the moment the connection was lost instead of
    // moving it forward each time.
    if (!_accountState || _accountState->isConnected() == _accountStateWasConnected)
        return;
    _accountStateWasConnected = _accountState->isConnected();
    if (_accountStateWasConnected)
        _disconnectedSince.reset();
    else
        _disconnectedSince = Timings::current().steadyNow();
}

// Asks for one page. One job runs at a time, since overlapping ones would ask for the same page.
void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching)
        return;
    const auto job
        = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    // The id of the last activity taken in, or 0 after a refresh or a reset.
    query.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    query.addQueryItem(QStringLiteral("limit"), QString::number(pageSize));
    job->addQueryParams(query);
    // Set before the job starts: it blocks a second job and, if the list is empty, puts in the
    // fetching row.
    setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivity) << "Start fetching activities for " << _accountState->account()->displayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    // A missing key at any level gives an empty array, so a reply without activities and one
    // without the expected objects both end the paging until the next refresh.
    const QJsonArray activities
        = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    // ingestActivities() uses the account state without testing it.
    if (!_accountState)
        return;
    if (activities.isEmpty())
        _doneFetching = true;
    // Comes before the new rows: it takes out the fetching row, and a view that asks for more in
    // reaction to the insertion is refused while the flag is still set.
    setAndRefreshCurrentlyFetching(false);
    ingestActivities(activities);
    Q_EMIT activityJobStatusCode(statusCode);
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    // Flag and fetching row change together, so a call that changes nothing must not touch the
    // row.
    if (_currentlyFetching == value)
        return;
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const QDateTime limit = Timings::current().currentDateTimeUtc().addDays(-oldActivityDays);
    ActivityList list;
    for (const auto &element : activities) {
        const Activity activity = Activity::fromActivityJson(element.toObject(), _accountState->account());
        // A refresh starts the paging over while the rows stay, so known activities arrive again
        // and must not be listed twice.
        if (_presentedActivityIds.contains(activity._id))
            continue;
        list.append(activity);
        _presentedActivityIds.insert(activity._id);
        _currentItem = activity._id;
        // Tested after the activity was taken in, so the one that meets a limit is still shown:
        // with old activities hidden, the first one 31 days old is the last row of its page, and
        // the rest is dropped.
        if (_presentedActivityIds.size() >= maxPresentedActivities
            || (_hideOldActivities && activity._dateTime < limit)) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }
    if (list.isEmpty())
        return;
    // The page goes in before the closing row, which has to stand below it.
    addEntriesToActivityList(list);
    appendMoreActivitiesAvailableEntry();
    // Once this holds anything, slotRefreshActivityInitial() no longer fetches.
    _fetchedActivities.append(list);
}

// Appends the entries at the end. Notifications whose id is already shown are left out; entries of
// other types are taken as they come.
void ActivityListModel::addEntriesToActivityList(const ActivityList &activities)
{
    ActivityList kept;
    for (const auto &activity : activities) {
        if (activity._type != Activity::NotificationType || !_presentedNotificationIds.contains(activity._id))
            kept.append(activity);
    }
    if (kept.isEmpty())
        return;
    // The range must be exact and not empty, hence the filtering beforehand: with 3 rows held and
    // 2 kept, rows 3 to 4 are announced.
    const int first = int(_finalList.size());
    beginInsertRows({}, first, first + int(kept.size()) - 1);
    for (const auto &activity : std::as_const(kept)) {
        _finalList.append(activity);
        if (activity._syncFileItemStatus == SyncFileItem::Conflict)
            _conflictEntries.append(activity);
        if (activity._type == Activity::NotificationType)
            _presentedNotificationIds.insert(activity._id);
    }
    endInsertRows();
    if (!_timeTextTimer.isActive())
        _timeTextTimer.start(Timings::current().activityTimeTextRenewal);
    // Comes after the insertion is complete, so that whoever reacts to the signal finds the
    // conflict rows in the list.
    setHasSyncConflicts(!_conflictEntries.isEmpty());
}

void ActivityListModel::setHasSyncConflicts(bool value)
{
    if (_hasSyncConflicts == value)
        return;
    _hasSyncConflicts = value;
    Q_EMIT hasSyncConflictsChanged();
}

void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    // The fetching row is added to an empty list only, so it is the first row, and the removal
    // below needs to look nowhere else.
    if (_currentlyFetching && _finalList.isEmpty()) {
        _dummyFetchingActivity = Activity();
        _dummyFetchingActivity._type = Activity::DummyFetchingActivityType;
        _dummyFetchingActivity._id = fetchingActivityId;
        _dummyFetchingActivity._objectType = fetchingObjectType;
        _dummyFetchingActivity._subject = tr("Fetching activities …");
        // data() finds a row's account by this name and, in a model with an account, returns
        // nothing for a row without one.
        _dummyFetchingActivity._accountName = _accountState ? _accountState->account()->displayName() : QString();
        _dummyFetchingActivity._dateTime = Timings::current().currentDateTimeUtc();
        _dummyFetchingActivity._icon = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        addEntriesToActivityList({_dummyFetchingActivity});
    } else if (!_finalList.isEmpty() && _finalList.first()._objectType == fetchingObjectType) {
        // The member still has the type, id and account name of the row, which is all the
        // comparison uses.
        removeActivityFromActivityList(_dummyFetchingActivity);
    }
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    // The last test keeps a further page from adding a second closing row right after the first.
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty()
        || _finalList.last()._objectType == moreActivitiesObjectType)
        return;
    Activity more;
    more._type = Activity::DummyMoreActivitiesAvailableType;
    more._id = moreActivitiesId;
    more._objectType = moreActivitiesObjectType;
    more._subject = tr("For more activities please open the Activity app.");
    more._accountName = _accountState ? _accountState->account()->displayName() : QString();
    more._dateTime = Timings::current().currentDateTimeUtc();
    if (_accountState) {
        // If the server does not offer the app, the row is still added, with an empty link.
        if (const auto app = _accountState->findApp(QStringLiteral("activity")))
            more._link = app->url();
    }
    addEntriesToActivityList({more});
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (row < 0 || row >= _finalList.size())
        return;
    // The copy is needed: a reference into _finalList would no longer be valid after the removal,
    // and the other overload goes on using the activity after that.
    removeActivityFromActivityList(Activity(_finalList.at(row)));
}

// Also cleans the side lists when the row itself is not found. _presentedActivityIds keeps the id,
// so a server activity removed here does not come back with the next refresh.
void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    const auto row = _finalList.indexOf(activity);
    if (row >= 0) {
        beginRemoveRows({}, int(row), int(row));
        // Read before removeAt(), after which this position holds another row or none.
        if (isSyncedFileRow(_finalList.at(row)))
            --_syncedFileRows;
        _finalList.removeAt(row);
        endRemoveRows();
    }
    if (activity._syncFileItemStatus == SyncFileItem::Conflict && _conflictEntries.removeOne(activity))
        setHasSyncConflicts(!_conflictEntries.isEmpty());
    // Forgetting the id allows the same notification to be listed again later.
    if (activity._type == Activity::NotificationType)
        _presentedNotificationIds.remove(activity._id);
    if (activity._type == Activity::SyncResultType || activity._type == Activity::SyncFileItemType)
        _syncErrorEntries.removeOne(activity);
}

// Rows of other types stay. An empty stillListed removes all notifications.
void ActivityListModel::removeOutdatedNotifications(const ActivityList &stillListed)
{
    // Collected as copies first, because removing rows inside the loop would change the list it
    // runs over.
    ActivityList outdated;
    for (const auto &activity : std::as_const(_finalList)) {
        if (activity._type != Activity::NotificationType || stillListed.contains(activity))
            continue;
        qCDebug(lcActivity) << "marking notification activity for removal"
                            << " activity.type=" << activity._type << " activity.id=" << activity._id
                            << " activity.objectType=" << activity._objectType
                            << " activity.accName=" << activity._accountName;
        outdated.append(activity);
    }
    for (const auto &activity : std::as_const(outdated))
        removeActivityFromActivityList(activity);
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity._subject;
    addEntriesToActivityList({activity});
    for (const auto &link : activity._links) {
        // Emitted once per matching link: a notification with a "WEB" and a "REPLY" link sends the
        // signal twice.
        if (link._verb == "WEB" || link._verb == "REPLY" || link._verb == "POST")
            Q_EMIT interactiveActivityReceived();
    }
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    addSyncFileItemsToActivityList({activity});
}

// Taking a whole batch costs the views one insertion and one trimming, rather than one for each
// file.
void ActivityListModel::addSyncFileItemsToActivityList(const ActivityList &activities)
{
    for (const auto &activity : activities)
        qCDebug(lcActivity) << "Successfully added to the activity list: " << activity._subject;
    addEntriesToActivityList(activities);
    // Counting the input is enough, because the insertion filters out nothing but notifications,
    // and those are not synced-file rows.
    _syncedFileRows += int(std::count_if(activities.cbegin(), activities.cend(), isSyncedFileRow));
    trimSyncedFileRows();
}

void ActivityListModel::trimSyncedFileRows()
{
    // Synced-file rows are the only ones that grow with the size of a sync: keep the newest. The
    // oldest go by runs of neighbouring rows.
    int row = 0;
    // Rows are appended, so the oldest stand at the top. Three over the limit, with an error in
    // row 0 and synced files in rows 1 to 5: row 0 is skipped, last grows from 1 to 3, and rows 1
    // to 3 go in one step. row stays where it is after a removal, since the next rows move up to
    // it.
    while (_syncedFileRows > maxSyncedFileRows && row < _finalList.size()) {
        if (!isSyncedFileRow(_finalList.at(row))) {
            ++row;
            continue;
        }
        int last = row;
        // Ends the run at the list's end, at the first row of another kind, or when it is as long
        // as the excess.
        while (last + 1 < _finalList.size() && last - row + 1 < _syncedFileRows - maxSyncedFileRows
            && isSyncedFileRow(_finalList.at(last + 1)))
            ++last;
        beginRemoveRows({}, row, last);
        _finalList.remove(row, last - row + 1);
        _syncedFileRows -= last - row + 1;
        endRemoveRows();
    }
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    if (type == ErrorType::NetworkError) {
        const auto delay = Timings::current().activityNetworkErrorDelay;
        // A short loss of connection makes no row, and neither does a network error while
        // connected, when no time is set. With a delay of 60 s, an error 60 s after the loss is
        // dropped and one after 61 s is listed.
        if (!_disconnectedSince || Timings::current().steadyNow() - *_disconnectedSince <= delay)
            return;
    } else if (type != ErrorType::SyncError) {
        // Other kinds of errors are not listed.
        return;
    }
    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity._message
                          << activity._subject << activity._syncResultStatus << activity._syncFileItemStatus;
    Activity entry = activity;
    if (type == ErrorType::NetworkError)
        entry._subject = tr("Network error occurred: client will retry syncing.");
    addEntriesToActivityList({entry});
    // Newest first, unlike the rows, which grow at the end.
    _syncErrorEntries.prepend(entry);
}

// Restarts the paging from the beginning but keeps rows and known ids, so just the activities not
// yet shown are added.
void ActivityListModel::slotRefreshActivity()
{
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    // If the account is offline or its server has no activities, the paging counts as finished, so
    // views stop asking for more until the next refresh.
    if (canFetchActivities())
        startFetchJob();
    else
        _doneFetching = true;
}

void ActivityListModel::slotRefreshActivityInitial()
{
    // Does its work once: later calls return as long as fetched activities are held or a job is
    // running.
    if (!_fetchedActivities.isEmpty() || _currentlyFetching)
        return;
    slotRefreshActivity();
}

void ActivityListModel::slotRemoveAccount()
{
    // All rows go at once, so a reset replaces single removals. The id sets and the paging state
    // must be cleared with them, or the same activities would be skipped as already shown when
    // fetched again.
    beginResetModel();
    _finalList.clear();
    _conflictEntries.clear();
    _fetchedActivities.clear();
    _presentedActivityIds.clear();
    _presentedNotificationIds.clear();
    _syncedFileRows = 0;
    _currentlyFetching = false;
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    endResetModel();
    // Follows the end of the reset, so that listeners see the emptied list.
    setHasSyncConflicts(false);
}

} // namespace Qiv

#include "moc_activitylistmodel.cpp"
