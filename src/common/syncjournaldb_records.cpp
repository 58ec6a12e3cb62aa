#include "asserts.h"
#include "checksums.h"
#include "logline.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <sqlite3.h>
#include <vector>

namespace Qiv {

using namespace SyncJournalDbDetail;
using Key = PreparedSqlQueryManager::Key;
using ItemType = TirvoEnums::ItemType;
using EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// The statements further down that invalidate folders spell out the same text in their SQL, so
// both have to change together.
const char invalidEtag[] = "_invalid_";

// How many answers of status look-ups a journal keeps at most.
constexpr qsizetype maxFileStatusRecords = 16384;

// The columns of a file record, in the order readFileRecordRow expects them: first those that
// every record uses, then those of locks, shares, live photos and encryption, which most records
// leave at their defaults. The checksum type is read as its id and named from the journal's cache of
// the checksumtype table.
const QByteArray usualRecordColumns = QByteArrayLiteral(
    "path, inode, modtime, type, md5, fileid, remotePerm, filesize, ignoredChildrenRemote, contentChecksum, "
    "contentChecksumTypeId, modtimeNsec, changeTimeNsec, lastShareStateFetchedTimestmap, quotaBytesUsed, "
    "quotaBytesAvailable");
const QByteArray fileRecordQuery = "SELECT " + usualRecordColumns
    + QByteArrayLiteral(", e2eMangledName, isE2eEncrypted, lock, lockOwnerDisplayName, lockOwnerId, lockType, "
                        "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, sharedByMe, isLivePhoto, "
                        "livePhotoFile FROM metadata");
// The whole records of a folder's unusual records, through their own index.
const QByteArray unusualRecordsInPathQuery = fileRecordQuery
    + " INDEXED BY metadata_unusual WHERE parent_hash(path) = ?1 AND ("
    + QByteArrayView(unusualRecordsIndex).sliced(QByteArrayView(unusualRecordsIndex).indexOf(" WHERE ") + 7) + ')';

// Paths below a folder are selected by string order, never by a pattern: the texts that begin with
// the folder followed by "/" lie between the folder + "/" and the folder + "0", "0" being the
// character right after "/". Sorting by path + "/" puts each folder right before its contents.
const QByteArray subtreeOrder = QByteArrayLiteral(" ORDER BY path||'/' ASC");

// Whether path a comes before path b in subtree order: the order of the paths with "/" appended,
// byte by byte, as the database's binary collation compares them.
bool inSubtreeOrder(QByteArrayView a, QByteArrayView b)
{
    // Only the shared length is compared first. A difference there decides, because the appended
    // slashes come later in both texts.
    const qsizetype common = std::min(a.size(), b.size());
    if (const int order = std::memcmp(a.data(), b.data(), common); order != 0) {
        return order < 0;
    }
    // One is a prefix of the other: the shorter one's "/" meets the longer one's next byte.
    if (a.size() < b.size()) {
        // Path a is followed by "/" where b has its next byte. "a" comes before "a/b" and "a0",
        // but after "a-b", since "-" is smaller than "/".
        return uchar(b[common]) >= '/';
    }
    // The mirrored case, with b as the prefix. Equal paths give false, which std::sort requires of
    // its comparison.
    return a.size() > b.size() && uchar(a[common]) < '/';
}

// Whether a stored item type is one of the kinds of ItemType (numbered from 0 without gaps).
bool isKnownItemType(int type)
{
    // The key count serves as the upper limit, so a gap or a second name for one value in the enum
    // would make this range wrong.
    static const int count = QMetaEnum::fromType<ItemType>().keyCount();
    return type >= 0 && type < count;
}

} // namespace

// File records

bool SyncJournalDb::execCachedQuery(Key key, const QByteArray &sql, const QVariantList &values)
{
    // For callers that already hold the mutex and have connected. The key identifies the cached
    // statement, so one key must always come with the same SQL.
    return bindAndExec(_queryManager.get(key, sql, _db), values);
}

// The form for methods that do nothing else: it locks and connects itself, and without a
// connection no statement is prepared.
bool SyncJournalDb::connectAndExecCachedQuery(Key key, const QByteArray &sql, const QVariantList &values)
{
    QMutexLocker locker(&_mutex);
    return checkConnect() && execCachedQuery(key, sql, values);
}

// Runs writes as one unit, so that either all of its changes stay or none. It neither locks nor
// connects, which is left to the caller. The savepoint's name becomes part of the SQL text,
// because names cannot be bound as parameters, and so has to be a valid identifier. Savepoints
// nest, so this also works inside an open transaction.
bool SyncJournalDb::writeAtomically(const QByteArray &savepoint, const std::function<bool()> &writes)
{
    const auto run = [this](const QByteArray &sql) {
        SqlQuery query(_db);
        if (query.prepare(sql) == SQLITE_OK && query.exec()) {
            return true;
        }
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    };
    if (!run("SAVEPOINT " + savepoint + ';')) {
        return false;
    }
    const bool written = writes();
    if (!written) {
        // Answers read since the savepoint may show writes that are undone now.
        forgetKeptAnswers();
        if (!run("ROLLBACK TO " + savepoint + ';')) {
            qCCritical(lcDb) << "Could not undo the failed writes of" << savepoint;
        }
    }
    // Needed after a rollback too: ROLLBACK TO undoes the changes but leaves the savepoint open.
    // The release runs first in the expression, since a failed write would otherwise skip it. The
    // result is true only if both the writes and the release succeeded.
    return run("RELEASE " + savepoint + ';') && written;
}

// Turns the name of a checksum type into its id, adding the name to the table when it is new. 0 is
// returned for an empty name and also for any failure, so a record can still be written, with an
// id that stands for no type. The caller must hold the mutex and have connected.
int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty()) {
        return 0;
    }
    if (const auto it = _checksumTypeCache.constFind(checksumType); it != _checksumTypeCache.cend()) {
        return *it;
    }

    // Inserting first and ignoring a name that exists makes the following SELECT find a row in
    // both cases, without asking beforehand whether there is one.
    if (!execCachedQuery(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            "INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)", {checksumType})) {
        return 0;
    }

    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetChecksumTypeIdQuery, "SELECT id FROM checksumtype WHERE name=?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return 0;
    }
    query->bindValue(1, checksumType);
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return 0;
    }
    if (!next.hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    _checksumTypeCache.insert(checksumType, id);
    // The row may be new: a record read before it may have cached its id as naming no type.
    _checksumTypeNames.remove(id);
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    // Two levels of absence: a null pointer means that the query failed, an empty optional that no
    // type has this id. Only the second is worth the warning below.
    const std::optional<QByteArray> *name = checksumTypeName(checksumTypeId);
    if (!name) {
        return {};
    }
    if (!*name) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return {};
    }
    return **name;
}

QString SyncJournalDbDetail::fileRecordWriteMessage(const SyncJournalFileRecord &record)
{
    LogLine line(640);
    line << "Updating file record for path:" << record._path << "inode:" << record._inode
         << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
         << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
         << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
         << "e2eMangledName:" << *record._e2eMangledName << "isE2eEncrypted:" << record.isE2eEncrypted()
         << "lock:" << record._lockInfo->_locked << "lock owner type:" << record._lockInfo->_lockOwnerType
         << "lock owner:" << record._lockInfo->_lockOwnerDisplayName
         << "lock owner id:" << record._lockInfo->_lockOwnerId << "lock editor:" << record._lockInfo->_lockOwnerEditor
         << "sharedByMe:" << record._sharedByMe << "isShared:" << record._isShared
         << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp << "isLivePhoto"
         << record._isLivePhoto << "livePhotoFile" << *record._livePhotoFile
         << "folderQuota - bytesUsed:" << record._folderQuota->bytesUsed
         << "bytesAvailable:" << record._folderQuota->bytesAvailable;
    return line.text();
}

// Writes the whole row of a file, replacing the one with the same path hash. It works on a copy of
// the record because the etag may have to be changed before it is stored. The checksum type is
// mapped to its id before the row is bound, and the kept answers are brought in line around the
// write.
Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &newRecord)
{
    QMutexLocker locker(&_mutex);
    SyncJournalFileRecord record = newRecord;

    // Only logged: the record is still written with this time.
    if (record._modtime <= 0) {
        qCCritical(lcDb) << "invalid modification time" << record._path;
    }

    // The entries end in "/", as the prefix does. With "a/b/" in the filter, the records "a" and
    // "a/b" lose their etag, as "a/" and "a/b/" begin that entry, while "a/b/c" keeps its own.
    if (!_etagStorageFilter.isEmpty()) {
        // This folder or a folder above it is scheduled for rediscovery: keep the invalid etag until
        // the next sync run has listed it again.
        const QByteArray prefix = record._path + '/';
        for (const auto &entry : std::as_const(_etagStorageFilter)) {
            if (entry.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << entry;
                record._etag = invalidEtag;
                break;
            }
        }
    }

    // One per synchronised item: the item's own line says how it ended.
    if (lcDb().isDebugEnabled())
        writeLogMessage(lcDb(), QtDebugMsg, SyncJournalDbDetail::fileRecordWriteMessage(record));

    // The hash is the key by which the look-ups, updates and deletions of a single record find
    // this row.
    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    QByteArray checksumType;
    QByteArray checksum;
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral(
            "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, "
            "fileid, remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, "
            "e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, "
            "lockOwnerId, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
            "lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
            "quotaBytesAvailable, modtimeNsec, changeTimeNsec) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, "
            "?31, ?32, ?33, ?34, ?35, ?36);"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }

    const auto &lock = *record._lockInfo;
    // The order is that of the 36 columns above. The three zeros are for uid, gid and mode, and
    // the empty byte array is for the certificate fingerprint, none of which a record supplies.
    // Flags and enums are converted to int because each value is bound with its own type.
    bindInOrder(*query, phash, int(record._path.size()), record._path, record._inode, 0, 0, 0, record._modtime,
        int(record._type), record._etag, record._fileId, record._remotePerm.toDbValue(), record._fileSize,
        int(record._ignoredChildrenRemote), checksum, contentChecksumTypeId, *record._e2eMangledName,
        int(record._encryptionStatus), QByteArray(), int(lock._locked), lock._lockOwnerType, lock._lockOwnerDisplayName,
        lock._lockOwnerId, lock._lockOwnerEditor, lock._lockTime, lock._lockTimeout, lock._lockToken,
        int(record._isShared), record._lastShareStateFetchedTimestamp, int(record._sharedByMe),
        int(record._isLivePhoto), *record._livePhotoFile, record._folderQuota->bytesUsed,
        record._folderQuota->bytesAvailable, record._modtimeNsec, record._changeTimeNsec);

    // The answers read from this record, as the folder itself or as one above the folder, no longer
    // hold; every other answer does.
    if (!_encryptedAncestorAnswers.isEmpty()) {
        // The answers are keyed by folder and sorted, so those below the changed path lie next to
        // each other from lowerBound on. Writing "a/b" drops "a/b" and "a/b/c" but keeps "a" and
        // "a/bc". This happens even if the write then fails, which costs no more than a new
        // look-up.
        const QString changedPath = QString::fromUtf8(record._path);
        _encryptedAncestorAnswers.remove(changedPath);
        const QString below = changedPath + QLatin1Char('/');
        auto answer = _encryptedAncestorAnswers.lowerBound(below);
        while (answer != _encryptedAncestorAnswers.end() && answer.key().startsWith(below)) {
            answer = _encryptedAncestorAnswers.erase(answer);
        }
    }
    // Marks the one write whose effect on the kept answers was handled above; cleared at once,
    // whether or not the statement succeeded.
    _writingAccountedRecord = true;
    const bool written = query->exec();
    _writingAccountedRecord = false;
    if (!written) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }

    // While this flag is set, look-ups return without asking the database, so the record just
    // written would not be found.
    _metadataTableIsEmpty = false;
    return {};
}

bool SyncJournalDb::readUsualRecordColumns(SqlQuery &query, SyncJournalFileRecord &rec)
{
    // The header is the type's name, ":" and the value; without a value, or with a type id that names
    // no type, there is none. Read first, so that a failure leaves the record as it was.
    QByteArray checksumHeader;
    if (!query.nullValue(9) && !query.nullValue(10)) {
        const auto typeName = checksumTypeName(query.int64Value(10));
        if (!typeName) {
            return false;
        }
        if (*typeName) {
            checksumHeader = **typeName + ':' + query.baView(9);
        }
    }
    rec._path = query.baValue(0);
    rec._inode = query.int64Value(1);
    rec._modtime = query.int64Value(2);
    const int type = query.intValue(3);
    if (isKnownItemType(type)) {
        rec._type = static_cast<ItemType>(type);
    } else {
        // A damaged row: the item counts as one of an unknown kind.
        qCWarning(lcDb) << "Unknown item type" << type << "of" << rec._path << "- read as a skipped item";
        rec._type = TirvoEnums::ItemTypeSkip;
    }
    rec._etag = query.baValue(4);
    rec._fileId = query.baValue(5);
    rec._remotePerm = RemotePermissions::fromDbValue(query.baView(6));
    rec._fileSize = query.int64Value(7);
    rec._ignoredChildrenRemote = query.intValue(8) > 0;
    rec._checksumHeader = checksumHeader;
    rec._modtimeNsec = query.int64Value(11);
    rec._changeTimeNsec = query.int64Value(12);
    rec._lastShareStateFetchedTimestamp = query.int64Value(13);
    rec._folderQuota = SyncJournalFileRecord::FolderQuota {query.int64Value(14), query.int64Value(15)};
    return true;
}

bool SyncJournalDb::readFileRecordRow(SqlQuery &query, SyncJournalFileRecord &rec)
{
    if (!readUsualRecordColumns(query, rec)) {
        return false;
    }
    rec._e2eMangledName = query.baValue(16);
    rec._encryptionStatus = static_cast<JournalDbEncryptionStatus>(query.intValue(17));
    rec._lockInfo = SyncJournalFileLockInfo {query.intValue(18) > 0, query.stringValue(19), query.stringValue(20),
        query.int64Value(21), query.stringValue(22), query.int64Value(23), query.int64Value(24), query.stringValue(25)};
    rec._isShared = query.intValue(26) > 0;
    rec._sharedByMe = query.intValue(27) > 0;
    rec._isLivePhoto = query.intValue(28) > 0;
    rec._livePhotoFile = query.stringValue(29);
    return true;
}

// Returns a pointer into the cache, to be used before the cache changes again. It is null only
// when the query failed. An id without a type is cached as an empty optional, so that many rows
// with the same unknown id cost one query.
const std::optional<QByteArray> *SyncJournalDb::checksumTypeName(qint64 id)
{
    if (const auto it = _checksumTypeNames.constFind(id); it != _checksumTypeNames.cend()) {
        return &*it;
    }
    std::optional<QByteArray> name;
    // A failure is not cached, so the next row with this id tries again.
    if (!queryChecksumType(id, &name)) {
        return nullptr;
    }
    return &*_checksumTypeNames.insert(id, name);
}

bool SyncJournalDb::queryChecksumType(qint64 id, std::optional<QByteArray> *name)
{
    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetChecksumTypeQuery, "SELECT name FROM checksumtype WHERE id=?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, id);
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    // Without a row the name stays as the caller passed it, and the result is still true: the
    // query worked and there is no such type.
    if (next.hasData) {
        *name = query->baValue(0);
    }
    return true;
}

// The common path of the look-ups by path and by mangled name. True means only that the look-up
// worked; whether a record was found shows in its path, which is emptied first and filled only
// from a row. The key, the SQL and the value belong together, and noKey says that there is nothing
// to search for.
bool SyncJournalDb::lookupFileRecord(Key key, const QByteArray &sql, const QVariant &value, bool noKey,
    const QString &notFoundText, QAnyStringView what, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);
    rec->_path.clear();
    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    // Tested after connecting, so that an unusable journal is reported even for an empty key.
    if (noKey) {
        return true;
    }

    const auto query = _queryManager.get(key, sql, _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, value);

    // Without these lookups the sync cannot go on: a failure closes the database, and the next
    // operation reopens and checks it.
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        close();
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << notFoundText << what.toString() << "Error:" << query->error();
        close();
        return false;
    }
    return !next.hasData || readFileRecordRow(*query, *rec);
}

// The statement text is built once and shared by all calls. The empty name is passed on as having
// no key, so it finds nothing and is no error.
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    static const QByteArray sql = fileRecordQuery + " WHERE phash=?1";
    return lookupFileRecord(PreparedSqlQueryManager::GetFileRecordQuery, sql, getPHash(filename), filename.isEmpty(),
        QStringLiteral("No journal entry found for"), filename, rec);
}

// A smaller and faster look-up than getFileRecord: two columns, and answers that are kept between
// calls. A path without a row leaves _known false, and that answer is kept as well.
bool SyncJournalDb::getFileStatusRecord(const QByteArray &filename, FileStatusRecord *rec)
{
    QMutexLocker locker(&_mutex);
    *rec = {};
    if (_metadataTableIsEmpty || filename.isEmpty()) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    // Kept by the path's hash, the key of the file table: two paths of one hash name one row.
    const qint64 phash = getPHash(filename);
    if (const auto kept = _fileStatusRecords.constFind(phash); kept != _fileStatusRecords.cend()) {
        *rec = *kept;
        return true;
    }

    const auto query = _queryManager.get(
        PreparedSqlQueryManager::GetFileStatusRecordQuery, "SELECT type, remotePerm FROM metadata WHERE phash=?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    // The type is checked as in readFileRecordRow, so both look-ups report a damaged row as the
    // same kind of item.
    query->bindValue(1, phash);
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << query->error();
        close();
        return false;
    }
    if (next.hasData) {
        const int type = query->intValue(0);
        rec->_known = true;
        rec->_type = isKnownItemType(type) ? static_cast<ItemType>(type) : TirvoEnums::ItemTypeSkip;
        rec->_remotePerm = RemotePermissions::fromDbValue(query->baView(1));
    }
    // A file manager asks about every item it shows, and again on each redraw: the answers of a
    // few large folders are kept, in at most a megabyte or two.
    if (_fileStatusRecords.size() >= maxFileStatusRecords) {
        _fileStatusRecords.clear();
    }
    _fileStatusRecords.insert(phash, *rec);
    return true;
}

bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    static const QByteArray sql = fileRecordQuery + " WHERE e2eMangledName=?1";
    return lookupFileRecord(PreparedSqlQueryManager::GetFileRecordByMangledNameQuery, sql, mangledName,
        mangledName.isEmpty(), QStringLiteral("No journal entry found for mangled name"), mangledName, rec);
}

// Passes each record of a query to the callback as it is read. The caller must hold the mutex,
// which stays held during the callbacks. False can come after some records have already been
// delivered, so a caller that needs all or nothing has to collect them first.
bool SyncJournalDb::forEachFileRecord(
    Key key, const QByteArray &sql, const QVariantList &values, const RecordConsumer &rowCallback)
{
    QIV_ENFORCE(rowCallback);
    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    const auto query = _queryManager.get(key, sql, _db);
    return bindAndExec(query, values) && forEachRow(*query, [&] {
        // A new record for each row, so that the callback may move it away.
        SyncJournalFileRecord rec;
        if (!readFileRecordRow(*query, rec)) {
            return false;
        }
        rowCallback(std::move(rec));
        return true;
    });
}

// The number 0 stands for no inode and is not searched for; avoidRenamesOnNextSync relies on this
// when it sets inodes to 0. If several rows share an inode, one of them is returned, with no order
// promised.
bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);
    rec->_path.clear();
    // Nothing to find: the query, its values and the row callback are not even made.
    if (inode == 0 || _metadataTableIsEmpty) {
        return true;
    }
    return forEachFileRecord(PreparedSqlQueryManager::GetFileRecordByInodeQuery,
        fileRecordQuery + " WHERE inode=?1 LIMIT 1", {inode},
        [rec](const SyncJournalFileRecord &found) { *rec = found; });
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    // Records whose id was cleared by avoidRenamesOnNextSync all have an empty one, so searching
    // for it would return unrelated files.
    if (fileId.isEmpty()) {
        return true;
    }
    return forEachFileRecord(PreparedSqlQueryManager::GetFileRecordsByFileIdQuery, fileRecordQuery + " WHERE fileid=?1",
        {fileId}, rowCallback);
}

// Lists everything below a folder, at any depth, but not the folder itself: "docs" is not greater
// than "docs/". The range for "docs" runs from "docs/" to "docs0" and so leaves out "docs-old" and
// "docs0".
bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    // The root needs a statement of its own: an empty path would give the range from "/" to "0",
    // which holds no path that starts with a name.
    if (path.isEmpty()) {
        return forEachFileRecord(
            PreparedSqlQueryManager::GetAllFilesQuery, fileRecordQuery + subtreeOrder, {}, rowCallback);
    }
    // Items in encrypted folders are found below their plain path as well as below their mangled one.
    return forEachFileRecord(PreparedSqlQueryManager::GetFilesBelowPathQuery,
        fileRecordQuery
            + " WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND e2eMangledName < "
              "(?1||'0'))"
            + subtreeOrder,
        {path}, rowCallback);
}

bool SyncJournalDb::takeFilesInPath(const QByteArray &path, const RecordConsumer &consumer)
{
    QMutexLocker locker(&_mutex);
    QIV_ENFORCE(consumer);
    if (_metadataTableIsEmpty) {
        return true;
    }
    // Every folder of every run is read: the whole rows of its few unusual records first, then the
    // usual columns of all its records, which are the whole record of the others.
    const qint64 folderHash = getPHash(path);
    QHash<QByteArray, SyncJournalFileRecord> unusualRecords;
    if (!forEachFileRecord(PreparedSqlQueryManager::ListUnusualFilesInPathQuery, unusualRecordsInPathQuery,
            {folderHash}, [&](SyncJournalFileRecord &&rec) { unusualRecords.insert(rec._path, std::move(rec)); })) {
        return false;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::ListFilesInPathQuery,
        "SELECT " + usualRecordColumns + " FROM metadata WHERE parent_hash(path) = ?1", _db);
    return bindAndExec(query, {folderHash}) && forEachRow(*query, [&] {
        SyncJournalFileRecord rec;
        if (!readUsualRecordColumns(*query, rec)) {
            return false;
        }
        // A child's path is the folder's path, "/" and a name without "/".
        if (!rec._path.startsWith(path) || rec._path.indexOf('/', path.size() + 1) != -1) {
            qCWarning(lcDb) << "hash collision" << path << rec.path();
            return true;
        }
        const auto unusual = unusualRecords.find(rec._path);
        consumer(unusual == unusualRecords.end() ? std::move(rec) : std::move(*unusual));
        return true;
    });
}

// All children are read before the first callback runs, so no statement is being stepped while the
// callbacks work. If reading fails midway, the children read so far are still passed on and the
// result is false.
bool SyncJournalDb::listFilesInPath(const QByteArray &path, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    QIV_ENFORCE(rowCallback);
    // The children are put in subtree order here rather than by the database, whose sort would copy
    // every column of every row once more.
    std::vector<SyncJournalFileRecord> children;
    const bool read
        = takeFilesInPath(path, [&children](SyncJournalFileRecord &&rec) { children.push_back(std::move(rec)); });
    // Sorting positions instead of the records keeps the sort from moving large objects around;
    // the records stay where they are and are visited through the sorted positions.
    std::vector<qsizetype> order(children.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
        [&children](qsizetype a, qsizetype b) { return inSubtreeOrder(children[a]._path, children[b]._path); });
    for (const qsizetype child : order) {
        rowCallback(children[child]);
    }
    return read;
}

// Deletes the record itself by its hash and, if asked, everything below it by range. The range
// does not include the folder, so both statements are needed for a whole tree. Deleting a path
// without a record also succeeds.
bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    if (!execCachedQuery(PreparedSqlQueryManager::DeleteFileRecordQuery, "DELETE FROM metadata WHERE phash=?1",
            {getPHash(filename.toUtf8())})) {
        return false;
    }
    if (!recursively) {
        return true;
    }
    return execCachedQuery(PreparedSqlQueryManager::DeleteFileRecordsBelowQuery,
        "DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))", {filename});
}

bool SyncJournalDb::updateFileRecordChecksum(
    const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;
    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    // Must follow checkConnect, as it may itself read and write the checksumtype table.
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    // Success means that the statement ran. A path without a record changes no row and still gives
    // true.
    return execCachedQuery(PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        "UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;",
        {phash, contentChecksum, checksumTypeId});
}

// Updates only what is known from the local file, together with the lock. Etag, file id,
// permissions and encryption status stay as they are, so the kept answers about encrypted
// ancestors remain valid, unlike after setFileRecord. A file without a record is not added.
bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
    qint64 modtimeNsec, qint64 changeTimeNsec, const SyncJournalFileLockInfo &lockInfo)
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;
    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    return execCachedQuery(PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        "UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, lockOwnerDisplayName=?7, "
        "lockOwnerId=?8, lockOwnerEditor=?9, lockTime=?10, lockTimeout=?11, lockToken=?12, modtimeNsec=?13, "
        "changeTimeNsec=?14 WHERE phash == ?1;",
        {phash, inode, modtime, size, int(lockInfo._locked), lockInfo._lockOwnerType, lockInfo._lockOwnerDisplayName,
            lockInfo._lockOwnerId, lockInfo._lockOwnerEditor, lockInfo._lockTime, lockInfo._lockTimeout,
            lockInfo._lockToken, modtimeNsec, changeTimeNsec});
}

// Tells whether any of the numeric ids belongs to a stored file. An empty list, a missing
// connection and a failed query give false as well.
bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty()) {
        return false;
    }
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }

    // The ids travel as one JSON array, so a single cached statement serves lists of any length:
    // 12 and 34 become ["12","34"], which json_each turns into two rows. SQLite keeps the written
    // order of a CROSS JOIN, which is what puts the ids first.
    QJsonArray ids;
    for (const auto id : fileIds) {
        ids.append(QString::number(id));
    }
    // The integer conversion takes the leading digits of a stored id, so "123abc" matches 123.
    const auto query = _queryManager.get(PreparedSqlQueryManager::HasFileIdsQuery,
        // The ids go first, so that each is looked up through the index of the numeric file ids.
        "SELECT 1 FROM json_each(?1) CROSS JOIN metadata ON CAST(metadata.fileid AS INTEGER) = CAST(json_each.value "
        "AS INTEGER) LIMIT 1;",
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, QJsonDocument(ids).toJson(QJsonDocument::Compact));
    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }
    return query->next().hasData && query->intValue(0) == 1;
}

// An empty result object means that the query failed; one with both flags false means that the
// subtree has neither kind. An empty path stands for the whole table.
Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    // DISTINCT reduces the subtree to its different types, so only a few rows are stepped through,
    // however many files there are.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetSubtreeItemTypesQuery,
        "SELECT DISTINCT type FROM metadata WHERE (?1 == '' OR path == ?1 OR (path > (?1||'/') AND path < (?1||'0')));",
        _db);
    HasHydratedDehydrated result;
    const bool ok = bindAndExec(query, {path}) && forEachRow(*query, [&] {
        // A file waiting for dehydration still counts as hydrated, and one waiting for its
        // download still counts as dehydrated. A subtree can set both flags.
        switch (query->intValue(0)) {
        case TirvoEnums::ItemTypeFile:
        case TirvoEnums::ItemTypeVirtualFileDehydration:
            result.hasHydrated = true;
            break;
        case TirvoEnums::ItemTypeVirtualFile:
        case TirvoEnums::ItemTypeVirtualFileDownload:
            result.hasDehydrated = true;
            break;
        default:
            break;
        }
    });
    if (!ok) {
        return {};
    }
    return result;
}

// Encrypted folders

bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    // Empty parts are skipped, so "/a/b/" and "a/b" give the same folders. A path of slashes alone
    // leaves no part and is refused.
    auto parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // From the folder upwards: the top of an encrypted subtree is encrypted but keeps its plain name.
    while (!parts.isEmpty()) {
        if (!getFileRecord(parts.join(QLatin1Char('/')).toUtf8(), rec)) {
            return false;
        }
        if (rec->isE2eEncrypted() && rec->_e2eMangledName->isEmpty()) {
            return true;
        }
        parts.removeLast();
    }
    // No such folder was found, but every look-up worked. The record then holds the result for the
    // topmost folder, so the caller has to check whether it is encrypted.
    return true;
}

// Searches the folders above an item, nearest first: for "a/b/c.txt" it asks for "a/b" and then
// "a". The item itself is never asked for. True means that the look-ups worked, not that an
// encrypted folder was found.
bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    const auto slash = filename.lastIndexOf(QLatin1Char('/'));
    // Without a slash there is no folder above. Splitting the empty text still gives one empty
    // part, for which getFileRecord finds nothing.
    auto parts = (slash < 0 ? QString() : filename.left(slash)).split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString candidate = parts.join(QLatin1Char('/'));
        if (!getFileRecord(candidate.toUtf8(), rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << candidate;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted()) {
            return true;
        }
        parts.removeLast();
    }
    return true;
}

bool SyncJournalDb::hasEncryptedAncestor(const QString &filename)
{
    QMutexLocker locker(&_mutex);
    // Connecting first, as every read does: a journal that left its path, or one that another
    // connection may write, gives no kept answer.
    if (!checkConnect()) {
        return false;
    }
    // The answer is kept for the folder, so all items directly in it share one: after "a/b/x", the
    // question for "a/b/y" needs no query.
    const qsizetype slash = filename.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : filename.left(slash);
    if (const auto known = _encryptedAncestorAnswers.constFind(folder); known != _encryptedAncestorAnswers.cend()) {
        return *known;
    }
    SyncJournalFileRecord record;
    // A failure reads as false but is not kept, so it is not mistaken for an answer later.
    if (!findEncryptedAncestorForRecord(filename, &record)) {
        return false;
    }
    // Tested again because a search that ends without a match leaves the record of the topmost
    // folder behind, which can be valid without being encrypted. The mutex is held until the
    // answer is stored, so setFileRecord cannot change a folder in between.
    const bool found = record.isValid() && record.isE2eEncrypted();
    _encryptedAncestorAnswers.insert(folder, found);
    return found;
}

// The upper limit is not included, so a status equal to or below Encrypted selects nothing.
bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    return forEachFileRecord(PreparedSqlQueryManager::ListE2eeFoldersBelowStatusQuery,
        fileRecordQuery + " WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2" + subtreeOrder,
        {int(JournalDbEncryptionStatus::Encrypted), status}, rowCallback);
}

// Discovery scheduling and bulk record operations

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }
    // Stored paths have no slash at the end, so "a/b/" has to become "a/b" before it is compared.
    // The column md5 holds the etag. For "a/b", the row "a" matches too, because "a/b" lies
    // between "a/" and "a0".
    const QByteArray folder = path.endsWith('/') ? path.chopped(1) : path;

    // The folder and every folder above it.
    SqlQuery query("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) "
                   "AND type == 2;",
        _db);
    query.bindValue(1, folder);
    if (!query.exec()) {
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(path)), query);
    }

    // Keep the current sync from writing real etags over the invalid ones.
    _etagStorageFilter.append(folder + '/');
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }
    forceRemoteDiscoveryNextSyncLocked();
}

// Clears the identity of an item and of everything below it, so that it cannot be recognised under
// a new path. The values written are the ones that getFileRecordsByFileId and getFileRecordByInode
// refuse to search for.
void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    {
        QMutexLocker locker(&_mutex);
        if (!checkConnect()) {
            return;
        }
        SqlQuery query("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
                       "(?1||'0')))",
            _db);
        query.bindValue(1, path);
        if (!query.exec()) {
            sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);
        }
    }
    // Without file ids the items look new: make sure the next discovery lists them on the server.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }
    // Emptying a whole table reports no row to the connection's hook.
    _fileStatusRecords.clear();
    // Both kept answers go before the deletion is tried; if it fails, they are simply read again.
    _encryptedAncestorAnswers.clear();
    SqlQuery query(_db);
    query.prepare("DELETE FROM metadata;");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

bool SyncJournalDb::markVirtualFileForDownload(const QByteArray &path)
{
    SyncJournalFileRecord record;
    if (!getFileRecord(path, &record)) {
        qCWarning(lcDb) << "could not get file from local DB" << path;
        return false;
    }
    if (!record.isValid()) {
        qCInfo(lcDb) << "Did not find file in db";
        return false;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcDb) << "The file is not virtual";
        return false;
    }
    record._type = TirvoEnums::ItemTypeVirtualFileDownload;
    if (const auto written = setFileRecord(record); !written) {
        qCWarning(lcDb) << "Error when setting the file record to the database" << path << written.error();
        return false;
    }
    return true;
}

// Turns items of type 4 below the path into type 5, and then invalidates the etags of rows of type
// 2 so that these are listed again. An empty path covers the whole table in both statements.
void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    // One query object serves both statements in turn, so the path has to be bound again after
    // each prepare. The context text must contain %1, which is replaced by the path.
    const auto runWithPath = [&](SqlQuery &query, const QByteArray &sql, const QString &context) {
        query.prepare(sql);
        query.bindValue(1, path);
        if (!query.exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            sqlFail(context.arg(QString::fromUtf8(path)), query);
        }
    };
    SqlQuery query(_db);
    runWithPath(query,
        "UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;",
        QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1"));
    // This reaches further than the first statement: for "a/b" it covers the rows below, "a/b"
    // itself and "a" above it, whereas the type change leaves "a/b" and "a" alone.
    runWithPath(query,
        "UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' "
        "OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;",
        QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1"));
}

} // namespace Qiv
