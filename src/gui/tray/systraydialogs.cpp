// The tray's separate QML windows: call dialogs, conflicts, file details and file actions. They are
// made on the tray engine with their initial properties set before their completion handlers run.

#include "accounts/accountmanager.h"
#include "tray/systray.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQuickWindow>

namespace Qiv {

// Turns a request for a window (a call, a list of conflicts, a local path) into a QML object owned
// by the tray engine. The create methods check the engine, gather the properties and call
// createTrayDialog(), where the QML is loaded; a unique_ptr holds the object until it is released
// to the engine, so an early return frees it. Call dialogs are remembered by notification id and
// file details windows in a list, so a repeated request is dropped or raises what is open. Windows
// for conflicts and file actions are not remembered: a further request makes a further window.
Q_DECLARE_LOGGING_CATEGORY(lcSystray)

namespace {

constexpr auto callDialogSource = "qrc:/qml/src/gui/tray/CallNotificationDialog.qml";
constexpr auto resolveConflictsSource = "qrc:/qml/src/gui/activity/ResolveConflictsDialog.qml";
constexpr auto fileDetailsSource = "qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml";
constexpr auto fileActionsSource = "qrc:/qml/src/gui/filedetails/FileActionsWindow.qml";

// The window is shown first, since raising and activating act on a window that is already on
// screen.
void showAndRaise(QQuickWindow *window)
{
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

// Returns null when the QML does not load and also when the object cannot be created;
// componentError reports only the first case, so a caller can tell them apart. The engine must not
// be null, which the callers check. The object has no parent yet and belongs to the caller.
std::unique_ptr<QObject> Systray::createTrayDialog(
    const QString &source, const QVariantMap &properties, bool *componentError, bool logErrorList) const
{
    // A qrc source loads within the constructor, so isError() can be asked at once. The component
    // may go at the end of the call, as the object made from it lives on.
    QQmlComponent component(_trayEngine, QUrl(source));
    if (componentError)
        *componentError = component.isError();
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        if (logErrorList)
            qCWarning(lcSystray) << component.errors();
        return nullptr;
    }
    return std::unique_ptr<QObject>(component.createWithInitialProperties(properties));
}

void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification._id
                       << "with text: " << callNotification._subject;
    // An id already in _notifiedCalls ends here, so a notification handed in twice gives one
    // dialog.
    if (!_trayEngine || _notifiedCalls.contains(callNotification._id))
        return;

    const ParloNotificationData &parlo = callNotification._parloNotificationData;
    // The values are copied into a map keyed by name, which QML can read like a JavaScript object.
    const QVariantMap parloNotificationData {{QStringLiteral("conversationToken"), parlo._conversationToken},
        {QStringLiteral("messageId"), parlo._messageId}, {QStringLiteral("messageSent"), parlo._messageSent},
        {QStringLiteral("userAvatar"), parlo._userAvatar}};
    // Each link becomes a map of its own, in the order of the notification; without links the
    // dialog gets an empty list.
    QVariantList links;
    for (const ActivityLink &link : callNotification._links) {
        links.append(QVariantMap {{QStringLiteral("imageSource"), link._imageSource},
            {QStringLiteral("imageSourceHovered"), link._imageSourceHovered}, {QStringLiteral("label"), link._label},
            {QStringLiteral("link"), link._link}, {QStringLiteral("primary"), link._primary},
            {QStringLiteral("verb"), QString::fromLatin1(link._verb)}});
    }
    const QVariantMap properties {
        {QStringLiteral("accountState"), QVariant::fromValue(accountState.data())},
        {QStringLiteral("parloNotificationData"), parloNotificationData},
        {QStringLiteral("links"), links},
        {QStringLiteral("subject"), callNotification._subject},
        {QStringLiteral("link"), callNotification._link},
    };
    bool componentError = false;
    std::unique_ptr<QObject> dialog
        = createTrayDialog(QString::fromLatin1(callDialogSource), properties, &componentError);
    // A load failure returns before the id is recorded, so the same notification can try again
    // later.
    if (componentError)
        return;
    _notifiedCalls.insert(callNotification._id);
    // The dialog ends itself through destroyDialog(); the engine takes what is left.
    if (dialog)
        dialog.release()->setParent(_trayEngine);
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    if (!_trayEngine)
        return;
    std::unique_ptr<QObject> dialog = createTrayDialog(QString::fromLatin1(resolveConflictsSource),
        {{QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts)}});
    if (!dialog)
        return;
    // Ownership passes from the unique_ptr to the engine. Without the release the object would be
    // deleted at the end of this method while still being the engine's child.
    QObject *object = dialog.release();
    object->setParent(_trayEngine);
    if (auto *window = qobject_cast<QQuickWindow *>(object))
        showAndRaise(window);
}

// destroy() gives back the native window at once, while deleteLater() waits for the event loop, so
// a call that comes from the window's own QML code can still return into it. Null is accepted and
// ignored.
void Systray::destroyDialog(QQuickWindow *window) const
{
    if (!window)
        return;
    window->destroy();
    window->deleteLater();
}

bool Systray::raiseDialogs()
{
    return raiseFileDetailDialogs();
}

// Raises the visible windows of the list and tidies the list on the way. Afterwards only windows
// for localPath are left in it, or all visible ones when the path is empty, so a non-empty list
// means a match. With windows for a.txt and b.txt and the path b.txt, both are raised, b.txt stays
// listed and the result is true.
bool Systray::raiseFileDetailDialogs(const QString &localPath)
{
    if (_fileDetailsDialogs.isEmpty())
        return false;
    for (auto it = _fileDetailsDialogs.begin(); it != _fileDetailsDialogs.end();) {
        QQuickWindow *window = *it;
        if (!window) {
            it = _fileDetailsDialogs.erase(it);
            continue;
        }
        // A hidden window counts as closed: it is destroyed and not shown again. erase() returns
        // the next position, so these branches must not advance the iterator themselves.
        if (!window->isVisible()) {
            destroyDialog(window);
            it = _fileDetailsDialogs.erase(it);
            continue;
        }
        showAndRaise(window);
        if (localPath.isEmpty() || window->property("localPath").toString() == localPath)
            ++it;
        else
            it = _fileDetailsDialogs.erase(it);
    }
    return !_fileDetailsDialogs.isEmpty();
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    // Comes before the engine check because raising an open window needs no engine.
    if (raiseFileDetailDialogs(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
        return;
    }
    qCDebug(lcSystray) << "Opening new file details dialog for " << localPath;
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    // The folder supplies the account state the window works with, so a path outside the known
    // folders opens nothing.
    const Folder *folder = folderHolding(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
        return;
    }
    // raiseFileDetailDialogs() reads localPath back from the window to recognise it, so the
    // property name must be the same in both places.
    std::unique_ptr<QObject> dialog = createTrayDialog(QString::fromLatin1(fileDetailsSource),
        {{QStringLiteral("accountState"), QVariant::fromValue(folder->accountState())},
            {QStringLiteral("localPath"), localPath}});
    if (!dialog)
        return;
    // The cast looks at the object while the unique_ptr still owns it, so an object that is no
    // window is deleted on return.
    auto *window = qobject_cast<QQuickWindow *>(dialog.get());
    if (!window) {
        qCWarning(lcSystray) << "File details dialog window resulted in creation of object that was not a window!";
        return;
    }
    dialog.release()->setParent(_trayEngine);
    // Listing the window is what lets the next request for the same path raise it.
    _fileDetailsDialogs.append(window);
    showAndRaise(window);
}

void Systray::createShareDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    // Sent after the window has been raised or made, so that a window from this call already
    // exists when the signal goes out.
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    createFileActionsDialog(localPath);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for " << localPath;
    createFileActionsDialog(localPath);
}

void Systray::createFileActionsDialog(const QString &localPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    const Folder *folder = folderHolding(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no responsible folder found";
        return;
    }
    // A path found through a sync folder brings no file id and no remote path, so both stay empty.
    createFileActionsDialogWithAccountState(localPath, folder->accountState(), {}, {});
}

void Systray::slotShowFileProviderFileActionsDialog(const QString &fileId, const QString &localPath,
    const QString &remoteItemPath, const QString &fileProviderDomainIdentifier)
{
    createFileProviderFileActionsDialog(fileId, localPath, remoteItemPath, fileProviderDomainIdentifier);
}

// Differs from createFileActionsDialog() in how the account is found: by the domain identifier and
// not by the folder holding the path. The file id and remote path are passed on to the window.
void Systray::createFileProviderFileActionsDialog(const QString &fileId, const QString &localPath,
    const QString &remoteItemPath, const QString &fileProviderDomainIdentifier)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    // A null manager gives a null account state, so it ends in the same warning as an unknown
    // domain. The local shared pointer also holds the account state while its raw pointer is in
    // use below.
    const AccountStatePtr accountState = _accountManager
        ? _accountManager->accountFromFileProviderDomainIdentifier(fileProviderDomainIdentifier)
        : AccountStatePtr();
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "no account found for domain identifier" << fileProviderDomainIdentifier;
        return;
    }
    createFileActionsDialogWithAccountState(localPath, accountState.data(), fileId, remoteItemPath);
}

// Both ways to a file actions window meet here. The engine and the account state are checked
// again, so this method does not depend on its callers having done it.
void Systray::createFileActionsDialogWithAccountState(
    const QString &localPath, AccountState *accountState, const QString &fileId, const QString &remoteItemPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no account state provided";
        return;
    }
    // shortLocalPath is the last part of the path: "/docs/a.txt" gives "a.txt". The final argument
    // also logs the component's list of errors.
    std::unique_ptr<QObject> dialog = createTrayDialog(QString::fromLatin1(fileActionsSource),
        {{QStringLiteral("accountState"), QVariant::fromValue(accountState)}, {QStringLiteral("fileId"), fileId},
            {QStringLiteral("remoteItemPath"), remoteItemPath},
            {QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName()},
            {QStringLiteral("localPath"), localPath}},
        nullptr, true);
    if (!dialog)
        return;
    auto *window = qobject_cast<QQuickWindow *>(dialog.get());
    if (!window) {
        qCWarning(lcSystray) << "File Actions dialog window resulted in creation of object that was not a window!";
        return;
    }
    dialog.release()->setParent(_trayEngine);
    showAndRaise(window);
}

} // namespace Qiv
