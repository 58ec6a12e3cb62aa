/*
 * Extracts the numeric part of a record's file id and compares two records member by member.
 */
#include "syncjournalfilerecord.h"

#include <algorithm>

namespace Qiv {

QByteArray SyncJournalFileRecord::numericFileId() const
{
    // "00042abc" gives "00042" with its zeros kept; an id that begins with another character gives
    // an empty array.
    const auto firstNonDigit
        = std::find_if(_fileId.cbegin(), _fileId.cend(), [](char c) { return c < '0' || c > '9'; });
    if (firstNonDigit == _fileId.cend()) {
        return _fileId;
    }
    return _fileId.left(firstNonDigit - _fileId.cbegin());
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    // A new member takes part only once it is listed here.
    return lhs._path == rhs._path && lhs._inode == rhs._inode && lhs._modtime == rhs._modtime
        && lhs._modtimeNsec == rhs._modtimeNsec && lhs._changeTimeNsec == rhs._changeTimeNsec && lhs._type == rhs._type
        && lhs._etag == rhs._etag && lhs._fileId == rhs._fileId && lhs._fileSize == rhs._fileSize
        && lhs._remotePerm == rhs._remotePerm && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote
        && lhs._checksumHeader == rhs._checksumHeader;
}

} // namespace Qiv
