#pragma once

#include "sqlquery.h"

namespace Qiv {

class SqlDatabase;

/// Handle to a cached statement of a PreparedSqlQueryManager. Tested as a boolean it tells whether the
/// statement is prepared. Its destruction resets the statement and clears its bindings, so the next
/// user of the same slot starts clean.
class PreparedSqlQuery
{
    Q_DISABLE_COPY_MOVE(PreparedSqlQuery)

public:
    ~PreparedSqlQuery();

    explicit operator bool() const { return _ok; }
    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const { return *_query; }

private:
    PreparedSqlQuery(SqlQuery *query, bool ok);

    SqlQuery *_query;
    bool _ok;

    friend class PreparedSqlQueryManager;
};

/// The statements a journal runs often, each prepared once per connection in its own slot and reused.
/// A slot is bound to one database at its first use; closing that database finalizes the slot's
/// statement, and the next get() with a statement text prepares it again on the new connection.
class PreparedSqlQueryManager
{
    Q_DISABLE_COPY_MOVE(PreparedSqlQueryManager)

public:
    enum Key {
        GetFileRecordQuery = 0,
        GetFileRecordByMangledNameQuery = 1,
        GetFileRecordByInodeQuery = 2,
        GetFileRecordsByFileIdQuery = 3,
        GetFilesBelowPathQuery = 4,
        GetAllFilesQuery = 5,
        ListFilesInPathQuery = 6,
        SetFileRecordQuery = 7,
        SetFileRecordChecksumQuery = 8,
        SetFileRecordLocalMetadataQuery = 9,
        GetDownloadInfoQuery = 10,
        SetDownloadInfoQuery = 11,
        DeleteDownloadInfoQuery = 12,
        GetUploadInfoQuery = 13,
        SetUploadInfoQuery = 14,
        DeleteUploadInfoQuery = 15,
        DeleteFileRecordQuery = 16,
        DeleteFileRecordsBelowQuery = 17,
        GetErrorBlacklistQuery = 18,
        SetErrorBlacklistQuery = 19,
        GetSelectiveSyncListQuery = 20,
        GetChecksumTypeIdQuery = 21,
        GetChecksumTypeQuery = 22,
        InsertChecksumTypeQuery = 23,
        GetDataFingerprintQuery = 24,
        DeleteDataFingerprintQuery = 25,
        InsertDataFingerprintQuery = 26,
        SetKeyValueStoreQuery = 27,
        GetKeyValueStoreQuery = 28,
        DeleteKeyValueStoreQuery = 29,
        GetConflictRecordQuery = 30,
        SetConflictRecordQuery = 31,
        GetCaseConflictRecordByBasePathQuery = 32,
        GetCaseConflictRecordByPathQuery = 33,
        SetCaseConflictRecordQuery = 34,
        DeleteCaseConflictRecordQuery = 35,
        GetCaseConflictRecordPathsQuery = 36,
        DeleteConflictRecordQuery = 37,
        GetRawPinStateQuery = 38,
        GetEffectivePinStateQuery = 39,
        GetSubtreePinStatesQuery = 40,
        GetSubtreeItemTypesQuery = 41,
        SetPinStateQuery = 42,
        WipePinStatesQuery = 43,
        SetE2EeLockedFolderQuery = 44,
        GetE2EeLockedFolderQuery = 45,
        GetE2EeLockedFoldersQuery = 46,
        DeleteE2EeLockedFolderQuery = 47,
        ListE2eeFoldersBelowStatusQuery = 48,
        RepairEncryptionStatusQuery = 49,
        SetE2EeFolderTrustQuery = 50,
        HasFileIdsQuery = 51,
        GetE2EeFolderTrustQuery = 52,
        GetFileStatusRecordQuery = 53,
        SetDownloadPlacedChecksumQuery = 54,
        ListUnusualFilesInPathQuery = 55,
        SlotCount = 56,
    };

    PreparedSqlQueryManager() = default;

    /// The slot's statement, prepared from sql on db at first use (and after db was closed).
    /// A slot serves one database for the manager's lifetime.
    PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);
    /// The slot's statement, which must already be prepared.
    PreparedSqlQuery get(Key key);

private:
    // Destroyed from the last slot down to the first; each finalizes what it still holds.
    SqlQuery _queries[SlotCount];
};

} // namespace Qiv
