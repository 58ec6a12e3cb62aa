#pragma once

#include "activity/activity.h"
#include "app/accountstate.h"
#include "folders/folderman.h"
#include "platform/urlopener.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <memory>

namespace Qiv {

class ActivityListModel;

/// The tray's user of one account. Until the tray's users come it only keeps the notifications that
/// folders hand it, once per activity id.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder CONSTANT)
public:
    explicit User(AccountState *accountState, QObject *parent = nullptr)
        : QObject(parent)
        , _accountState(accountState)
    {
    }

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] QString name() const { return _accountState->account()->displayName(); }
    /// The first sync folder of the account, or null.
    [[nodiscard]] Folder *firstLocalFolder() const
    {
        if (const auto manager = FolderMan::instance())
            for (Folder *folder : manager->map())
                if (folder->accountState() == _accountState)
                    return folder;
        return nullptr;
    }
    [[nodiscard]] bool hasLocalFolder() const { return firstLocalFolder(); }
    [[nodiscard]] const QList<Activity> &notifications() const { return _notifications; }

public Q_SLOTS:
    void slotAddNotification(const Qiv::Folder *folder, const Qiv::Activity &activity)
    {
        Q_UNUSED(folder)
        if (_notificationIds.contains(activity._id))
            return;
        _notificationIds.insert(activity._id);
        _notifications.append(activity);
    }

private:
    AccountState *_accountState;
    QList<Activity> _notifications;
    QSet<qlonglong> _notificationIds;
};

/// The tray's users, one per account that has one. Until the tray's users come, users are added by
/// whoever needs one, and the first user added is the current one.
class UserModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qiv::User *currentUser READ currentUser NOTIFY currentUserChanged)
public:
    static UserModel *instance()
    {
        static UserModel model;
        return &model;
    }

    /// The user of the account state, or null.
    [[nodiscard]] User *findUserForAccount(AccountState *accountState) const
    {
        return _users.value(accountState).get();
    }
    /// Makes a user for the account state (or returns its user).
    User *addUser(AccountState *accountState)
    {
        auto &user = _users[accountState];
        if (!user) {
            user = std::make_shared<User>(accountState);
            if (!_currentUser) {
                _currentUser = user.get();
                Q_EMIT currentUserChanged();
            }
        }
        return user.get();
    }
    void removeUser(AccountState *accountState)
    {
        const auto user = _users.take(accountState);
        if (user && user.get() == _currentUser) {
            _currentUser = nullptr;
            Q_EMIT currentUserChanged();
        }
    }

    [[nodiscard]] User *currentUser() const { return _currentUser; }
    /// The activity list of the current user; none until the activity model comes.
    [[nodiscard]] ActivityListModel *currentActivityModel() const { return nullptr; }
    void fetchCurrentActivityModel() { }

public Q_SLOTS:
    void openCurrentAccountLocalFolder()
    {
        if (const Folder *folder = _currentUser ? _currentUser->firstLocalFolder() : nullptr)
            UrlOpener::current().openUrl(QUrl::fromLocalFile(folder->path()));
    }

Q_SIGNALS:
    void currentUserChanged();
    /// The user asked for a new account.
    void addAccount();

private:
    QHash<AccountState *, std::shared_ptr<User>> _users;
    User *_currentUser = nullptr;
};

} // namespace Qiv
