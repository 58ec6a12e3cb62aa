/*
 * Picks the sink behind NotificationSink::current(): an installed one wins, otherwise the D-Bus
 * sink shared by the whole program.
 */
#include "platform/notificationsink.h"

#include "platform/applicationchild.h"
#include "platform/freedesktopnotifications.h"

namespace Qiv {

namespace {

NotificationSink *installedSink = nullptr;

} // namespace

NotificationSink &NotificationSink::current()
{
    if (installedSink)
        return *installedSink;
    return applicationChild<FreedesktopNotifications>(
        QDBusConnection::sessionBus(), QString::fromLatin1(FreedesktopNotifications::defaultService));
}

void NotificationSink::install(NotificationSink *sink)
{
    // Slots connected to the former sink stay with it and hear nothing from the new one.
    installedSink = sink;
}

} // namespace Qiv

#include "moc_notificationsink.cpp"
