#pragma once

#include "ga4/datacollectionwrapper.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

class QUrl;

namespace Qiv {

class AccountManager;
class FolderMan;
class IgnoreListEditor;

/// The general page of the settings window: the application-wide options (launch at login,
/// notifications, folder-size limits, poll interval, usage data), the update channel and status,
/// the ignore-list editor and the debug archive.
///
/// Every handler reads or writes the settings file through a fresh ConfigFile; the page caches
/// nothing. While the page fills its controls from the settings nothing is saved.
///
/// The controls carry fixed object names (for example "autostartCheckBox", "updateChannel",
/// "debugArchiveButton"), by which the window's style sheets and tests find them.
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    /// Reloads its settings whenever the account registry it is handed adds an account; its ignore
    /// list editor and debug archive work on the folders of the folder manager it is handed.
    GeneralSettings(FolderMan *folderMan, AccountManager *accountManager, QWidget *parent = nullptr);
    ~GeneralSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

    /// Writes the debug archive to the local file `url` on a worker thread; the outcome comes as
    /// debugArchiveFinished() and is shown to the user. The button's file dialog calls it.
    void createDebugArchiveAt(const QUrl &url);

Q_SIGNALS:
    /// A debug archive run ended: `message` is the error shown, empty on success.
    void debugArchiveFinished(const QString &target, const QString &message);

public Q_SLOTS:
    void slotStyleChanged();
    void loadUpdateChannelsList();
    [[nodiscard]] QString updateChannelToLocalized(const QString &channel) const;
    void setAndCheckNewUpdateChannel(const QString &channel);
    void restoreUpdateChannel();

private Q_SLOTS:
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void slotShowInExplorerNavigationPane(bool show);
    void slotIgnoreFilesEditor();
    void loadMiscSettings();
    void slotShowLegalNotice();
    void slotRemotePollIntervalChanged(int seconds);
    void slotOpenMoreInformationLink();
    void slotOpenLegalNoticeLink();
    void slotOpenPrivacyLink();
    void slotOpenOpenSourceLink();
    void slotToggleSendData();
    void slotCreateDebugArchive();
    void slotUpdateInfo();
    void slotUpdateChannelChanged();
    void slotUpdateCheckNow();
    void slotToggleAutoUpdateCheck();
    void slotRestoreUpdateChannel();

private:
    struct Ui;

    void customizeStyle();
    void connectToTracking();
    [[nodiscard]] QString channelOfBoxPosition() const;

    DataCollectionWrapper _dataCollection;
    std::unique_ptr<Ui> _ui;
    QPointer<FolderMan> _folderMan;
    QPointer<IgnoreListEditor> _ignoreEditor;
    bool _currentlyLoading = false;
    QStringList _currentUpdateChannelList;
    QMetaObject::Connection _updateInfoLinkConnection;
    bool _channelBoxConnected = false;
    bool _restoreButtonConnected = false;
};

} // namespace Qiv
