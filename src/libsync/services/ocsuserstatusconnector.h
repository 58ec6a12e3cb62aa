#pragma once

#include "services/userstatusconnector.h"

#include <QSharedPointer>

namespace Qiv {

class Account;
using AccountPtr = QSharedPointer<Account>;

/// The user-status connector over the server's OCS user-status API. What the server supports is
/// read from the account's capabilities once, when the connector is built. The account owns its
/// connector, so the connector holds it weakly.
class OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);

    /// Reports UserStatusNotSupported when the server offers no user status.
    void fetchUserStatus() override;

private:
    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
};

} // namespace Qiv
