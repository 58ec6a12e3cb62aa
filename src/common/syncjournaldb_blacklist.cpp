/*
 * Stores and looks up three kinds of journal rows: failed files with the time for which they are
 * ignored, conflict records, and case conflict records. Statements run here only with the
 * journal's mutex held and after checkConnect has succeeded. Two kept answers spare look-ups,
 * _errorBlacklistEmpty for the blacklist and _conflictPaths for the conflicts, and they are useful
 * only while they agree with their tables. The record look-ups return an entry without a path both
 * for a miss and for a failure, so a caller cannot tell the two apart.
 */
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"
#include "utility.h"

#include <QMutexLocker>
#include <QSet>
#include <sqlite3.h>

namespace Qiv {

using namespace SyncJournalDbDetail;
using Key = PreparedSqlQueryManager::Key;

namespace {

// Column 0 of every row of an executed query; a failing step ends the list early.
QByteArrayList firstColumn(SqlQuery &query)
{
    QByteArrayList values;
    forEachRow(query, [&] { values.append(query.baValue(0)); });
    return values;
}

// The order is that of the parameters ?1 to ?5 in both insert statements, for conflicts and for
// caseconflicts. Changing it here means changing both column lists as well, since nothing checks
// that a value meets its column.
QVariantList conflictValues(const ConflictRecord &record)
{
    return {record._path, record._baseFileId, record._baseModtime, record._baseEtag, record._initialBasePath};
}

// caseConflictRecordWhere reads these columns by position: 0 is the path, 1 to 4 are the base
// fields, 5 to 7 the state of the copy. The text ends in WHERE so that each look-up can append its
// own condition.
const QByteArray caseConflictQuery = QByteArrayLiteral(
    "SELECT path, baseFileId, baseModtime, baseEtag, basePath, copySize, copyModtime, copyChecksum FROM caseconflicts "
    "WHERE ");

// The base version's fields of a conflict record, from four columns starting at first.
void readConflictBase(SqlQuery &query, int first, ConflictRecord &record)
{
    // The conflicts look-up does not select the path and passes 0; the case conflict look-up has
    // the path in column 0 and passes 1, which reads columns 1 to 4.
    record._baseFileId = query.baValue(first);
    record._baseModtime = query.int64Value(first + 1);
    record._baseEtag = query.baValue(first + 2);
    record._initialBasePath = query.baValue(first + 3);
}

} // namespace

// Error blacklist

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty()) {
        return entry;
    }
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    // Three states: known empty, known to have rows, and not known yet. Only the last one costs
    // this probe, and a probe that fails leaves it unknown, so the next call tries again.
    if (!_errorBlacklistEmpty) {
        // Quietly: when the table cannot be read, the look-up below reports it.
        SqlQuery any(_db);
        if (any.prepare("SELECT 1 FROM blacklist LIMIT 1", /*allowFailure=*/true) == SQLITE_OK) {
            if (const auto next = any.next(); next.ok) {
                _errorBlacklistEmpty = !next.hasData;
            }
        }
    }
    // Unknown counts as not empty here, so that a failed probe leads to the real look-up instead
    // of hiding an entry.
    if (_errorBlacklistEmpty.value_or(false)) {
        return entry;
    }
    // Prepared by the connect sequence, which decides whether letter case counts.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    if (firstRow(query, {file})) {
        entry._lastTryEtag = query->baValue(0);
        entry._lastTryModtime = query->int64Value(1);
        entry._retryCount = query->intValue(2);
        entry._errorString = query->stringValue(3);
        entry._lastTryTime = query->int64Value(4);
        entry._ignoreDuration = query->int64Value(5);
        entry._renameTarget = query->stringValue(6);
        // The stored number is compared with the known categories before it is cast, so a damaged
        // row cannot produce a value outside the enum.
        const int category = query->intValue(7);
        if (category == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
            || category == SyncJournalErrorBlacklistRecord::FolderListing) {
            entry._errorCategory = SyncJournalErrorBlacklistRecord::Category(category);
        } else if (category != SyncJournalErrorBlacklistRecord::Normal) {
            qCWarning(lcDb) << "Unknown error category" << category << "of" << file << "- read as a normal error";
        }
        entry._requestId = query->baValue(8);
        // This is the spelling that was asked for, which can differ from the stored one where the
        // look-up ignores letter case.
        entry._path = file;
    }
    return entry;
}

bool SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    qCInfo(lcDb) << "Setting blacklist entry for" << item._path << item._retryCount << item._errorString
                 << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                 << item._renameTarget << item._errorCategory;
    // An existing row of the same path is replaced as a whole, so the caller has to pass a
    // complete record: a retry count left at its default overwrites the stored one. The values
    // follow the column list, ?1 to ?10.
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        "INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, "
        "ignoreDuration, renameTarget, errorCategory, requestId) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {item._path, item._lastTryEtag, item._lastTryModtime, item._retryCount, item._errorString, item._lastTryTime,
            item._ignoreDuration, item._renameTarget, int(item._errorCategory), item._requestId});
}

// Removes the entries whose path is not in keep. The result is true only when every stale entry
// was deleted: with three stale paths and a failure at the second, deleteEach returns 1, which is
// not 3, and the first deletion has already been done.
bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    SqlQuery query("SELECT path FROM blacklist", _db);
    if (!query.exec()) {
        return false;
    }
    // The paths are collected before anything is deleted, because SQLite does not define what a
    // running SELECT returns once rows of its table are removed.
    QStringList stalePaths;
    forEachStaleRow(query, 0, keep, [&](const QString &path) { stalePaths.append(path); });
    if (stalePaths.isEmpty()) {
        return true;
    }
    SqlQuery deleteQuery(_db);
    return deleteQuery.prepare("DELETE FROM blacklist WHERE path = ?") == SQLITE_OK
        && deleteEach(deleteQuery, stalePaths) == stalePaths.size();
}

int SyncJournalDb::errorBlackListEntryCount()
{
    return countRows("SELECT count(*) FROM blacklist", QStringLiteral("Count number of blacklist entries failed"));
}

// Finds the earliest moment after now at which an entry stops being ignored. With now = 1000, a
// try at 900 ignored for 300 ends at 1200; a try at 500 ignored for 300 ended at 800 and is left
// out; a try at 5000 counts as one at 1000 and ends at 1300. The answer is 1200.
qint64 SyncJournalDb::errorBlacklistNextRetryTime(qint64 now)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return 0;
    }
    SqlQuery query(_db);
    // A last try ahead of now (the clock was set back since) counts as now: no entry waits longer
    // than its own interval.
    query.prepare("SELECT min(min(lastTryTime, ?1) + ignoreDuration) FROM blacklist WHERE ignoreDuration > 0 AND "
                  "min(lastTryTime, ?1) + ignoreDuration > ?1");
    query.bindValue(1, now);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Reading the next retry of the blacklist failed"), query);
        return 0;
    }
    // The aggregate gives one row even when no entry qualifies. Its value is then NULL, which
    // SQLite converts to 0, so 0 stands for no pending retry as well as for a failure.
    return query.next().hasData ? query.int64Value(0) : 0;
}

// Returns how many entries were removed; 0 means that there were none, -1 that the journal could
// not be opened or the deletion failed.
int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return -1;
    }
    SqlQuery query("DELETE FROM blacklist", _db);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

bool SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty()) {
        return true;
    }
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    // The exact path only, even where the lookup ignores letter case.
    return execOrFail(
        "DELETE FROM blacklist WHERE path=?1", QStringLiteral("Deletion of blacklist item failed."), {file});
}

// Removes the entry of the path and those of the folders above it; entries below the path stay.
// For "a/b/c", the row "a" is compared by the first two characters, "a/", and goes, as does "a/b"
// by "a/b/". The row "ab" is compared by "a/b" against "ab/" and stays, which is why the slash is
// part of the comparison.
bool SyncJournalDb::wipeErrorBlacklistEntriesAtOrAbove(const QString &path)
{
    if (path.isEmpty())
        return true;
    QMutexLocker locker(&_mutex);
    if (_errorBlacklistEmpty.value_or(false))
        return true;
    if (!checkConnect())
        return false;
    return execOrFail("DELETE FROM blacklist WHERE path=?1 OR substr(?1, 1, length(path) + 1)=path || '/'",
        QStringLiteral("Deletion of the blacklist entries above a path failed."), {path});
}

bool SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    return execOrFail("DELETE FROM blacklist WHERE errorCategory=?1",
        QStringLiteral("Deletion of blacklist category failed."), {int(category)});
}

// Conflict records

bool SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    // Set just around the write whose effect on _conflictPaths is handled below, and cleared
    // before the result is examined, so that a failure does not leave it set.
    _writingAccountedRecord = true;
    const bool written = execCachedQuery(PreparedSqlQueryManager::SetConflictRecordQuery,
        "INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, ?4, "
        "?5);",
        conflictValues(record));
    _writingAccountedRecord = false;
    // After a failure the kept set is dropped and the next look-up reads it anew. After a success
    // it gains the path, but only if it was loaded: a set holding this path alone would hide all
    // other records.
    if (!written) {
        _conflictPaths.reset();
    } else if (_conflictPaths) {
        _conflictPaths->insert(record._path);
    }
    return written;
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    // The first look-up loads all conflict paths at once. If that fails, the set stays unset and
    // the query below answers instead.
    if (!_conflictPaths) {
        _conflictPaths
            = firstColumnSet(_db, "SELECT path FROM conflicts", [](SqlQuery &row) { return row.baValue(0); });
    }
    // Only a miss is answered from the set. A surplus path in it costs one query that finds
    // nothing, while a path lacking from it would hide an existing record.
    if (_conflictPaths && !_conflictPaths->contains(path)) {
        return entry;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetConflictRecordQuery,
        "SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;", _db);
    if (firstRow(query, {path})) {
        entry._path = path;
        readConflictBase(*query, 0, entry);
    }
    return entry;
}

bool SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    return connectAndExecCachedQuery(
        PreparedSqlQueryManager::DeleteConflictRecordQuery, "DELETE FROM conflicts WHERE path=?1;", {path});
}

// An empty list can also mean that the journal could not be read.
QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    SqlQuery query("SELECT path FROM conflicts", _db);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    return firstColumn(query);
}

// Finds the file a conflict copy belongs to, first through the file id kept in its record, which
// still leads to the base file when its path in the journal has changed.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    QByteArray baseName;
    const auto conflict = conflictRecord(conflictName);
    if (conflict.isValid()) {
        // If several records carry the id, the last one with a path wins. An empty id calls
        // nothing back and still counts as success.
        const bool ok = getFileRecordsByFileId(conflict._baseFileId, [&baseName](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty()) {
                baseName = record._path;
            }
        });
        if (!ok) {
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
        }
    }
    // Reached without a conflict record, without a file of that id, or after a failed query: the
    // name is then derived from the conflict name alone.
    if (baseName.isEmpty()) {
        baseName = Utility::conflictFileBaseNameFromPattern(conflictName);
    }
    return baseName;
}

// The five common values come first, then the state of the copy as ?6 to ?8.
bool SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    return connectAndExecCachedQuery(PreparedSqlQueryManager::SetCaseConflictRecordQuery,
        "INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, basePath, copySize, "
        "copyModtime, copyChecksum) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
        conflictValues(record) + QVariantList {record._copySize, record._copyModtime, record._copyChecksum});
}

// Shared by the two look-ups below. The statement is cached under its key, so each SQL text needs
// a key of its own. Only the first matching row is used.
ConflictRecord SyncJournalDb::caseConflictRecordWhere(Key key, const QByteArray &sql, const QString &value)
{
    ConflictRecord entry;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    const auto query = _queryManager.get(key, sql, _db);
    if (firstRow(query, {value})) {
        entry._path = query->baValue(0);
        readConflictBase(*query, 1, entry);
        // Rows written before the copy's state was kept hold NULL: unknown.
        entry._copySize = query->nullValue(5) ? -1 : query->int64Value(5);
        entry._copyModtime = query->nullValue(6) ? -1 : query->int64Value(6);
        entry._copyChecksum = query->baValue(7);
    }
    return entry;
}

ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    return caseConflictRecordWhere(PreparedSqlQueryManager::GetCaseConflictRecordByBasePathQuery,
        caseConflictQuery + "basePath=?1;", baseNamePath);
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    return caseConflictRecordWhere(
        PreparedSqlQueryManager::GetCaseConflictRecordByPathQuery, caseConflictQuery + "path=?1;", path);
}

bool SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    return connectAndExecCachedQuery(
        PreparedSqlQueryManager::DeleteCaseConflictRecordQuery, "DELETE FROM caseconflicts WHERE path=?1;", {path});
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetCaseConflictRecordPathsQuery, "SELECT path FROM caseconflicts;", _db);
    // There are no parameters to bind. A statement that could not be prepared also ends here, so
    // the query is dereferenced below only once it has run.
    if (!bindAndExec(query, {})) {
        return {};
    }
    return firstColumn(*query);
}

} // namespace Qiv
