#include "platform/notificationsink.h"

#include "platform/freedesktopnotifications.h"

#include <QCoreApplication>
#include <QPointer>

namespace Qiv {

namespace {

NotificationSink *installedSink = nullptr;

} // namespace

NotificationSink &NotificationSink::current()
{
    if (installedSink)
        return *installedSink;
    // A child of the application, so that it goes before the bus connection does.
    static QPointer<FreedesktopNotifications> desktop;
    if (!desktop)
        desktop = new FreedesktopNotifications(QDBusConnection::sessionBus(),
            QString::fromLatin1(FreedesktopNotifications::defaultService), QCoreApplication::instance());
    return *desktop;
}

void NotificationSink::install(NotificationSink *sink)
{
    installedSink = sink;
}

} // namespace Qiv
