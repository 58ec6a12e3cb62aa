/*
 * Keeps one entry per folder path in the journal's key-value store, under a shared prefix that
 * lets the entries be deleted together.
 */
#include "discovery/foldercreationtrace.h"

#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFolderCreationTrace, "corvyn.sync.foldercreationtrace", QtInfoMsg)

bool FolderCreationTrace::store(SyncJournalDb &journal, const QString &path)
{
    return journal.keyValueStoreSet(key(path), QDateTime::currentSecsSinceEpoch());
}

bool FolderCreationTrace::isStored(SyncJournalDb &journal, const QString &path)
{
    // The stored time is only compared with 0, the fallback for a missing key; its age plays no
    // part.
    return journal.keyValueStoreGetInt(key(path), 0) != 0;
}

void FolderCreationTrace::remove(SyncJournalDb &journal, const QString &path)
{
    if (!journal.keyValueStoreDelete(key(path)))
        qCWarning(lcFolderCreationTrace) << "Could not remove the trace of the folder creation of" << path;
}

void FolderCreationTrace::removeAll(SyncJournalDb &journal)
{
    if (!journal.keyValueStoreDeleteWithPrefix(keyPrefix()))
        qCWarning(lcFolderCreationTrace) << "Could not remove the traces of folder creations";
}

QString FolderCreationTrace::keyPrefix()
{
    // Both key() and removeAll() build on this text: traces stored under another prefix would be
    // neither found nor removed.
    return QStringLiteral("folder_in_creation:");
}

QString FolderCreationTrace::key(const QString &path)
{
    return keyPrefix() + path;
}

} // namespace Qiv
