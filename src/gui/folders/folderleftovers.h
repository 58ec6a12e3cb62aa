#pragma once

#include <QString>

namespace Qiv {

class SyncJournalDb;

/// What failed items leave behind in a folder and its journal, and their removal on the user's or
/// the folder's request: the temporary files of interrupted downloads, the error blacklist, and the
/// local file of a case clash. Nothing outside the folder is ever deleted: a path from the journal
/// that would leave the folder is refused. GUI thread only, like the journal it uses.
class FolderLeftovers
{
public:
    /// path is the folder's canonical path ending with "/", cleanPath the same without it.
    FolderLeftovers(SyncJournalDb &journal, const QString &path, const QString &cleanPath);

    /// Deletes the temporary files of all interrupted downloads and forgets the downloads; returns
    /// how many the journal held.
    int discardDownloadProgress();
    /// Forgets the failures that hold items back, so that the next run tries them at once.
    void wipeErrorBlacklist();
    /// Deletes the case-clash record of the folder-relative path and the local file at that path,
    /// which must lie inside the folder and have such a record; false otherwise.
    bool acceptCaseClashConflictFileName(const QString &filePath);

private:
    /// The absolute path of a folder-relative path when it lies inside the folder; empty otherwise.
    [[nodiscard]] QString pathInsideFolder(const QString &relativePath) const;

    SyncJournalDb &_journal;
    const QString _path;
    const QString _cleanPath;
};

} // namespace Qiv
