#pragma once

// The decision of what a sync run does with one path, from what discovery knows of it.
//
// Contract: decide() and the steps it is made of are pure. They read nothing but their arguments
// (no file, no journal, no server, no clock, no globals, no Qt object) and write nothing; the same
// facts always give the same decision. Discovery gathers the facts of a path (its listings, the
// journal record, the content read when a decision asks for it, the rename detection and the
// selective-sync lists), calls them and carries out the answer: it sets the item's instruction,
// direction, type, size and times as the decision says and writes nothing the decision does not
// ask for. A failed listing is never an absent entry: nothing is decided below it.
//
// Whether a local file is the one its record names is decided here and nowhere else: by its size,
// its modification time to the nanosecond, its inode and its status change time, and where these
// do not settle it, by its content. Such a decision is "read the content first" (readWith names
// the checksum type); discovery reads the file and asks again with the outcome in Facts::content.
//
// The checks every item passes last are decided here too (decideByChecks: times that cannot be
// synced, the quota, local permissions to set again; decideByPlaceholder: the placeholders of the
// virtual-files mode; decideByPermissions: the server's permission letters), from what discovery
// read for them.
//
// Discovery still settles on its own what produces facts or checks a decided item: the rename
// detection (a move found on the server is decided by decideMovedOnServer), the selective-sync
// check of a folder new on the server and names it cannot sync (but whether a case-clash copy
// goes is decided by decideCaseClashCopy).

#include "discovery/syncfileitem.h"
#include "remotepermissions.h"
#include "tirvoenums.h"

#include <QByteArray>

namespace Qiv::SyncDecision {

/// The server's entry of the path.
struct ServerFacts
{
    enum class Listing {
        /// The folder was listed; present says whether the path is in it.
        Listed,
        /// The folder was not listed (unchanged since the last run): the record stands for the server.
        NotListed,
        /// The listing failed: nothing is known of the server's side.
        Failed,
    };
    Listing listing = Listing::Listed;
    bool present = false;
    bool isDirectory = false;
    /// As listed; seconds since the epoch.
    qint64 size = 0;
    qint64 modtime = 0;
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions permissions;
    /// The server's content is that of an upload of this client whose answer was never recorded
    /// (the journal's upload entry names its checksum).
    bool holdsUnrecordedUpload = false;
    /// The header of the content of that upload: what the local file is read against in a conflict.
    QByteArray uploadChecksumHeader;
    /// The record of an encrypted placeholder still holds the size with the encryption tag.
    bool placeholderSizeNeedsMigration = false;
};

/// The journal record of the path, as the last run left it.
struct RecordFacts
{
    bool present = false;
    TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile;
    qint64 size = 0;
    qint64 modtime = 0;
    quint64 inode = 0;
    /// The local file's modification and status change time in nanoseconds; 0 in records written
    /// before they were kept.
    qint64 modtimeNsec = 0;
    qint64 changeTimeNsec = 0;
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions permissions;
    /// Part of the folder's server side is kept out of sync.
    bool ignoredChildrenRemote = false;
    /// The record is that of the video half of a live photo.
    bool isLivePhotoVideo = false;

    [[nodiscard]] bool isDirectory() const { return TirvoEnums::isDirectoryType(type); }
    [[nodiscard]] bool isVirtualFile() const
    {
        return type == TirvoEnums::ItemTypeVirtualFile || type == TirvoEnums::ItemTypeVirtualFileDownload;
    }
    [[nodiscard]] bool hasLocalTimes() const { return changeTimeNsec != 0; }
};

/// What the local listing saw of the path.
struct LocalFacts
{
    enum class Listing {
        /// The folder was listed; present says whether the path is in it.
        Listed,
        /// The folder was not listed (nothing changed there): the record stands for the local side.
        NotListed,
    };
    Listing listing = Listing::Listed;
    bool present = false;
    /// The type the listing gave (a placeholder's type, ItemTypeVirtualFileDownload for one the
    /// user asked the content of).
    TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile;
    bool isDirectory = false;
    bool isVirtualFile = false;
    qint64 size = 0;
    /// Seconds since the epoch; then both times in nanoseconds.
    qint64 modtime = 0;
    qint64 modtimeNsec = 0;
    qint64 changeTimeNsec = 0;
    quint64 inode = 0;
    bool isMetadataMissing = false;
    /// Others may write the entry while its permissions are reliable.
    bool isPermissionsInvalid = false;
};

/// The outcome of reading the local file's content, when a decision asked for it.
enum class Content {
    NotRead,
    /// It is the content the record names.
    SameAsRecord,
    /// It is the content that a download placed before its run ended unrecorded.
    SameAsPlaced,
    /// It is the content of the upload that the server holds unrecorded (Facts::uploadContent).
    SameAsUpload,
    /// Other content.
    Different,
    /// It could not be read, or has no checksum of the needed type: it counts as different.
    Unreadable,
};

/// What discovery holds besides the three sides.
struct Flags
{
    /// Placeholders carry a suffix on disk.
    bool vfsWithSuffix = false;
    /// The path lies inside an end-to-end encrypted folder while the server entry is not encrypted.
    bool unencryptedInEncryptedFolder = false;
    /// The checksum of the content a download of the path placed before its run ended unrecorded;
    /// empty when none did.
    QByteArray placedChecksum;
    /// Whether placedChecksum was looked up (in the journal's download entry); where it matters and
    /// was not, the decision asks for it (Decision::lookUpPlaced).
    bool placedKnown = true;
    /// Whether ServerFacts::holdsUnrecordedUpload and uploadChecksumHeader were looked up (in the
    /// journal's upload entry); where they matter and were not, the decision asks (lookUpUpload).
    bool uploadKnown = true;
    /// The local file's modification time is one that can be synced.
    bool localModtimeValid = true;
    /// The path names a Windows shortcut, whose metadata is never complete.
    bool windowsShortcut = false;
    /// The rename detection found no synced item that moved to a local entry without record: it is
    /// new here. A placeholder new here is then a stray one: removed when dehydrated
    /// (dehydratedPlaceholder), else left alone.
    bool notMovedHere = false;
    bool dehydratedPlaceholder = false;
    /// The path lies in a folder kept out of sync (the selective-sync lists): its local copy goes
    /// while it is the recorded one, and is ignored otherwise; the server's side does not count.
    bool keptOutOfSync = false;
};

/// Everything the decision of one path is made from.
struct Facts
{
    ServerFacts server;
    RecordFacts record;
    LocalFacts local;
    /// The local content against the record's checksum (or the placed one without a record).
    Content content = Content::NotRead;
    /// The local content against the upload the server holds, in a conflict.
    Content uploadContent = Content::NotRead;
    Flags flags;
};

/// Which side's size and time the item takes (and, once propagated, its record).
enum class Metadata {
    /// As recorded.
    Record,
    Server,
    /// The local file's size and time.
    Local,
    /// The local size with the recorded time (a file that lost its time, not its content).
    LocalSizeRecordedTime,
    /// The local file's size and time, its content to be uploaded: the server's checksum is dropped.
    LocalContent,
};

/// What the item's previous size and time (the version it replaces) are.
enum class Previous {
    Record,
    Local,
    /// The one byte of a placeholder.
    Placeholder,
};

/// What the local file is to its record (the rule of the header's contract).
enum class LocalFileState {
    /// The same size, time to the nanosecond, inode and status change time.
    Recorded,
    /// The recorded content with other metadata.
    RecordedContent,
    /// The content that an unrecorded download placed.
    PlacedContent,
    /// Other content, or content that cannot be told from the recorded one.
    Changed,
    /// The metadata does not settle it: the content is to be read (localFileReadWith).
    ReadContent,
};

/// Why a check refused an item's decision (the message discovery gives the item).
enum class Failure {
    None,
    /// The item's time is one that cannot be synced: an error.
    InvalidModificationTime,
    /// The upload is larger than the space left in its folder: an error.
    QuotaExceeded,
    /// The server's folder takes no new folder, or no new file: ignored.
    AddFolderNotAllowed,
    AddFileNotAllowed,
    /// A removal in a folder moved to a target it may not go to: restored.
    MovedToInvalidTarget,
    /// The server's entry may not be removed, or a folder above it is restored: restored.
    RemoveNotAllowed,
    /// The server's file may not be written: restored, the local one kept as a conflict copy.
    WriteNotAllowed,
    /// A case-clash copy whose clash is gone is kept: its state when made is unknown, or it changed
    /// since.
    CopyStateUnknown,
    CopyChanged,
};

/// What is done with the path.
struct Decision
{
    TirvoEnums::SyncInstructions instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
    SyncFileItem::Direction direction = SyncFileItem::None;
    /// The item's type; ItemTypeSkip leaves the type discovery gave it.
    TirvoEnums::ItemType type = TirvoEnums::ItemTypeSkip;
    Metadata metadata = Metadata::Record;
    /// Not empty: nothing is decided yet, the local file's content is to be read with the checksum
    /// type of this header and the decision asked again with the outcome, in Facts::content, or in
    /// Facts::uploadContent when readUpload is set.
    QByteArray readWith;
    bool readUpload = false;
    /// The server side is as recorded: below a folder the record stands for it.
    bool serverUnchanged = false;
    /// The record is to take the server's side first (the server holds this client's unrecorded
    /// upload); with the record written, the path is decided again against it, and where it cannot
    /// be written this decision stands.
    bool recordServerSide = false;
    /// Gone on both sides: the record is stale and nothing is propagated.
    bool staleRecord = false;
    /// Changed on both sides (the conflict branch decided it).
    bool bothChanged = false;
    /// The server side changed the path (other than a placeholder's metadata).
    bool serverChanged = false;
    /// The item brings back what the other side removed.
    bool restoration = false;
    /// The item's target takes the placeholder suffix (a file given the suffix is dehydrated).
    bool givePlaceholderSuffix = false;
    Previous previous = Previous::Record;
    /// Nothing is decided yet: Flags::placedChecksum, or the upload of the path, is to be looked up
    /// and the decision asked again.
    bool lookUpPlaced = false;
    bool lookUpUpload = false;
    /// Nothing is decided yet: whether the placeholder state is up to date is to be looked up
    /// (PlaceholderFacts::upToDate) and the decision asked again.
    bool lookUpPlaceholder = false;
    /// Nothing is decided yet: whether the path lies in a folder restored, or one moved to a target
    /// it may not go to, is to be looked up (PermissionFacts) and the decision asked again.
    bool lookUpRestores = false;
    /// What the local file was found to be against its record (Changed where not compared).
    LocalFileState localState = LocalFileState::Changed;
    Failure failure = Failure::None;
    /// A short reason, for the log.
    const char *reason = "";

    [[nodiscard]] bool needsContent() const { return !readWith.isEmpty(); }
    /// Whether the decision waits for a fact (a look-up or the content).
    [[nodiscard]] bool needsFact() const
    {
        return needsContent() || lookUpPlaced || lookUpUpload || lookUpPlaceholder || lookUpRestores;
    }
};

/// Whether the metadata says the local file is the recorded one: size, time to the nanosecond,
/// inode and status change time agree (a record without times is trusted with size, time, inode).
[[nodiscard]] bool showsRecordedMetadata(const LocalFacts &local, const RecordFacts &record);
/// The state of a present local file against a present record of a plain file, from the metadata
/// and the content read (facts.content); ReadContent where the content must be read first.
[[nodiscard]] LocalFileState localFileState(const Facts &facts);
/// The header whose checksum type the local file is read with for localFileState.
[[nodiscard]] QByteArray localFileReadWith(const Facts &facts);

/// The server side's decision for a path the journal knows and the server listed.
[[nodiscard]] Decision decideServerChange(const Facts &facts);
/// The server side's decision: the server's entry against the record.
[[nodiscard]] Decision decideServerSide(const Facts &facts);
/// The decision for an entry that changed on both sides, after the server side's decision.
[[nodiscard]] Decision decideConflict(const Facts &facts);
/// The whole decision, from the server side's (whose type is the item's type so far; ItemTypeSkip
/// for the type the facts give): the local side against the record, combined with it.
[[nodiscard]] Decision decideLocalSide(const Facts &facts, const Decision &serverSide);
/// The decision for the path as a whole: decideLocalSide after decideServerSide, unless the server
/// side's decision ignores the path (then nothing is done on either side).
[[nodiscard]] Decision decide(const Facts &facts);

/// What is known below a folder once everything in it is decided.
enum class Contents {
    /// Something in it is to be propagated.
    Changed,
    /// Something in it is ignored or excluded (and nothing changed).
    Ignored,
};
/// A folder's decision (instruction, direction, type) revised by its contents, so that nothing in
/// it is lost with it: a folder to be removed whose contents changed is created again where it was
/// removed, one that holds ignored entries is kept; a local file in the place of a server folder
/// whose contents changed becomes a conflict. Any other decision stands.
[[nodiscard]] Decision decideFolderByContents(const Decision &folder, Contents contents);

/// What the checks every decided item passes last know of it.
struct ItemChecks
{
    /// The time the item takes can be synced.
    bool modtimeValid = true;
    /// The size the item takes, and the space left for it where it is an upload into a folder with a
    /// quota (negative where none applies).
    qint64 size = 0;
    qint64 bytesAvailable = -1;
    /// LocalFacts::isPermissionsInvalid of the local entry.
    bool localPermissionsInvalid = false;
};
/// An item's decision (instruction, direction, type) after the checks: an item that takes a time
/// that cannot be synced from the server (or decides nothing of a direction yet) fails, as does an
/// upload larger than the space left for it; an entry left as it is whose local permissions are
/// not reliable has them set again. Any other decision stands.
[[nodiscard]] Decision decideByChecks(const Decision &item, const ItemChecks &checks);

/// What the virtual-files mode knows of an item's local entry.
struct PlaceholderFacts
{
    /// The virtual-files mode is on.
    bool vfsOn = false;
    /// Whether the entry's placeholder state is up to date; where it matters and was not looked up,
    /// the decision asks for it (Decision::lookUpPlaceholder).
    bool upToDateKnown = false;
    bool upToDate = true;
};
/// An item's decision (instruction, direction, type) against the virtual-files mode: a file or
/// folder left as it is whose placeholder state is not up to date has it set again; with the mode
/// off, a placeholder left as it is is recorded as the plain file it now is. Any other decision
/// stands.
[[nodiscard]] Decision decideByPlaceholder(const Decision &item, const PlaceholderFacts &facts);

/// What discovery knows of a case-clash copy (a name the exclusion rules take for one) and its clash.
struct CaseClashCopyFacts
{
    /// The journal records the clash: the original's name and the copy as it was made.
    bool recorded = false;
    /// The folder holds an entry of exactly the original's name, and how many entries of the
    /// server's listing have that name ignoring case: the clash stands while more than one does.
    bool originalListed = false;
    int serverEntriesOfOriginalName = 0;
    /// The size, time and checksum of the copy as it was made are recorded (the checksum's header).
    bool madeStateKnown = false;
    QByteArray madeChecksumHeader;
    /// The local entry is a plain file of the size and time the copy was made with.
    bool madeMetadata = false;
    /// Its content against the one it was made with (SameAsRecord when equal), where the decision
    /// asked for it (Decision::readWith).
    Content content = Content::NotRead;
};
/// The decision for a case-clash copy: once its clash is gone and it is exactly as it was made
/// (the content tells last), it is removed, with its local size and time as the version it
/// replaces; it is ignored otherwise, and where its clash is gone the decision says why
/// (Decision::failure). The copy never goes with the user's edits.
[[nodiscard]] Decision decideCaseClashCopy(const CaseClashCopyFacts &facts);

/// The decision for a path that the rename detection found moved on the server from the path of
/// its record: a rename downwards, with the record's time and inode.
[[nodiscard]] Decision decideMovedOnServer();

/// What discovery knows of the server's permission letters for an upward change.
struct PermissionFacts
{
    /// The item is a folder.
    bool isDirectory = false;
    /// The letters of the item's folder that say what may be added to it (unset where none are
    /// known, as for a folder this run makes), and the item's own.
    RemotePermissions folderPermissions;
    RemotePermissions permissions;
    /// Whether the path lies in a folder moved to a target it may not go to, and whether a folder
    /// above it is restored; where they matter and were not looked up, the decision asks for them
    /// (Decision::lookUpRestores).
    bool restoresKnown = false;
    bool invalidMoveTarget = false;
    bool parentRestored = false;
};
/// An upward change (instruction, direction, type) against the server's permission letters: an
/// entry its folder takes no more of is ignored, a removal that may not be made is undone (the
/// entry comes back down), a file that may not be written comes back as the server has it with
/// the local one kept as a conflict copy. A refused decision says why (Decision::failure); any
/// other decision stands.
[[nodiscard]] Decision decideByPermissions(const Decision &item, const PermissionFacts &facts);

} // namespace Qiv::SyncDecision
