#pragma once

#include <QObject>

// Vocabulary of the low-level layer, shared with the journal, discovery and propagation.
// The numbers are stored in journals and stat records: they never change.
namespace TirvoEnums {
Q_NAMESPACE

enum ItemType {
    ItemTypeFile = 0,
    ItemTypeSoftLink = 1,
    ItemTypeDirectory = 2,
    ItemTypeSkip = 3,
    ItemTypeVirtualFile = 4,
    ItemTypeVirtualFileDownload = 5,
    ItemTypeVirtualFileDehydration = 6,
    ItemTypeVirtualDirectory = 7,
};
Q_ENUM_NS(ItemType)

/// A folder, or the placeholder of one.
constexpr bool isDirectoryType(ItemType type)
{
    return type == ItemTypeDirectory || type == ItemTypeVirtualDirectory;
}

// Every instruction is one bit, so that sets of instructions test with one mask.
enum SyncInstructions {
    TIRVO_INSTRUCTION_NONE = 0,
    TIRVO_INSTRUCTION_EVAL = 1 << 0,
    TIRVO_INSTRUCTION_REMOVE = 1 << 1,
    TIRVO_INSTRUCTION_RENAME = 1 << 2,
    TIRVO_INSTRUCTION_EVAL_RENAME = 1 << 11,
    TIRVO_INSTRUCTION_NEW = 1 << 3,
    TIRVO_INSTRUCTION_CONFLICT = 1 << 4,
    TIRVO_INSTRUCTION_IGNORE = 1 << 5,
    TIRVO_INSTRUCTION_SYNC = 1 << 6,
    TIRVO_INSTRUCTION_STAT_ERROR = 1 << 7,
    TIRVO_INSTRUCTION_ERROR = 1 << 8,
    TIRVO_INSTRUCTION_TYPE_CHANGE = 1 << 9,
    TIRVO_INSTRUCTION_UPDATE_METADATA = 1 << 10,
    TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT = 1 << 12,
    TIRVO_INSTRUCTION_UPDATE_VFS_METADATA = 1 << 13,
    TIRVO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA = 1 << 14,
};
Q_ENUM_NS(SyncInstructions)

enum tirvo_status_codes_e {
    TIRVO_STATUS_OK = 0,
    TIRVO_STATUS_ERROR = 1024,
    TIRVO_STATUS_UNSUCCESSFUL,
    TIRVO_STATUS_STATEDB_LOAD_ERROR,
    TIRVO_STATUS_UPDATE_ERROR,
    TIRVO_STATUS_TIMEOUT,
    TIRVO_STATUS_HTTP_ERROR,
    TIRVO_STATUS_PERMISSION_DENIED,
    TIRVO_STATUS_NOT_FOUND,
    TIRVO_STATUS_FILE_EXISTS,
    TIRVO_STATUS_OUT_OF_SPACE,
    TIRVO_STATUS_SERVICE_UNAVAILABLE,
    TIRVO_STATUS_STORAGE_UNAVAILABLE,
    TIRVO_STATUS_FILE_SIZE_ERROR,
    TIRVO_STATUS_OPENDIR_ERROR,
    TIRVO_STATUS_READDIR_ERROR,
    TIRVO_STATUS_OPEN_ERROR,
    TIRVO_STATUS_ABORTED,
    TIRVO_STATUS_INDIVIDUAL_IS_SYMLINK,
    TIRVO_STATUS_INDIVIDUAL_IGNORE_LIST,
    TIRVO_STATUS_INDIVIDUAL_IS_INVALID_CHARS,
    TIRVO_STATUS_INDIVIDUAL_TRAILING_SPACE,
    TIRVO_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME,
    TIRVO_STATUS_INDIVIDUAL_EXCLUDE_HIDDEN,
    TIRVO_STATUS_INVALID_CHARACTERS,
    TIRVO_STATUS_INDIVIDUAL_STAT_FAILED,
    TIRVO_STATUS_FORBIDDEN,
    TIRVO_STATUS_INDIVIDUAL_TOO_DEEP,
    TIRVO_STATUS_INDIVIDUAL_IS_CONFLICT_FILE,
    TIRVO_STATUS_INDIVIDUAL_CANNOT_ENCODE,
};
Q_ENUM_NS(tirvo_status_codes_e)

} // namespace TirvoEnums
