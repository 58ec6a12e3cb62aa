#pragma once

#include "syncjournaldb.h"

#include <QString>

namespace Qiv {

/// The selective-sync lists of one folder's journal, edited one entry at a time. An entry is a
/// folder-relative path and is stored with a trailing "/". Each edit reads the list and writes it
/// back; a list that cannot be read is left as it is. GUI thread only, like the journal it edits.
class SelectiveSyncLists
{
public:
    explicit SelectiveSyncLists(SyncJournalDb &journal);

    /// Adds the entry, also when the list holds it already.
    void appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    /// Removes every copy of the entry.
    void removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    /// The user chose to sync the path: off the pending big folders and the block list, onto the allow list.
    void whitelistPath(const QString &path);
    /// The user chose not to sync the path: off the pending big folders and the allow list, onto the block list.
    void blacklistPath(const QString &path);
    /// Rewrites a block-list entry of the old form with a leading "/" to the folder-relative form;
    /// a path without a leading "/" is left alone.
    void migrateBlackListPath(const QString &path);

private:
    SyncJournalDb &_journal;
};

} // namespace Qiv
