/*
 * Reads and writes two kinds of per-path settings in the journal database: folder lists by type in
 * the selectivesync table, and pin states in the flags table. List edits are a read, a change in
 * memory and a full rewrite, while pin states are changed row by row through PinStateInterface,
 * which works on the journal's own mutex, connection and query cache. Failure is reported apart
 * from an empty answer where a caller must tell them apart: through the ok flag, or through an
 * empty Optional as opposed to a default state.
 */
#include "asserts.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"
#include "utility.h"

#include <QMutexLocker>
#include <QSet>
#include <algorithm>

namespace Qiv {

using namespace SyncJournalDbDetail;
using Key = PreparedSqlQueryManager::Key;

// Selective sync

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    QIV_ASSERT(ok);
    // If execution continues past the assertion, a null pointer is redirected to this local, so
    // the writes through ok below stay valid.
    bool unused = false;
    if (!ok) {
        ok = &unused;
    }
    *ok = false;
    QStringList result;

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return result;
    }
    // The result may hold rows read before an error, so it counts only when ok is true, which
    // takes both a successful exec and a complete walk over the rows. The query has no ORDER BY,
    // so the row order is unspecified.
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetSelectiveSyncListQuery, "SELECT path FROM selectivesync WHERE type=?1", _db);
    *ok = bindAndExec(query, {int(type)})
        && forEachRow(*query, [&] { result.append(Utility::trailingSlashPath(query->stringValue(0))); });
    return result;
}

bool SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }

    startTransaction();

    // A partly written list would sync what the user excluded: the list is replaced as a whole.
    const bool written = writeAtomically("selectivesync", [&] {
        SqlQuery deleteQuery("DELETE FROM selectivesync WHERE type == ?1", _db);
        deleteQuery.bindValue(1, int(type));
        if (!deleteQuery.exec()) {
            qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << deleteQuery.error();
            return false;
        }

        // The values are positional: the table must have exactly two columns, path first and type
        // second.
        SqlQuery insertQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _db);
        for (const auto &path : list) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the second path would fail without this.
            insertQuery.reset_and_clear_bindings();
            insertQuery.bindValue(1, path);
            insertQuery.bindValue(2, int(type));
            if (!insertQuery.exec()) {
                qCWarning(lcDb) << "SQL error when inserting into selective sync" << int(type) << path
                                << insertQuery.error();
                return false;
            }
        }
        return true;
    });

    commitInternal(QStringLiteral("setSelectiveSyncList"));
    return written;
}

// Returns the new sorted list. An empty list comes back on failure, but also when the last entry
// was removed.
QStringList SyncJournalDb::changeSelectiveSyncList(SelectiveSyncListType type, const QString &path, bool add)
{
    // Stored entries go through the same normalisation when read, so the set finds an existing
    // folder whichever way the caller spelled its trailing slash.
    const QString folder = Utility::trailingSlashPath(path);
    bool ok = false;
    const auto stored = getSelectiveSyncList(type, &ok);
    if (!ok) {
        // A list built from a failed read would replace the stored one with a partial list.
        qCWarning(lcDb) << "Could not read the selective sync list" << int(type) << "; not changing it";
        return {};
    }

    QSet<QString> entries(stored.cbegin(), stored.cend());
    if (add) {
        entries.insert(folder);
    } else {
        entries.remove(folder);
    }
    QStringList list(entries.cbegin(), entries.cend());
    // QSet iterates in no defined order, and findPathInSelectiveSyncList needs sorted input.
    std::sort(list.begin(), list.end());

    if (!setSelectiveSyncList(type, list)) {
        qCWarning(lcDb) << "Could not store the selective sync list" << int(type) << "; it stays as it was";
        return {};
    }
    qCInfo(lcSql) << (add ? "add" : "remove") << path << "into" << int(type) << list;
    return list;
}

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return changeSelectiveSyncList(type, path, true);
}

QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return changeSelectiveSyncList(type, path, false);
}

// The list must be sorted by QString's operator< and its entries must end in a slash; otherwise
// the bisection can miss a match.
bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    // A lone "/" covers all paths. It needs its own test because for "A/B" the loop tries only
    // "A/" and "A/B/".
    if (list.size() == 1 && list.first() == QLatin1String("/")) {
        return true;
    }
    // The path itself and every folder above it, each looked up by bisection: an entry between an
    // excluded folder and the path (such as "A/B-x/" between "A/" and "A/B/C/") must not hide it.
    const QString folder = path + QLatin1Char('/');
    // For "A/B/C" this tries "A/", "A/B/" and "A/B/C/". Keeping the slash in each prefix stops an
    // entry "A/B/" from matching "A/Bc".
    for (auto slash = folder.indexOf(QLatin1Char('/')); slash != -1;
         slash = folder.indexOf(QLatin1Char('/'), slash + 1)) {
        if (std::binary_search(list.cbegin(), list.cend(), folder.left(slash + 1))) {
            return true;
        }
    }
    return false;
}

// Pin states

SyncJournalDb::PinStateInterface SyncJournalDb::internalPinStates()
{
    // The interface keeps using this journal, so it must not outlive it.
    return PinStateInterface(this);
}

// An empty Optional means the database could not answer; a query that ran but found nothing yields
// noRow instead.
Optional<PinState> SyncJournalDb::PinStateInterface::queryPinState(
    Key key, const QByteArray &sql, const QByteArray &path, PinState noRow)
{
    QMutexLocker locker(&_journal->_mutex);
    if (!_journal->checkConnect()) {
        return {};
    }
    const auto query = _journal->_queryManager.get(key, sql, _journal->_db);
    if (!bindAndExec(query, {path})) {
        return {};
    }
    const auto next = query->next();
    if (!next.ok) {
        return {};
    }
    return next.hasData ? static_cast<PinState>(query->intValue(0)) : noRow;
}

// Looks at the path's own row only, without regard to its parents.
Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    return queryPinState(PreparedSqlQueryManager::GetRawPinStateQuery, "SELECT pinState FROM flags WHERE path == ?1;",
        path, PinState::Inherited);
}

// '0' directly follows '/' in ASCII, so the range between path/ and path0 holds just the strings
// that start with path/. For "A/B/c" the row "A/B" matches, but for "A/B-x" it does not, since '-'
// sorts before '/'. Rows with null or 0 are passed over, the longest remaining path wins, and
// AlwaysLocal applies if none is left.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    // The deepest explicit state at or above the path, the root's row included.
    return queryPinState(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        "SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR path == '') "
        "AND pinState is not null AND pinState != 0 ORDER BY length(path) DESC LIMIT 1;",
        path, PinState::AlwaysLocal);
}

// Here Inherited as a result means that the subtree is mixed, not that no state was set.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    const auto basePin = effectiveForPath(path);
    if (!basePin) {
        return {};
    }

    QMutexLocker locker(&_journal->_mutex);
    if (!_journal->checkConnect()) {
        return {};
    }
    const auto query = _journal->_queryManager.get(PreparedSqlQueryManager::GetSubtreePinStatesQuery,
        "SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') "
        "AND pinState is not null and pinState != 0;",
        _journal->_db);
    // A different explicit state somewhere below: the subtree is mixed.
    bool mixed = false;
    // Explicit states below that equal the base leave the result unchanged. For the empty path the
    // query also returns the root's own row, which is harmless because an explicit root state is
    // then the base itself.
    const bool ok = bindAndExec(query, {path})
        && forEachRow(*query, [&] { mixed = mixed || static_cast<PinState>(query->intValue(0)) != *basePin; });
    if (!ok) {
        return {};
    }
    return mixed ? PinState::Inherited : *basePin;
}

bool SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    // Overwriting relies on path being unique in flags; without that, a second row would be added.
    return _journal->connectAndExecCachedQuery(PreparedSqlQueryManager::SetPinStateQuery,
        "INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);", {path, int(state)});
}

// Afterwards these paths take their state from the nearest explicit row above. An empty path
// clears the whole table, the root's row included.
bool SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    return _journal->connectAndExecCachedQuery(PreparedSqlQueryManager::WipePinStatesQuery,
        "DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');", {path});
}

Optional<QList<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker locker(&_journal->_mutex);
    if (!_journal->checkConnect()) {
        return {};
    }
    SqlQuery query("SELECT path, pinState FROM flags;", _journal->_db);
    if (!query.exec()) {
        _journal->sqlFail(QStringLiteral("PinStateInterface::rawList"), query);
        return {};
    }
    QList<QPair<QByteArray, PinState>> result;
    // A walk that breaks off discards the rows gathered so far, so a returned list is complete,
    // and an empty one means the table has no rows.
    if (!forEachRow(query, [&] { result.append({query.baValue(0), static_cast<PinState>(query.intValue(1))}); })) {
        return {};
    }
    return result;
}

bool SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    // The root's row, with the empty path, is exempt, so its pin state survives even without a
    // matching metadata entry.
    return execOrFail("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);",
        QStringLiteral("deleteStaleFlagsEntries"));
}

} // namespace Qiv
