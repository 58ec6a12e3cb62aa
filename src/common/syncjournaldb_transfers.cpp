/*
 * Stores the journal's records of interrupted downloads, interrupted uploads and asynchronous
 * polls. Download and poll records go straight to their tables. A valid upload record set while
 * _transaction is 1 waits in _unwrittenUploadInfos, and _uploadInfoPaths remembers which paths
 * have a row, so upload code has to keep map, set and table in agreement. Temporary file paths
 * read from the journal pass isInsideSyncFolder before a caller gets them. The shared maps and
 * cached queries are used with _mutex held.
 */
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <utility>

namespace Qiv {

using namespace SyncJournalDbDetail;

namespace {

// Reads by position, so a SELECT passed here must begin with tmpfile, etag, errorcount,
// placedChecksum in that order; further columns, such as the path in the stale scan, go after
// them.
SyncJournalDb::DownloadInfo readDownloadInfo(SqlQuery &query)
{
    SyncJournalDb::DownloadInfo info;
    info._tmpfile = query.stringValue(0);
    info._etag = query.baValue(1);
    info._errorCount = query.intValue(2);
    info._placedChecksum = query.baValue(3);
    info._valid = true;
    return info;
}

} // namespace

// Download resume records

bool SyncJournalDb::isInsideSyncFolder(const QString &relativePath) const
{
    // The temporary files live in the sync folder, the folder of the journal file. A path read from
    // the journal reaches file deletion and resumed writes, so a damaged or planted row must not point
    // anywhere else: not upwards, not to an absolute path, not through a symbolic link. Temporary
    // names never hold "..", and the system resolves "link/.." through the link, so any ".." is refused.
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath)
        || relativePath.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        return false;
    }
    const QString cleaned = QDir::cleanPath(relativePath);
    // A path such as "./" cleans to ".", which names the sync folder itself and not a file in it.
    if (cleaned == QLatin1String(".")) {
        return false;
    }
    // The root is resolved through its links because the path below is resolved too. If the folder
    // is reached by a link to /data/sync, both sides then start with /data/sync. The result is
    // empty when the folder does not exist.
    const QString root = QFileInfo(QFileInfo(_dbFile).absolutePath()).canonicalFilePath();
    if (root.isEmpty()) {
        return false;
    }

    // The deepest part of the path that is on disk is resolved with its links (a dangling link
    // resolves to nothing); what lies below it is made of plain names.
    QFileInfo present(QDir(root).filePath(cleaned));
    // Climbs to the nearest existing ancestor: for a/b/c.tmp with only a on disk it tries
    // a/b/c.tmp, a/b, then a. exists() follows links and is false for a dangling one, so without
    // the isSymLink test the loop would step over that link and accept its parent. The root
    // exists, so the climb ends there at the latest.
    while (!present.exists() && !present.isSymLink()) {
        present = QFileInfo(present.path());
    }
    const QString resolved = present.canonicalFilePath();
    // The closing slash keeps a sibling out: /data/sync2/x starts with /data/sync but not with
    // /data/sync/. Equality with the root is accepted separately, for when the climb went all the
    // way up.
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return !resolved.isEmpty() && (resolved == root || resolved.startsWith(rootPrefix));
}

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetDownloadInfoQuery,
        "SELECT tmpfile, etag, errorcount, placedChecksum FROM downloadinfo WHERE path=?1", _db);
    if (!bindInOrderAndExec(query, file) || !stepToFirstRow(*query)) {
        return {};
    }
    auto info = readDownloadInfo(*query);
    // A refused entry is reported like an absent one, but its row stays in the table.
    if (!isInsideSyncFolder(info._tmpfile)) {
        qCWarning(lcDb) << "Ignoring the download resume entry of" << file << "because its temporary file"
                        << info._tmpfile << "does not lie inside the sync folder";
        return {};
    }
    return info;
}

bool SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    // _valid selects the operation: a valid record replaces the row of this path, an invalid one
    // deletes it and its other fields are ignored.
    if (i._valid) {
        return bindInOrderAndExec(_queryManager.get(PreparedSqlQueryManager::SetDownloadInfoQuery,
                                      "INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount, "
                                      "placedChecksum) VALUES ( ?1 , ?2, ?3, ?4, ?5 )",
                                      _db),
            file, i._tmpfile, i._etag, i._errorCount, i._placedChecksum);
    }
    return bindInOrderAndExec(_queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery), file);
}

bool SyncJournalDb::setDownloadPlacedChecksum(
    const QString &file, const QByteArray &etag, const QByteArray &placedChecksum)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetDownloadPlacedChecksumQuery,
        "UPDATE downloadinfo SET etag=?2, placedChecksum=?3 WHERE path=?1", _db);
    // An UPDATE creates no row, so for a file without an entry it succeeds and changes nothing;
    // the row count turns that case into false. The temporary file and error count of an existing
    // entry are left as they were.
    return bindInOrderAndExec(query, file, etag, placedChecksum) && query->numRowsAffected() > 0;
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(
    const QSet<QString> &keep, const std::function<QString(const QString &)> &moved)
{
    QList<DownloadInfo> deleted;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return deleted;
    }

    SqlQuery query(_db);
    query.prepare("SELECT tmpfile, etag, errorcount, placedChecksum, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return deleted;
    }
    // Rows are collected first and deleted after the scan, so the table does not change under the
    // running SELECT. Both lists are filled together and must keep matching by index.
    QStringList stalePaths;
    QList<DownloadInfo> staleInfos;
    forEachStaleRow(query, 4, keep, [&](const QString &path) {
        stalePaths.append(path);
        staleInfos.append(readDownloadInfo(query));
    });

    // Entries deleted before a failure are gone from the journal, so they are returned all the same:
    // otherwise nobody would ever remove their temporary files.
    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    const qsizetype deletedCount = deleteEach(*deleteQuery, stalePaths);
    // The count is used as a prefix of the lists: with five stale rows and a count of 3, only
    // indexes 0 to 2 are handed out.
    for (qsizetype i = 0; i < deletedCount; ++i) {
        auto info = staleInfos.at(i);
        // The callback may be unset, and an empty answer from it keeps the recorded path. The
        // folder check comes after this step so that it judges the path actually returned.
        if (const QString now = moved ? moved(info._tmpfile) : QString(); !now.isEmpty()) {
            info._tmpfile = now;
        }
        if (isInsideSyncFolder(info._tmpfile)) {
            deleted.append(info);
        } else {
            qCWarning(lcDb) << "Not handing out the temporary file" << info._tmpfile << "of the stale download of"
                            << stalePaths.at(i) << "for deletion: it does not lie inside the sync folder";
        }
    }
    return deleted;
}

int SyncJournalDb::downloadInfoCount()
{
    return countRows(
        "SELECT count(*) FROM downloadinfo", QStringLiteral("Count number of downloadinfo entries failed"));
}

// Upload resume records

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    UploadInfo info;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return info;
    }
    // Waiting records must be looked up first: the table may still hold an older row for the path,
    // or none, and the path set does not know them yet.
    if (const auto unwritten = _unwrittenUploadInfos.constFind(file); unwritten != _unwrittenUploadInfos.cend()) {
        return *unwritten;
    }
    // Loaded on the first lookup that needs it, then kept current by writeUploadInfo.
    if (!_uploadInfoPaths) {
        _uploadInfoPaths
            = firstColumnSet(_db, "SELECT path FROM uploadinfo", [](SqlQuery &row) { return row.stringValue(0); });
    }
    // Spares a query for files without a record. A path listed here without a row costs only a
    // query that finds nothing, whereas a row missing from the set would be hidden. Without a set,
    // the query always runs.
    if (_uploadInfoPaths && !_uploadInfoPaths->contains(file)) {
        return info;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetUploadInfoQuery,
        "SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM uploadinfo WHERE path=?1", _db);
    if (firstRow(query, {file})) {
        info._chunk = query->intValue(0);
        // Stored as a 64-bit number so that ids above the signed 32-bit range stay positive.
        info._transferid = static_cast<uint>(query->int64Value(1));
        info._errorCount = query->intValue(2);
        info._size = query->int64Value(3);
        info._modtime = query->int64Value(4);
        info._contentChecksum = query->baValue(5);
        info._valid = true;
    }
    return info;
}

bool SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    // Repeated updates of one file within the transaction overwrite each other in the map, so only
    // the last is written. True here means accepted, not yet stored in the table.
    if (i._valid && _transaction == 1) {
        _unwrittenUploadInfos.insert(file, i);
        return true;
    }
    // Drops any waiting record first, or a later flush would put it over the newer one or bring
    // back a deleted entry.
    _unwrittenUploadInfos.remove(file);
    if (!i._valid && _uploadInfoPaths && !_uploadInfoPaths->contains(file)) {
        return true;
    }
    return writeUploadInfo(file, i);
}

bool SyncJournalDb::writeUploadInfo(const QString &file, const UploadInfo &i)
{
    _writingAccountedRecord = true;
    const bool written = i._valid
        ? execCachedQuery(PreparedSqlQueryManager::SetUploadInfoQuery,
            "INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, contentChecksum) "
            "VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )",
            {file, i._chunk, i._transferid, i._errorCount, i._size, i._modtime, i._contentChecksum})
        : bindAndExec(_queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery), {file});
    _writingAccountedRecord = false;
    // After a failed write the set is discarded rather than guessed at, and the next lookup that
    // needs it loads it again.
    if (!written) {
        _uploadInfoPaths.reset();
    } else if (_uploadInfoPaths && i._valid) {
        _uploadInfoPaths->insert(file);
    } else if (_uploadInfoPaths) {
        _uploadInfoPaths->remove(file);
    }
    return written;
}

void SyncJournalDb::writeUnwrittenUploadInfos()
{
    // The map is emptied before the writing starts, so a record that cannot be written is logged
    // and not kept for another attempt.
    const auto unwritten = std::exchange(_unwrittenUploadInfos, {});
    for (auto it = unwritten.cbegin(); it != unwritten.cend(); ++it) {
        if (!writeUploadInfo(it.key(), it.value())) {
            qCWarning(lcDb) << "Could not write the upload resume record of" << it.key();
        }
    }
}

QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep, const QStringList &keptFolders)
{
    QList<uint> ids;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return ids;
    }

    // The scan below sees only the table, so waiting records are written first; otherwise a stale
    // one would escape it and be stored later.
    writeUnwrittenUploadInfos();
    SqlQuery query(_db);
    query.prepare("SELECT path,transferid FROM uploadinfo");
    if (!query.exec()) {
        return ids;
    }
    QStringList stalePaths;
    forEachStaleRow(query, 0, keep, [&](const QString &path) {
        // The added slash limits the match to what lies below the folder: "docs" keeps
        // "docs/a.txt" but not "docs2/a.txt".
        const bool inKeptFolder = std::any_of(keptFolders.cbegin(), keptFolders.cend(),
            [&path](const QString &folder) { return path.startsWith(folder + u'/'); });
        if (inKeptFolder)
            return;
        stalePaths.append(path);
        ids.append(static_cast<uint>(query.int64Value(1)));
    });

    deleteEach(*_queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery), stalePaths);
    return ids;
}

int SyncJournalDb::uploadInfoCount()
{
    // The entries stored but not written yet count too.
    QMutexLocker locker(&_mutex);
    if (checkConnect())
        writeUnwrittenUploadInfos();
    return countRows("SELECT count(*) FROM uploadinfo", QStringLiteral("Count number of uploadinfo entries failed"));
}

// Asynchronous poll records

QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QList<PollInfo> infos;
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return infos;
    }
    SqlQuery query("SELECT path, modtime, filesize, pollpath FROM async_poll", _db);
    // A failed query gives an empty list, which callers cannot tell from having no polls.
    if (!query.exec()) {
        return infos;
    }
    forEachRow(query, [&] {
        PollInfo info;
        info._path = query.stringValue(0);
        info._modtime = query.int64Value(1);
        info._fileSize = query.int64Value(2);
        info._pollPath = query.stringValue(3);
        infos.append(info);
    });
    return infos;
}

bool SyncJournalDb::setPollInfo(const PollInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }
    // An empty poll path is the request to remove the entry; any other value replaces the entry of
    // that path.
    if (info._pollPath.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._path;
        return execOrFail(
            "DELETE FROM async_poll WHERE path=?", QStringLiteral("setPollInfo DELETE FROM async_poll"), {info._path});
    }
    return execOrFail("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )",
        QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"),
        {info._path, info._modtime, info._fileSize, info._pollPath});
}

} // namespace Qiv
