#pragma once

#include <sqlite3.h>

// How the SQL layer reads SQLite's result codes.
namespace Qiv::SqliteResult {

/// Anything but success, a row, or the end of the rows.
inline bool isError(int result)
{
    return result != SQLITE_OK && result != SQLITE_ROW && result != SQLITE_DONE;
}

/// Another connection holds the file (the primary code of an extended one too): nothing is known
/// about the database's contents.
inline bool isBusyOrLocked(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

/// SQLite's verdict that the file's contents are damaged or no database at all. Every other failure
/// (locks, I/O, memory, a full disk) says nothing about the contents.
inline bool isDamage(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace Qiv::SqliteResult
