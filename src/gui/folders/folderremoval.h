#pragma once

#include "discovery/syncfileitem.h"

#include <QStringList>
#include <functional>
#include <optional>

class QMessageBox;

namespace Qiv {

class Folder;

/// A folder's removals. The question a run asks before it deletes all files of the folder: the
/// folder is paused while the box is open (a pause that is never saved), its destructive button lets
/// the deletions go through, its accept button restores the files with a run that reads the whole
/// local tree, and a box closed without an answer cancels the run and leaves the folder paused. The
/// wipe of the folder's own state (journal, Vfs, watcher, temporary files) before its connection is
/// removed, which leaves the user's files alone. And the removal of the local copies of the folder's
/// encrypted folders, which blocks them for the next runs. Owned by its folder; the folder manager
/// reaches it through Folder::removal(). GUI thread only.
class FolderRemoval
{
public:
    explicit FolderRemoval(Folder &folder);
    Q_DISABLE_COPY_MOVE(FolderRemoval)

    /// The box asking whether the deletions of a run that removes all files of the folder go through:
    /// its destructive button proceeds, its accept button restores the files. No parent; the caller owns it.
    static QMessageBox *createRemoveAllFilesBox(SyncFileItem::Direction direction, const QString &folderName);
    /// Opens the box for the folder; callback(true) cancels the run.
    void askAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback);
    /// While the remove-all box is open: the paused state to save, which the box's pause is not.
    [[nodiscard]] std::optional<bool> pausedForPrompt() const { return _pausedForPrompt; }

    /// Removes the folder's own state before the connection is removed; the user's files stay.
    void wipeForRemoval();
    /// Blocks the top-most encrypted folders of the journal, so that the next run removes their
    /// local copies, and schedules the folder at once.
    void removeLocalE2eFiles();

private:
    /// The top-most encrypted folders of the journal, each with a trailing "/".
    QStringList topMostEncryptedFolders(bool *ok);

    Folder &_folder;
    std::optional<bool> _pausedForPrompt;
};

} // namespace Qiv
