#include "services/pushnotifications.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPushNotifications, "corvyn.sync.pushnotifications", QtInfoMsg)

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
}

bool PushNotifications::isReady() const
{
    return _isReady;
}

} // namespace Qiv

#include "moc_pushnotifications.cpp"
