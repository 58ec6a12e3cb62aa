/*
 * Marks moves in the journal's key-value store, one key per pair of source and target, under a
 * shared prefix for removal together.
 */
#include "discovery/movetrace.h"

#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcMoveTrace, "corvyn.sync.movetrace", QtInfoMsg)

bool MoveTrace::store(SyncJournalDb &journal, const QString &source, const QString &target)
{
    // The key holds all the information; the 1 only has to differ from the 0 that isStored() falls
    // back to.
    return journal.keyValueStoreSet(key(source, target), 1);
}

bool MoveTrace::isStored(SyncJournalDb &journal, const QString &source, const QString &target)
{
    return journal.keyValueStoreGetInt(key(source, target), 0) != 0;
}

void MoveTrace::remove(SyncJournalDb &journal, const QString &source, const QString &target)
{
    if (!journal.keyValueStoreDelete(key(source, target)))
        qCWarning(lcMoveTrace) << "Could not remove the trace of the move of" << source << "to" << target;
}

void MoveTrace::removeAll(SyncJournalDb &journal)
{
    if (!journal.keyValueStoreDeleteWithPrefix(keyPrefix()))
        qCWarning(lcMoveTrace) << "Could not remove the traces of moves";
}

QString MoveTrace::keyPrefix()
{
    return QStringLiteral("move_in_flight:");
}

// Moving "a/b" to "c" gives "move_in_flight:a/b//c"; the order counts, so the move back has its
// own key.
QString MoveTrace::key(const QString &source, const QString &target)
{
    // A clean relative path has no empty component: the pair is told apart from any other.
    return keyPrefix() + source + QStringLiteral("//") + target;
}

} // namespace Qiv
