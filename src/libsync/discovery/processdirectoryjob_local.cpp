// The directory job's analysis of one entry, second half: the local side against the journal, combined
// with the server side's decision; conflicts, the quota check and checksums of local files.
#include "checksums.h"
#include "computechecksum.h"
#include "discovery/discoveryphase.h"
#include "discovery/discoveryrecordwriter.h"
#include "discovery/foldercreationtrace.h"
#include "discovery/processdirectoryjob.h"
#include "discovery/processdirectoryjob_p.h"
#include "filesystembase.h"
#include "platform/filesystem.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QMimeDatabase>

namespace Qiv {

using namespace ProcessDirectoryJobDetail;

namespace {

/// Modification times that cannot be synced.
bool isInvalidModificationTime(qint64 modtime)
{
    return !FileSystem::isSyncedModTime(modtime);
}

/// The free space of a folder to which no quota applies.
constexpr qint64 unlimitedFreeSpace = -3;

/// The record takes the server's entry, as discovery listed it, at the path.
void takeServerEntry(SyncJournalFileRecord &record, const QString &path, const RemoteInfo &serverEntry)
{
    // The record is overwritten field by field, so one read from the journal beforehand keeps what
    // is not named here, such as its inode and local change times. The type is not set either:
    // each of the three callers sets _type itself after this call.
    record._path = path.toUtf8();
    record._etag = serverEntry.etag;
    record._fileId = serverEntry.fileId;
    record._modtime = serverEntry.modtime;
    record._fileSize = serverEntry.size;
    record._remotePerm = serverEntry.remotePerm;
    // Either sign is enough: the shared flag in the permissions, or the listing's own mark that
    // this user shared the entry. takeServerData applies the same rule to the item, and the two
    // must stay alike.
    record._isShared = serverEntry.remotePerm.testBit(RemotePermissions::SharedFlag) || serverEntry.sharedByMe;
    record._sharedByMe = serverEntry.sharedByMe;
    record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    record._checksumHeader = serverEntry.checksumHeader;
}

} // namespace

namespace ProcessDirectoryJobDetail {

// Copies the listing as it came. Whether the server was listed at all, and what is known of an
// unrecorded upload, stays at the defaults here: decisionFacts, settleLocalSide and
// analyzeServerChange fill those in, since they need the query mode or a journal lookup.
SyncDecision::ServerFacts serverFacts(const RemoteInfo &serverEntry)
{
    SyncDecision::ServerFacts facts;
    facts.present = serverEntry.isValid();
    facts.isDirectory = serverEntry.isDirectory;
    facts.size = serverEntry.size;
    facts.modtime = serverEntry.modtime;
    facts.etag = serverEntry.etag;
    facts.fileId = serverEntry.fileId;
    facts.checksumHeader = serverEntry.checksumHeader;
    facts.permissions = serverEntry.remotePerm;
    return facts;
}

// The live photo mark is left out because it depends on the local entry and on the item's file
// name as well; decisionFacts adds it.
SyncDecision::RecordFacts recordFacts(const SyncJournalFileRecord &record)
{
    SyncDecision::RecordFacts facts;
    facts.present = record.isValid();
    facts.type = record._type;
    facts.size = record._fileSize;
    facts.modtime = record._modtime;
    facts.inode = record._inode;
    facts.modtimeNsec = record._modtimeNsec;
    facts.changeTimeNsec = record._changeTimeNsec;
    facts.etag = record._etag;
    facts.fileId = record._fileId;
    facts.checksumHeader = record._checksumHeader;
    facts.permissions = record._remotePerm;
    facts.ignoredChildrenRemote = record._ignoredChildrenRemote;
    return facts;
}

// An entry that is not valid gives facts with present unset. That alone does not say whether the
// file is gone or the folder was not listed; decisionFacts tells the two apart.
SyncDecision::LocalFacts localFacts(const LocalInfo &localEntry)
{
    SyncDecision::LocalFacts facts;
    facts.present = localEntry.isValid();
    facts.type = localEntry.type;
    facts.isDirectory = localEntry.isDirectory;
    facts.isVirtualFile = localEntry.isVirtualFile;
    facts.size = localEntry.size;
    facts.modtime = localEntry.modtime;
    facts.modtimeNsec = localEntry.modtimeNsec;
    facts.changeTimeNsec = localEntry.changeTimeNsec;
    facts.inode = localEntry.inode;
    facts.isMetadataMissing = localEntry.isMetadataMissing;
    facts.isPermissionsInvalid = localEntry.isPermissionsInvalid;
    return facts;
}

// Only these three fields are filled. The others keep the defaults of a new decision, so the
// result suits a step such as decideByChecks that revises an outcome, not one that needs the
// metadata or lookup requests of the first decision.
SyncDecision::Decision decisionOf(const SyncFileItem &item)
{
    SyncDecision::Decision decision;
    decision.instruction = item._instruction;
    decision.direction = item._direction;
    decision.type = item._type;
    return decision;
}

// The type is taken without a test, unlike in applyDecision, where ItemTypeSkip means that the
// item keeps its type. A decision passed here must therefore carry a real type, as one that began
// with decisionOf does.
void takeDecision(SyncFileItem &item, const SyncDecision::Decision &decision)
{
    item._instruction = decision.instruction;
    item._direction = decision.direction;
    item._type = decision.type;
}

} // namespace ProcessDirectoryJobDetail

// The facts are a snapshot of the item as it stands at the call: its file name and encryption
// status are read from it. Where there is a server entry, takeServerData has to run first, or the
// encryption test would go by the journal's status.
SyncDecision::Facts ProcessDirectoryJob::decisionFacts(const SyncFileItem &item, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    SyncDecision::Facts facts;
    facts.server = serverFacts(serverEntry);
    // An absent server entry then means that nobody asked the server, not that the entry was
    // deleted there. Without this mark both cases would reach the decision as "not present".
    if (_serverQueryMode == ParentNotChanged)
        facts.server.listing = SyncDecision::ServerFacts::Listing::NotListed;
    facts.record = recordFacts(dbEntry);
    // Only a deletion here asks whether the record is a live photo's video.
    facts.record.isLivePhotoVideo = dbEntry._isLivePhoto && !localEntry.isValid()
        && QMimeDatabase()
               .mimeTypeForFile(item._file, QMimeDatabase::MatchExtension)
               .inherits(QStringLiteral("video/quicktime"));
    facts.local = localFacts(localEntry);
    // The same distinction for the local side: a file missing from a folder that was not listed
    // has not been deleted.
    if (_localQueryMode == ParentNotChanged)
        facts.local.listing = SyncDecision::LocalFacts::Listing::NotListed;
    facts.flags.vfsWithSuffix = _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
    facts.flags.unencryptedInEncryptedFolder = _isInsideEncryptedTree
        && item._e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // Both are looked up in the journal where the decision asks for them.
    facts.flags.placedKnown = false;
    facts.flags.uploadKnown = false;
    facts.flags.localModtimeValid = !isInvalidModificationTime(localEntry.modtime);
    facts.flags.windowsShortcut = FileSystem::isLnkFile(item._file);
    return facts;
}

// Prepares the local half and hands it to settleLocalSide. By now the item must carry the server
// side's outcome, because its instruction, direction and type are read back from it below as that
// decision.
void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    // Where the server side was not listed, the journal record stands in for it.
    const bool noServerEntry = _serverQueryMode == ParentNotChanged ? !dbEntry.isValid() : !serverEntry.isValid();
    // With neither a server entry nor a record standing in for one, nothing can lie below this
    // path on the server. For example, a folder that is new here gets ParentDontExist, whatever
    // mode the caller passed.
    if (noServerEntry)
        recurseQueryServer = ParentDontExist;
    // Without a server entry the item gets a default quota, so that none is left over from
    // elsewhere.
    item->setFolderQuota(serverEntry.isValid() ? serverEntry.details->folderQuota : FolderQuota {});
    if (localEntry.isValid()) {
        // Copied only from a valid local entry; otherwise the item keeps the values it came with.
        item->_inode = localEntry.inode;
        item->_localModtimeNsec = localEntry.modtimeNsec;
        item->_localChangeTimeNsec = localEntry.changeTimeNsec;
    }
    // The server side's decision is the item as the remote analysis left it.
    SyncDecision::Decision serverSide;
    // Taken once and passed on by value. settleLocalSide may run a second time after a file was
    // read, and must then start from the same server decision.
    serverSide.instruction = item->_instruction;
    serverSide.direction = item->_direction;
    serverSide.type = item->_type;
    settleLocalSide(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer,
        decisionFacts(*item, localEntry, serverEntry, dbEntry), serverSide);
}

// Decides in rounds: a decision may ask for a journal lookup or for the file's content, and is
// made again with the answer. The item is not changed until a decision asks for nothing more,
// because after a content read this whole method runs again from its start with the facts known by
// then.
void ProcessDirectoryJob::settleLocalSide(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer, SyncDecision::Facts facts, const SyncDecision::Decision &serverSide)
{
    SyncDecision::Decision decision = SyncDecision::decideLocalSide(facts, serverSide);
    // Each round answers one request, the placed checksum before the upload. The Known flag is set
    // even when the journal holds nothing for the path; without it the decision could not tell
    // "looked up and empty" from "not looked up" and would ask again.
    while (decision.lookUpPlaced || decision.lookUpUpload) {
        if (decision.lookUpPlaced) {
            facts.flags.placedChecksum = placedChecksum(path);
            facts.flags.placedKnown = true;
        } else {
            const SyncJournalDb::UploadInfo up = _phase->_journal->getUploadInfo(path._originalPath);
            // False whenever the server lists no checksum for the file, since there is then
            // nothing to compare the upload with.
            facts.server.holdsUnrecordedUpload = holdsUpload(serverEntry, up);
            facts.server.uploadChecksumHeader = up._contentChecksum;
            facts.flags.uploadKnown = true;
        }
        decision = SyncDecision::decideLocalSide(facts, serverSide);
    }
    if (decision.needsContent()) {
        // The capture copies the entries behind the reference parameters. That is needed because
        // the read may finish long after the caller has returned and its entries are gone.
        readLocalContent(item, path, facts, decision, [=, this](const SyncDecision::Facts &known) {
            settleLocalSide(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, known, serverSide);
        });
        // The rest is left to the callback, which may already have run by now:
        // computeLocalChecksum calls it at once when the checksum header names no type.
        return;
    }

    if (decision.instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE && facts.flags.unencryptedInEncryptedFolder)
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file;
    if (decision.serverChanged)
        _childChanged = true;
    if (!localEntry.isValid() && _localQueryMode == ParentNotChanged && dbEntry.isValid()) {
        // The local folder was not listed: the record stands in for the local side.
        item->_localSideFromRecord = true;
    }
    // The path is queued and the analysis stops before the item is changed or finalized, so a
    // stale record leads to no action on either side from here.
    if (decision.staleRecord) {
        qCInfo(lcDiscovery).nospace() << "Stale DB entry (missing local/server entries)"
                                      << " path=" << path._originalPath << " db_etag=" << dbEntry._etag
                                      << " db_inode=" << dbEntry._inode;
        // Until discovery ends an entry that both sides moved may still be compared with it.
        _phase->_staleRecords.append(path._originalPath);
        return;
    }
    // From here on the item carries the outcome, and the steps below read it from there. The
    // record write, the quota check and the finalization would work on the server side's decision
    // if they came before this.
    applyDecision(item, decision, localEntry, dbEntry);
    if (decision.instruction != TirvoEnums::TIRVO_INSTRUCTION_NONE)
        qCDebug(lcDiscovery) << item->_file << decision.reason;
    if (decision.recordServerSide) {
        SyncJournalFileRecord record;
        // The refreshed record is written for the journal's sake and not used further here; the
        // analysis goes on with dbEntry. A failed write has been logged by then and does not stop
        // the entry.
        recordServerSide(item, path, serverEntry, &record);
    }
    // New here: unless a case-clash copy stands for it, it may be a synced item moved here.
    if (!dbEntry.isValid() && localEntry.isValid() && decision.instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW
        && decision.direction == SyncFileItem::Up) {
        // Neither way reaches completeLocalAnalysis from here. A case clash leaves the item
        // ignored and ends the analysis, while detectLocalRename is given all the arguments needed
        // to carry it on.
        if (!ignoreForCaseClashRecord(item))
            detectLocalRename(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

// Turns the decision into item fields. The decision names where the sizes and times come from
// instead of carrying them, so both entries are needed here to look them up.
void ProcessDirectoryJob::applyDecision(const SyncFileItemPtr &item, const SyncDecision::Decision &decision,
    const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_instruction = decision.instruction;
    item->_direction = decision.direction;
    // ItemTypeSkip stands for "no opinion on the type", and the item keeps the one it has.
    if (decision.type != TirvoEnums::ItemTypeSkip)
        item->_type = decision.type;
    switch (decision.previous) {
    // Nothing to copy: processFile has already set the previous size and time from the record.
    case SyncDecision::Previous::Record:
        break;
    case SyncDecision::Previous::Local:
        item->_previousSize = localEntry.size;
        item->_previousModtime = localEntry.modtime;
        break;
    case SyncDecision::Previous::Placeholder:
        // Only the size is replaced; the previous time remains the record's.
        item->_previousSize = 1;
        break;
    }
    switch (decision.metadata) {
    case SyncDecision::Metadata::Record:
    case SyncDecision::Metadata::Server:
        // The item has them.
        break;
    case SyncDecision::Metadata::Local:
        // Size and time alone change. The item's checksum stays and the folder is not marked as
        // changed, which is what sets this case apart from LocalContent.
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        break;
    case SyncDecision::Metadata::LocalContent:
        takeLocalData(item, localEntry);
        break;
    case SyncDecision::Metadata::LocalSizeRecordedTime:
        // A local size of 0 gives way to the recorded one: with 500 bytes recorded, a local size
        // of 0 gives 500, while a local size of 20 gives 20. The time comes from the record in
        // both cases, also as the previous time.
        item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_previousModtime = dbEntry._modtime;
        _childChanged = true;
        break;
    }
    if (decision.givePlaceholderSuffix) {
        // The suffix has to be added first, since the rename target is taken from the resulting
        // name.
        addVirtualFileSuffix(item->_file);
        item->setRenameTarget(item->_file);
    }
}

// Makes the item describe the file as it is here now. The checksum is cleared because the one it
// carried, from the record or the server, was not computed from this content.
void ProcessDirectoryJob::takeLocalData(const SyncFileItemPtr &item, const LocalInfo &localEntry)
{
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    _childChanged = true;
}

QByteArray ProcessDirectoryJob::placedChecksum(const PathTuple &path) const
{
    // Looked up by the original path. The result is compared with the file's content in
    // readLocalContent, after the record's checksum.
    return _phase->_journal->getDownloadInfo(path._originalPath)._placedChecksum;
}

// Reads the file and adds what was found to the facts, then passes them to done.
// computeLocalChecksum delivers its result in the item's checksum field, so that field is saved
// before the read and put back after it.
void ProcessDirectoryJob::readLocalContent(const SyncFileItemPtr &item, const PathTuple &path,
    const SyncDecision::Facts &facts, const SyncDecision::Decision &decision,
    const std::function<void(const SyncDecision::Facts &)> &done)
{
    // The local checksum decides only; the item goes on with the one it has (the server's).
    const QByteArray listedChecksum = item->_checksumHeader;
    // One read answers one question, about the upload or about the record. The answer to the other
    // question, if an earlier read gave one, survives because the new facts start as a copy of the
    // old.
    const bool againstUpload = decision.readUpload;
    // The header in readWith supplies the checksum type. Whole headers are compared below, type
    // included, so a checksum of another type would count as different even for the same content.
    computeLocalChecksum(decision.readWith, _phase->fullLocalPath(path._localPath), item, [=](bool computed) {
        // After a failed read the item still holds the listed checksum, which must not be taken
        // for the file's own; an empty value marks the failure instead.
        const QByteArray local = computed ? item->_checksumHeader : QByteArray();
        item->_checksumHeader = listedChecksum;
        SyncDecision::Facts known = facts;
        using SyncDecision::Content;
        if (againstUpload) {
            known.uploadContent = local.isEmpty()            ? Content::Unreadable
                : local == facts.server.uploadChecksumHeader ? Content::SameAsUpload
                                                             : Content::Different;
        } else {
            // The test for an empty checksum comes first, so a file that could not be read does
            // not match an empty recorded or placed checksum. The record comes before the placed
            // one: with "SHA1:aa" recorded and "SHA1:bb" placed, a file of "SHA1:bb" is
            // SameAsPlaced, but if both were "SHA1:bb" it would be SameAsRecord.
            known.content = local.isEmpty()            ? Content::Unreadable
                : local == facts.record.checksumHeader ? Content::SameAsRecord
                : local == facts.flags.placedChecksum  ? Content::SameAsPlaced
                                                       : Content::Different;
        }
        qCInfo(lcDiscovery) << "File" << path._localPath << "was read:" << decision.reason << "; its content is"
                            << (known.content == Content::SameAsRecord ? "the recorded one"
                                       : known.content == Content::SameAsPlaced
                                       ? "the one an unrecorded download placed"
                                       : known.uploadContent == Content::SameAsUpload ? "the upload the server holds"
                                                                                      : "another");
        done(known);
    });
}

// Runs once the instruction is settled: it applies the checks that can still turn the item into an
// error, then works out whether and how the job goes below the entry on each side.
void ProcessDirectoryJob::completeLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    // A folder on any side is enough, so that a file replaced by a folder, or the reverse, still
    // has its children looked at.
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    // A local folder facing a server file that becomes a conflict copy is not entered.
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT && !item->isDirectory())
        recurse = false;
    // If neither side is to be listed, there is nothing below that could differ, and the whole
    // subtree is skipped.
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery)
        recurse = false;

    SyncDecision::ItemChecks checks;
    checks.modtimeValid = !isInvalidModificationTime(item->_modtime);
    checks.size = item->_size;
    // The quota depends on the item's instruction, direction and size, so it can be asked for only
    // after applyDecision has set them.
    checks.bytesAvailable = folderBytesAvailable(
        item, serverEntry.isValid() ? FolderQuota::ServerEntry::Valid : FolderQuota::ServerEntry::Invalid);
    checks.localPermissionsInvalid = localEntry.isPermissionsInvalid;
    const SyncDecision::Decision checked = SyncDecision::decideByChecks(decisionOf(*item), checks);
    // The item takes the outcome even when no check failed; it is then expected to be what
    // decisionOf handed in. The switch below adds the message and status that a decision does not
    // carry.
    takeDecision(*item, checked);
    switch (checked.failure) {
    case SyncDecision::Failure::None:
        break;
    case SyncDecision::Failure::InvalidModificationTime:
        item->setErrorString(tr("Cannot sync due to invalid modification time"));
        item->_status = SyncFileItem::NormalError;
        break;
    case SyncDecision::Failure::QuotaExceeded:
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << checks.bytesAvailable;
        // An empty server path is the top folder, which has no name to show, so the message speaks
        // of personal files.
        item->setErrorString(_folderPath._serverPath.isEmpty()
                ? tr("Upload of %1 exceeds %2 of space left in personal files.")
                      .arg(Utility::octetsToString(item->_size), Utility::octetsToString(checks.bytesAvailable))
                : tr("Upload of %1 exceeds %2 of space left in folder %3.")
                      .arg(Utility::octetsToString(item->_size), Utility::octetsToString(checks.bytesAvailable),
                          _folderPath._serverPath));
        item->_status = SyncFileItem::NormalError;
        // Tried again once space may have been freed.
        _phase->_anotherSyncNeeded = true;
        // The delay is in seconds, like the one computed from a file lock in
        // processFileAnalyzeRemoteInfo.
        _phase->_filesNeedingScheduledSync.insert(path._originalPath, 60);
        break;
    }
    item->_isPermissionsInvalid = localEntry.isPermissionsInvalid;

    if (dbEntry.isValid() && item->isDirectory()) {
        // For a folder with a record, the journal's encryption status replaces what takeServerData
        // set from the listing.
        item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(dbEntry._encryptionStatus);
        if (item->isEncrypted()) {
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->_account->capabilities().clientSideEncryptionVersion());
        }
    }

    // A local side that was not listed stays so all the way down. A rename is listed even if no
    // folder was found at this path. In the remaining cases, such as a folder new on the server,
    // there is nothing here to list.
    const QueryMode recurseQueryLocal = _localQueryMode == ParentNotChanged                      ? ParentNotChanged
        : (localEntry.isDirectory || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME) ? NormalQuery
                                                                                                 : ParentDontExist;
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up
        && item->isDirectory() && !serverEntry.isDirectory) {
        // The folder that replaced a file here has nothing below it on the server, where the file
        // still is: a listing there would answer with the file, and its letters would stand for
        // what the new folder may hold.
        recurseQueryServer = ParentDontExist;
    } else if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm == dbEntry._remotePerm) {
        // With etag and permissions both as recorded, the journal stands in for the server below
        // this folder and saves the listing. The permissions are compared too, so a change in them
        // alone still has the folder listed.
        recurseQueryServer = ParentNotChanged;
    }
    // A folder whose permissions must be set again is entered; a file never is.
    processFileFinalize(item, path, recurse || (localEntry.isPermissionsInvalid && localEntry.isDirectory),
        recurseQueryLocal, recurseQueryServer);
}

bool ProcessDirectoryJob::recordServerSide(const SyncFileItemPtr &item, const PathTuple &path,
    const RemoteInfo &serverEntry, SyncJournalFileRecord *record) const
{
    // The existing record is read first so that its local fields survive; takeServerEntry replaces
    // the server's part only. False means that the journal could not be read or written, and
    // analyzeServerChange then goes on with the record it had.
    if (!_phase->_journal->getFileRecord(path._originalPath.toUtf8(), record))
        return false;
    takeServerEntry(*record, path._originalPath, serverEntry);
    // Both callers have put the decision's type into the item before they call this, so the record
    // gets the decided type and not the plain one of the listing.
    record->_type = item->_type;
    if (const auto written = _phase->_recordWriter->writeRecord(*record); !written) {
        qCWarning(lcDiscovery) << "Error when setting the file record to the database" << record->_path
                               << written.error();
        return false;
    }
    return true;
}

// Builds the record in memory and does not write it. An invalid record says that this is no upload
// of ours, and processFile then goes on with the record it had.
SyncJournalFileRecord ProcessDirectoryJob::recordOfUnrecordedUpload(
    const QString &path, const RemoteInfo &serverEntry) const
{
    if (serverEntry.isDirectory)
        return {};
    const SyncJournalDb::UploadInfo up = _phase->_journal->getUploadInfo(path);
    // The size must agree as well as the checksum. An upload entry of 1200 bytes does not stand
    // for a server file of 1300, whatever the checksum says.
    if (!holdsUpload(serverEntry, up) || up._size != serverEntry.size)
        return {};
    qCInfo(lcDiscovery) << "The server's file is an earlier upload that was not recorded:" << path;
    SyncJournalFileRecord record;
    takeServerEntry(record, path, serverEntry);
    record._type = TirvoEnums::ItemTypeFile;
    return record;
}

// Unlike recordOfUnrecordedUpload, this changes the journal: the trace is used up and a record
// takes its place, so a later call for the same path finds no trace.
SyncJournalFileRecord ProcessDirectoryJob::recordOfUnrecordedFolder(const QString &path, const RemoteInfo &serverEntry)
{
    SyncJournalDb &journal = *_phase->_journal;
    if (!FolderCreationTrace::isStored(journal, path))
        return {};
    // Removed before the record is written. If that write fails, the caller gets an invalid record
    // and analyses the folder without this one.
    FolderCreationTrace::remove(journal, path);
    qCInfo(lcDiscovery) << "The server's folder is an earlier creation that was not recorded:" << path;
    SyncJournalFileRecord record;
    takeServerEntry(record, path, serverEntry);
    // With the etag left empty the folder cannot look unchanged in completeLocalAnalysis, because
    // entries without an etag are turned away earlier. Its content is thus listed on the server
    // and not taken from a journal that knows nothing of it.
    record._etag.clear();
    record._type = TirvoEnums::ItemTypeDirectory;
    if (const auto written = _phase->_recordWriter->writeRecord(record); !written) {
        qCWarning(lcDiscovery) << "Error when setting the file record to the database" << record._path
                               << written.error();
        return {};
    }
    return record;
}

// Finds the space an upload may use, trying the closest source first: this job's own quota for a
// file the server already has, then the journal's record of the folder, then the folder's item.
// What does not count against a quota gets unlimitedFreeSpace.
qint64 ProcessDirectoryJob::folderBytesAvailable(
    const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const
{
    const bool isTypeChange = item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE;
    // The instruction is tested as bits, so one mask covers both a changed and a new file.
    const bool isUpload = item->_instruction & (TirvoEnums::TIRVO_INSTRUCTION_SYNC | TirvoEnums::TIRVO_INSTRUCTION_NEW);
    qCDebug(lcDiscovery) << "Checking quota for item:" << item->_file << "isTypeChange?" << isTypeChange
                         << "isUpdateMetadataOrRename?" << !isUpload << "isFileDownloadOrDirectory?"
                         << (item->_direction != SyncFileItem::Up || item->isDirectory()) << "_dirItem?"
                         << bool(_dirItem) << "_dirParentItem?" << bool(_dirParentItem) << "item->_size:" << item->_size
                         << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                         << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;
    // Downloads, folders, empty files and instructions such as a rename or a metadata update are
    // let through here, before any quota is looked up.
    if (isTypeChange || item->_size == 0 || item->_direction != SyncFileItem::Up || item->isDirectory() || !isUpload) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return unlimitedFreeSpace;
    }
    if (serverEntry == FolderQuota::ServerEntry::Valid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (!_dirItem) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
        return unlimitedFreeSpace;
    }
    qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->folderQuota().bytesAvailable;
    SyncJournalFileRecord dirItemDbRecord;
    if (_phase->_journal->getFileRecord(_dirItem->_file.toUtf8(), &dirItemDbRecord) && dirItemDbRecord.isValid()) {
        qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable";
        // The journal's value wins over the one in the folder's item, which serves only if the
        // lookup fails or finds no valid record.
        return dirItemDbRecord._folderQuota->bytesAvailable;
    }
    qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
    return _dirItem->folderQuota().bytesAvailable;
}

// Calls done once, at once with false if the header names no type, or later with the result of the
// read. If the job has ended by then, done is not called at all, so nothing may depend on it for
// cleaning up.
void ProcessDirectoryJob::computeLocalChecksum(
    const QByteArray &header, const QString &path, const SyncFileItemPtr &item, const std::function<void(bool)> &done)
{
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty()) {
        done(false);
        return;
    }
    writeDiscoveryTrace(item);
    qCInfo(lcDiscovery) << "Reading" << item->_file << "for its checksum";
    // Reading a whole file would hold up every other folder: it is read on the thread pool.
    auto computation = new ComputeChecksum(this);
    computation->setChecksumType(type);
    // Counted before the read starts and paired with asyncStepDone in the callback, which runs
    // ahead of the test for an ended job so that the step is closed in either case.
    ++_asyncJobsInFlight;
    connect(computation, &ComputeChecksum::done, this,
        [this, computation, item, done](const QByteArray &checksumType, const QByteArray &checksum) {
            computation->deleteLater();
            asyncStepDone();
            if (hasEnded())
                return;
            const bool computed = !checksum.isEmpty();
            // On failure the item's checksum is left as it was, and done(false) is the only sign
            // of it.
            if (computed)
                item->_checksumHeader = makeChecksumHeader(checksumType, checksum);
            done(computed);
        });
    // Started after the connection is made, so that the result cannot arrive unheard.
    computation->start(path);
}

} // namespace Qiv
