/*
 * Keeps the tray window and ties it to the tray icon, the desktop notifications, the accounts and
 * the sync folders. setTrayEngine() prepares a QML engine, then create() or createInBackground()
 * makes the window from it, and showWindow() and hideWindow() place and toggle it; a show
 * requested during a background load waits until the window exists. Notifications go out through
 * the NotificationSink, whose signals bring back clicks, replies and failures to show. The
 * placement functions work from the tray icon's centre and the screen rectangles, and leave the
 * window alone when it is an ordinary one. The pause flag and the folder flag mirror a folder
 * manager that can be replaced or absent.
 */
#include "tray/systray.h"

#include "accounts/accountmanager.h"
#include "activity/parloreply.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "platform/desktopscreens.h"
#include "platform/notificationsink.h"
#include "platform/trayicon.h"
#include "platform/urlopener.h"
#include "tray/avatarimageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

namespace Qiv {

// With the info threshold, the debug lines, such as those of the placement functions, stay out of
// the log until a logging rule turns them on.
Q_LOGGING_CATEGORY(lcSystray, "corvyn.gui.systray", QtInfoMsg)

namespace {

/// How long the tray icon's own message stays.
constexpr int trayMessageMsecs = 10000;

} // namespace

Systray *Systray::instance()
{
    // Lives until the process ends, like the tray icon it stands for.
    static auto *tray = new Systray;
    return tray;
}

Systray::Systray()
{
    ActivityListWindow::install(this);
    connect(UserModel::instance(), &UserModel::currentUserChanged, this, &Systray::slotCurrentUserChanged);
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);
    // A reply typed into a chat notification goes to the conversation it answers.
    connect(this, &Systray::parloReplyRequested, this,
        [](const AccountStatePtr &accountState, const QString &token, const QString &text, const QString &replyTo) {
            (new ParloReply(accountState.data(), nullptr))->sendReplyMessage(token, text, replyTo);
        });
}

void Systray::setAccountManager(AccountManager *accountManager)
{
    if (_accountManager == accountManager)
        return;
    // Cuts every connection from the old manager to this object at once, including the one to a
    // lambda, which could not be named for a single disconnect.
    if (_accountManager)
        disconnect(_accountManager, nullptr, this, nullptr);
    _accountManager = accountManager;
    // The lambda drops whatever the signal carries and lets showWindow() use its default position.
    if (accountManager)
        connect(accountManager, &AccountManager::accountAdded, this, [this] { showWindow(); });
}

void Systray::setFolderManager(FolderMan *folderManager)
{
    if (_folderManager == folderManager)
        return;
    // Removes both folder list connections, the one for the folder flag and the one for the pause
    // scan. followFolderManager() renews the first for the new manager, followPauseState() the
    // second.
    if (_folderManager)
        disconnect(_folderManager, nullptr, this, nullptr);
    _folderManager = folderManager;
    followFolderManager();
}

void Systray::followFolderManager()
{
    if (!_folderManager)
        return;
    // Unique, because followPauseState() comes through here again for the same manager.
    connect(
        _folderManager, &FolderMan::folderListChanged, this, &Systray::slotSyncFoldersChanged, Qt::UniqueConnection);
    // Called once by hand, since a manager that already has its folders may send no list change
    // for a while.
    slotSyncFoldersChanged(_folderManager->map());
}

// Null when there is no folder manager, so callers must be ready for a path without a folder even
// if the user does sync it.
const Folder *Systray::folderHolding(const QString &localPath) const
{
    return _folderManager ? _folderManager->folderForPath(localPath) : nullptr;
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

// Without a system tray there is nothing to attach the window to, so the setting counts just when
// a tray exists. The answer is worked out on each call and can change between two placements.
bool Systray::useNormalWindow() const
{
    if (!TrayIcon::current().isSystemTrayAvailable())
        return true;
    return ConfigFile().showMainDialogAsNormalWindow();
}

void Systray::setIcon(const QString &iconPath)
{
    // A repeated path ends here, before an icon is built and handed to the platform's tray.
    if (iconPath == _iconPath)
        return;
    _iconPath = iconPath;
    TrayIcon::current().setIcon(QIcon(iconPath));
}

void Systray::setToolTip(const QString &toolTip)
{
    if (toolTip == _toolTip)
        return;
    _toolTip = toolTip;
    TrayIcon::current().setToolTip(toolTip);
}

void Systray::setVisible(bool visible)
{
    TrayIcon &icon = TrayIcon::current();
    // Made on each call, because nothing else connects the current tray icon; unique, so that a
    // second call doesn't forward one click twice.
    connect(&icon, &TrayIcon::activated, this, &Systray::activated, Qt::UniqueConnection);
    if (visible)
        icon.show();
    else
        icon.hide();
}

bool Systray::openUrlInBrowser(const QUrl &url) const
{
    if (!url.isLocalFile())
        return Utility::openBrowser(url);

    // A local file opens with the program the desktop chooses for it, so only what the user syncs
    // may be opened: the path with links and ".." resolved must lie inside a sync folder.
    const QString canonicalPath = QFileInfo(url.toLocalFile()).canonicalFilePath();
    // canonicalFilePath() is empty for a file that doesn't exist, which then counts as lying in no
    // folder.
    const Folder *folder = canonicalPath.isEmpty() ? nullptr : folderHolding(canonicalPath);
    // The found folder is checked once more against the resolved path. The added slash lets the
    // folder itself match when its own path ends in one: "/data/Sync" is compared as
    // "/data/Sync/".
    if (!folder || !QString(canonicalPath + u'/').startsWith(folder->path())) {
        qCWarning(lcSystray) << "Refusing to open a local file outside the sync folders:" << url;
        return false;
    }
    // Opens the resolved path, the one that was checked, and not the URL as it was given.
    return UrlOpener::current().openUrl(QUrl::fromLocalFile(canonicalPath));
}

void Systray::setTrayEngine(QQmlApplicationEngine *trayEngine)
{
    // The window and the dialogs go before the engine that made them.
    releaseTrayWindows();
    delete _trayEngine;
    // The tray's own engine is a child of the given one and is destroyed with it.
    _trayEngine = new QQmlApplicationEngine(trayEngine);
    // The window's bindings need the engine: the window goes first.
    disconnect(_engineGone);
    // destroyed() is emitted before an object's children are deleted, so the tray's engine still
    // exists while its windows are released. The connection to the previous engine was dropped
    // above, or its end would take the new windows along.
    _engineGone = connect(trayEngine, &QObject::destroyed, this, &Systray::releaseTrayWindows);

    // Set before the engine loads anything. The engine keeps a plain pointer and does not own the
    // factory, which therefore has to outlive it.
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    setUpQmlEngine(_trayEngine, _accountManager);
}

void Systray::setUpQmlEngine(QQmlEngine *engine, AccountManager *accounts)
{
    engine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    engine->addImageProvider(QStringLiteral("avatars"), new ImageProvider(accounts));
    engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider(accounts));
}

// The flag falls with the window. If it stayed true, showWindow() would return early for the next
// window.
void Systray::releaseTrayWindow()
{
    _trayWindow.reset();
    _isOpen = false;
}

void Systray::releaseTrayWindows()
{
    // Ends a background load. The pointer then reads null, which is how makeLoadedTrayWindow(),
    // possibly already queued, notices that there is nothing left to make.
    delete _loadingTrayWindow;
    _showWhenLoaded.reset();
    releaseTrayWindow();
    // The dialogs are the engine's children, which a QObject deletes only after the engine's own
    // teardown has dropped their contexts and its image loader.
    if (_trayEngine)
        qDeleteAll(_trayEngine->findChildren<QQuickWindow *>(Qt::FindDirectChildrenOnly));
}

// Must run before the window is created, so that its bindings find the name "activityModel";
// without accounts an empty model stands in. The engine must exist, which both callers check.
void Systray::publishActivityModel()
{
    QObject *activityModel = &_emptyActivityModel;
    if (_accountManager && !_accountManager->accounts().isEmpty())
        activityModel = UserModel::instance()->currentActivityModel();
    _trayEngine->rootContext()->setContextProperty(QStringLiteral("activityModel"), activityModel);
}

void Systray::makeTrayWindow(QQmlComponent &component)
{
    // A component that fails to load also costs the previous window, so afterwards there is none.
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        releaseTrayWindow();
        return;
    }
    // The unique_ptr keeps the root object until it has proved to be a window; a root of another
    // type is deleted on return, and _trayWindow ends up null.
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (window)
        root.release();
    else
        qCWarning(lcSystray) << "The tray window is not a window:" << component.errorString();
    // The old window stays until the new one has been created, and its open flag is cleared with
    // it.
    releaseTrayWindow();
    _trayWindow.reset(window);
}

void Systray::followPauseState()
{
    // Also drops a pending show, so in createInBackground() this has to run before the load
    // starts, not after it.
    hideWindow();
    slotUpdateSyncPausedState();
    followFolderManager();
    // A folder added later needs its own pause connection, which just a new scan makes.
    if (_folderManager)
        connect(_folderManager, &FolderMan::folderListChanged, this, &Systray::slotUpdateSyncPausedState,
            Qt::UniqueConnection);
}

void Systray::create()
{
    // A window made now stands: a load still under way is given up.
    delete _loadingTrayWindow;
    // Without an engine there is no window, but the pause state is followed all the same.
    if (_trayEngine) {
        publishActivityModel();
        QQmlComponent component(_trayEngine, QUrl(QString::fromLatin1(mainWindowSource)));
        makeTrayWindow(component);
    }
    followPauseState();
    qCInfo(lcSystray) << "The tray is ready," << (_trayWindow ? "with its window" : "without a window");
}

void Systray::createInBackground()
{
    // A load under way is left to finish, together with a show that waits for it.
    if (_loadingTrayWindow)
        return;
    if (!_trayEngine) {
        create();
        return;
    }
    publishActivityModel();
    followPauseState();
    _loadingTrayWindow = new QQmlComponent(_trayEngine, this);
    // Connected before loadUrl(), since a load may finish within that call. Should the status
    // change more than once, the later queued calls find no component and return.
    connect(_loadingTrayWindow, &QQmlComponent::statusChanged, this, [this](QQmlComponent::Status status) {
        // The window is made outside the component's own signal, so that the component can go after it.
        if (status != QQmlComponent::Loading)
            QMetaObject::invokeMethod(this, &Systray::makeLoadedTrayWindow, Qt::QueuedConnection);
    });
    _loadingTrayWindow->loadUrl(QUrl(QString::fromLatin1(mainWindowSource)), QQmlComponent::Asynchronous);
}

void Systray::makeLoadedTrayWindow()
{
    const std::unique_ptr<QQmlComponent> component(_loadingTrayWindow.data());
    // Cleared before the window is made. If it were still set after a failure, showWindow() below
    // would store the request again instead of ending it.
    _loadingTrayWindow.clear();
    // Released with its engine meanwhile.
    if (!component)
        return;
    makeTrayWindow(*component);
    qCInfo(lcSystray) << "The tray is ready," << (_trayWindow ? "with its window" : "without a window");
    if (const std::optional<WindowPosition> position = std::exchange(_showWhenLoaded, std::nullopt))
        showWindow(*position);
}

// Everything that notifies gets its sink here, so that it is connected before show() and a
// notShown signal sent from within show() already arrives. The unique connections make repeated
// calls harmless.
NotificationSink &Systray::notificationSink()
{
    NotificationSink &sink = NotificationSink::current();
    connect(&sink, &NotificationSink::actionInvoked, this, &Systray::slotNotificationAction, Qt::UniqueConnection);
    connect(&sink, &NotificationSink::replied, this, &Systray::slotNotificationReplied, Qt::UniqueConnection);
    connect(&sink, &NotificationSink::notShown, this, &Systray::slotNotificationNotShown, Qt::UniqueConnection);
    return sink;
}

void Systray::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    DesktopNotification notification;
    notification.title = title;
    notification.body = message;
    notification.icon = icon;
    notificationSink().show(notification);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    DesktopNotification notification;
    notification.kind = DesktopNotification::Kind::Update;
    notification.title = title;
    notification.body = message;
    // slotNotificationAction() opens this address when the user clicks the notification or its
    // download button.
    notification.url = webUrl;
    notificationSink().show(notification);
}

void Systray::showParloMessage(const QString &title, const QString &message, const QString &token,
    const QString &replyTo, const AccountStatePtr &accountState)
{
    // A reply has to find its account again, so without one the text goes out as a general message
    // that offers no conversation.
    if (!accountState || !accountState->account()) {
        showMessage(title, message);
        return;
    }
    DesktopNotification notification;
    notification.kind = DesktopNotification::Kind::Chat;
    notification.title = title;
    notification.body = message;
    // The id travels instead of a pointer, so a notification that outlasts its account keeps
    // nothing alive and points at nothing deleted.
    notification.accountUserId = accountState->account()->userIdAtHostWithPort();
    notification.token = token;
    notification.replyTo = replyTo;
    notificationSink().show(notification);
}

void Systray::slotNotificationNotShown(const DesktopNotification &notification)
{
    TrayIcon &icon = TrayIcon::current();
    if (!icon.isSystemTrayAvailable()) {
        qCWarning(lcSystray) << "Neither notifications nor a system tray to show" << notification.title;
        return;
    }
    // Just title, text and icon carry over: the tray icon's message has no reply field, and
    // neither the address nor the conversation goes with it.
    icon.showMessage(notification.title, notification.body, notification.icon, trayMessageMsecs);
}

void Systray::slotNotificationReplied(const DesktopNotification &notification, const QString &text)
{
    // The account may have been removed while the notification was on screen; that ends like a
    // missing account manager, with a warning and no reply.
    const AccountStatePtr accountState
        = _accountManager ? _accountManager->accountFromUserId(notification.accountUserId) : AccountStatePtr();
    if (!accountState) {
        qCWarning(lcSystray) << "Could not find account matching" << notification.accountUserId
                             << "Can't send parlo reply.";
        return;
    }
    // The reply and the conversation token stay out of the log.
    qCDebug(lcSystray) << "Sending parlo reply from a notification of" << notification.accountUserId << "of"
                       << text.size() << "characters";
    // The connection made in the constructor turns this into a ParloReply.
    Q_EMIT parloReplyRequested(accountState, notification.token, text, notification.replyTo);
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    if (localPath.isEmpty())
        return;
    // The path alone doesn't say whose file it is; the folder that holds it supplies the account
    // for the details page.
    const Folder *folder = folderHolding(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details view in tray for" << localPath
                             << "no responsible folder found";
        return;
    }
    qCDebug(lcSystray) << "Opening file details view in tray for " << localPath;
    Q_EMIT showFileDetails(folder->accountState(), localPath, FileDetailsPage::Sharing);
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    // At most one such dialog exists, and a further request while it is there changes nothing.
    if (_encryptionTokenDiscoveryDialog || !_trayEngine)
        return;
    qCDebug(lcSystray) << "Opening an encryption token discovery dialog...";
    QQmlComponent component(
        _trayEngine, QUrl(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml")));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    _encryptionTokenDiscoveryDialog = component.create();
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    if (!_encryptionTokenDiscoveryDialog)
        return;
    qCDebug(lcSystray) << "Closing an encryption token discovery dialog...";
    // Deleted from the event loop, because the call may come from the dialog's own QML code. The
    // pointer is cleared at once, so that a new dialog can be made before the old one is gone.
    _encryptionTokenDiscoveryDialog->deleteLater();
    _encryptionTokenDiscoveryDialog.clear();
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    if (_editFileLocallyLoadingDialog || !_trayEngine)
        return;
    QQmlComponent component(_trayEngine, QUrl(QString::fromLatin1(editFileLocallyLoadingDialogSource)));
    // The file name is set while the object is being created, so its bindings never see an empty
    // one. A null result covers a component that failed to load as well as a failed creation.
    _editFileLocallyLoadingDialog = component.createWithInitialProperties({{QStringLiteral("fileName"), fileName}});
    if (!_editFileLocallyLoadingDialog) {
        qCWarning(lcSystray) << "The edit-locally loading dialog could not be made:" << component.errorString();
        return;
    }
    // It goes with the engine that made it.
    _editFileLocallyLoadingDialog->setParent(_trayEngine);
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editFileLocallyLoadingDialog)
        return;
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    _editFileLocallyLoadingDialog->deleteLater();
    _editFileLocallyLoadingDialog.clear();
}

void Systray::slotNotificationAction(const DesktopNotification &notification, const QString &action)
{
    // Runs for clicks and buttons alone; a typed chat reply arrives in slotNotificationReplied().
    switch (notification.kind) {
    case DesktopNotification::Kind::Update:
        if (action == QLatin1String(NotificationSink::defaultAction)
            || action == QLatin1String(NotificationSink::downloadAction))
            Utility::openBrowser(notification.url);
        break;
    case DesktopNotification::Kind::Chat:
        if (action == QLatin1String(NotificationSink::defaultAction))
            showWindow();
        break;
    case DesktopNotification::Kind::General:
        break;
    }
}

void Systray::slotCurrentUserChanged()
{
    // Setting the context property again makes the bindings that use it evaluate anew, so the open
    // window switches to the new user's activities without being rebuilt.
    if (_trayEngine)
        _trayEngine->rootContext()->setContextProperty(
            QStringLiteral("activityModel"), UserModel::instance()->currentActivityModel());
    UserAppsModel::instance()->buildAppList();
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    if (!window)
        return;
    // Showing and hiding it once creates the native window ahead of its first real use.
    window->show();
    window->hide();
    // Above ordinary windows, like a menu of the tray; an ordinary window stays one.
    if (!useNormalWindow())
        window->setFlags(window->flags() | Qt::WindowStaysOnTopHint | Qt::Tool);
}

// Placement

QScreen *Systray::currentScreen() const
{
    return DesktopScreens::current().currentScreen();
}

QRect Systray::currentScreenRect() const
{
    return DesktopScreens::current().currentScreenRect();
}

QRect Systray::currentAvailableScreenRect() const
{
    return DesktopScreens::current().currentAvailableScreenRect();
}

QPoint Systray::calcTrayIconCenter() const
{
    const QRect trayGeometry = TrayIcon::current().geometry();
    // Some platforms don't tell where the icon is. The mouse pointer then stands in, as it is near
    // the icon right after a click on it.
    if (trayGeometry.isValid())
        return trayGeometry.center();
    return DesktopScreens::current().cursorPosition();
}

// Shifts the rectangle back onto the screen and adds the spacing just on a side that stuck out;
// one that fits stays where it is. The left and top edges are tested first, so a window too large
// for the screen is aligned there and sticks out at the right or bottom.
QRect Systray::computeWindowRect(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const
{
    // bottomRight lies one pixel beyond the window: (x0 + width, y0 + height).
    const QRect screen = currentScreenRect();
    const QRect window(topLeft, bottomRight);
    int dx = 0;
    if (window.left() < screen.left())
        dx = screen.left() - window.left() + spacing;
    else if (window.right() > screen.right())
        dx = screen.right() - window.right() - spacing;
    int dy = 0;
    if (window.top() < screen.top())
        dy = screen.top() - window.top() + spacing;
    else if (window.bottom() > screen.bottom())
        dy = screen.bottom() - window.bottom() - spacing;
    return window.translated(dx, dy);
}

QPoint Systray::computeWindowReferencePoint() const
{
    const QPoint trayIconCenter = calcTrayIconCenter();
    const QRect availableRect = currentAvailableScreenRect();
    // The icon decides the horizontal place alone. Vertically the window hangs 4 pixels below the
    // top of the available area, wherever the taskbar is; the orientation is just logged.
    const QPoint referencePoint(trayIconCenter.x(), availableRect.top() + 4);
    qCDebug(lcSystray) << "screenRect:" << currentScreenRect() << "taskbarScreenEdge:" << taskbarOrientation()
                       << "trayIconCenter:" << trayIconCenter << "referencePoint" << referencePoint;
    return referencePoint;
}

QPoint Systray::computeWindowPosition(int width, int height) const
{
    const QPoint referencePoint = computeWindowReferencePoint();
    // Centred under the icon, then pushed back if needed. With the icon at x 1800, a width of 400
    // and a screen ending at 1919, the window would span 1600 to 2000; it moves by 1919 - 2000 - 4
    // = -85 and starts at 1515.
    const QPoint topLeft(referencePoint.x() - width / 2, referencePoint.y());
    const QPoint bottomRight = topLeft + QPoint(width, height);
    const QRect windowRect = computeWindowRect(4, topLeft, bottomRight);
    qCDebug(lcSystray) << "windowRect (reference)" << QRect(topLeft, bottomRight) << "windowRect (adjusted)"
                       << windowRect << "referencePoint" << referencePoint;
    return windowRect.topLeft();
}

QPoint Systray::computeNotificationReferencePoint(int spacing, NotificationPosition position) const
{
    // A named corner replaces this point, which then serves just to choose the left or right side.
    QPoint trayIconCenter = calcTrayIconCenter();
    const QRect availableRect = currentAvailableScreenRect();
    TaskBarPosition edge = TaskBarPosition::Top;
    // The corners are given as sizes, not offset by the available rectangle's origin.
    switch (position) {
    case NotificationPosition::Default:
        break;
    case NotificationPosition::TopLeft:
        trayIconCenter = QPoint(0, 0);
        break;
    case NotificationPosition::TopRight:
        trayIconCenter = QPoint(availableRect.width(), 0);
        break;
    case NotificationPosition::BottomLeft:
        trayIconCenter = QPoint(0, availableRect.height());
        edge = TaskBarPosition::Bottom;
        break;
    case NotificationPosition::BottomRight:
        trayIconCenter = QPoint(availableRect.width(), availableRect.height());
        edge = TaskBarPosition::Bottom;
        break;
    }
    // For an available area of 1920 × 1055 at (0, 25), the top right corner gives x 1920, beyond
    // the centre at 959, so with spacing 20 the point is (1899, 45).
    const int x = trayIconCenter.x() < availableRect.center().x() ? availableRect.left() + spacing
                                                                  : availableRect.right() - spacing;
    const int y = edge == TaskBarPosition::Bottom ? availableRect.bottom() - spacing : availableRect.top() + spacing;
    const QPoint referencePoint(x, y);
    qCDebug(lcSystray) << "screenRect:" << currentScreenRect() << "taskbarScreenEdge:" << edge
                       << "trayIconCenter:" << trayIconCenter << "referencePoint" << referencePoint;
    return referencePoint;
}

QPoint Systray::computeNotificationPosition(int width, int height, int spacing, NotificationPosition position) const
{
    const QPoint referencePoint = computeNotificationReferencePoint(spacing, position);
    const QRect screenRect = currentScreenRect();
    // Zero stands for the left side, so the left corners need no value of their own.
    int decidingX = 0;
    bool bottomEdge = false;
    switch (position) {
    case NotificationPosition::Default:
        decidingX = calcTrayIconCenter().x();
        break;
    case NotificationPosition::TopLeft:
        break;
    case NotificationPosition::BottomLeft:
        bottomEdge = true;
        break;
    case NotificationPosition::TopRight:
        decidingX = screenRect.width();
        break;
    case NotificationPosition::BottomRight:
        decidingX = screenRect.width();
        bottomEdge = true;
        break;
    }
    // The window reaches from the reference point toward the middle of the screen.
    const int x0 = decidingX < screenRect.center().x() ? referencePoint.x() : referencePoint.x() - width;
    // The reference point is the window's corner nearest the screen corner: on the right the width
    // is taken off, at the bottom the height. From (1919, 25) with spacing 0, a window 300 wide
    // starts at (1619, 25).
    const int y0 = bottomEdge ? referencePoint.y() - height : referencePoint.y();
    const QPoint topLeft(x0, y0);
    const QPoint bottomRight = topLeft + QPoint(width, height);
    const QRect windowRect = computeWindowRect(spacing, topLeft, bottomRight);
    qCDebug(lcSystray) << "screenRect:" << screenRect << "windowRect (reference)" << QRect(topLeft, bottomRight)
                       << "windowRect (adjusted)" << windowRect << "referencePoint" << referencePoint;
    return windowRect.topLeft();
}

void Systray::positionWindowAtTray(QQuickWindow *window) const
{
    if (!window || useNormalWindow())
        return;
    // A window taller or wider than the free part of the screen (a small screen, a large scale) is
    // cut to it, so that its header and its edges stay within reach.
    constexpr int margin = 4;
    // An available area 700 high leaves 692, so a window of 400 × 800 is cut to 400 × 692. The
    // position is computed from the cut size, which the window itself takes on in the last step.
    const QSize size = window->size().boundedTo(currentAvailableScreenRect().size() - QSize(2 * margin, 2 * margin));
    window->setPosition(computeWindowPosition(size.width(), size.height()));
    if (QScreen *screen = currentScreen())
        window->setScreen(screen);
    window->resize(size);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (!window || useNormalWindow())
        return;
    // Without a known screen the window keeps the one it has.
    if (QScreen *screen = currentScreen())
        window->setScreen(screen);
    const QRect geometry = window->geometry();
    window->setPosition(currentAvailableScreenRect().center() - QPoint(geometry.width() / 2, geometry.height() / 2));
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (!window || useNormalWindow())
        return;
    if (QScreen *screen = currentScreen())
        window->setScreen(screen);
    const QRect geometry = window->geometry();
    // A known icon place puts the window on the icon's side with a gap of 20. Without one, GNOME
    // gets the top right corner with no gap and other desktops the centre. The test looks for a
    // part of the name, as it can be a list such as "ubuntu:GNOME".
    if (TrayIcon::current().geometry().isValid())
        window->setPosition(
            computeNotificationPosition(geometry.width(), geometry.height(), 20, NotificationPosition::Default));
    else if (DesktopScreens::current().currentDesktop().contains(QLatin1String("GNOME")))
        window->setPosition(
            computeNotificationPosition(geometry.width(), geometry.height(), 0, NotificationPosition::TopRight));
    else
        positionWindowAtScreenCenter(window);
}

// The window

void Systray::showWindow(WindowPosition position)
{
    // The window is still loading: the request is kept for makeLoadedTrayWindow(), and a later one
    // replaces its position.
    if (!_trayWindow && _loadingTrayWindow) {
        _showWhenLoaded = position;
        return;
    }
    // An open window is neither moved nor raised again, and without a window the request ends
    // here.
    if (_isOpen || !_trayWindow)
        return;
    if (position == WindowPosition::Center)
        positionWindowAtScreenCenter(_trayWindow.get());
    else
        positionWindowAtTray(_trayWindow.get());
    _trayWindow->show();
    _trayWindow->raise();
    _trayWindow->requestActivate();
    // Set before the signal, so that whoever reads the flag in answer gets the new state.
    _isOpen = true;
    Q_EMIT isOpenChanged();
    UserModel::instance()->fetchCurrentActivityModel();
}

void Systray::hideWindow()
{
    // Comes before the early return, so that hiding during a background load cancels the show that
    // waits for it.
    _showWhenLoaded.reset();
    if (!_isOpen || !_trayWindow)
        return;
    _trayWindow->hide();
    _isOpen = false;
    Q_EMIT isOpenChanged();
}

void Systray::setIsOpen(bool isOpen)
{
    // Records the state without touching the window. After true, showWindow() returns early; after
    // false, it places and shows the window again.
    _isOpen = isOpen;
    Q_EMIT isOpenChanged();
}

// The pause state of all folders

void Systray::setSyncIsPaused(bool syncIsPaused)
{
    // Provisional, since the folders have the last word. Pausing A and then B, both followed,
    // first runs a scan that finds B active and sets the flag to false, then one that finds both
    // paused and sets it to true.
    _syncIsPaused = syncIsPaused;
    setPauseOnAllFoldersHelper(syncIsPaused);
    Q_EMIT syncIsPausedChanged();
}

void Systray::setPauseOnAllFoldersHelper(bool pause)
{
    const FolderMan *manager = _folderManager;
    if (!manager || !_accountManager)
        return;
    const QList<AccountStatePtr> accounts = _accountManager->accounts();
    // Each folder whose state changes re-runs the scan through the connections made by earlier ones.
    for (Folder *folder : manager->map()) {
        // Folders whose account the account manager doesn't list keep their state.
        if (!accounts.contains(AccountStatePtr(folder->accountState())))
            continue;
        folder->setSyncPaused(pause);
        if (pause)
            folder->slotTerminateSync();
    }
}

void Systray::slotUpdateSyncPausedState()
{
    if (const FolderMan *manager = _folderManager) {
        // While the flag is false, the first unpaused folder is followed, and a change of it re-runs
        // the scan; only a scan that followed every folder sets the flag.
        for (Folder *folder : manager->map()) {
            // Unique, because each scan passes the same folders again, and a doubled connection
            // would run the scan twice for one change.
            connect(
                folder, &Folder::syncPausedChanged, this, &Systray::slotUpdateSyncPausedState, Qt::UniqueConnection);
            // With A paused and B and C active, A and B are followed and the scan stops at B. C
            // needs no connection yet: once B is paused, the new scan reaches C.
            if (!folder->syncPaused()) {
                _syncIsPaused = false;
                Q_EMIT syncIsPausedChanged();
                return;
            }
        }
    }
    // Also reached with no folders or no manager, which therefore counts as paused.
    _syncIsPaused = true;
    Q_EMIT syncIsPausedChanged();
}

void Systray::slotSyncFoldersChanged(const Folder::Map &map)
{
    const bool anySyncFolders = !map.isEmpty();
    // Just the step between no folders and some is announced; going from one folder to three sends
    // nothing.
    if (anySyncFolders == _anySyncFolders)
        return;
    _anySyncFolders = anySyncFolders;
    Q_EMIT anySyncFoldersChanged();
}

} // namespace Qiv

#include "moc_systray.cpp"
