#include "services/ocsuserstatusconnector.h"

#include "account/account.h"
#include "asserts.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "corvyn.gui.ocsuserstatusconnector", QtInfoMsg)

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    QIV_ASSERT(account);
    _userStatusSupported = account && account->capabilities().userStatus();
}

void OcsUserStatusConnector::fetchUserStatus()
{
    // The status request itself comes with the user-status API jobs; without the capability the
    // server has nothing to ask.
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        Q_EMIT error(Error::UserStatusNotSupported);
    }
}

} // namespace Qiv

#include "moc_ocsuserstatusconnector.cpp"
