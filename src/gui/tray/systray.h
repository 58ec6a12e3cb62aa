#pragma once

#include "accounts/accountstate.h"
#include "activity/activity.h"
#include "activity/activitylistwindow.h"
#include "folders/folder.h"
#include "tray/accessmanagerfactory.h"

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QRect>
#include <QSet>
#include <QStringListModel>
#include <QSystemTrayIcon>
#include <QUrl>
#include <memory>
#include <optional>

class QQuickWindow;
class QScreen;

namespace Qiv {

struct DesktopNotification;
class AccountManager;
class FolderMan;
class NotificationSink;

/// The tray of the desktop program: the tray icon (through TrayIcon::current()), the QML engine of
/// the tray window and the window itself, its placement beside the tray icon, desktop
/// notifications, and the pause state of all sync folders.
///
/// One object for the process (instance()), made on first use without engine or window, which
/// need neither the GUI controller nor the folder manager. The GUI controller hands it an engine
/// (setTrayEngine) and then asks it to load the tray window (create, or createInBackground). Where
/// the desktop has no system tray the tray window is an ordinary window (useNormalWindow) placed by
/// the window system. It is the window of the activity lists (ActivityListWindow), which it installs
/// when it is made. GUI thread only.
class Systray : public QObject, public ActivityListWindow
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool syncIsPaused READ syncIsPaused WRITE setSyncIsPaused NOTIFY syncIsPausedChanged)
    Q_PROPERTY(bool anySyncFolders READ anySyncFolders NOTIFY anySyncFoldersChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom, Left, Top, Right };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition { Default, TopLeft, TopRight, BottomLeft, BottomRight };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default, Center };
    Q_ENUM(WindowPosition)
    enum class FileDetailsPage { Activity, Sharing };
    Q_ENUM(FileDetailsPage)

    /// The QML source of the tray window.
    static constexpr auto mainWindowSource = "qrc:/qml/src/gui/tray/MainWindow.qml";
    /// The QML source of the window shown while a file is prepared for local editing.
    static constexpr auto editFileLocallyLoadingDialogSource = "qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml";

    static Systray *instance();
    /// Gives a QML engine what the tray's QML needs besides the registered types: the import paths
    /// of the program's QML (beside the program, then the style module) and the image providers
    /// "avatars", "svgimage-custom-color" and "tray-image-provider", which the engine owns; those
    /// of avatars and server images find their accounts in `accounts`, which outlives the engine.
    static void setUpQmlEngine(QQmlEngine *engine, AccountManager *accounts);

    /// Null before setTrayEngine().
    [[nodiscard]] QQmlApplicationEngine *trayEngine() const { return _trayEngine; }
    /// The tray window; null before create(), while createInBackground() loads it and when its
    /// source failed to load.
    [[nodiscard]] QQuickWindow *trayWindow() const { return _trayWindow.get(); }
    /// Whether createInBackground() is still loading the tray window.
    [[nodiscard]] bool isLoadingTrayWindow() const { return _loadingTrayWindow; }

    [[nodiscard]] QString windowTitle() const;
    /// True when the desktop has no system tray (then without reading the settings), else the
    /// setting showMainDialogAsNormalWindow, read at each call.
    [[nodiscard]] bool useNormalWindow() const;
    [[nodiscard]] bool syncIsPaused() const { return _syncIsPaused; }
    [[nodiscard]] bool anySyncFolders() const { return _anySyncFolders; }
    [[nodiscard]] bool isOpen() const override { return _isOpen; }
    [[nodiscard]] bool enableAddAccount() const { return true; }

    // The tray icon

    /// Shows the icon file (a resource path) in the tray; nothing happens when it is the one shown.
    void setIcon(const QString &iconPath);
    /// The icon file shown last; empty before the first.
    [[nodiscard]] QString iconPath() const { return _iconPath; }
    /// Nothing happens when the tooltip is the one shown.
    void setToolTip(const QString &toolTip);
    [[nodiscard]] QString toolTip() const { return _toolTip; }
    void setVisible(bool visible);

    // Placement, in global screen coordinates

    [[nodiscard]] QScreen *currentScreen() const;
    [[nodiscard]] QRect currentScreenRect() const;
    [[nodiscard]] QRect currentAvailableScreenRect() const;
    /// The screen edge of the tray icon: the menu bar is at the top.
    [[nodiscard]] TaskBarPosition taskbarOrientation() const { return TaskBarPosition::Top; }
    /// The centre of the tray icon, or the cursor position when the tray does not tell its place.
    [[nodiscard]] QPoint calcTrayIconCenter() const;
    /// The rectangle from topLeft to bottomRight moved inside the current screen, `spacing` pixels
    /// off the edge it crossed.
    [[nodiscard]] QRect computeWindowRect(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const;
    /// The point the tray window hangs from: below the tray icon, 4 pixels below the menu bar.
    [[nodiscard]] QPoint computeWindowReferencePoint() const;
    [[nodiscard]] QPoint computeWindowPosition(int width, int height) const;
    [[nodiscard]] QPoint computeNotificationReferencePoint(int spacing, NotificationPosition position) const;
    [[nodiscard]] QPoint computeNotificationPosition(
        int width, int height, int spacing, NotificationPosition position) const;

    // The tray's separate windows

    /// Raises every visible file details window; true when there is one (a tray icon click then
    /// does nothing else).
    bool raiseDialogs();
    /// Destroys the hidden file details windows, raises the visible ones and keeps those of
    /// `localPath` (of every path when empty) in the list; true when the list still holds one.
    bool raiseFileDetailDialogs(const QString &localPath = {});
    /// Opens the file details window of a file of a sync folder, or raises the open one of that path.
    void createFileDetailsDialog(const QString &localPath);
    /// Opens a file actions window for a file of a sync folder.
    void createFileActionsDialog(const QString &localPath);
    /// Opens a file actions window for a file of the File Provider domain with that identifier.
    void createFileProviderFileActionsDialog(const QString &fileId, const QString &localPath,
        const QString &remoteItemPath, const QString &fileProviderDomainIdentifier);
    void createFileActionsDialogWithAccountState(
        const QString &localPath, AccountState *accountState, const QString &fileId, const QString &remoteItemPath);
    /// The ids of the call notifications that got a dialog in this run.
    [[nodiscard]] const QSet<qint64> &notifiedCalls() const { return _notifiedCalls; }

    /// Pauses (and stops the runs of) or resumes every folder of an account the account manager
    /// knows. Resuming starts nothing.
    void setPauseOnAllFoldersHelper(bool pause);

Q_SIGNALS:
    /// The tray icon was clicked.
    void activated(QSystemTrayIcon::ActivationReason reason);
    void currentUserChanged();
    void openAccountWizard();
    void openSettings();
    void openSettingsForSandboxReapproval();
    void openHelp();
    void shutdown();
    void showFileDetailsPage(const QString &fileLocalPath, Qiv::Systray::FileDetailsPage page);
    void showFileDetails(Qiv::AccountState *accountState, const QString &localPath, Qiv::Systray::FileDetailsPage page);
    void showErrorMessageDialog(const QString &error);
    void syncIsPausedChanged();
    /// The user typed `text` into a chat notification of the account, which still exists: the chat
    /// reply object posts it to the conversation `token`, answering the message `replyTo`.
    void parloReplyRequested(
        const Qiv::AccountStatePtr &accountState, const QString &token, const QString &text, const QString &replyTo);
    void anySyncFoldersChanged();
    void isOpenChanged();
    void hideSettingsDialog();
    void sendChatMessage(const QString &token, const QString &message, const QString &replyTo);

public Q_SLOTS:
    /// Opens a web page (http and https only) in the browser, or a local file or folder that lies
    /// inside a sync folder (after resolving links and "..") with the desktop. Anything else is
    /// refused with a warning. True when the desktop took it.
    bool openUrlInBrowser(const QUrl &url) const override;
    /// Makes the tray's own engine as a child of `trayEngine`: the program's network access,
    /// the import paths and the image providers, which find accounts in the account registry the
    /// tray knows now (setAccountManager). An engine made before is destroyed, and so is
    /// its tray window and dialogs; they also go when `trayEngine` goes, before the tray's engine.
    void setTrayEngine(QQmlApplicationEngine *trayEngine);
    /// The folder manager whose folders the tray follows (whether there are any, whether all are
    /// paused), pauses and resumes, and whose files it opens and shows the details of; the GUI
    /// controller hands it the program's. Without one the tray knows no folder.
    void setFolderManager(FolderMan *folderManager);
    /// The account registry whose accounts the tray knows: a new account shows the tray window,
    /// the activity list published is its current user's while it holds an account, pausing all
    /// folders takes the folders of its accounts, and the replies to chat notifications and the
    /// File Provider's file actions find their account in it. The GUI controller hands it the
    /// program's. Without one the tray knows no account.
    void setAccountManager(AccountManager *accountManager);
    /// Loads the tray window (hidden), then computes the pause state and follows the folder list.
    void create();
    /// As create(), without waiting for the window: its QML types load on the engine's loader
    /// thread while the caller goes on, and the window is made (hidden) on this thread once they
    /// are there. A showWindow() meanwhile shows it then, a hideWindow() takes that back. The pause
    /// state and the folder list are followed at once. Without an engine it is create().
    void createInBackground();
    void showMessage(
        const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    /// Clicking the notification or its download button opens `webUrl` (http and https only).
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    /// A chat message of the account. Where the desktop's notifications take replies, the notification
    /// has a reply field, answered through parloReplyRequested; clicking it opens the tray window. Without
    /// an account it is a plain message.
    void showParloMessage(const QString &title, const QString &message, const QString &token, const QString &replyTo,
        const Qiv::AccountStatePtr &accountState);
    void slotCurrentUserChanged();
    /// Opens the call dialog of an incoming call of the account on the tray engine, once per
    /// activity id and run: an id that already got a dialog gets no second one. Nothing happens
    /// without a tray engine; a dialog whose QML fails to load leaves the id free for a retry.
    void createCallDialog(const Qiv::Activity &callNotification, const Qiv::AccountStatePtr &accountState);
    /// Opens a new conflicts dialog for the conflicts, every time; the dialog ends itself.
    void createResolveConflictsDialog(const Qiv::ActivityList &allConflicts);
    /// Destroys the native window and schedules the window object for deletion; null is ignored.
    void destroyDialog(QQuickWindow *window) const;
    /// The file details window of the path (raised when open), then its sharing page.
    void createShareDialog(const QString &localPath);
    /// The file details window of the path (raised when open), then its activity page.
    void createFileActivityDialog(const QString &localPath);
    void showFileActionsDialog(const QString &localPath);
    void slotShowFileProviderFileActionsDialog(const QString &fileId, const QString &localPath,
        const QString &remoteItemPath, const QString &fileProviderDomainIdentifier);
    void presentFileActionsViewInSystray(const QString &localPath);
    /// Asks the tray window to show the file details of a file of a sync folder, on the sharing
    /// page (showFileDetails); nothing for an empty path or a file outside the sync folders.
    void presentShareViewInTray(const QString &localPath);
    /// Shows the busy dialog of a hardware encryption token search, once: while one is open, a
    /// second request does nothing. Nothing without a tray engine.
    void createEncryptionTokenDiscoveryDialog();
    /// Closes that dialog; nothing when none is open.
    void destroyEncryptionTokenDiscoveryDialog();
    /// Shows the small window that tells the user a file is being prepared for local editing, with
    /// the file's name (none when empty); nothing when one is shown already or there is no engine.
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    /// Closes that window when one is shown.
    void destroyEditFileLocallyLoadingDialog();
    /// Gives the window its native window and puts it above ordinary windows.
    void forceWindowInit(QQuickWindow *window) const;
    void positionWindowAtTray(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;
    void showWindow(Qiv::Systray::WindowPosition position = WindowPosition::Default);
    void hideWindow();
    /// Stores the value, pauses or resumes all folders, and announces the flag (also unchanged).
    void setSyncIsPaused(bool syncIsPaused);
    /// Stores the value and announces it, also unchanged.
    void setIsOpen(bool isOpen);

private Q_SLOTS:
    void slotUpdateSyncPausedState();
    void slotSyncFoldersChanged(const Qiv::Folder::Map &map);
    void slotNotificationAction(const Qiv::DesktopNotification &notification, const QString &action);
    void slotNotificationReplied(const Qiv::DesktopNotification &notification, const QString &text);
    /// Where the desktop has no notification server, the tray icon's own message shows it.
    void slotNotificationNotShown(const Qiv::DesktopNotification &notification);

private:
    Systray();
    /// The desktop's notifications, their answers and failures connected to the tray.
    NotificationSink &notificationSink();
    void followFolderManager();
    /// The folder of the folder manager that holds the local path, or null.
    [[nodiscard]] const Folder *folderHolding(const QString &localPath) const;
    /// Publishes the activity list the tray window shows: the current account's, else an empty one.
    void publishActivityModel();
    /// Makes the tray window from its loaded component; a window made before goes.
    void makeTrayWindow(QQmlComponent &component);
    /// The end of create(): the window hidden, the pause state computed and followed.
    void followPauseState();
    /// The window of the component createInBackground() loaded, and the showing asked for meanwhile.
    void makeLoadedTrayWindow();
    void releaseTrayWindow();
    /// The tray window and the dialogs made on the tray engine, before the engine goes.
    void releaseTrayWindows();
    /// The root object of the QML window at `source`, made on the tray engine with the initial
    /// properties; null (with the component's errors logged) when the source fails to load.
    std::unique_ptr<QObject> createTrayDialog(const QString &source, const QVariantMap &properties,
        bool *componentError = nullptr, bool logErrorList = false) const;

    bool _isOpen = false;
    bool _syncIsPaused = true;
    bool _anySyncFolders = false;
    QPointer<QQmlApplicationEngine> _trayEngine;
    QPointer<FolderMan> _folderManager;
    QPointer<AccountManager> _accountManager;
    /// Releases the window when the engine given to setTrayEngine() goes.
    QMetaObject::Connection _engineGone;
    std::unique_ptr<QQuickWindow> _trayWindow;
    /// The tray window's component while createInBackground() loads it; it goes before its engine.
    QPointer<QQmlComponent> _loadingTrayWindow;
    /// Where showWindow() asked for the window while it was loading.
    std::optional<WindowPosition> _showWhenLoaded;
    /// The root object of the edit-locally loading window while it is shown.
    QPointer<QObject> _editFileLocallyLoadingDialog;
    AccessManagerFactory _accessManagerFactory;
    /// Published as the activity list while there is no account.
    QStringListModel _emptyActivityModel;
    QString _iconPath;
    QString _toolTip;
    QSet<qint64> _notifiedCalls;
    /// The open file details windows, in creation order.
    QList<QPointer<QQuickWindow>> _fileDetailsDialogs;
    QPointer<QObject> _encryptionTokenDiscoveryDialog;
};

} // namespace Qiv
