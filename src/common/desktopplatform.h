#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

/// The operating-system side of the desktop-session integration: login items, the file manager's
/// sidebar, persistent folder grants and the user database. Everything above it (Utility, the
/// access holders) is written against these functions only.
///
/// On Linux with an XDG desktop:
///  - a login item is the autostart entry $XDG_CONFIG_HOME/autostart/<appName>.desktop
///    (~/.config when XDG_CONFIG_HOME is unset or not absolute);
///  - the sidebar favourites are the bookmarks list $XDG_CONFIG_HOME/gtk-3.0/bookmarks that the
///    common file managers show;
///  - a folder grant is a small document naming the folder and its identity (device and inode).
///    There is no sandbox: access is granted when the folder exists and is readable, and a grant
///    whose folder vanished or was replaced by another one is stale.
namespace Qiv::DesktopPlatform {

enum class LoginItemStatus {
    NotRegistered = 0,
    Enabled = 1,
};

/// Whether the login item of appName is present and not disabled by the user.
LoginItemStatus loginItemStatus(const QString &appName);
/// Starts the running program (in the background) with the user's session.
bool registerLoginItem(const QString &appName, const QString &displayName, QString *errorString);
/// Removes the login item; removing an absent one succeeds.
bool unregisterLoginItem(const QString &appName, QString *errorString);

/// Appends a local folder to the sidebar favourites unless it is listed already.
/// False when the list cannot be read or written.
bool addSidebarFavourite(const QString &folderPath);

struct ResolvedFolderGrant
{
    QString path;
    bool stale = false;
};
/// Grant data for an existing local folder or file; an error text when there is none.
Result<QByteArray, QString> createFolderGrant(const QString &path);
/// The path a grant names and whether it is stale; an error text for data that is no grant.
Result<ResolvedFolderGrant, QString> resolveFolderGrant(const QByteArray &data);
/// Starts access to a granted path: true when the path exists and can be read.
bool startAccess(const QString &path);

/// The home directory the user database records for the user running the process; empty on failure.
QString userHomeDirectory();

} // namespace Qiv::DesktopPlatform
