#pragma once

#include "tray/traycontext.h"
#include "tray/user.h"

#include <QAbstractListModel>
#include <QList>
#include <QMessageBox>
#include <QPointer>

class QPushButton;

namespace Qiv {

class FolderMan;

/// The tray's accounts: one row per account, each backed by its User, in the order in which the
/// accounts were added. The model follows the account manager: it builds its rows once the
/// accounts are restored, adds a row for each new account and drops the row of an account that
/// goes away. It keeps the current user (remembered in the settings across starts) and the rows
/// whose accounts have sync problems. Everything runs on the GUI thread (the avatar image provider
/// asks avatarById there too).
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Qiv::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(bool hasSyncErrors READ hasSyncErrors NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int syncErrorUserCount READ syncErrorUserCount NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int firstSyncErrorUserId READ firstSyncErrorUserId NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(Qiv::User *firstSyncErrorUser READ firstSyncErrorUser NOTIFY syncErrorUsersChanged)
public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
    };
    Q_ENUM(UserRoles)

    /// The program's model, made on first use.
    static UserModel *instance();
    /// Hands the notices of the manager's folders to the user of each folder's account, looked up
    /// (with the program's model, made if need be) when a notice comes. The program connects its
    /// folder manager so at start-up.
    static void showNoticesOf(FolderMan *manager);
    /// A model of its own (tests); instance() is the program's. It has no rows (but those of
    /// addUser) until it is handed its context.
    explicit UserModel(QObject *parent = nullptr);
    ~UserModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] User *currentUser() const;
    [[nodiscard]] int currentUserId() const { return _currentUserId; }
    [[nodiscard]] int currentUserIndex() const { return _currentUserId; }
    [[nodiscard]] bool hasSyncErrors() const { return !_syncErrorUsers.isEmpty(); }
    [[nodiscard]] int syncErrorUserCount() const { return int(_syncErrorUsers.size()); }
    [[nodiscard]] int firstSyncErrorUserId() const { return _syncErrorUsers.value(0, -1); }
    [[nodiscard]] User *firstSyncErrorUser() const;
    [[nodiscard]] QImage avatarById(int id) const;
    [[nodiscard]] ActivityListModel *currentActivityModel() const;
    [[nodiscard]] QList<AccountApp *> appList() const;
    [[nodiscard]] User *findUserForAccount(AccountState *account) const;
    [[nodiscard]] int findUserIdForAccount(AccountState *account) const;
    /// The account-removal question while it is open, else null.
    [[nodiscard]] QMessageBox *removalBox() const { return _removalBox; }

    /// The account registry the model follows, and the folder manager and the tray that the model
    /// and its users act on; the GUI controller hands the program's model the program's. The model
    /// starts over: the rows made before go (those of addUser too), and the rows of the registry's
    /// accounts are made now (the current one as remembered) or once the registry has restored its
    /// accounts; a registry handed before is no longer followed.
    void setContext(const TrayContext &context);
    /// Adds a row for the account (nothing when it has one); the model follows the account manager
    /// by itself, this is for accounts that the manager does not hold.
    void addUser(const AccountStatePtr &accountState, bool isCurrent = false);
    /// Removes the account's row, if it has one.
    void removeUserOf(AccountState *accountState);

    Q_INVOKABLE [[nodiscard]] int numUsers() const { return int(_users.size()); }
    Q_INVOKABLE [[nodiscard]] QString currentUserServer() const;
    Q_INVOKABLE [[nodiscard]] bool isUserConnected(int id) const;
    Q_INVOKABLE [[nodiscard]] std::shared_ptr<Qiv::UserStatusConnector> userStatusConnector(int id) const;

public Q_SLOTS:
    void fetchCurrentActivityModel();
    void openCurrentAccountLocalFolder();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void openCurrentAccountFeaturedApp();
    void refreshSyncErrorUsers() { updateSyncErrorUsers(); }
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    /// Asks the user (without blocking) whether to remove the account of the row; when the user
    /// confirms, the account is signed out, deleted and its row removed.
    void removeAccount(int id);

Q_SIGNALS:
    void addAccount();
    void currentUserChanged();
    void syncErrorUsersChanged();

private:
    void setInitialUser();
    void buildUserList();
    void addAccsToUserList();
    void updateSyncErrorUsers();
    [[nodiscard]] bool userHasSyncErrors(const User *user) const;
    static void styleMessageBox(QMessageBox *box, QPushButton *removeButton);

    TrayContext _context;
    QList<User *> _users;
    int _currentUserId = -1;
    bool _init = true;
    QList<int> _syncErrorUsers;
    QPointer<QMessageBox> _removalBox;
};

} // namespace Qiv
