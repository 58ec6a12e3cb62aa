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
    /// Of a case-clash copy: its size in bytes, modification time (seconds since the epoch) and
    /// content checksum header ("TYPE:value") when it was made; -1, -1 and empty when unknown, as for
    /// copies that older versions made. Only a copy seen in this state may be removed.
    qint64 _copySize = -1;
    qint64 _copyModtime = -1;
    QByteArray _copyChecksum;

    /// Lookups that find nothing give a record without a path.
    bool isValid() const { return !_path.isEmpty(); }
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::ConflictRecord)
