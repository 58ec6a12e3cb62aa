#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace Qiv {

class Application;
struct DesktopNotification;

/// The controller of the program's windows. Until the tray host is built it has no window: each
/// request is logged, so that a run shows what the program would have shown.
class BrivelGui : public QObject
{
    Q_OBJECT
public:
    explicit BrivelGui(Application *parent);

    void createTray();
    void hideAndShowTray();

public Q_SLOTS:
    void slotOpenMainDialog();
    void slotNewAccountWizard();
    void slotToggleLogBrowser();
    void slotComputeOverallSyncStatus();
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    /// Tells the user of a new version with an update notification; clicking it, or its download
    /// button, opens the web page in the browser (http and https only).
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotShutdown();

Q_SIGNALS:
    void isShowingSettingsDialog();

private Q_SLOTS:
    void slotNotificationAction(const Qiv::DesktopNotification &notification, const QString &action);
};

} // namespace Qiv
