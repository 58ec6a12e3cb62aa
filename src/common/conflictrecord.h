#pragma once

#include <QByteArray>
#include <QMetaType>

namespace Qiv {

/// The version a conflict copy (or a copy moved aside for a letter-case clash) diverged from.
struct ConflictRecord
{
    /// Path of the conflict copy, relative to the sync folder.
    QByteArray _path;
    /// Server file id of the base version; may be empty.
    QByteArray _baseFileId;
    /// Modification time of the base version, seconds since the epoch; -1 when unknown.
    qint64 _baseModtime = -1;
    /// Etag of the base version; may be empty.
    QByteArray _baseEtag;
    /// Path of the base file when the record was made; for a case clash, the path it clashed with.
    QByteArray _initialBasePath;

    /// Lookups that find nothing give a record without a path.
    bool isValid() const { return !_path.isEmpty(); }
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::ConflictRecord)
