/*
 * Writes a log line for most window requests and does further work for one of them, the update
 * message. That message goes to the current notification sink, and the user's click comes back
 * through slotNotificationAction(). No state is kept between the two, because the notification
 * itself carries the page to open.
 */
#include "tray/brivelgui.h"

#include "app/application.h"
#include "dialogs/guiutility.h"
#include "platform/notificationsink.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcBrivelGui, "corvyn.gui.controller", QtInfoMsg)

BrivelGui::BrivelGui(Application *parent)
    : QObject(parent)
{
}

void BrivelGui::createTray()
{
    qCInfo(lcBrivelGui) << "No tray window in this version";
}

void BrivelGui::hideAndShowTray()
{
    qCInfo(lcBrivelGui) << "Showing the tray icon again";
}

void BrivelGui::slotOpenMainDialog()
{
    qCInfo(lcBrivelGui) << "Showing the main dialog";
}

void BrivelGui::slotNewAccountWizard()
{
    qCInfo(lcBrivelGui) << "Showing the new account wizard";
}

void BrivelGui::slotToggleLogBrowser()
{
    qCInfo(lcBrivelGui) << "Toggling the log browser";
}

void BrivelGui::slotComputeOverallSyncStatus() { }

void BrivelGui::slotShowShareDialog(const QString &localPath)
{
    qCInfo(lcBrivelGui) << "Showing the share dialog for" << localPath;
}

void BrivelGui::slotShowFileActivityDialog(const QString &localPath)
{
    qCInfo(lcBrivelGui) << "Showing the file activity dialog for" << localPath;
}

void BrivelGui::slotShowFileActionsDialog(const QString &localPath)
{
    qCInfo(lcBrivelGui) << "Showing the file actions dialog for" << localPath;
}

void BrivelGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl)
{
    NotificationSink &sink = NotificationSink::current();
    // This connection is requested again for each message. Without Qt::UniqueConnection, a second
    // message would add a second connection, and one click would then open the page twice.
    connect(&sink, &NotificationSink::actionInvoked, this, &BrivelGui::slotNotificationAction, Qt::UniqueConnection);
    sink.show({DesktopNotification::Kind::Update, title, msg, webUrl});
}

void BrivelGui::slotNotificationAction(const DesktopNotification &notification, const QString &action)
{
    // Notifications of another kind and other actions are ignored, so only the two choices on an
    // update lead to the browser.
    if (notification.kind == DesktopNotification::Kind::Update
        && (action == QLatin1String(NotificationSink::defaultAction)
            || action == QLatin1String(NotificationSink::downloadAction)))
        Utility::openBrowser(notification.url);
}

void BrivelGui::slotShutdown() { }

} // namespace Qiv

#include "moc_brivelgui.cpp"
