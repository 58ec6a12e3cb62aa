#pragma once

// The helpers that the directory job's source files share; not part of its interface.

#include "discovery/localinfo.h"
#include "discovery/syncdecision.h"
#include "jobs/dav/remoteinfo.h"
#include "syncjournaldb.h"

#include <QLatin1StringView>

namespace Qiv::ProcessDirectoryJobDetail {

inline const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

/// Case-clash copies carry it in their names.
const QLatin1StringView caseClashMark("(case clash from");

/// Whether the server's version of a file is the content of an upload of this client that the
/// journal's upload entry names: one whose answer a run that ended early never recorded.
inline bool holdsUpload(const RemoteInfo &serverEntry, const SyncJournalDb::UploadInfo &upload)
{
    return !serverEntry.checksumHeader.isEmpty() && upload._valid
        && upload._contentChecksum == serverEntry.checksumHeader;
}

/// What the decision of a path is made from, taken from discovery's side of it.
SyncDecision::ServerFacts serverFacts(const RemoteInfo &serverEntry);
SyncDecision::RecordFacts recordFacts(const SyncJournalFileRecord &record);
SyncDecision::LocalFacts localFacts(const LocalInfo &localEntry);

/// The item's decision so far (its instruction, direction and type), for a step that revises it.
SyncDecision::Decision decisionOf(const SyncFileItem &item);
/// The item takes the revised decision's instruction, direction and type.
void takeDecision(SyncFileItem &item, const SyncDecision::Decision &decision);

} // namespace Qiv::ProcessDirectoryJobDetail
