/*
 * Edits the journal's selective-sync lists through one shared read, change and write-back step, to
 * which the append and remove methods pass only the change itself. The methods that move a path
 * between lists are sequences of those two, so no list is kept in memory between calls.
 */
#include "folders/selectivesynclists.h"

#include "utility.h"

#include <functional>

namespace Qiv {

namespace {

/// Reads the list, changes it with the entry (the path with a trailing "/") and writes it back;
/// a list that cannot be read is left alone.
void editSelectiveSyncList(SyncJournalDb &journal, SyncJournalDb::SelectiveSyncListType listType, const QString &path,
    const std::function<void(QStringList &, const QString &)> &edit)
{
    bool ok = false;
    auto list = journal.getSelectiveSyncList(listType, &ok);
    if (!ok)
        return;
    // The list is written back even when the edit changed nothing, as when the entry to remove was
    // not in it.
    edit(list, Utility::trailingSlashPath(path));
    (void)journal.setSelectiveSyncList(listType, list);
}

} // namespace

SelectiveSyncLists::SelectiveSyncLists(SyncJournalDb &journal)
    : _journal(journal)
{
}

void SelectiveSyncLists::appendPathToSelectiveSyncList(
    const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    editSelectiveSyncList(
        _journal, listType, path, [](QStringList &list, const QString &entry) { list.append(entry); });
}

void SelectiveSyncLists::removePathFromSelectiveSyncList(
    const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    editSelectiveSyncList(
        _journal, listType, path, [](QStringList &list, const QString &entry) { list.removeAll(entry); });
}

void SelectiveSyncLists::whitelistPath(const QString &path)
{
    // Each step reads and writes its own list, so one that is skipped because its list cannot be
    // read does not stop the next.
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncPendingBigFolderList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void SelectiveSyncLists::blacklistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncPendingBigFolderList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void SelectiveSyncLists::migrateBlackListPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return;
    // Entries are compared as exact strings, so the old one must be removed with its leading "/":
    // for "/Photos/" this takes out "/Photos/", and the steps below work on "Photos/".
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    const QString relative = path.mid(1);
    removePathFromSelectiveSyncList(relative, SyncJournalDb::SelectiveSyncPendingBigFolderList);
    removePathFromSelectiveSyncList(relative, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(relative, SyncJournalDb::SelectiveSyncBlackList);
}

} // namespace Qiv
