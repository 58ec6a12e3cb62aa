/*
 * Holds one User per account as the rows of the tray window's account list, and knows which of
 * them is current. setContext() hands over the account and folder managers; their signals then add
 * and remove users and recompute which rows have sync errors. Actions from the window name a user
 * by row and are passed on to that User. Because a row number is also the user's id, a removal
 * shifts the ids behind it, and the current id is corrected with it. Changes in a User come back
 * as signals and become dataChanged for the roles concerned.
 */
#include "tray/usermodel.h"

#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "platform/urlopener.h"
#include "style/basetheme.h"
#include "style/iconutils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

/// An account id as the stored last selected account: decimal, 0 when it is not a number.
uint storedAccountId(const User *user)
{
    // A number too large for uint fails the conversion too and counts as 0.
    bool ok = false;
    const uint id = user->account()->id().toUInt(&ok);
    return ok ? id : 0;
}

} // namespace

UserModel *UserModel::instance()
{
    // Built on the first call and destroyed at program exit, when the destructor frees the users
    // that are left.
    static UserModel model;
    return &model;
}

void UserModel::showNoticesOf(FolderMan *manager)
{
    // The manager is its own context object, so the connection lives as long as the manager and is
    // not cut by setContext(), which only cuts those to the model. The model is looked up when the
    // signal comes, not now.
    connect(manager, &FolderMan::existingFolderBecameBig, manager, [](Folder *folder, const QString &folderPath) {
        if (User *user = instance()->findUserForAccount(folder->accountState()))
            user->slotAddExistingFolderNowBigNotice(folder, folderPath);
    });
}

UserModel::UserModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Replaces the managers and starts over. The old ones are disconnected first, so that none of
// their signals arrives while the list is torn down.
void UserModel::setContext(const TrayContext &context)
{
    if (_context.accountManager)
        disconnect(_context.accountManager, nullptr, this, nullptr);
    if (_context.folderManager)
        disconnect(_context.folderManager, nullptr, this, nullptr);
    // The users made before act on the parts handed before: the model starts over.
    if (!_users.isEmpty()) {
        beginResetModel();
        // The exchange empties the list before the users are deleted, so code that reads it during
        // their destruction finds no dangling pointers.
        qDeleteAll(std::exchange(_users, {}));
        endResetModel();
    }
    setCurrentUserId(-1);
    // Until setInitialUser() has run, this flag holds back addAccsToUserList() and keeps addUser()
    // from choosing a current user.
    _init = true;
    _context = context;
    if (FolderMan *manager = context.folderManager) {
        connect(manager, &FolderMan::folderListChanged, this, &UserModel::updateSyncErrorUsers);
        connect(manager, &FolderMan::folderSyncStateChange, this, &UserModel::updateSyncErrorUsers);
    }
    AccountManager *accounts = context.accountManager;
    // Accounts that are already there are taken up now. With an empty list the flag stays set and
    // accountListInitialized does it later.
    if (accounts && !accounts->accounts().isEmpty())
        setInitialUser();
    // Needed without managers or users too: it clears the error rows left from the context before.
    updateSyncErrorUsers();
    if (!accounts)
        return;
    connect(accounts, &AccountManager::accountAdded, this, &UserModel::addAccsToUserList);
    connect(accounts, &AccountManager::accountListInitialized, this, &UserModel::setInitialUser);
    connect(accounts, &AccountManager::accountRemoved, this, &UserModel::removeUserOf);
}

UserModel::~UserModel()
{
    qDeleteAll(_users);
}

int UserModel::rowCount(const QModelIndex &) const
{
    return int(_users.size());
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {ServerRole, "server"},
        {ServerHasUserStatusRole, "serverHasUserStatus"},
        {StatusRole, "status"},
        {StatusIconRole, "statusIcon"},
        {StatusEmojiRole, "statusEmoji"},
        {StatusMessageRole, "statusMessage"},
        {DesktopNotificationsAllowedRole, "desktopNotificationsAllowed"},
        {AvatarRole, "avatar"},
        {IsCurrentUserRole, "isCurrentUser"},
        {IsConnectedRole, "isConnected"},
        {IdRole, "id"},
        {CanLogoutRole, "canLogout"},
        {RemoveAccountTextRole, "removeAccountText"},
        {SyncStatusIconRole, "syncStatusIcon"},
        {SyncStatusOkRole, "syncStatusOk"},
    };
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1 and gets an empty value here as well.
    if (index.row() < 0 || index.row() >= _users.size())
        return {};
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server();
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    case IdRole:
        // The id is the row of the moment, not the account's id: it changes when a user before it
        // is removed, so it should not be kept.
        return index.row();
    case CanLogoutRole:
        return user->canLogout();
    case RemoveAccountTextRole:
        return user->isPublicShareLink() ? tr("Leave share") : tr("Remove account");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    default:
        return {};
    }
}

// Runs once per context: the flag set by setContext() is cleared at the end, and later signals
// change nothing.
void UserModel::setInitialUser()
{
    if (!_init)
        return;
    buildUserList();
    if (!_users.isEmpty()) {
        const uint stored = ConfigFile().lastSelectedAccount();
        // The stored value is an account id and is translated into a row here. If no user has it,
        // because the account is gone or none was stored, the first row becomes current.
        for (int row = 0; row < _users.size(); ++row) {
            if (storedAccountId(_users.at(row)) == stored)
                setCurrentUserId(row);
        }
        if (_currentUserId < 0)
            setCurrentUserId(0);
    }
    _init = false;
}

// May run again for every added account: addUser() skips those already in the list, so only new
// ones get a row.
void UserModel::buildUserList()
{
    if (const AccountManager *accounts = _context.accountManager) {
        for (const AccountStatePtr &accountState : accounts->accounts())
            addUser(accountState);
    }
}

void UserModel::addAccsToUserList()
{
    // Accounts that arrive during the start are left to setInitialUser(), which adds them all and
    // then picks the current one.
    if (!_init)
        buildUserList();
}

// Appends a row for the account, unless one exists, and ties the user's signals to the roles they
// affect.
void UserModel::addUser(const AccountStatePtr &accountState, bool isCurrent)
{
    const bool present = std::any_of(_users.cbegin(), _users.cend(),
        [&accountState](const User *user) { return user->account() == accountState->account(); });
    if (present) {
        updateSyncErrorUsers();
        return;
    }
    const int row = int(_users.size());
    beginInsertRows({}, row, row);
    auto user = new User(accountState, isCurrent, _context);
    // The row is looked up when the signal comes, because removals move it. For a user no longer
    // in the list indexOf() gives -1, the index is invalid and nothing is emitted.
    const auto notify = [this, user](const QList<int> &roles) {
        const QModelIndex changed = index(int(_users.indexOf(user)));
        if (changed.isValid())
            Q_EMIT dataChanged(changed, changed, roles);
    };
    connect(user, &User::avatarChanged, this, [notify] { notify({AvatarRole}); });
    connect(user, &User::statusChanged, this, [notify] {
        notify({StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole});
    });
    connect(
        user, &User::desktopNotificationsAllowedChanged, this, [notify] { notify({DesktopNotificationsAllowedRole}); });
    connect(user, &User::accountStateChanged, this, [notify] { notify({IsConnectedRole}); });
    // The connection counts for the error list too: userHasSyncErrors() reports none for a
    // disconnected account.
    connect(user, &User::accountStateChanged, this, &UserModel::updateSyncErrorUsers);
    connect(user, &User::syncStatusChanged, this, [notify] { notify({SyncStatusIconRole, SyncStatusOkRole}); });
    _users.append(user);
    // The user must be appended before this, as setCurrentUserId() ignores rows beyond the list.
    // During the start no choice is made here: it would overwrite the stored account before
    // setInitialUser() reads it.
    if (_currentUserId < 0 && !_init)
        setCurrentUserId(row);
    endInsertRows();
    user->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
    Q_EMIT currentUserChanged();
    updateSyncErrorUsers();
}

// Makes the user in this row current. A negative id means no current user, and a row beyond the
// list is ignored.
void UserModel::setCurrentUserId(int id)
{
    if (id < 0) {
        if (id != _currentUserId) {
            _currentUserId = id;
            Q_EMIT currentUserChanged();
        }
        return;
    }
    if (id >= _users.size())
        return;
    // The user's own flag is checked apart from the id, since after a removal the same id can name
    // another user. If row 1 of three was current and is removed, the next user moves into row 1:
    // the id stays 1, but the flag must be set and the change announced.
    if (!_users.at(id)->isCurrentUser()) {
        for (User *user : std::as_const(_users))
            user->setCurrentUser(false);
        _users.at(id)->setCurrentUser(true);
        if (id == _currentUserId) {
            Q_EMIT currentUserChanged();
            return;
        }
    }
    if (id == _currentUserId)
        return;
    // Stored as the account's id and not as the row, because the row may differ at the next start.
    ConfigFile().setLastSelectedAccount(storedAccountId(_users.at(id)));
    _currentUserId = id;
    Q_EMIT currentUserChanged();
}

User *UserModel::currentUser() const
{
    return _currentUserId >= 0 && _currentUserId < _users.size() ? _users.at(_currentUserId) : nullptr;
}

User *UserModel::firstSyncErrorUser() const
{
    const int id = firstSyncErrorUserId();
    return id >= 0 && id < _users.size() ? _users.at(id) : nullptr;
}

// Unlike the other ids here, this one is the account's id, as used at the end of
// User::avatarUrl(), and not a row.
QImage UserModel::avatarById(int id) const
{
    const QString wanted = QString::number(id);
    for (const User *user : _users) {
        if (user->account()->id() == wanted)
            return user->avatar();
    }
    return {};
}

ActivityListModel *UserModel::currentActivityModel() const
{
    const User *user = currentUser();
    return user ? user->getActivityModel() : nullptr;
}

QList<AccountApp *> UserModel::appList() const
{
    const User *user = currentUser();
    return user ? user->appList() : QList<AccountApp *>();
}

User *UserModel::findUserForAccount(AccountState *account) const
{
    const int row = findUserIdForAccount(account);
    return row >= 0 ? _users.at(row) : nullptr;
}

// Compares the accounts' ids, not pointers, so another state object of the same account finds the
// user too. Gives -1 for null or an unknown account.
int UserModel::findUserIdForAccount(AccountState *account) const
{
    if (!account)
        return -1;
    const QString id = account->account()->id();
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->account()->id() == id)
            return row;
    }
    return -1;
}

QString UserModel::currentUserServer() const
{
    const User *user = currentUser();
    return user ? user->server() : QString();
}

bool UserModel::isUserConnected(int id) const
{
    return id >= 0 && id < _users.size() && _users.at(id)->isConnected();
}

std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    if (id < 0 || id >= _users.size())
        return {};
    return _users.at(id)->account()->userStatusConnector();
}

// Goes through slotRefresh(), so its throttle holds here too: opening the window again and again
// does not start a fetch each time.
void UserModel::fetchCurrentActivityModel()
{
    if (User *user = currentUser())
        user->slotRefresh();
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (User *user = currentUser())
        user->openLocalFolder();
}

void UserModel::openCurrentAccountServer()
{
    const User *user = currentUser();
    if (!user)
        return;
    QString server = user->server(false);
    // An account address without a web scheme gets https in front, as the browser could not open
    // it otherwise.
    if (!server.startsWith(QLatin1String("http://")) && !server.startsWith(QLatin1String("https://")))
        server.prepend(QStringLiteral("https://"));
    Utility::openBrowser(QUrl(server));
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (User *user = currentUser())
        user->openFolderLocallyOrInBrowser(fullRemotePath);
}

void UserModel::openCurrentAccountFeaturedApp()
{
    const User *user = currentUser();
    if (!user)
        return;
    if (!user->isKuvAssistantEnabled()) {
        qCWarning(lcActivity) << "There is no feature app enabled on" << user->server();
        return;
    }
    // The app can be missing from the account's list even with the assistant enabled; then nothing
    // is opened.
    if (const AccountApp *app = user->accountState()->findApp(QStringLiteral("chirra")))
        Utility::openBrowser(app->url());
}

void UserModel::login(int id)
{
    if (id >= 0 && id < _users.size())
        _users.at(id)->login();
}

void UserModel::logout(int id)
{
    if (id >= 0 && id < _users.size())
        _users.at(id)->logout();
}

// Only asks; the removal itself happens in the click handler below, after this method has
// returned.
void UserModel::removeAccount(int id)
{
    if (id < 0 || id >= _users.size())
        return;
    // A question still open from an earlier call is closed first, so that two boxes cannot ask
    // about different accounts at once.
    if (_removalBox)
        _removalBox->close();
    const AccountStatePtr state = _users.at(id)->accountState();
    // The text is rich text, so the name is escaped: a "<" in it would otherwise be read as
    // markup.
    auto box = new QMessageBox(QMessageBox::Question, tr("Confirm Account Removal"),
        tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(Utility::escape(_users.at(id)->name())),
        QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *removeButton = box->addButton(tr("Remove connection"), QMessageBox::YesRole);
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    styleMessageBox(box, removeButton);
    _removalBox = box;
    // The account is named by its state, not its row: rows may move while the box is open.
    connect(box, &QMessageBox::buttonClicked, this, [this, state, removeButton](QAbstractButton *clicked) {
        // Any answer but the remove button leaves the account as it is.
        if (clicked != removeButton)
            return;
        // Signing out comes first, while the account is still known to the manager.
        state->signOutByUi();
        if (AccountManager *accounts = _context.accountManager) {
            accounts->deleteAccount(state.data());
            accounts->save(true);
        }
    });
    // open() returns at once and does not block; the answer arrives through buttonClicked.
    box->open();
}

// Drops the row of a removed account and moves the current id along with it.
void UserModel::removeUserOf(AccountState *accountState)
{
    const int removed = int(std::find_if(_users.cbegin(), _users.cend(), [accountState](const User *user) {
        return user->accountState() == accountState;
    }) - _users.cbegin());
    // find_if() gives the end for an unknown state, so the distance equals the size and there is
    // nothing to remove.
    if (removed >= _users.size())
        return;
    const int current = _currentUserId;
    beginRemoveRows({}, removed, removed);
    User *user = _users.takeAt(removed);
    endRemoveRows();
    user->disconnect(this);
    // Deleted later, not now: the removal may have been started by a method of this very user,
    // such as User::removeAccount(), which is still running. It is disconnected first, so no late
    // signal reaches the model.
    user->deleteLater();

    // The current user stays the same where possible. With three users and row 2 current, removing
    // row 0 makes the id 1, the same user. Removing the current row 1 keeps 1, now the user that
    // moved up; removing the current last row 2 selects 1. With one user left the id is 0, with
    // none -1. A removal behind the current row changes nothing.
    const int count = int(_users.size());
    if (count <= 1)
        setCurrentUserId(count - 1);
    else if (current > removed)
        setCurrentUserId(current - 1);
    else if (current == removed)
        setCurrentUserId(removed < count ? removed : removed - 1);
    // The stored error rows are numbers as well and may have shifted with the removal.
    updateSyncErrorUsers();
}

// Collects the rows with sync errors in ascending order. The signal is sent only if the list
// differs, as this runs on every change of a folder's sync state.
void UserModel::updateSyncErrorUsers()
{
    QList<int> rows;
    for (int row = 0; row < _users.size(); ++row) {
        if (userHasSyncErrors(_users.at(row)))
            rows.append(row);
    }
    if (rows == _syncErrorUsers)
        return;
    _syncErrorUsers = rows;
    Q_EMIT syncErrorUsersChanged();
}

// Tells whether any sync folder of this user's account needs attention. A disconnected account
// counts as having none, whatever its folders last reported.
bool UserModel::userHasSyncErrors(const User *user) const
{
    if (!user || !user->accountState() || !user->accountState()->isConnected())
        return false;
    if (const FolderMan *manager = _context.folderManager) {
        for (const Folder *folder : manager->map()) {
            // The manager's map holds the folders of all accounts, so those of others are skipped.
            if (folder->accountState() != user->accountState().data())
                continue;
            const SyncResult result = folder->syncResult();
            switch (result.status()) {
            case SyncResult::Error:
            case SyncResult::SetupError:
                return true;
            case SyncResult::Success:
            case SyncResult::Problem:
                // A finished sync counts only through its conflicts: a Problem with 0 new and 2
                // old ones is an error for the user, one with none is not. The break leaves just
                // the switch, and the next folder is looked at.
                if (result.numNewConflictItems() + result.numOldConflictItems() > 0)
                    return true;
                break;
            default:
                break;
            }
        }
    }
    return false;
}

void UserModel::styleMessageBox(QMessageBox *box, QPushButton *removeButton)
{
    const BaseTheme *theme = BaseTheme::instance();
    // The selector limits the font and colour to the labels inside the box; its buttons are not
    // touched.
    box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1 } ")
                           .arg(theme->fontStyleSheet(QStringLiteral("Open Sans"), theme->fontSizeMediumPx(),
                               QStringLiteral("400"), theme->fontColor())));
    // The icon is drawn in the text colour, so that it stands out on the dark background too, in the
    // size of every other message box's icon.
    const int iconSize = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    box->setIconPixmap(QPixmap::fromImage(Ui::IconUtils::drawSvgWithCustomFillColor(
        theme->questionMarkIcon(), QColor(theme->trayFontColor()), nullptr, QSize(iconSize, iconSize))));
    removeButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    // The buttons keep the platform's order and place, as in every other message box.
    if (const auto layout = box->findChild<QHBoxLayout *>())
        layout->setSpacing(24);
    // Qt's own object name for the text label inside a message box. It is looked up at run time,
    // so if no such label is found, the text simply keeps its default size.
    if (const auto label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        label->setMinimumSize(529, 49);
        // With Maximum the label may shrink but does not grow beyond its size hint, so it is not
        // stretched when the box is wider.
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }
}

} // namespace Qiv

#include "moc_usermodel.cpp"
