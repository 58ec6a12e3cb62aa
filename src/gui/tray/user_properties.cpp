// The tray user's properties as the tray window reads them, and the actions it offers.
#include "account/capabilities.h"
#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "jobs/http/avatarjob.h"
#include "tray/systray.h"
#include "tray/user.h"

#include <QLoggingCategory>
#include <QUrlQuery>
#include <optional>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

QList<AccountApp *> User::appList() const
{
    return _accountState->appList();
}

AccountApp *User::parloApp() const
{
    return _accountState->findApp(QStringLiteral("chirra"));
}

bool User::hasActivities() const
{
    return _accountState->account()->capabilities().hasActivities();
}

bool User::isPublicShareLink() const
{
    return _accountState->account()->isPublicShareLink();
}

// A missing avatar stays a null image instead of being drawn as an empty circle; avatarUrl()
// relies on this to tell whether there is one.
QImage User::avatar() const
{
    const QImage image = _accountState->account()->avatar();
    return image.isNull() ? QImage() : AvatarJob::makeCircularAvatar(image);
}

QString User::name() const
{
    return isPublicShareLink() ? tr("Public Share Link") : _accountState->account()->prettyName();
}

// The address for display, or with `shortened` false for opening:
// UserModel::openCurrentAccountServer() asks for the long form, because the browser needs the
// scheme.
QString User::server(bool shortened) const
{
    QUrl url = _accountState->account()->url();
    // The user name is cut out of a local copy of the URL, so the account keeps the one it
    // connects with.
    if (isPublicShareLink())
        url.setUserName({});
    QString text = url.toString();
    if (shortened) {
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

QColor User::headerColor() const
{
    return _accountState->account()->headerColor();
}

QColor User::headerTextColor() const
{
    return _accountState->account()->headerTextColor();
}

QColor User::accentColor() const
{
    return _accountState->account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return _accountState->account()->capabilities().userStatus();
}

UserStatus::OnlineStatus User::status() const
{
    return _accountState->account()->userStatusConnector()->userStatus().state();
}

QUrl User::statusIcon() const
{
    return _accountState->account()->userStatusConnector()->userStatus().stateIcon();
}

QString User::statusEmoji() const
{
    return _accountState->account()->userStatusConnector()->userStatus().icon();
}

QString User::statusMessage() const
{
    return _accountState->account()->userStatusConnector()->userStatus().message();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _accountState->isDesktopNotificationsAllowed();
}

QString User::featuredAppIcon() const
{
    return QStringLiteral("image://svgimage-custom-color/kuv-assistant-app.svg");
}

QString User::featuredAppAccessibleName() const
{
    //: The placeholder will be the application name. Please keep it
    return tr("Open %1 Assistant").arg(Theme::instance()->appNameGUI());
}

// The address ends in the account's id, not in its row in the user list, so it stays right when
// rows move. It is empty while there is no avatar.
QString User::avatarUrl() const
{
    return avatar().isNull() ? QString() : QStringLiteral("image://avatars/") + _accountState->account()->id();
}

bool User::isConnected() const
{
    return _accountState->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _accountState->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::isKuvAssistantEnabled() const
{
    return _accountState->account()->capabilities().kuvAssistantEnabled();
}

// Does nothing unless there is both a folder and a tray to open it with.
void User::openLocalFolder()
{
    const Folder *folder = getFolder();
    if (Systray *tray = _context.tray; folder && tray)
        tray->openUrlInBrowser(QUrl::fromLocalFile(folder->path()));
}

// Opens the path on disk if the sync journal knows it, and otherwise the server's files page in
// the browser. Without a sync folder neither happens.
void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    Folder *folder = getFolder();
    if (!folder)
        return;
    // Only a path below the folder's remote path maps to a local path inside the folder.
    const QString prefix = folder->remotePathTrailingSlash();
    // With the remote path "/Photos" and the prefix "/Photos/", "/Photos/2024" becomes "2024".
    // "/PhotosOld" and "/Photos" itself do not match the prefix, so the value stays unset and the
    // browser is used. For the root folder "/", "/Docs" passes whole and loses its slash below.
    std::optional<QString> relativePath;
    if (folder->remotePath() == QLatin1String("/"))
        relativePath = fullRemotePath;
    else if (fullRemotePath.startsWith(prefix))
        relativePath = fullRemotePath.mid(prefix.size());
    if (relativePath && relativePath->startsWith(u'/'))
        relativePath->remove(0, 1);
    SyncJournalFileRecord record;
    // A ".." segment rules out the local way, as it could lead above the sync folder. Whole
    // segments are compared, so a name such as "a..b" is still accepted. The lookup must succeed
    // and also yield a valid record: a path the journal does not hold goes to the browser.
    if (relativePath && !relativePath->split(u'/').contains(QLatin1String(".."))
        && folder->journalDb().getFileRecord(relativePath->toUtf8(), &record) && record.isValid()) {
        qCInfo(lcActivity) << "Opening locally a folder" << fullRemotePath;
        // The local path is built from the record's own path, not from the argument. The method
        // ends here even without a tray; the browser serves only paths without a record.
        if (Systray *tray = _context.tray)
            tray->openUrlInBrowser(QUrl::fromLocalFile(folder->path() + QString::fromUtf8(record._path)));
        return;
    }
    QUrl url = Utility::concatUrlPath(_accountState->account()->url(), QStringLiteral("/index.php/apps/files/"));
    url.setQuery(QUrlQuery {{QStringLiteral("dir"), fullRemotePath}});
    // Another scheme, or none, is replaced by https so that the browser gets a web address; "http"
    // as a prefix covers https too.
    if (!url.scheme().startsWith(QLatin1String("http")))
        url.setScheme(QStringLiteral("https"));
    qCInfo(lcActivity) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

void User::login() const
{
    // The reset comes before the sign-in, so that the new attempt does not start with the
    // certificates rejected earlier.
    _accountState->account()->resetRejectedCertificates();
    _accountState->signIn();
}

void User::logout() const
{
    _accountState->signOutByUi();
}

void User::removeAccount() const
{
    AccountManager *manager = _context.accountManager;
    if (!manager)
        return;
    // When the manager reports the removal, UserModel::removeUserOf() drops this user, but with
    // deleteLater(), so this method can still finish. The save then stores the shortened account
    // list.
    manager->deleteAccount(_accountState.data());
    manager->save(true);
}

void User::forceSyncNow() const
{
    if (Folder *folder = getFolder())
        _context.folderManager->forceSyncForFolder(folder);
}

} // namespace Qiv
