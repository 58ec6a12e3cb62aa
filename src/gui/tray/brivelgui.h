#pragma once

#include <QObject>
#include <QString>

namespace Qiv {

class Application;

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
    void slotShutdown();

Q_SIGNALS:
    void isShowingSettingsDialog();
};

} // namespace Qiv
