// The directory job's analysis of one entry, first half: the item made from the journal record, its
// discovery trace, and the server side's decision against the journal.
#include "discovery/discoveryphase.h"
#include "discovery/processdirectoryjob.h"
#include "discovery/processdirectoryjob_p.h"
#include "filesystembase.h"
#include "logline.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QScopedValueRollback>

namespace Qiv {

using namespace ProcessDirectoryJobDetail;

namespace {

/// A journal record of a placeholder.
bool isVirtualRecordType(TirvoEnums::ItemType type)
{
    // Covers a placeholder at rest and one whose download was asked for. A record marked for
    // dehydration is not counted: processFile treats that one as a normal file.
    return type == TirvoEnums::ItemTypeVirtualFile || type == TirvoEnums::ItemTypeVirtualFileDownload;
}

/// An encrypted file on the server is that much larger than its content.
constexpr qint64 e2eeTagSize = 16;

} // namespace

// Marks the item as ignored if the journal has a case-clash copy for its path. It does not
// announce the item; on true, both callers shown here simply end the analysis.
bool ProcessDirectoryJob::ignoreForCaseClashRecord(const SyncFileItemPtr &item)
{
    // Spares a journal lookup for each new entry when there are no such records.
    if (_phase->_noCaseClashConflictRecords) {
        return false;
    }
    const ConflictRecord conflictRecord = _phase->_journal->caseConflictRecordByBasePath(item->_file);
    // Only a record whose path carries the mark counts, so one without a path, or one of another
    // kind of conflict, gives false. For the base path "Notes.txt", a path such as "Notes (case
    // clash from ...).txt" gives true.
    if (!QString::fromUtf8(conflictRecord._path).contains(caseClashMark)) {
        return false;
    }
    qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record"
                        << conflictRecord._path;
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
    return true;
}

// Entry point for one path. It first looks for a record that should stand in for the given one
// and, if it finds one, starts over with it. This ends because the record passed on no longer
// meets the condition that led to the restart. After that the item is made and goes through the
// server half, if the server has an entry, and then the local half.
void ProcessDirectoryJob::processFile(
    PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // No item is made for such a path, so that it is not handled a second time.
    if (_phase->isRenamed(path._originalPath)) {
        qCDebug(lcDiscovery) << "Ignoring renamed" << path._originalPath;
        return;
    }
    // Both sides made the same move: the entry is compared with its record as if it had not moved.
    if (!dbEntry.isValid() && (serverEntry.isValid() || localEntry.isValid())) {
        if (const SyncJournalFileRecord moved = recordMovedOnBothSides(path._originalPath, localEntry, serverEntry);
            moved.isValid()) {
            // Noted before the restart, since the path is moved into that call and cannot be read
            // afterwards.
            if (moved.isDirectory())
                _phase->noteFolderMovedOnBothSides(path._originalPath, moved.path());
            processFile(std::move(path), localEntry, serverEntry, moved);
            return;
        }
    }

    // A file the server holds that has no file record may be an upload of ours that reached the
    // server unrecorded (a folder replaced here by a file keeps the folder's record until then):
    // when no file is here any more, it was deleted or replaced by a folder here since, and is
    // compared with the record it would have had.
    if ((!dbEntry.isValid() || dbEntry.isDirectory()) && (!localEntry.isValid() || localEntry.isDirectory)
        && _localQueryMode != ParentNotChanged && serverEntry.isValid()) {
        // The condition leaves out a local side that was not listed, because an absent local entry
        // would then be no proof of a deletion.
        if (const SyncJournalFileRecord uploaded = recordOfUnrecordedUpload(path._originalPath, serverEntry);
            uploaded.isValid()) {
            processFile(std::move(path), localEntry, serverEntry, uploaded);
            return;
        }
    }

    // A server folder that has no folder record may be a creation of ours, traced before its MKCOL,
    // that reached the server unrecorded: it is compared with the record it would have had.
    if (serverEntry.isDirectory && !dbEntry.isDirectory() && _localQueryMode != ParentNotChanged) {
        // Reached also when a file's record is at the path. If the lookup finds a trace it has
        // written the folder's record to the journal by now, so the restart and the journal agree.
        if (const SyncJournalFileRecord created = recordOfUnrecordedFolder(path._originalPath, serverEntry);
            created.isValid()) {
            processFile(std::move(path), localEntry, serverEntry, created);
            return;
        }
    }

    // The item starts with the record's values. Whatever neither half replaces, such as size and
    // time of an entry unchanged on the server, is therefore what the journal says.
    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry, path._targetPath);
    item->_originalFile = path._originalPath;
    // The record's size and time are the default for the previous version; applyDecision replaces
    // them where the decision names another source.
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    const TraceSource traceSource {item.get(), path._originalPath, localEntry, serverEntry, dbEntry};
    // The trace source refers to this call's arguments and lives on its stack. The rollback takes
    // the pointer back on every return, so a callback that runs later cannot reach them through
    // it.
    const QScopedValueRollback<const TraceSource *> analysing(_traceSource, &traceSource);

    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == TirvoEnums::ItemTypeVirtualFile
        && localEntry.type == TirvoEnums::ItemTypeFile) {
        // The record says placeholder, but a real file with the recorded time is here: its content
        // has arrived without a change, so the item is treated as a normal file.
        item->_type = TirvoEnums::ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    if (item->_type == TirvoEnums::ItemTypeVirtualFileDownload) {
        // The item's type says what is there now, not what was asked for. The request is not lost:
        // it is still in dbEntry's type, which recordFacts passes to the decisions. A dehydration
        // is handled alike, with the file counted as a normal one for now.
        item->_type = TirvoEnums::ItemTypeVirtualFile;
    } else if (item->_type == TirvoEnums::ItemTypeVirtualFileDehydration) {
        item->_type = TirvoEnums::ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }

    if (hasVirtualFileSuffix(serverEntry.name)
        || (localEntry.isVirtualFile && !isVirtualRecordType(dbEntry._type)
            && hasVirtualFileSuffix(QString::fromUtf8(dbEntry._path)))) {
        // Reached by a server name that ends in the suffix, and by a local placeholder whose
        // record is a normal file with the suffix in its name. The item is announced right here
        // and neither half of the analysis runs.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
        item->setErrorString(tr("File has extension reserved for virtual files."));
        _childSkipped = true;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, std::move(path), localEntry, serverEntry, dbEntry);
        return;
    }

    // A download of a placeholder that the user asked for while the server side did not change.
    if (const SyncDecision::Decision decision
        = SyncDecision::decideServerSide(decisionFacts(*item, localEntry, serverEntry, dbEntry));
        decision.instruction != TirvoEnums::TIRVO_INSTRUCTION_NONE) {
        // The outcome must be in the item before the local half starts, since that half reads the
        // server side's decision from there. If the instruction is NONE, the item stays as it was
        // made from the record.
        item->_direction = decision.direction;
        item->_instruction = decision.instruction;
        item->_type = decision.type;
    }
    processFileAnalyzeLocalInfo(item, std::move(path), localEntry, serverEntry, dbEntry, _serverQueryMode);
}

// Builds the trace only when it is wanted and at most once for an item. It works while processFile
// is still running for this very item, so it must be called before a step that finishes later;
// afterwards the source is gone and the call does nothing.
void ProcessDirectoryJob::writeDiscoveryTrace(const SyncFileItemPtr &item)
{
    if (_traceSource && _traceSource->item == item.get() && item->discoveryTrace().isEmpty()) {
        // The conversion leaves room for three bytes a character: the item keeps a copy of its own
        // size, and the conversion's block goes back whole, for the next item's conversion.
        const QByteArray trace = discoveryTrace(*_traceSource).toUtf8();
        item->setDiscoveryTrace(QByteArray(trace.constData(), trace.size()));
    }
}

// Produces one line for the log with all three views side by side. A file in the journal and here
// but gone from the server begins like "Processing a.txt | (db/local/remote) | valid:
// true/true/false | mtime: 100/120/ | size: ".
QString ProcessDirectoryJob::discoveryTrace(const TraceSource &source) const
{
    const LocalInfo &localEntry = source.localEntry;
    const RemoteInfo &serverEntry = source.serverEntry;
    const SyncJournalFileRecord &dbEntry = source.dbEntry;
    const bool hasDb = dbEntry.isValid();
    const bool hasLocal = localEntry.isValid();
    const bool hasServer = serverEntry.isValid();

    // Each field is " | label: " and the values of the journal, the local file and the server,
    // separated by "/"; a value of an entry that is not there is empty.
    QString trace;
    // Room for the labels and usual values is set aside at once, so that the many small appends
    // seldom have to move the text.
    trace.reserve(320 + source.originalPath.size());
    trace += QStringView(u"Processing ");
    trace += source.originalPath;
    trace += QStringView(u" | (db/local/remote)");
    // The three writers run in the order in which their values are printed, and the slashes are
    // added here. A writer that adds nothing still keeps its place, so a value cannot slip into
    // another's column.
    const auto field = [&trace](QStringView name, auto &&db, auto &&local, auto &&server) {
        trace += QStringView(u" | ");
        trace += name;
        trace += QStringView(u": ");
        db();
        trace += u'/';
        local();
        trace += u'/';
        server();
    };
    // "db" marks a side that was not listed, where the journal stands in; "false" means that it
    // was looked at and nothing was found.
    const auto validity = [&trace](bool present, QueryMode mode) {
        trace += present ? QStringView(u"true") : mode == ParentNotChanged ? QStringView(u"db") : QStringView(u"false");
    };
    const auto number = [&trace](bool present, qint64 value) {
        if (present)
            appendNumber(trace, value);
    };
    const auto text = [&trace](bool present, const QByteArray &value) {
        if (present)
            appendUtf8(trace, value);
    };
    const auto words = [&trace](bool present, const QString &value) {
        if (present)
            trace += value;
    };
    const auto flag = [&trace](bool present, bool value) {
        if (present)
            trace += value ? QStringView(u"true") : QStringView(u"false");
    };
    const auto locked = [&trace](bool present, bool value) {
        if (present)
            trace += value ? QStringView(u"locked") : QStringView(u"not locked");
    };

    // For a side that has no such value. The etag field with "a1" recorded and "b2" on the server
    // reads "a1//b2".
    const auto none = [] {};
    // The journal's column is passed as present on purpose, so that a missing record prints
    // "false" here and not an empty value as in the other fields.
    field(
        u"valid", [&] { flag(true, hasDb); }, [&] { validity(hasLocal, _localQueryMode); },
        [&] { validity(hasServer, _serverQueryMode); });
    field(
        u"mtime", [&] { number(hasDb, dbEntry._modtime); }, [&] { number(hasLocal, localEntry.modtime); },
        [&] { number(hasServer, serverEntry.modtime); });
    field(
        u"size", [&] { number(hasDb, dbEntry._fileSize); }, [&] { number(hasLocal, localEntry.size); },
        [&] { number(hasServer, serverEntry.size); });
    field(
        u"etag", [&] { text(hasDb, dbEntry._etag); }, none, [&] { text(hasServer, serverEntry.etag); });
    field(
        u"checksum", [&] { text(hasDb, dbEntry._checksumHeader); }, none,
        [&] { text(hasServer, serverEntry.checksumHeader); });
    field(
        u"perm", [&] { words(hasDb, dbEntry._remotePerm.toString()); }, none,
        [&] { words(hasServer, serverEntry.remotePerm.toString()); });
    field(
        u"fileid", [&] { text(hasDb, dbEntry._fileId); }, none, [&] { text(hasServer, serverEntry.fileId); });
    field(
        u"inode", [&] { number(hasDb, qint64(dbEntry._inode)); }, [&] { number(hasLocal, qint64(localEntry.inode)); },
        none);
    // The types are printed as their enum numbers. The server's side can show just two of them,
    // folder or file, because a listing knows no placeholders.
    field(
        u"type", [&] { number(hasDb, dbEntry._type); }, [&] { number(hasLocal, localEntry.type); },
        [&] { number(hasServer, serverEntry.isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile); });
    field(
        u"e2ee", [&] { flag(hasDb, dbEntry.isE2eEncrypted()); }, none,
        [&] { flag(hasServer, serverEntry.isE2eEncrypted); });
    field(
        u"e2eeMangledName", [&] { text(hasDb, *dbEntry._e2eMangledName); }, none,
        [&] { words(hasServer, serverEntry.details->e2eMangledName); });
    field(
        u"file lock", [&] { locked(hasDb, dbEntry._lockInfo->_locked); }, none,
        [&] { locked(hasServer, serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem); });
    field(
        u"file lock type", [&] { number(hasDb, dbEntry._lockInfo->_lockOwnerType); }, none,
        [&] { number(hasServer, qint64(serverEntry.details->lockOwnerType)); });
    field(
        u"live photo", [&] { flag(hasDb, dbEntry._isLivePhoto); }, none,
        [&] { flag(hasServer, serverEntry.isLivePhoto); });
    field(
        u"metadata missing", none, [&] { flag(hasLocal, localEntry.isMetadataMissing); }, none);
    return trace;
}

// Runs when the server has a valid entry. It takes the server's data, turns away an incomplete
// answer, schedules or unschedules the file by its lock, and branches on whether the journal knows
// the path.
void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // Done before the checks, so that even the error item below carries what the server did say.
    takeServerData(item, serverEntry);

    // Each of these is needed later, for the comparison with the record or for the record itself;
    // a size of -1 means that none was given. An incomplete entry ends as an error here, before it
    // can be mistaken for a change.
    if (serverEntry.size == -1 || serverEntry.remotePerm.isUnset() || serverEntry.etag.isEmpty()
        || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDiscovery) << "The response provided by the server is missing data:"
                               << "- serverEntry.name:" << serverEntry.name << "- serverEntry.size:" << serverEntry.size
                               << "- serverEntry.remotePerm:" << serverEntry.remotePerm
                               << "- serverEntry.etag:" << serverEntry.etag
                               << "- serverEntry.fileId:" << serverEntry.fileId;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_ERROR;
        _childSkipped = true;
        item->setErrorString(serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error"));
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.details->lockTimeout > 0) {
        // The file is synced again once its lock has expired.
        const qint64 secondsLeft
            = serverEntry.details->lockTime + serverEntry.details->lockTimeout - QDateTime::currentSecsSinceEpoch();
        _phase->_anotherSyncNeeded = true;
        // A lock taken at second 1000 for 300 seconds has 100 left at 1200, and the sync is due in
        // 101, just past its end. With less than 5 seconds left, or with a lock that has already
        // run out, the delay is 5.
        _phase->_filesNeedingScheduledSync.insert(path._originalPath, secondsLeft < 5 ? 5 : secondsLeft + 1);
    } else if (serverEntry.locked == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockInfo->_locked) {
        // The record still says locked while the server says unlocked, so the sync planned for the
        // end of the lock is no longer needed.
        _phase->_filesToUnschedule.append(path._originalPath);
    }

    if (dbEntry.isValid()) {
        analyzeServerChange(item, std::move(path), localEntry, serverEntry, dbEntry);
        return;
    }
    analyzeServerNew(item, std::move(path), localEntry, serverEntry, dbEntry);
}

// Copies what holds whatever the decision will be. Size and modification time are left out on
// purpose: analyzeServerNew takes them for a new entry, and analyzeServerChange only if the
// decision says so, so that an unchanged entry keeps the record's.
void ProcessDirectoryJob::takeServerData(const SyncFileItemPtr &item, const RemoteInfo &serverEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.testBit(RemotePermissions::SharedFlag) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // This overwrites a placeholder type that processFile may have set. The decision made from the
    // record's type can put one back.
    item->_type = serverEntry.isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
    item->_etag = serverEntry.etag;
    // The status has to be set before decisionFacts runs, because an unencrypted entry inside an
    // encrypted tree is recognized by it.
    if (serverEntry.isE2eEncrypted) {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _phase->_account->capabilities().clientSideEncryptionVersion());
    } else {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    // Depends on the encryption status set just above. The cut removes the root path but for its
    // last character: with a root of "/Docs/", "/Docs/ab12" loses five characters and becomes
    // "/ab12". Entries that are not encrypted, or have no such name, get a null string.
    item->setEncryptedFileName(item->isEncrypted() && !serverEntry.details->e2eMangledName.isEmpty()
            ? serverEntry.details->e2eMangledName.mid(_phase->_remoteRootPath.size() - 1)
            : QString());
    item->_locked = serverEntry.locked;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->setServerDetails(*serverEntry.details);
}

// Compares a server entry with its record, puts the outcome into the item and passes on to the
// local half. What the server did not change is taken from the journal below this path.
void ProcessDirectoryJob::analyzeServerChange(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // Placeholders of encrypted files recorded before their size was that of the plain content.
    const bool isEncryptedPlaceholder
        = isVirtualRecordType(dbEntry._type) && !dbEntry._e2eMangledName->isEmpty() && serverEntry.size >= e2eeTagSize;
    // A placeholder shows the size of the plain content: 1016 bytes on the server become 1000. The
    // condition above asks for at least the tag's size, so the result cannot be negative.
    const qint64 sizeOnServer = isEncryptedPlaceholder ? serverEntry.size - e2eeTagSize : serverEntry.size;
    // True if the record still holds the server's raw size. With 1016 on the server, a recorded
    // 1016 has to be migrated and a recorded 1000 does not.
    const bool metaDataSizeNeedsUpdateForE2eeFilePlaceholder
        = isEncryptedPlaceholder && dbEntry._fileSize == serverEntry.size;

    if (serverEntry.isDirectory)
        _phase->checkSelectiveSyncExistingFolder(path._serverPath);

    SyncDecision::Facts facts = decisionFacts(*item, localEntry, serverEntry, dbEntry);
    // Added to the facts by hand, since decisionFacts knows nothing of the encrypted size.
    facts.server.placeholderSizeNeedsMigration = metaDataSizeNeedsUpdateForE2eeFilePlaceholder;
    SyncDecision::Decision decision = SyncDecision::decideServerChange(facts);
    // The upload is looked up only if the decision depends on it, which spares the journal a query
    // for most entries. One repeat is enough here, as this is the only lookup the method answers.
    if (decision.lookUpUpload) {
        const SyncJournalDb::UploadInfo up = _phase->_journal->getUploadInfo(path._originalPath);
        facts.server.holdsUnrecordedUpload = holdsUpload(serverEntry, up);
        facts.server.uploadChecksumHeader = up._contentChecksum;
        facts.flags.uploadKnown = true;
        decision = SyncDecision::decideServerChange(facts);
    }
    item->_instruction = decision.instruction;
    item->_direction = decision.direction;
    // With ItemTypeSkip the type that takeServerData set from the listing stays.
    if (decision.type != TirvoEnums::ItemTypeSkip)
        item->_type = decision.type;
    // In the other cases the item keeps the size and time that it got from the record.
    if (decision.metadata == SyncDecision::Metadata::Server) {
        item->_modtime = serverEntry.modtime;
        item->_size = sizeOnServer;
    } else if (metaDataSizeNeedsUpdateForE2eeFilePlaceholder
        && decision.instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA) {
        qCDebug(lcDiscovery) << "Migrating the E2EE VFS placeholder " << dbEntry.path()
                             << " from older version. The old size is " << item->_size << ". The new size is "
                             << sizeOnServer;
        // A migration corrects the size alone; the time stays as recorded, because the file itself
        // did not change.
        item->_size = sizeOnServer;
    }
    // The journal is written only if the decision asks for it. If that fails, the block is passed
    // over and the entry goes on below with its old record.
    if (SyncJournalFileRecord record; decision.recordServerSide && recordServerSide(item, path, serverEntry, &record)) {
        // Deleted here after its upload reached the server unrecorded: the server's version is the
        // one deleted here, and the deletion goes up.
        qCInfo(lcDiscovery) << "File" << item->_file << "was deleted here after its upload, which the server holds";
        // The refreshed record now matches the server, so nothing is left to do from that side.
        // Passing that record instead of dbEntry lets the local half see a plain deletion of an
        // unchanged file.
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
        processFileAnalyzeLocalInfo(item, std::move(path), localEntry, serverEntry, record, _serverQueryMode);
        return;
    }
    // Unchanged on the server; below a folder, the journal stands in for the server.
    processFileAnalyzeLocalInfo(item, std::move(path), localEntry, serverEntry, dbEntry,
        decision.serverUnchanged ? ParentNotChanged : _serverQueryMode);
}

// Handles a server entry with no record. Unless it is ignored, it may be new, or a synced item
// that was moved on the server; the second is looked for only if nothing is at this path locally.
void ProcessDirectoryJob::analyzeServerNew(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const SyncDecision::Decision decision
        = SyncDecision::decideServerSide(decisionFacts(*item, localEntry, serverEntry, dbEntry));
    // The decision's type is not taken over here: the item keeps the folder or file type from the
    // listing, and postProcessServerNew may turn a file into a placeholder.
    item->_instruction = decision.instruction;
    item->_direction = decision.direction;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (ignoreForCaseClashRecord(item)) {
        return;
    }

    if (decision.instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE) {
        qCWarning(lcDiscovery) << "Ignoring the server's" << item->_file << "-" << decision.reason;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    // Something is here already, so no rename is looked for; the local half compares the two.
    if (localEntry.isValid()) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    bool async = false;
    // Three outcomes: false is a journal error and is reported as one, async means that the
    // analysis is carried on elsewhere once an answer is there, and otherwise the item's
    // instruction tells whether a move was found.
    if (!detectServerRename(item, path, localEntry, serverEntry, dbEntry, &async)) {
        dbError();
        return;
    }
    if (async)
        return;
    // Still NEW means that no move was found and the entry really is new. Any other instruction
    // goes straight to the local half, without the selective sync question or the change to a
    // placeholder.
    if (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, std::move(path), localEntry, serverEntry, dbEntry, _serverQueryMode);
}

// Settles what a new server entry becomes here before the local half sees it: a folder may be kept
// out of sync, and a file may come as a placeholder.
void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const Vfs::Mode vfsMode = _phase->_syncOptions._vfs->mode();
    if (item->isDirectory()) {
        // Whether the folder stays out of sync may take a request.
        writeDiscoveryTrace(item);
        // The trace had to be written just before this, because the callback may run when
        // processFile has returned. The count is paired with asyncStepDone in the callback.
        ++_asyncJobsInFlight;
        // The callback works on copies of the path and the entries, as the references may be stale
        // by then. A folder on the blacklist ends here, with no item announced.
        _phase->checkSelectiveSyncNewFolder(path._serverPath, serverEntry.remotePerm, [=, this](bool isBlacklisted) {
            asyncStepDone();
            if (hasEnded() || isBlacklisted)
                return;
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
        });
        return;
    }

    if (!localEntry.isValid() && vfsMode != Vfs::Off && _folderPinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file) && item->_type == TirvoEnums::ItemTypeFile) {
        // Just a file that is not here yet becomes a placeholder, and not in a folder pinned to
        // stay local. Exclude files are fetched in full. In suffix mode the original path gets the
        // suffix too, so that it names the placeholder.
        item->_type = TirvoEnums::ItemTypeVirtualFile;
        if (isVfsWithSuffix())
            addVirtualFileSuffix(path._originalPath);
    }
    // The listing gives the encrypted size, and the item should show the content's: 1016 bytes
    // become 1000. This holds for a file that is already here as well, not just for a new
    // placeholder.
    if (vfsMode != Vfs::Off && !item->encryptedFileName().isEmpty())
        item->_size = serverEntry.size - e2eeTagSize;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

} // namespace Qiv
