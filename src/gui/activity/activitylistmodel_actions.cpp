// The activity list model's actions: the buttons and menu entries of a row, what its default action
// and its other actions do (the dialogs that fix a file, the server's links and requests), the
// dismissal of a row, and the replies sent from it.
#include "accounts/accountstate.h"
#include "activity/activitylistmodel.h"
#include "activity/activitylistmodel_p.h"
#include "activity/activitylistwindow.h"
#include "activity/caseclashfilenamedialog.h"
#include "activity/invalidfilenamedialog.h"
#include "common/utility.h"
#include "dialogs/conflictdialog.h"
#include "engine/syncengine.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "helpers/guiutility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

namespace Qiv {

// Turns the links of a row into buttons and menu entries, and carries out what the user picks. A
// pick comes back as a row index into _finalList plus, for a button or menu entry, an index into
// that row's _links, so both lists must still be in the order the view was given. Sync problems
// lead to one of three dialogs, which share a pattern: find the folder, raise the dialog if it is
// already open for the file, otherwise make a new one and let its result schedule a sync. Requests
// to the server are not sent here but handed on through sendNotificationRequest.
Q_DECLARE_LOGGING_CATEGORY(lcActivity)

using namespace ActivityListModelDetail;

namespace {

/// The file a dialog opened from a row is about.
constexpr auto dialogFileProperty = "activityFile";

/// Raises `dialog` when it is open for `file` and returns true; otherwise closes it, if it is open.
template<typename Dialog>
bool raiseIfOpenFor(const QPointer<Dialog> &dialog, const QString &file)
{
    // The QPointer turns null by itself once a closed dialog has been deleted, so a dialog that is
    // gone counts as not open.
    if (!dialog)
        return false;
    if (dialog->isVisible() && dialog->property(dialogFileProperty).toString() == file) {
        Utility::raiseDialog(dialog);
        return true;
    }
    // A dialog left from another file, or a hidden one, makes way here. openDialogFor set
    // WA_DeleteOnClose on it, so closing also frees it, and the caller can overwrite its pointer
    // without a leak.
    dialog->close();
    return false;
}

/// Opens a dialog made for `file` of the folder without blocking and brings it to the front; it goes
/// when closed, and closes when the folder goes.
void openDialogFor(QDialog *dialog, const Folder *folder, const QString &file)
{
    // raiseIfOpenFor compares this property, so it must hold the same string that the caller
    // passes there; a different spelling of the path would replace the open dialog instead of
    // raising it.
    dialog->setProperty(dialogFileProperty, file);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With the dialog as receiver, the connection ends by itself when the dialog is deleted first.
    QObject::connect(folder, &QObject::destroyed, dialog, &QWidget::close);
    dialog->open();
    Utility::raiseDialog(dialog);
}

} // namespace

QVariantList ActivityListModel::convertLinksToActionButtons(const Activity &activity)
{
    QVariantList buttons;
    for (qsizetype i = 0; i < activity._links.size() && i <= qsizetype(maxActionButtons()); ++i) {
        const ActivityLink &link = activity._links.at(i);
        if (link._verb == "WEB" && activity._objectType == QLatin1String("chat"))
            continue;
        if (link._verb == "DELETE" && activity._objectType != QLatin1String("remote_share"))
            continue;
        ActivityLink button = convertLinkToActionButton(link).value<ActivityLink>();
        // The index counts in _links, not in the returned list, because skipped links leave gaps.
        // For a chat with the links WEB and REPLY, the only button is REPLY and it carries 1,
        // which is what slotTriggerAction needs to find it.
        button._actionIndex = int(i);
        buttons.append(QVariant::fromValue(button));
    }
    return buttons;
}

QVariant ActivityListModel::convertLinkToActionButton(const ActivityLink &link)
{
    ActivityLink button = link;
    if (button._verb == "REPLY") {
        button._imageSource = QStringLiteral("image://svgimage-custom-color/reply.svg/");
        button._imageSourceHovered = button._imageSource;
    }
    return QVariant::fromValue(button);
}

QVariantList ActivityListModel::convertLinksToMenuEntries(const Activity &activity)
{
    QVariantList entries;
    for (qsizetype i = maxActionButtons(); i < activity._links.size(); ++i) {
        // As with the buttons, actionIndex is the place in _links: with five links and a limit of
        // 3, the entries carry 3 and 4, not 0 and 1.
        entries.append(QVariantMap {
            {QStringLiteral("actionIndex"), int(i)}, {QStringLiteral("label"), activity._links.at(i)._label}});
    }
    return entries;
}

QString ActivityListModel::replyMessageSent(const Activity &activity)
{
    return activity._parloNotificationData._messageSent;
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const QString path = data(index(activityIndex), PathRole).toString();
    const Activity activity = _finalList.at(activityIndex);
    // The file problems come before the path and the link, so a row with a clash, a conflict or an
    // invalid name opens its dialog even when it also has a local path.
    switch (activity._syncFileItemStatus) {
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::Conflict:
        displaySingleConflictDialog(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        openInvalidFilenameDialog(activity);
        return;
    default:
        break;
    }
    if (activity._type == Activity::OpenSettingsNotificationType)
        Q_EMIT showSettingsDialog();
    // A local path takes precedence over the link. When there is a path but no window is
    // installed, nothing opens; the link is not used as a substitute.
    if (!path.isEmpty()) {
        if (const auto window = ActivityListWindow::current())
            window->openUrlInBrowser(QUrl::fromLocalFile(path));
    } else
        Utility::openBrowser(activity._link);
}

void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    const FolderMan *manager = _folderManager;
    Folder *folder = manager ? manager->folder(activity._folder) : nullptr;
    // The file is joined to the folder's path below, and a ".." segment could lead out of the
    // folder. "a/../b" and "a\..\b" are turned down, while a name such as "a..b" passes.
    if (!folder || !_accountState || hasParentSegment(activity._file)) {
        qCWarning(lcActivity) << "No sync folder for the invalid file name" << activity._file;
        return;
    }
    const QString filePath = folder->filePath(activity._file);
    if (raiseIfOpenFor(_currentInvalidFilenameDialog, filePath))
        return;
    const bool onServer = activity._syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer;
    // The status decides both arguments together: a name refused by the server belongs to a local
    // file, and one this system does not allow belongs to a file on the server.
    _currentInvalidFilenameDialog = new InvalidFilenameDialog(_accountState->account(), folder, filePath,
        onServer ? InvalidFilenameDialog::LocalFile : InvalidFilenameDialog::RemoteFile,
        onServer ? InvalidFilenameDialog::NotAllowedOnServer : InvalidFilenameDialog::NotAllowedOnSystem);
    connect(_currentInvalidFilenameDialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    // The dialog ends as rejected on this path, so the accepted connection above does not fire and
    // the sync has to be scheduled here. The name is registered first so that the scheduled sync
    // already knows it. With the folder as context, the captured pointer is not used after the
    // folder is destroyed.
    connect(_currentInvalidFilenameDialog, &InvalidFilenameDialog::acceptedInvalidName, folder,
        [folder](const QString &path) {
            folder->syncEngine().addAcceptedInvalidFileName(path);
            folder->scheduleThisFolderSoon();
        });
    openDialogFor(_currentInvalidFilenameDialog, folder, filePath);
}

void ActivityListModel::displaySingleConflictDialog(const Activity &activity)
{
    const FolderMan *manager = _folderManager;
    Folder *folder = manager ? manager->folder(activity._folder) : nullptr;
    if (!folder || hasParentSegment(activity._file)) {
        qCWarning(lcActivity) << "No sync folder for the conflict" << activity._file;
        return;
    }
    const QString conflictedRelativePath = activity._file;
    // The row names the conflict copy; the journal supplies the base file that it belongs to.
    const QString baseRelativePath
        = QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictedRelativePath.toUtf8()));
    const QDir dir(folder->path());
    const QString conflictedPath = dir.filePath(conflictedRelativePath);
    const QString basePath = dir.filePath(baseRelativePath);
    if (raiseIfOpenFor(_currentConflictDialog, conflictedPath))
        return;
    _currentConflictDialog = new ConflictDialog;
    _currentConflictDialog->setBaseFilename(QFileInfo(basePath).fileName());
    // The conflict copy holds the local version and the base file the server's, so swapping these
    // two paths would make the user's choice keep the wrong one.
    _currentConflictDialog->setLocalVersionFilename(conflictedPath);
    _currentConflictDialog->setRemoteVersionFilename(basePath);
    connect(_currentConflictDialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    openDialogFor(_currentConflictDialog, folder, conflictedPath);
}

void ActivityListModel::triggerCaseClashAction(Activity activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity._file << activity._syncFileItemStatus;
    const FolderMan *manager = _folderManager;
    Folder *folder = manager ? manager->folder(activity._folder) : nullptr;
    if (!folder || !_accountState || hasParentSegment(activity._file)) {
        qCWarning(lcActivity) << "No sync folder for the case clash" << activity._file;
        return;
    }
    // Here the row's file is the base path, unlike in displaySingleConflictDialog, where it is the
    // conflict copy. The record found by it gives the path of the stored copy, the dialog's second
    // path.
    const auto conflictRecord = folder->journalDb().caseConflictRecordByBasePath(activity._file);
    const QDir dir(folder->path());
    const QString conflictedPath = dir.filePath(activity._file);
    if (raiseIfOpenFor(_currentCaseClashFilenameDialog, conflictedPath))
        return;
    _currentCaseClashFilenameDialog = new CaseClashFilenameDialog(
        _accountState->account(), folder, conflictedPath, dir.filePath(QString::fromUtf8(conflictRecord._path)));
    // The rename finishes long after this method has returned, so the lambda keeps its own copy of
    // the activity; the row may have left the list by then. The clash is accepted under the
    // activity's _message, not its _file, before the sync is scheduled.
    connect(_currentCaseClashFilenameDialog, &CaseClashFilenameDialog::successfulRename, folder,
        [folder, activity](const QString &newPath) {
            qCInfo(lcActivity) << "successfulRename" << newPath << activity._message;
            folder->leftovers()->acceptCaseClashConflictFileName(activity._message);
            folder->scheduleThisFolderSoon();
        });
    openDialogFor(_currentCaseClashFilenameDialog, folder, conflictedPath);
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // A copy, so that the activity and the link taken from it stay valid when the row is removed
    // from the list below.
    const Activity activity = _finalList.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= activity._links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex
                              << "/ actions list size:" << activity._links.size();
        return;
    }
    const ActivityLink &action = activity._links.at(actionIndex);
    // Local verbs change the sync folders: only the client's own rows may carry them.
    const bool local = !activity._fromServer;
    if (action._verb == "WEB") {
        Utility::openBrowser(QUrl(action._link));
        return;
    }
    // A row from the server with one of these verbs, or a local row without a file, falls through
    // to the request at the end.
    if (local && (action._verb == "WHITELIST_FOLDER" || action._verb == "BLACKLIST_FOLDER")
        && !activity._file.isEmpty()) {
        if (const FolderMan *manager = _folderManager) {
            if (action._verb == "WHITELIST_FOLDER")
                manager->folderPaths()->whitelistFolderPath(activity._file);
            else
                manager->folderPaths()->blacklistFolderPath(activity._file);
        }
        // The row goes even when there is no folder manager and no list was changed.
        removeActivityFromActivityList(activity);
        return;
    }
    // The four statuses accepted here are those for which the default action opens a dialog, so
    // the call cannot end up opening a file or link instead.
    if (local && (action._verb == "RENAME_LOCAL_FILE" || action._verb == "FIX_CONFLICT_LOCALLY")
        && activity._type == Activity::SyncFileItemType && isFileFixStatus(activity._syncFileItemStatus)) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    Q_EMIT sendNotificationRequest(activity._accountName, action._link, action._verb, activityIndex);
}

void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size() || !_accountState) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const Activity &activity = _finalList.at(activityIndex);
    // The address is built from the notification's id and not taken from the row's links, so a row
    // without a DELETE link can be dismissed too. An id of 42 gives a path ending in
    // "notifications/42".
    const QUrl url = Utility::concatUrlPath(_accountState->account()->url(),
        QLatin1String("ocs/v2.php/apps/notifications/api/v2/notifications/") + QString::number(activity._id));
    Q_EMIT sendNotificationRequest(activity._accountName, url.toString(), "DELETE", activityIndex);
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // The text is stored before the signal because views read the row again while handling it.
    // Naming the single role spares them from refreshing the rest of the row.
    _finalList[activityIndex]._parloNotificationData._messageSent = message;
    const QModelIndex changed = index(activityIndex);
    Q_EMIT dataChanged(changed, changed, {ParloNotificationMessageSentRole});
}

} // namespace Qiv
