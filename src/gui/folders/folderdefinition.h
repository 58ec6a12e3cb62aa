#pragma once

#include "account/account.h"
#include "syncrootidentity.h"
#include "vfs.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

class QSettings;

namespace Qiv {

/// The stored description of one sync folder: one entry of its account's folder groups in the
/// settings file. A plain value; the folder keeps the authoritative copy while the program runs.
struct FolderDefinition
{
    /// The folder's unique name: key of the folder map and, escaped, of its settings group.
    QString alias;
    /// The local folder, with "/" separators and a trailing "/".
    QString localPath;
    /// The journal's file, relative to localPath (an absolute path is used unchanged).
    QString journalPath;
    /// The remote folder below the WebDAV root: a leading "/", no trailing "/" except for "/".
    QString targetPath;
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    /// Kept and written back when an entry has one; never set by this program.
    QUuid navigationPaneClsid;
    /// Set by load when the mode came from the legacy key "usePlaceholders"; never stored.
    bool upgradeVfsMode = false;
    /// Persistent access data for localPath.
    QByteArray securityScopedBookmarkData;
    /// The folder at localPath when the folder was set up or first synced; not valid before.
    SyncRootIdentity localRootIdentity;

    /// Writes the keys of the definition into the settings object's current group.
    static void save(QSettings &settings, const FolderDefinition &folder);
    /// Fills the definition from the current group, which the caller opened on the entry named by
    /// the escaped alias. Missing keys take their defaults; always true.
    static bool load(QSettings &settings, const QString &escapedAlias, FolderDefinition *folder);

    /// The alias as a settings group name: the twelve characters groups cannot hold become words.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);

    /// "/" separators and a trailing "/".
    static QString prepareLocalPath(const QString &path);
    /// One trailing "/" removed, then a leading "/" added when missing.
    static QString prepareTargetPath(const QString &path);

    /// journalPath resolved against localPath.
    [[nodiscard]] QString absoluteJournalPath() const;
    /// The journal file name for this folder of the account: ".sync_" + 12 hex digits + ".db".
    [[nodiscard]] QString defaultJournalPath(const AccountPtr &account) const;

    friend bool operator==(const FolderDefinition &, const FolderDefinition &) = default;
};

} // namespace Qiv
