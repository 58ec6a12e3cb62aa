#pragma once

#include "folders/folder.h"
#include "syncjournaldb.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>

class QMessageBox;

namespace Qiv {

class FolderOwner;

/// The folders' local paths: which folder holds a path, whether a local path may become a new sync
/// folder and why not, the free path proposed for one, backup names, the journals found at a path,
/// the selective-sync edits by local path and the hidden-files setting that new folders take. It
/// asks the owner of the folders (the folder manager), which must outlive it, for its folders and
/// has it schedule an edited folder; its texts are the folder manager's. GUI thread only.
class FolderPaths
{
    Q_GADGET
public:
    /// Whether a local path may become a new sync folder.
    enum PathValidityResult {
        PathValid = 0,
        /// Empty, not a folder, not writable, without an existing parent, or holding a sync journal.
        PathUnusable = 1,
        PathContainsSyncFolder = 2,
        PathInsideSyncFolder = 3,
        /// The path is a sync folder of the same server address and user.
        PathAlreadySyncedForAccount = 4,
    };
    Q_ENUM(PathValidityResult)

    enum GoodPathStrategy {
        /// A candidate is taken only when nothing exists at it yet.
        NewPathOnly = 0,
        /// An existing path is taken too when it passes the checks.
        ExistingPathAllowed = 1,
    };
    Q_ENUM(GoodPathStrategy)

    explicit FolderPaths(FolderOwner &owner);

    /// The first folder, in alias order, whose clean path with "/" is a prefix of the cleaned path
    /// with "/" (a folder's root belongs to it); letter case counts unless the local file system is
    /// case-preserving. Null when no folder holds the path.
    [[nodiscard]] Folder *folderForPath(const QString &path) const;
    /// Whether the local path may become a new sync folder of the server URL (which carries the
    /// user name); the message says why not and is empty for PathValid.
    [[nodiscard]] std::pair<PathValidityResult, QString> checkPathValidityForNewFolder(
        const QString &path, const QUrl &serverUrl = QUrl()) const;
    /// The base path, or the base path followed by 2 ... 100, whichever passes the checks first (and,
    /// with NewPathOnly, does not exist); the base path when it lies in a sync folder already or
    /// when none passes.
    [[nodiscard]] QString findGoodPathForNewSyncFolder(
        const QString &basePath, const QUrl &serverUrl, GoodPathStrategy strategy) const;
    /// The first free name "<path> (backup)", "<path> (backup 2)", ...; empty for an empty path.
    [[nodiscard]] QString getBackupName(QString fullPathName) const;

    /// Deletes the file at the path, if there is one; false, with a warning in the log, when it is
    /// still there.
    static bool removeOldJournal(const QString &journalDbFile);
    /// The question while an old journal cannot be removed, with Retry and Abort; not yet shown.
    static std::unique_ptr<QMessageBox> journalGoneQuestion(const QString &journalDbFile);
    /// The message for a local folder linked to several accounts (more than one journal), if it is.
    static std::optional<QString> unsupportedConfiguration(const QString &path);
    /// Whether a folder of the mode can live at the path.
    static bool checkVfsAvailability(const QString &path, int vfsMode);

    /// Puts the folder-relative form of the absolute path on the white list (list type
    /// SelectiveSyncWhiteList) or, for every other type, on the black list of the folder holding
    /// it, and has the owner schedule that folder with the path to be discovered again. Nothing
    /// without folder.
    void addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType) const;
    /// Answers of the big-folder notification: the absolute path is kept in sync or taken out.
    void whitelistFolderPath(const QString &path) const;
    void blacklistFolderPath(const QString &path) const;

    /// The setting of the first folder; false without folders.
    [[nodiscard]] bool ignoreHiddenFiles() const;
    /// Sets the flag on every folder and saves each folder's settings.
    void setIgnoreHiddenFiles(bool ignore) const;

private:
    /// The number of sync journals (".sync_*.db", "._sync_*.db", hidden ones included) in the folder.
    static int countSyncJournals(const QString &path);

    FolderOwner &_owner;
};

} // namespace Qiv
