#pragma once

#include "result.h"
#include "syncjournalfilerecord.h"

#include <QString>

namespace Qiv {

/// Where discovery has the few file records written that it settles before propagation: the
/// server's side of a record, the record of a folder this client created unrecorded, the records of
/// folders moved on both sides, of a moved file's source that comes back and of entries gone on both
/// sides. The engine hands the run's propagator to its DiscoveryPhase; discovery writes no record
/// itself. Each call writes at once, in the journal's open transaction, and tells whether the
/// journal took the change.
class DiscoveryRecordWriter
{
public:
    virtual ~DiscoveryRecordWriter() = default;

    /// Writes the record, in the place of the one at its path.
    virtual Result<void, QString> writeRecord(const SyncJournalFileRecord &record) = 0;
    /// Deletes the record at path, with the records below it when recursively.
    virtual bool deleteRecord(const QString &path, bool recursively) = 0;
};

} // namespace Qiv
