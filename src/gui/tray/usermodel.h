#pragma once

#include "activity/activity.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <memory>

namespace Qiv {

class AccountState;
class Folder;

/// The tray's user of one account. Until the tray's users come it only keeps the notifications that
/// folders hand it, once per activity id.
class User : public QObject
{
    Q_OBJECT
public:
    explicit User(AccountState *accountState, QObject *parent = nullptr)
        : QObject(parent)
        , _accountState(accountState)
    {
    }

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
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
/// whoever needs one.
class UserModel : public QObject
{
    Q_OBJECT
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
        if (!user)
            user = std::make_shared<User>(accountState);
        return user.get();
    }
    void removeUser(AccountState *accountState) { _users.remove(accountState); }

private:
    QHash<AccountState *, std::shared_ptr<User>> _users;
};

} // namespace Qiv
