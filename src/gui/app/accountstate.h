#pragma once

#include "account/account.h"

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QSharedData>

namespace Qiv {

/// The connection state of one account. Until accounts connect, it only wraps the account: signing
/// in does nothing, so no request leaves the program at start-up.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
public:
    explicit AccountState(const AccountPtr &account);

    [[nodiscard]] AccountPtr account() const { return _account; }
    /// Starts connecting the account.
    void trySignIn();

private:
    AccountPtr _account;
};

/// The account registry and everyone who needs an account state beyond a call hold it through this
/// intrusively counted pointer.
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::AccountState *)
Q_DECLARE_METATYPE(Qiv::AccountStatePtr)
