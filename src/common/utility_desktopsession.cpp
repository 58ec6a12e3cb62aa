// The desktop-session part of Utility: login item, sidebar favourites and persistent folder access,
// written against DesktopPlatform.
#include "desktopplatform.h"
#include "utility.h"

#include <QCoreApplication>
#include <QLoggingCategory>

// The QtInfoMsg threshold lets info messages and warnings through by default, while debug messages
// stay off until a logging rule enables them.
Q_LOGGING_CATEGORY(lcSandboxUtility, "corvyn.common.mac.sandbox.utility", QtInfoMsg)

namespace Qiv {

using DesktopPlatform::LoginItemStatus;

namespace {
// Both the query and the check after an update read the status here, so each reading leaves a
// debug line. Nothing is cached: every call asks the platform again.
LoginItemStatus loggedLoginItemStatus(const QString &appName)
{
    const auto status = DesktopPlatform::loginItemStatus(appName);
    qCDebug(lcUtility) << "Login item status:" << int(status);
    return status;
}
} // namespace

bool Utility::hasLaunchOnStartup(const QString &appName)
{
    // Every status other than Enabled counts as not starting with the session.
    return loggedLoginItemStatus(appName) == LoginItemStatus::Enabled;
}

bool Utility::launchOnStartupRequiresApproval()
{
    // Autostart entries take effect without the user's approval.
    return false;
}

void Utility::setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch)
{
    // Read only after a platform call has returned false. The caller gets no result from this
    // method, so a failure shows in the log alone.
    QString error;
    if (launch) {
        if (!DesktopPlatform::registerLoginItem(appName, guiName, &error)) {
            qCWarning(lcUtility) << "Failed to register login item:" << error;
            return;
        }
        qCInfo(lcUtility) << "Successfully registered login item";
    } else {
        if (!DesktopPlatform::unregisterLoginItem(appName, &error)) {
            qCWarning(lcUtility) << "Failed to unregister login item:" << error;
            return;
        }
        qCInfo(lcUtility) << "Successfully unregistered login item";
    }

    // A successful call does not prove the resulting state, so the status is read back. With
    // launch true, any status but Enabled triggers the warning; with launch false, only Enabled
    // does. A mismatch is logged, not retried.
    const auto status = loggedLoginItemStatus(appName);
    if ((status == LoginItemStatus::Enabled) != launch) {
        qCWarning(lcUtility) << "Login item status after update does not match intent."
                             << "Expected enabled:" << launch << "Actual status:" << int(status);
    }
}

bool Utility::hasSystemLaunchOnStartup(const QString &)
{
    return false;
}

void Utility::setupFavLink(const QString &folder)
{
    DesktopPlatform::addSidebarFavourite(folder);
}

void Utility::removeFavLink(const QString &) { }

void Utility::migrateFavLink(const QString &) { }

void Utility::setupDesktopIni(const QString &, const QString &) { }

QString Utility::syncFolderDisplayName(const QString &, const QString &)
{
    return {};
}

QString Utility::getCurrentUserName()
{
    return {};
}

void Utility::registerUriHandlerForLocalEditing() { }

QList<Utility::ProcessInfosForOpenFile> Utility::queryProcessInfosKeepingFileOpen(const QString &)
{
    return {};
}

QByteArray Utility::createSecurityScopedBookmarkData(const QString &path)
{
    // The empty path is turned away before the platform is asked. It gives the same empty array as
    // a failed grant, so callers need one test and find the reason in the log.
    if (path.isEmpty()) {
        qCWarning(lcSandboxUtility) << "Empty path provided for bookmark creation";
        return {};
    }
    // Holds either the bytes or an error, so error() belongs to the failed branch and the content
    // is read only after it.
    const auto grant = DesktopPlatform::createFolderGrant(path);
    if (!grant) {
        qCWarning(lcSandboxUtility) << "Failed to create bookmark data for path:" << path << grant.error();
        return {};
    }
    qCInfo(lcSandboxUtility) << "Successfully created security-scoped bookmark data for:" << path << "("
                             << grant->size() << "bytes)";
    return *grant;
}

QString Utility::getRealHomeDirectory()
{
    const auto home = DesktopPlatform::userHomeDirectory();
    // The empty string is still returned after the warning. Callers must test for it before
    // building a path: appending "/x" to it would name an entry in the file system's root.
    if (home.isEmpty())
        qCWarning(lcSandboxUtility) << "Failed to resolve the logged-in user's home directory";
    return home;
}

} // namespace Qiv
