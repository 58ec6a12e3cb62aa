/*
 * Decides what a sync does with a path, from facts about the server, the local disk, the database
 * record and some flags. decide takes the server side's decision first and hands it to
 * decideLocalSide, which keeps it, overrides it or turns it into a conflict. No function here
 * reads a file or asks the server: where a fact is missing, the returned Decision names the lookup
 * or read it needs, and a new call with that fact filled in takes the next branch. The functions
 * taking an already decided item then adjust it for folder contents, time and quota checks,
 * placeholder state or permissions. Decisions are passed and returned by value, so no state is
 * shared between calls.
 */
#include "discovery/syncdecision.h"

namespace Qiv::SyncDecision {

namespace {

using namespace TirvoEnums;

/// The instructions by which the server side changed the path.
constexpr int serverChanges
    = TIRVO_INSTRUCTION_NEW | TIRVO_INSTRUCTION_SYNC | TIRVO_INSTRUCTION_RENAME | TIRVO_INSTRUCTION_TYPE_CHANGE;

// Declared ahead because the local side's functions call it, while its body stands in the second
// unnamed namespace further down; both blocks are the same namespace within this source file.
Decision conflict(const Facts &facts, Decision decision);

// Overwrites three fields and leaves the rest, so a type, metadata source or previous side chosen
// by an earlier step survives. Use make where nothing earlier may carry over.
void set(Decision &decision, SyncInstructions instruction, SyncFileItem::Direction direction, const char *reason)
{
    decision.instruction = instruction;
    decision.direction = direction;
    decision.reason = reason;
}

Decision make(SyncInstructions instruction, SyncFileItem::Direction direction, const char *reason)
{
    // Begins with a default Decision, so assigning the result to an existing one drops all that
    // was set there before.
    Decision decision;
    set(decision, instruction, direction, reason);
    return decision;
}

/// The server has no entry of the path; where it was not listed, the record stands for it.
bool noServerEntry(const Facts &facts)
{
    // An unlisted path with a record counts as still on the server, and without a record as
    // absent. Once listed, only the listing counts: a recorded path the server did not return is
    // gone. Mixing up the two would turn every unlisted path into a deletion.
    return facts.server.listing == ServerFacts::Listing::NotListed ? !facts.record.present : !facts.server.present;
}

bool localOrNotListed(const Facts &facts)
{
    // False means that the local side was looked at and has no entry, which callers read as
    // deleted here. An unlisted path must not count as deleted, hence the second half.
    return facts.local.present || facts.local.listing == LocalFacts::Listing::NotListed;
}

bool readable(const RemotePermissions &permissions)
{
    // Unset permissions mean that the server told nothing, which is not a refusal; only a set
    // value without the read bit makes the item unreadable.
    return permissions.isUnset() || permissions.testBit(RemotePermissions::ReadAllowed);
}

/// The type the item has before the local side is compared: the record's, settled for
/// placeholders, or the server's type when it listed the path.
ItemType itemTypeBefore(const Facts &facts)
{
    ItemType type = facts.record.present ? facts.record.type : ItemTypeFile;
    // The record still says placeholder, but a real file with the recorded time is on disk: the
    // disk wins, so that the item is not handled as a placeholder further on.
    if (facts.record.modtime == facts.local.modtime && type == ItemTypeVirtualFile && facts.local.present
        && facts.local.type == ItemTypeFile)
        type = ItemTypeFile;
    // A pending request is not yet carried out: a placeholder waiting for its download is still a
    // placeholder, and a file waiting to be dehydrated is still a file.
    if (type == ItemTypeVirtualFileDownload)
        type = ItemTypeVirtualFile;
    else if (type == ItemTypeVirtualFileDehydration)
        type = ItemTypeFile;
    // Comes last so that the server's kind overrides all of the above. It never yields a
    // placeholder type; decideLocalSide puts that back where only a placeholder is here.
    if (facts.server.present)
        type = facts.server.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    return type;
}

/// Where the server holds a version of this client's upload of the path.
bool holdsUpload(const Facts &facts)
{
    // Both halves are needed: without a checksum of the server's current version nothing ties that
    // version to the upload.
    return facts.server.holdsUnrecordedUpload && !facts.server.checksumHeader.isEmpty();
}

/// A decision that waits for the content, read with the checksum type of the header.
Decision readFirst(const QByteArray &header, bool upload, const char *reason)
{
    // Starts afresh, so what the server side had decided is lost and the path has to be decided
    // again from the start with the content known. With upload set, the branch that asked tests
    // uploadContent next time; otherwise it tests content.
    Decision decision;
    decision.readWith = header;
    decision.readUpload = upload;
    decision.reason = reason;
    return decision;
}

Decision lookUp(bool placed)
{
    // The branches that ask test placedKnown or uploadKnown. The flag has to be set even when the
    // lookup finds nothing, or the same request comes back on each call.
    Decision decision;
    decision.lookUpPlaced = placed;
    decision.lookUpUpload = !placed;
    decision.reason = placed ? "what a download placed here tells" : "what the server holds of an upload tells";
    return decision;
}

/// The server side's decision for whatever the server listed (or did not).
Decision serverSide(const Facts &facts)
{
    const ServerFacts &server = facts.server;
    if (server.present) {
        if (facts.record.present)
            return decideServerChange(facts);
        Decision decision = make(TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, "new on the server");
        decision.metadata = Metadata::Server;
        // Folders are exempt from the encryption test and go on to the permission test. Either
        // refusal gives IGNORE, which decide returns without asking the local side.
        if (facts.flags.unencryptedInEncryptedFolder && !server.isDirectory) {
            decision.instruction = TIRVO_INSTRUCTION_IGNORE;
            decision.reason = "not encrypted inside an encrypted folder";
        } else if (!readable(server.permissions)) {
            decision.instruction = TIRVO_INSTRUCTION_IGNORE;
            decision.reason = "not readable on the server";
        }
        return decision;
    }
    Decision decision;
    // Without a server listing the only instruction given here is for a placeholder whose content
    // was requested, as told by the record or the local entry. A placeholder deleted here fails
    // localOrNotListed, so the request does not bring it back. Other paths leave with a default
    // decision for the local side to fill.
    if (server.listing == ServerFacts::Listing::NotListed && facts.record.present
        && (facts.record.type == ItemTypeVirtualFileDownload || facts.local.type == ItemTypeVirtualFileDownload)
        && localOrNotListed(facts)) {
        decision = make(TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down, "the placeholder's content was asked for");
        decision.type = ItemTypeVirtualFileDownload;
    }
    return decision;
}

/// Applies the changes of the local side to the server side's decision for a state that is not Changed.
Decision settleUnchanged(const Facts &facts, Decision decision, bool serverModified, ItemType itemType)
{
    const LocalFacts &local = facts.local;
    const RecordFacts &record = facts.record;
    const bool plainFile = !local.isDirectory && record.type == ItemTypeFile;
    // The record's metadata does not describe the file on disk in these states, so the local side
    // is named as the previous one.
    if (decision.localState != LocalFileState::Recorded)
        decision.previous = Previous::Local;
    // The order of the branches is the priority: a deletion on the server beats a requested
    // dehydration, which beats a server change, which beats a mere refresh of the record.
    if (noServerEntry(facts)) {
        decision.instruction = TIRVO_INSTRUCTION_REMOVE;
        decision.direction = SyncFileItem::Down;
        decision.reason = "gone on the server, unchanged here";
    } else if (record.type == ItemTypeVirtualFileDehydration || local.type == ItemTypeVirtualFileDehydration) {
        decision.instruction = TIRVO_INSTRUCTION_SYNC;
        decision.direction = SyncFileItem::Down;
        decision.type = ItemTypeVirtualFileDehydration;
        decision.reason = "to be dehydrated";
    } else if (serverModified) {
        // The server's change stands.
    } else if (decision.localState == LocalFileState::RecordedContent
        && decision.instruction == TIRVO_INSTRUCTION_NONE) {
        // Nothing to transfer: the record takes the file's new metadata, a new time as the file has
        // it (the server keeps its own).
        decision.instruction = TIRVO_INSTRUCTION_UPDATE_METADATA;
        // With 100 recorded and 100 on disk the direction is Down and only the record changes;
        // with 160 on disk it is Up, because the new time comes from the local side.
        decision.direction = local.modtime == record.modtime ? SyncFileItem::Down : SyncFileItem::Up;
        decision.metadata = Metadata::Local;
        decision.reason = "the recorded content with new metadata";
    } else if (record.inode != local.inode
        || (plainFile && !record.hasLocalTimes() && decision.instruction == TIRVO_INSTRUCTION_NONE)
        || (local.isMetadataMissing && itemType == ItemTypeFile && !facts.flags.windowsShortcut)) {
        // Reached by a changed inode, by a plain file whose record still lacks the finer local
        // times, or by missing local metadata of a file that is no Windows shortcut. The second
        // case needs an instruction of NONE, so that filling in times does not displace another
        // instruction.
        decision.instruction = TIRVO_INSTRUCTION_UPDATE_METADATA;
        decision.direction = SyncFileItem::Down;
        decision.reason = "the record takes the local metadata";
    }
    return decision;
}

/// The local side's decision for a present local entry with a present record, its state known.
Decision settleLocalChange(
    const Facts &facts, Decision decision, bool serverModified, ItemType itemType, LocalFileState state)
{
    const LocalFacts &local = facts.local;
    const RecordFacts &record = facts.record;
    // The version that a download placed is a server's one the record lags behind: no change here,
    // so that the server's deletion or later change stands, unless the server is back at the record.
    if (state == LocalFileState::PlacedContent && !noServerEntry(facts) && !serverModified)
        state = LocalFileState::Changed;
    // Has to be stored before settleUnchanged runs, which reads it from the decision to choose its
    // branch.
    decision.localState = state;
    if (state != LocalFileState::Changed)
        return settleUnchanged(facts, decision, serverModified, itemType);

    // All conditions have to hold for the file to count as the renamed placeholder. A miss in any
    // of them, such as another inode or a newer time, means it may hold the user's own data, and
    // the test below sends it to conflict instead.
    if (!local.isDirectory && facts.flags.vfsWithSuffix && record.isVirtualFile() && !local.isVirtualFile
        && local.inode == record.inode && local.modtime == record.modtime && local.size == 1) {
        // The user removed the suffix of a placeholder to get its content.
        decision.direction = SyncFileItem::Down;
        // With nothing left on the server there is no content to fetch, so the leftover goes. It
        // is typed as a file because its name no longer marks it as a placeholder.
        if (noServerEntry(facts)) {
            decision.instruction = TIRVO_INSTRUCTION_REMOVE;
            decision.type = ItemTypeFile;
        } else {
            decision.instruction = TIRVO_INSTRUCTION_SYNC;
            decision.type = ItemTypeVirtualFileDownload;
            decision.previous = Previous::Placeholder;
        }
        decision.reason = "the placeholder's suffix was removed";
        return decision;
    }
    // In suffix mode a changed file with a placeholder's record is a conflict even if the server
    // did not change: the record describes a placeholder, so it cannot show that the local content
    // derives from the server's.
    if (serverModified || (facts.flags.vfsWithSuffix && record.isVirtualFile()))
        return conflict(facts, decision);
    const bool typeChange = local.isDirectory != record.isDirectory();
    if (typeChange) {
        set(decision, TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, "type changed here");
        decision.metadata = Metadata::LocalContent;
        decision.type = local.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    } else if (record.modtime > 0 && !facts.flags.localModtimeValid && record.size == local.size) {
        // The file lost its modification time, not its content: the recorded time is kept.
        set(decision, TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, "the file lost its time");
        // The size on disk equals the recorded one here, and only the unusable time is replaced by
        // the recorded one. A record without a positive time cannot help, so such a file is
        // treated as changed.
        decision.metadata = Metadata::LocalSizeRecordedTime;
        decision.type = local.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    } else {
        set(decision, noServerEntry(facts) ? TIRVO_INSTRUCTION_NEW : TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up,
            "changed here");
        // A local edit outlives a deletion on the server: with the server entry gone the file is
        // uploaded as NEW, otherwise as SYNC over the existing entry.
        decision.metadata = Metadata::LocalContent;
    }
    decision.localState = state;
    return decision;
}

/// A local entry without record.
Decision decideLocalNew(const Facts &facts, Decision decision, bool serverModified, ItemType itemType)
{
    const LocalFacts &local = facts.local;
    // The server side's decision already covers a placeholder whose server entry exists, and there
    // is no local content to compare or upload.
    if (!noServerEntry(facts) && local.isVirtualFile)
        return decision;
    // Only a real file can be the result of a download, and the placed version has to be compared
    // with a listed server entry or its listed absence.
    const bool placedCanBeHere
        = !local.isDirectory && !local.isVirtualFile && facts.server.listing != ServerFacts::Listing::NotListed;
    if (placedCanBeHere && !facts.flags.placedKnown)
        return lookUp(true);
    // The checksum is known but the file has not been read. If the read shows other content,
    // neither this branch nor the next applies, and the file goes on as a conflict or as new here.
    if (placedCanBeHere && !facts.flags.placedChecksum.isEmpty() && facts.content == Content::NotRead) {
        return readFirst(facts.flags.placedChecksum, false, "a download may have placed this file");
    }
    if (placedCanBeHere && !facts.flags.placedChecksum.isEmpty() && facts.content == Content::SameAsPlaced) {
        // The download's own file, as if recorded at the placed version.
        if (noServerEntry(facts)) {
            decision.type = ItemTypeFile;
            decision.metadata = Metadata::Local;
        } else if (facts.server.isDirectory) {
            decision.instruction = TIRVO_INSTRUCTION_TYPE_CHANGE;
        } else {
            // If A was placed and the server still has A, only the record is missing, so nothing
            // is transferred. If the server has B by now, or gives no checksum, the newer version
            // is downloaded over the placed file.
            decision.instruction = facts.server.checksumHeader == facts.flags.placedChecksum
                ? TIRVO_INSTRUCTION_UPDATE_METADATA
                : TIRVO_INSTRUCTION_SYNC;
        }
        decision.direction = SyncFileItem::Down;
        decision.localState = LocalFileState::PlacedContent;
        // True is passed for serverModified so that the instruction chosen above stands. With
        // false, settleUnchanged would go on to compare inode and times with a record that does
        // not exist.
        return settleUnchanged(facts, decision, true, itemType);
    }
    // Without a record nothing tells which side is older, so an entry on both sides has to pass
    // through conflict, even if the two turn out to be equal.
    if (serverModified)
        return conflict(facts, decision);
    if (local.isVirtualFile && facts.flags.notMovedHere) {
        // Nothing to upload: a dehydrated placeholder without record goes, another is left alone.
        if (facts.flags.dehydratedPlaceholder)
            set(decision, TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down, "a dehydrated placeholder without record");
        else
            set(decision, TIRVO_INSTRUCTION_IGNORE, SyncFileItem::Up, "a placeholder without record that looks odd");
        return decision;
    }
    set(decision, TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, "new here");
    decision.metadata = Metadata::LocalContent;
    decision.type = local.isDirectory ? ItemTypeDirectory : local.isVirtualFile ? ItemTypeVirtualFile : ItemTypeFile;
    return decision;
}

/// A present local entry with a present record.
Decision decideLocalChange(const Facts &facts, Decision decision, bool serverModified, ItemType itemType)
{
    const LocalFacts &local = facts.local;
    const RecordFacts &record = facts.record;
    // A placeholder holds no content of its own, so no branch in here uploads anything or asks for
    // a read.
    if (local.isDirectory == record.isDirectory() && local.isVirtualFile) {
        // A placeholder on disk.
        if (noServerEntry(facts)) {
            decision.instruction = TIRVO_INSTRUCTION_REMOVE;
            decision.direction = SyncFileItem::Down;
            decision.reason = "gone on the server";
        } else if (record.isVirtualFile() || !facts.flags.vfsWithSuffix) {
            // Nothing changed here.
        } else if (record.modtime != local.modtime || record.size != local.size) {
            // Size and time both have to match the record before the suffix counts as a wish to
            // dehydrate. With 100 bytes recorded and 90 shown by the placeholder, it is left
            // alone.
            decision.instruction = TIRVO_INSTRUCTION_IGNORE;
            decision.reason = "a placeholder with the record of a file";
        } else {
            set(decision, TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down, "the file was given the placeholder suffix");
            decision.type = ItemTypeVirtualFileDehydration;
            decision.givePlaceholderSuffix = true;
        }
        return decision;
    }
    const bool typeChange = local.isDirectory != record.isDirectory();
    if (!typeChange && !local.isDirectory && record.type == ItemTypeFile) {
        // Metadata is compared first, so an untouched file costs neither a lookup nor a read. Only
        // a deviating file raises the question whether an unrecorded download put it there.
        if (!facts.flags.placedKnown && !showsRecordedMetadata(local, record))
            return lookUp(true);
        // ReadContent is the one state settleLocalChange cannot settle, so it is turned into a
        // request here.
        const LocalFileState state = localFileState(facts);
        if (state == LocalFileState::ReadContent)
            return readFirst(localFileReadWith(facts), false, "the metadata changed: the content tells");
        return settleLocalChange(facts, decision, serverModified, itemType, state);
    }
    // A folder is as recorded while it is one; a placeholder's record while it has its size and time.
    const bool unchanged
        = !typeChange && (local.isDirectory || (record.modtime == local.modtime && record.size == local.size));
    return settleLocalChange(
        facts, decision, serverModified, itemType, unchanged ? LocalFileState::Recorded : LocalFileState::Changed);
}

/// A record without local entry.
Decision decideLocalMissing(const Facts &facts, Decision decision, bool serverModified)
{
    const RecordFacts &record = facts.record;
    // An unlisted local folder says nothing about deletions, so no removal is sent to the server
    // from here; apart from the two cases below, the server side's decision stands.
    if (facts.local.listing == LocalFacts::Listing::NotListed && record.present) {
        if (noServerEntry(facts)) {
            set(decision, TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down, "gone on the server");
        } else if (record.type == ItemTypeVirtualFileDehydration) {
            set(decision, TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down, "to be dehydrated");
            decision.type = ItemTypeVirtualFileDehydration;
        }
        return decision;
    }
    // Nothing is left to transfer or delete, so only the record remains to be dealt with.
    if (noServerEntry(facts)) {
        set(decision, TIRVO_INSTRUCTION_NONE, SyncFileItem::None, "gone on both sides");
        decision.staleRecord = true;
        return decision;
    }
    // Tested before the deletion is passed on, so the video is fetched again instead of being
    // removed from the server. In the branch after it, a server change or ignored children on the
    // server prevent the removal, and the server side's decision stays.
    if (record.isLivePhotoVideo)
        set(decision, TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down, "the video of a live photo was deleted here");
    else if (!serverModified && !record.ignoredChildrenRemote)
        set(decision, TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, "deleted here, unchanged on the server");
    return decision;
}

/// A path in a folder kept out of sync.
Decision decideKeptOutOfSync(const Facts &facts)
{
    const LocalFacts &local = facts.local;
    const RecordFacts &record = facts.record;
    if (!local.present)
        return make(TIRVO_INSTRUCTION_NONE, SyncFileItem::None, "kept out of sync, not here");
    // A file goes only while it is the recorded one; its content is not read for it.
    const bool unchanged = record.present
        && (showsRecordedMetadata(local, record) || (local.isDirectory && record.type == ItemTypeDirectory));
    return unchanged ? make(TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down, "kept out of sync, unchanged here")
                     : make(TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None, "kept out of sync, changed here");
}

} // namespace

bool showsRecordedMetadata(const LocalFacts &local, const RecordFacts &record)
{
    // The finer times are compared only if the record has them, or older records would never
    // match. They catch an edit that keeps size and whole seconds: 10 bytes replaced by 10 others
    // with the time set back still get a new change time, so the content is read.
    return local.size == record.size && local.modtime == record.modtime && local.inode == record.inode
        && (!record.hasLocalTimes()
            || (local.modtimeNsec == record.modtimeNsec && local.changeTimeNsec == record.changeTimeNsec));
}

LocalFileState localFileState(const Facts &facts)
{
    // Cheap evidence goes first: equal metadata settles the matter without a read, then a finished
    // read decides, and only then is a new read asked for.
    const LocalFacts &local = facts.local;
    const RecordFacts &record = facts.record;
    // The run records the times of a record without them.
    if (showsRecordedMetadata(local, record))
        return LocalFileState::Recorded;
    switch (facts.content) {
    case Content::SameAsRecord:
        // A match counts only if there was a checksum to match. Without one the break leads on to
        // Changed, and so does the break in the next case.
        if (!record.checksumHeader.isEmpty())
            return LocalFileState::RecordedContent;
        break;
    case Content::SameAsPlaced:
        if (!facts.flags.placedChecksum.isEmpty())
            return LocalFileState::PlacedContent;
        break;
    case Content::Different:
    case Content::Unreadable:
    case Content::SameAsUpload:
        // A file that cannot be read counts as changed, so it is not mistaken for the recorded one
        // and removed or overwritten as such.
        return LocalFileState::Changed;
    case Content::NotRead:
        break;
    }
    // A file that an unrecorded download placed is read whatever its metadata says.
    if (!facts.flags.placedChecksum.isEmpty() && facts.content == Content::NotRead)
        return LocalFileState::ReadContent;
    // Other content, a file that lost its time (which a branch of its own settles), or no recorded
    // checksum to compare with.
    if (local.size != record.size || (!facts.flags.localModtimeValid && local.modtime != record.modtime)
        || record.checksumHeader.isEmpty())
        return LocalFileState::Changed;
    // With size 10, time 100 and a checksum recorded, a file of size 10 and time 130 is read,
    // since it may only have been touched. At size 11 the content must differ, and the test above
    // has already returned Changed without a read.
    return facts.content == Content::NotRead ? LocalFileState::ReadContent : LocalFileState::Changed;
}

QByteArray localFileReadWith(const Facts &facts)
{
    // The record's checksum takes precedence. In the ReadContent state at least one of the two is
    // not empty, because localFileState asks for a read only if it has something to compare with.
    return facts.record.checksumHeader.isEmpty() ? facts.flags.placedChecksum : facts.record.checksumHeader;
}

Decision decideServerChange(const Facts &facts)
{
    // Needs a record to compare with; serverSide calls it only when there is one. The branches go
    // from the strongest reason to the weakest, so a type change or a requested download is found
    // before the etag is looked at.
    const ServerFacts &server = facts.server;
    const RecordFacts &record = facts.record;
    Decision decision;
    // A placeholder of a folder counts as a file here.
    if (server.isDirectory != (record.type == ItemTypeDirectory)) {
        decision = make(TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down, "type changed on the server");
        decision.metadata = Metadata::Server;
    } else if ((record.type == ItemTypeVirtualFileDownload || facts.local.type == ItemTypeVirtualFileDownload)
        && localOrNotListed(facts)) {
        decision = make(TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down, "the placeholder's content was asked for");
        decision.type = ItemTypeVirtualFileDownload;
    } else if (!readable(server.permissions)) {
        // The local copy of what may no longer be read goes.
        decision = make(TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down, "no longer readable on the server");
    } else if (record.etag == server.etag) {
        // The etag is the same but the time differs. The server's metadata is taken only if
        // server, disk and record agree on the size; otherwise the permission and file id test
        // below decides.
        if (record.modtime != server.modtime && server.size == facts.local.size && server.size == record.size) {
            decision = make(TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, "a new time on the server");
            decision.metadata = Metadata::Server;
        } else if (record.permissions == server.permissions && record.fileId == server.fileId
            && !server.placeholderSizeNeedsMigration) {
            // Requires the same etag, permissions and file id, and no placeholder size left to
            // migrate; a miss in any of these refreshes the record instead.
            decision.serverUnchanged = true;
            decision.reason = "unchanged on the server";
        } else {
            decision = make(TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, "new metadata on the server");
        }
    } else if (!server.isDirectory && !localOrNotListed(facts) && record.type == ItemTypeFile
        && !facts.flags.uploadKnown) {
        // Asked only for a file deleted here whose etag changed, the one case where the answer is
        // used below. Other paths are spared the lookup.
        decision = lookUp(false);
    } else {
        decision.direction = SyncFileItem::Down;
        decision.metadata = Metadata::Server;
        if (server.isDirectory) {
            // This instruction is not among serverChanges, so a folder deleted here is still
            // removed from the server although its etag changed, unless the record notes ignored
            // children there.
            decision.instruction = TIRVO_INSTRUCTION_UPDATE_METADATA;
            decision.reason = "a folder changed on the server";
        } else if (localOrNotListed(facts)) {
            decision.instruction = TIRVO_INSTRUCTION_SYNC;
            decision.reason = "changed on the server";
        } else {
            // Deleted here and changed on the server: downloaded again, unless the server's version
            // is this client's unrecorded upload of the file deleted here since.
            decision.instruction = TIRVO_INSTRUCTION_NEW;
            // The instruction is NEW either way; the flag marks that the differing etag comes from
            // this client's own upload and not from somebody else's change.
            decision.recordServerSide = record.type == ItemTypeFile && holdsUpload(facts);
            decision.reason = "changed on the server, deleted here";
        }
    }
    return decision;
}

Decision decideServerSide(const Facts &facts)
{
    return serverSide(facts);
}

namespace {

Decision conflict(const Facts &facts, Decision decision)
{
    const ServerFacts &server = facts.server;
    const LocalFacts &local = facts.local;
    // These marks hold for the outcomes settled here. The requests returned further down start
    // from a fresh decision and do not carry them.
    decision.bothChanged = true;
    decision.previous = Previous::Local;
    decision.localState = LocalFileState::Changed;
    if (server.isDirectory && local.isDirectory) {
        // A folder made on both sides is no conflict; the server side's direction stands.
        decision.instruction = TIRVO_INSTRUCTION_UPDATE_METADATA;
        decision.reason = "a folder on both sides";
        return decision;
    }
    // A placeholder has no content to set against the server's, so the item becomes one whose
    // content is to be downloaded.
    if (facts.record.isVirtualFile() || local.isVirtualFile)
        decision.type = ItemTypeVirtualFileDownload;
    if (server.checksumHeader.isEmpty()) {
        // Two files are the same only when their contents are: without the server's checksum, the
        // download's bytes tell, and a conflict copy is made only when they differ.
        decision.instruction = TIRVO_INSTRUCTION_CONFLICT;
        // None, because neither side wins; decideByChecks still treats such an item as one that
        // takes the server's time.
        decision.direction = SyncFileItem::None;
        decision.reason = "changed on both sides, no server checksum";
        return decision;
    }
    // Asked only after the checksum test, since holdsUpload could not be true without a server
    // checksum.
    if (!facts.flags.uploadKnown)
        return lookUp(false);
    if (!holdsUpload(facts)) {
        decision.instruction = TIRVO_INSTRUCTION_CONFLICT;
        decision.direction = SyncFileItem::None;
        decision.reason = "changed on both sides";
        return decision;
    }
    // The server holds an earlier upload of this client: whether the file still holds its content
    // only the content tells.
    switch (facts.uploadContent) {
    case Content::NotRead:
        return readFirst(server.uploadChecksumHeader, true, "the server holds an earlier upload: the content tells");
    case Content::SameAsUpload:
        // Nothing to transfer: the record takes the file's metadata, a new time as the file has it
        // (the server keeps its own).
        decision.instruction = TIRVO_INSTRUCTION_UPDATE_METADATA;
        // With 100 on both sides the direction is Down; with 130 here and 100 on the server it is
        // Up.
        decision.direction = local.modtime == server.modtime ? SyncFileItem::Down : SyncFileItem::Up;
        decision.metadata = Metadata::Local;
        decision.reason = "the server holds the upload of this content";
        break;
    default:
        // The server's version is this client's own earlier upload, so uploading over it loses no
        // one else's change and no conflict copy is needed.
        decision.instruction = TIRVO_INSTRUCTION_SYNC;
        decision.direction = SyncFileItem::Up;
        decision.reason = "changed here since the upload the server holds";
        break;
    }
    decision.recordServerSide = true;
    return decision;
}

} // namespace

Decision decideConflict(const Facts &facts)
{
    // Skips the question whether the local side changed at all: the caller has settled that there
    // is a conflict. The result may still be a request for a lookup or a read.
    return conflict(facts, serverSide(facts));
}

Decision decideLocalSide(const Facts &facts, const Decision &serverSideDecision)
{
    Decision decision = serverSideDecision;
    // ItemTypeSkip stands for a type that the server side left open; only then is it derived from
    // record and listing.
    ItemType itemType = decision.type != ItemTypeSkip ? decision.type : itemTypeBefore(facts);
    // Instructions are bit flags, so one mask tests them all. A removal or a metadata update by
    // the server side does not count as modified.
    bool serverModified = decision.instruction & serverChanges;
    if (facts.flags.unencryptedInEncryptedFolder && serverModified && !isDirectoryType(itemType)) {
        decision.instruction = TIRVO_INSTRUCTION_IGNORE;
        decision.reason = "not encrypted inside an encrypted folder";
    }
    // A server change of a file that is only a placeholder here just refreshes the placeholder.
    const bool hasLocalVirtual = facts.local.isVirtualFile
        || (facts.local.listing == LocalFacts::Listing::NotListed && facts.record.isVirtualFile());
    // A type change is kept out because a refreshed placeholder cannot become a folder, and a
    // requested download because it needs the content and not just new metadata.
    if (decision.instruction != TIRVO_INSTRUCTION_TYPE_CHANGE && serverModified
        && itemType != ItemTypeVirtualFileDownload && hasLocalVirtual) {
        decision.instruction = TIRVO_INSTRUCTION_UPDATE_METADATA;
        decision.type = ItemTypeVirtualFile;
        itemType = ItemTypeVirtualFile;
        decision.reason = "the placeholder takes the server's change";
        serverModified = false;
    }
    // Brings back the placeholder type that itemTypeBefore replaced with the server's: a recorded
    // placeholder listed by the server as a file comes in as ItemTypeFile and leaves as
    // ItemTypeVirtualFile.
    if (facts.record.isVirtualFile() && (!facts.local.present || facts.local.isVirtualFile)
        && decision.instruction != TIRVO_INSTRUCTION_TYPE_CHANGE && itemType != ItemTypeVirtualFileDownload) {
        itemType = ItemTypeVirtualFile;
        decision.type = itemType;
    }
    // Stored after the placeholder case has cleared the flag, so a mere refresh of a placeholder
    // is not reported as a server change.
    decision.serverChanged = serverModified;
    // Comes before the record test, so a path with neither local entry nor record also ends up
    // here.
    if (!facts.local.present)
        return decideLocalMissing(facts, decision, serverModified);
    if (!facts.record.present)
        return decideLocalNew(facts, decision, serverModified, itemType);
    return decideLocalChange(facts, decision, serverModified, itemType);
}

Decision decide(const Facts &facts)
{
    // Has to be the first test: after a failed listing the absent entries would look like
    // deletions, and unchanged local files would be removed.
    if (facts.server.listing == ServerFacts::Listing::Failed)
        return make(TIRVO_INSTRUCTION_NONE, SyncFileItem::None, "the server's listing failed");
    if (facts.flags.keptOutOfSync)
        return decideKeptOutOfSync(facts);
    const Decision server = serverSide(facts);
    // A server entry left alone is left alone on both sides.
    if (server.needsFact() || server.instruction == TIRVO_INSTRUCTION_IGNORE)
        return server;
    return decideLocalSide(facts, server);
}

Decision decideFolderByContents(const Decision &folder, Contents contents)
{
    Decision decision = folder;
    // An instruction of REMOVE would take the contents along, so anything still inside cancels it.
    // Deleted here (Up) with changes on the server becomes NEW Down; deleted on the server (Down)
    // with changes here becomes NEW Up.
    if (folder.instruction == TIRVO_INSTRUCTION_REMOVE) {
        if (contents == Contents::Changed) {
            set(decision, TIRVO_INSTRUCTION_NEW,
                folder.direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up,
                "a removed folder whose contents changed is created again");
            decision.restoration = true;
        } else {
            set(decision, TIRVO_INSTRUCTION_NONE, folder.direction, "a removed folder still holds ignored entries");
        }
    } else if (contents == Contents::Changed && folder.instruction == TIRVO_INSTRUCTION_TYPE_CHANGE
        && !isDirectoryType(folder.type)) {
        // The server's folder comes back beside the local file.
        decision.instruction = TIRVO_INSTRUCTION_CONFLICT;
        decision.reason = "a local file in the place of a server folder whose contents changed";
        // An Up decision describes the local file, so type and direction are turned to the
        // server's folder. A Down decision keeps both, and only its instruction changes.
        if (folder.direction == SyncFileItem::Up) {
            decision.type = ItemTypeDirectory;
            decision.direction = SyncFileItem::Down;
        }
    }
    return decision;
}

Decision decideByChecks(const Decision &item, const ItemChecks &checks)
{
    Decision decision = item;
    // True for items that give the local file a time from the server. Conflicts have no direction
    // and are recognised by their instruction; uploads are not held back by an invalid time here.
    const bool takesModificationTime = item.direction == SyncFileItem::Down
        || (item.direction == SyncFileItem::None
            && (item.instruction & (TIRVO_INSTRUCTION_CONFLICT | TIRVO_INSTRUCTION_NEW | TIRVO_INSTRUCTION_SYNC)));
    if (takesModificationTime && !checks.modtimeValid) {
        decision.instruction = TIRVO_INSTRUCTION_ERROR;
        decision.failure = Failure::InvalidModificationTime;
        decision.reason = "the modification time cannot be synced";
    } else if (checks.bytesAvailable >= 0 && checks.size > checks.bytesAvailable) {
        // A negative bytesAvailable switches this check off. With 5 bytes left, a size of 5 passes
        // and 6 fails; with 0 left, only an empty file passes. An invalid time is reported first
        // if both checks fail.
        decision.instruction = TIRVO_INSTRUCTION_ERROR;
        decision.failure = Failure::QuotaExceeded;
        decision.reason = "the upload exceeds the space left";
    }
    // Looks at the decision and not at the item, so an error set above is not overwritten.
    if (checks.localPermissionsInvalid && decision.instruction == TIRVO_INSTRUCTION_NONE)
        set(decision, TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, "the local permissions are set again");
    return decision;
}

Decision decideByPlaceholder(const Decision &item, const PlaceholderFacts &facts)
{
    Decision decision = item;
    // An item with an instruction gets its state set when that is carried out; only idle items
    // need a look here.
    if (item.instruction != TIRVO_INSTRUCTION_NONE)
        return decision;
    if (facts.vfsOn) {
        if (item.type != ItemTypeFile && item.type != ItemTypeDirectory)
            return decision;
        // The state is asked for only here, after instruction and type have shown that it matters.
        if (!facts.upToDateKnown) {
            decision.lookUpPlaceholder = true;
            return decision;
        }
        if (!facts.upToDate) {
            decision.instruction = TIRVO_INSTRUCTION_UPDATE_VFS_METADATA;
            decision.reason = "the placeholder state is set again";
        }
    } else if (item.type == ItemTypeVirtualFile || item.type == ItemTypeVirtualFileDownload
        || item.type == ItemTypeVirtualFileDehydration) {
        set(decision, TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, "virtual files were switched off");
        // The type has to change too, or the item would still be a placeholder with virtual files
        // off and come back here in each run.
        decision.type = ItemTypeFile;
    }
    return decision;
}

Decision decideCaseClashCopy(const CaseClashCopyFacts &facts)
{
    // Ignoring the copy is the starting point; it is removed only after every test below has shown
    // that it is as it was made.
    Decision decision = make(TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None, "a case-clash copy");
    if (!facts.recorded || (facts.originalListed && facts.serverEntriesOfOriginalName > 1))
        return decision;
    // Changes the captured decision and returns a copy of it. The instruction stays IGNORE, so the
    // copy remains on disk and only the explanation differs.
    const auto keep = [&decision](Failure failure, const char *reason) {
        decision.failure = failure;
        decision.reason = reason;
        return decision;
    };
    if (!facts.madeStateKnown)
        return keep(Failure::CopyStateUnknown, "the case clash is gone, but the copy's state when made is unknown");
    // Differing metadata is enough to keep the copy, so no read is asked for.
    if (!facts.madeMetadata)
        return keep(Failure::CopyChanged, "the case clash is gone, but the copy changed since it was made");
    switch (facts.content) {
    case Content::NotRead:
        return readFirst(facts.madeChecksumHeader, false, "the copy's content tells whether it changed");
    case Content::SameAsRecord:
        break;
    default:
        // Covers unreadable content as well: a copy that cannot be compared is kept rather than
        // deleted.
        return keep(Failure::CopyChanged, "the case clash is gone, but the copy changed since it was made");
    }
    decision = make(TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down, "the case clash is gone");
    decision.type = ItemTypeFile;
    decision.previous = Previous::Local;
    return decision;
}

Decision decideMovedOnServer()
{
    // Takes no facts: the caller has to have established the move already. The metadata comes from
    // the record, since the move itself brings no new content.
    Decision decision = make(TIRVO_INSTRUCTION_RENAME, SyncFileItem::Down, "moved on the server");
    decision.metadata = Metadata::Record;
    return decision;
}

Decision decideByPermissions(const Decision &item, const PermissionFacts &facts)
{
    Decision decision = item;
    // Permissions restrict only what is sent to the server; downloads and local removals pass
    // unchanged.
    if (item.direction != SyncFileItem::Up)
        return decision;
    // Leaves the direction at Up: the local item stays where it is and is just not uploaded.
    const auto refuse = [&decision](SyncInstructions instruction, Failure failure, const char *reason) {
        decision.instruction = instruction;
        decision.failure = failure;
        decision.reason = reason;
    };
    // Goes further than refuse: the direction is turned round, so the server's version comes back
    // to the local side.
    const auto restore = [&decision, &refuse](SyncInstructions instruction, Failure failure, const char *reason) {
        refuse(instruction, failure, reason);
        decision.direction = SyncFileItem::Down;
        decision.restoration = true;
    };
    switch (item.instruction) {
    case TIRVO_INSTRUCTION_TYPE_CHANGE:
    case TIRVO_INSTRUCTION_NEW: {
        // A new item has no permissions of its own on the server yet, so those of the folder that
        // takes it decide. Folders and files have separate bits: a folder may accept one and
        // refuse the other.
        const RemotePermissions &folder = facts.folderPermissions;
        if (folder.isUnset())
            break;
        if (facts.isDirectory && !folder.testBit(RemotePermissions::AddFolderAllowed))
            refuse(TIRVO_INSTRUCTION_IGNORE, Failure::AddFolderNotAllowed, "the folder takes no new folder");
        else if (!facts.isDirectory && !folder.testBit(RemotePermissions::AddFileAllowed))
            refuse(TIRVO_INSTRUCTION_IGNORE, Failure::AddFileNotAllowed, "the folder takes no new file");
        break;
    }
    case TIRVO_INSTRUCTION_REMOVE:
        if (!facts.restoresKnown) {
            decision.lookUpRestores = true;
        } else if (facts.invalidMoveTarget) {
            // Tested before the delete permission, because the item has to come back even if it
            // may be deleted: its new place is not valid, and removing the old one would leave no
            // copy on the server.
            restore(TIRVO_INSTRUCTION_NEW, Failure::MovedToInvalidTarget, "moved to a target it may not go to");
        } else if (!facts.permissions.isUnset()
            && (!facts.permissions.testBit(RemotePermissions::DeleteAllowed) || facts.parentRestored)) {
            // Also applies to an item that may be deleted but whose parent is restored; otherwise
            // the parent would come back without it.
            restore(TIRVO_INSTRUCTION_NEW, Failure::RemoveNotAllowed, "may not be removed on the server");
        }
        break;
    case TIRVO_INSTRUCTION_SYNC:
        // Refused only if permissions are set and lack the write bit. The upload then becomes a
        // conflict with the direction Down instead of a plain download over the local edit.
        if (!facts.permissions.isUnset() && !facts.permissions.testBit(RemotePermissions::WriteAllowed))
            restore(TIRVO_INSTRUCTION_CONFLICT, Failure::WriteNotAllowed, "read-only on the server");
        break;
    default:
        break;
    }
    return decision;
}

} // namespace Qiv::SyncDecision
