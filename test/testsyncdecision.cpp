// The decision for one path alone, from its facts: unchanged files, changes on one side, deletions
// against changes, type changes, conflicts with and without equal content, and the facts a decision
// waits for (a look-up, the content).
#include "discovery/syncdecision.h"

#include <QTest>

using namespace Qiv;
using namespace Qiv::SyncDecision;
using TirvoEnums::SyncInstructions;

// Facts and CaseClashCopyFacts travel through QTest columns, which store values as meta types, so
// both must be declared to the meta-type system. The macro has to stand at global scope and before
// the first addColumn or QFETCH that names the type; otherwise the templates fail to compile.
Q_DECLARE_METATYPE(Qiv::SyncDecision::Facts)
Q_DECLARE_METATYPE(Qiv::SyncDecision::CaseClashCopyFacts)

namespace {

// Seconds since the epoch. The type is qint64 so that t0 * 1000000000 is computed in 64 bits:
// 1.7e18 fits below the limit of about 9.2e18, while a 32-bit product would overflow.
constexpr qint64 t0 = 1700000000;
// The two checksums must differ. decision() tells a comparison with the record from one with the
// upload by which of them comes back in readWith.
const QByteArray recordedChecksum = QByteArrayLiteral("SHA1:1111");
const QByteArray uploadChecksum = QByteArrayLiteral("SHA1:2222");

/// A file of 10 bytes synced by the last run, unchanged since on both sides.
Facts syncedFile()
{
    // This is the baseline for nearly all the tables. Record, server and local agree on size 10
    // and time t0, record and server share etag, file id and checksum, and record and local share
    // inode and nanosecond times. A row then changes just the facts it is about, so a field that
    // stops agreeing here changes the meaning of many rows at once.
    Facts facts;
    facts.record.present = true;
    facts.record.size = 10;
    facts.record.modtime = t0;
    facts.record.inode = 7;
    facts.record.modtimeNsec = t0 * 1000000000;
    // The status change time lies 5 ns after the modification time, so the two fields hold
    // different numbers and comparing one against the other by mistake would not pass as equal.
    facts.record.changeTimeNsec = t0 * 1000000000 + 5;
    facts.record.etag = "e1";
    facts.record.fileId = "id1";
    facts.record.checksumHeader = recordedChecksum;
    facts.server.present = true;
    facts.server.size = 10;
    facts.server.modtime = t0;
    facts.server.etag = "e1";
    facts.server.fileId = "id1";
    facts.server.checksumHeader = recordedChecksum;
    facts.local.present = true;
    facts.local.size = 10;
    facts.local.modtime = t0;
    facts.local.inode = 7;
    // The nanosecond times are copied from the record rather than written again, so the local file
    // stays equal to the record even if the numbers above change.
    facts.local.modtimeNsec = facts.record.modtimeNsec;
    facts.local.changeTimeNsec = facts.record.changeTimeNsec;
    return facts;
}

/// Rewritten here with the same size and time put back: only the status change time tells.
Facts editedKeepingSizeAndTime(Facts facts)
{
    // Size, both modification times and inode still match the record, so the metadata alone cannot
    // settle whether the file was edited. localFileState() answers ReadContent for this, where
    // editedHere() gives Changed. The parameter is a copy, so the caller's facts stay as they
    // were.
    facts.local.changeTimeNsec += 1000;
    return facts;
}

// An edit that shows without reading the file: the size goes from 10 to 20 and the time moves on
// by 60 s. The inode stays 7, as for a file rewritten in place.
Facts editedHere(Facts facts)
{
    facts.local.size = 20;
    facts.local.modtime = t0 + 60;
    // The nanosecond time is derived from the new seconds so that both describe one moment: t0 +
    // 60 s in either unit.
    facts.local.modtimeNsec = facts.local.modtime * 1000000000;
    facts.local.changeTimeNsec = facts.local.modtimeNsec;
    return facts;
}

// The new etag e2 against the recorded e1 marks a new server version, while the file id stays id1,
// so it is still the same file. The time t0 + 120 differs from the t0 + 60 of editedHere(), which
// the rows with equal content but unequal times rely on.
Facts changedOnServer(Facts facts)
{
    facts.server.etag = "e2";
    facts.server.size = 30;
    facts.server.modtime = t0 + 120;
    // The new version carries the upload's checksum, so holdingUpload() can later present this
    // same version as one this client sent.
    facts.server.checksumHeader = uploadChecksum;
    return facts;
}

Facts goneOnServer(Facts facts)
{
    // Replaces the whole server side with a default-built one, which also resets its listing state
    // and permissions. Server facts that a row wants to keep must therefore be set after this
    // call, as the failed-listing rows do.
    facts.server = {};
    return facts;
}

Facts goneHere(Facts facts)
{
    // Drops every local fact, earlier edits included, so combining this with editedHere() makes no
    // sense in either order. It combines freely with changedOnServer() and goneOnServer(), which
    // touch other parts of the facts.
    facts.local = {};
    return facts;
}

// Plays the caller's part in a second round: the first decision asked for the content, and this
// adds the result of reading it to otherwise equal facts.
Facts withContent(Facts facts, Content content)
{
    facts.content = content;
    return facts;
}

/// The server's version is this client's unrecorded upload.
Facts holdingUpload(Facts facts, Content uploadContent)
{
    // The upload checksum is taken from the server's current one, so changes to the server side
    // must be applied first. With changedOnServer() before it, both headers hold SHA1:2222. The
    // result of the comparison goes into uploadContent, a separate field from the content that
    // withContent() sets.
    facts.server.holdsUnrecordedUpload = true;
    facts.server.uploadChecksumHeader = facts.server.checksumHeader;
    facts.uploadContent = uploadContent;
    return facts;
}

} // namespace

// Each test slot is paired with a slot of the same name ending in _data. Qt Test runs the _data
// slot first to build a table, then calls the test once per row. The facts are built by hand, so
// the rules are tested on values alone, without preparing files or a server.
class TestSyncDecision : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows start from syncedFile() and stack the helpers above to describe what happened on each
    // side. Where a decision has to wait for the content, one row pins the request and further
    // rows pin the outcome for each answer.
    void decision_data()
    {
        // The column names must match the names used by QFETCH in decision(), and so must the
        // types, because the lookup happens at run time and a mismatch stops the test. Enums are
        // stored as int, which needs no declaration of its own.
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        /// "" when decided; "record" or "upload" for the content to be read first.
        QTest::addColumn<QString>("read");

        using namespace TirvoEnums;
        // Takes the real enum types, so a swapped instruction and direction does not compile, and
        // converts them to the int columns. Leaving out read gives an empty string, which means
        // the row expects a final decision.
        const auto row = [](const char *name, const Facts &facts, SyncInstructions instruction,
                             SyncFileItem::Direction direction, const QString &read = {}) {
            QTest::newRow(name) << facts << int(instruction) << int(direction) << read;
        };
        const Facts synced = syncedFile();

        row("unchanged", synced, TIRVO_INSTRUCTION_NONE, SyncFileItem::None);
        row("edited here", editedHere(synced), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up);
        row("changed on the server", changedOnServer(synced), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down);
        // A deletion here goes up as long as the server still has the recorded version. With etag
        // e2 instead of e1, as in the next row, the change wins and the file comes down again as
        // new.
        row("deleted here", goneHere(synced), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up);
        row("deleted here, changed on the server", goneHere(changedOnServer(synced)), TIRVO_INSTRUCTION_NEW,
            SyncFileItem::Down);
        // The mirror case: an unchanged local file follows the server's deletion, while an edited
        // one goes up again as new, so the edit survives.
        row("deleted on the server", goneOnServer(synced), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down);
        row("deleted on the server, edited here", goneOnServer(editedHere(synced)), TIRVO_INSTRUCTION_NEW,
            SyncFileItem::Up);

        // A same-size-and-time edit against a server delete: nothing goes before the content is read.
        const Facts sameSizeEdit = goneOnServer(editedKeepingSizeAndTime(synced));
        // NONE does not mean unchanged here. Together with the request for the content it means
        // undecided, so a caller has to look at needsContent() before acting on the instruction.
        row("same-size-and-time edit, server delete", sameSizeEdit, TIRVO_INSTRUCTION_NONE, SyncFileItem::None,
            QStringLiteral("record"));
        row("same-size-and-time edit, server delete, content changed", withContent(sameSizeEdit, Content::Different),
            TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        // Content that cannot be read counts as changed. Treating it as the recorded one would let
        // the server's deletion remove an edit nobody could check.
        row("same-size-and-time edit, server delete, content unreadable",
            withContent(sameSizeEdit, Content::Unreadable), TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        // The content equals the recorded checksum, so just the metadata moved. There is no edit
        // to protect and the server's deletion goes through.
        row("touched, server delete, recorded content", withContent(sameSizeEdit, Content::SameAsRecord),
            TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down);
        Facts noChecksum = sameSizeEdit;
        // Without a recorded checksum a read would have nothing to be compared with. The row
        // therefore expects no request but a decision at once, and the file is kept by going up as
        // new.
        noChecksum.record.checksumHeader.clear();
        row("same-size-and-time edit, server delete, no recorded checksum", noChecksum, TIRVO_INSTRUCTION_NEW,
            SyncFileItem::Up);
        // The server still has the file, so there is nothing to transfer: the content is the
        // recorded one and a metadata update is enough.
        row("touched, recorded content", withContent(editedKeepingSizeAndTime(synced), Content::SameAsRecord),
            TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down);

        // The server turned the file into a folder.
        Facts folderOnServer = changedOnServer(synced);
        // The record still describes a file, so a directory on the server is a type change and not
        // an ordinary update. The checksum is cleared because it belonged to a file's content.
        folderOnServer.server.isDirectory = true;
        folderOnServer.server.checksumHeader.clear();
        row("server type change", folderOnServer, TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down);
        // Replacing the file by a folder would lose the local edit, so the type change becomes a
        // conflict. The rows below apply the same care to an edit that just the status change time
        // shows: the content is requested first, and a different one gives the conflict.
        row("server type change, edited here", editedHere(folderOnServer), TIRVO_INSTRUCTION_CONFLICT,
            SyncFileItem::None);
        row("server type change, same-size-and-time edit", editedKeepingSizeAndTime(folderOnServer),
            TIRVO_INSTRUCTION_NONE, SyncFileItem::None, QStringLiteral("record"));
        row("server type change, same-size-and-time edit, content changed",
            withContent(editedKeepingSizeAndTime(folderOnServer), Content::Different), TIRVO_INSTRUCTION_CONFLICT,
            SyncFileItem::None);
        Facts folderHere = synced;
        // The server and the record still hold the file, so the local side is the one that changed
        // and the type change goes up.
        folderHere.local.isDirectory = true;
        row("local type change", folderHere, TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up);

        // Changed on both sides.
        const Facts both = editedHere(changedOnServer(synced));
        // Local has 20 bytes from t0 + 60, the server 30 bytes from t0 + 120 with a new etag. Both
        // differ from the record, so neither side may overwrite the other.
        row("conflict", both, TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::None);
        Facts bothNoChecksum = both;
        bothNoChecksum.server.checksumHeader.clear();
        row("conflict without server checksum", bothNoChecksum, TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::None);
        // If the server's version is an upload of this client, the two sides may be the same edit.
        // The decision waits for the local content to be compared with the upload checksum,
        // SHA1:2222, instead of declaring a conflict.
        row("conflict, the server holds an upload", holdingUpload(both, Content::NotRead), TIRVO_INSTRUCTION_NONE,
            SyncFileItem::None, QStringLiteral("upload"));
        Facts equalContent = holdingUpload(both, Content::SameAsUpload);
        // Both sides hold the same bytes, so no content is transferred. The times still differ, t0
        // + 60 here against t0 + 120 on the server, and the metadata update goes up.
        row("conflict with equal content", equalContent, TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Up);
        // Just the time in seconds is made equal; modtimeNsec keeps t0 + 60 s. The direction turns
        // from Up to Down on this alone, so the row also pins that the seconds are what is
        // compared.
        equalContent.local.modtime = equalContent.server.modtime;
        row("conflict with equal content and time", equalContent, TIRVO_INSTRUCTION_UPDATE_METADATA,
            SyncFileItem::Down);
        // The server's version came from this client, so a local file that differs from it is
        // simply a newer edit. It is uploaded without a conflict.
        row("conflict, edited since the upload", holdingUpload(both, Content::Different), TIRVO_INSTRUCTION_SYNC,
            SyncFileItem::Up);

        // New entries.
        Facts newHere = goneOnServer(synced);
        // Without a record there is no last synced state, so an entry present on one side counts
        // as new there and not as deleted on the other.
        newHere.record = {};
        row("new here", newHere, TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        Facts newOnServer = goneHere(synced);
        newOnServer.record = {};
        row("new on the server", newOnServer, TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        // A server entry this client may not read is left alone, and nothing goes up for it.
        Facts unreadableOnServer = newOnServer;
        // These letters lack the G that the full set in permissions_data() has.
        unreadableOnServer.server.permissions = RemotePermissions::fromDbValue("WDNVCK");
        row("new on the server, not readable", unreadableOnServer, TIRVO_INSTRUCTION_IGNORE, SyncFileItem::Down);
        Facts newOnBoth = synced;
        // Size, time and server checksum still agree with one another, but without a record that
        // is not taken as proof of equal content, so the result is a conflict. Two folders, set up
        // next, have no content of their own to clash and just get their metadata updated.
        newOnBoth.record = {};
        row("new on both sides", newOnBoth, TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::None);
        newOnBoth.server.isDirectory = true;
        newOnBoth.local.isDirectory = true;
        row("folder new on both sides", newOnBoth, TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down);
        // The record is still there, but neither side has anything left to transfer or remove, so
        // the instruction is NONE.
        Facts goneOnBoth = goneHere(goneOnServer(synced));
        row("gone on both sides", goneOnBoth, TIRVO_INSTRUCTION_NONE, SyncFileItem::None);

        // Inside a folder kept out of sync the local copy goes only while it is the recorded one.
        Facts keptOut = goneOnServer(synced);
        keptOut.flags.keptOutOfSync = true;
        row("kept out of sync", keptOut, TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down);
        // Apart from the flag, these are the facts of the same-size-and-time edit with a server
        // delete above. There the content is requested; here the possible edit is left in place at
        // once, without a read.
        row("kept out of sync, same-size-and-time edit", editedKeepingSizeAndTime(keptOut), TIRVO_INSTRUCTION_IGNORE,
            SyncFileItem::None);
        Facts keptOutNew = keptOut;
        // Without a record this file exists nowhere else as far as the facts tell, so it is
        // ignored rather than removed.
        keptOutNew.record = {};
        row("kept out of sync, new here", keptOutNew, TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None);

        // A placeholder without record that no synced item moved to.
        Facts placeholderHere = newHere;
        // The three rows share one object and add to it, so their order matters: a plain
        // placeholder goes up as new, notMovedHere turns that into ignoring it, and
        // dehydratedPlaceholder on top of both turns it into a removal.
        placeholderHere.local.isVirtualFile = true;
        row("placeholder new here", placeholderHere, TIRVO_INSTRUCTION_NEW, SyncFileItem::Up);
        placeholderHere.flags.notMovedHere = true;
        row("placeholder new here, not moved here", placeholderHere, TIRVO_INSTRUCTION_IGNORE, SyncFileItem::Up);
        placeholderHere.flags.dehydratedPlaceholder = true;
        row("dehydrated placeholder new here, not moved here", placeholderHere, TIRVO_INSTRUCTION_REMOVE,
            SyncFileItem::Down);

        Facts failed = goneOnServer(synced);
        // Apart from the listing state, these are the facts of "deleted on the server", which
        // removes the local file. A listing that failed proves no deletion, so nothing may happen;
        // without this distinction a server error would delete local files.
        failed.server.listing = ServerFacts::Listing::Failed;
        row("failed listing", failed, TIRVO_INSTRUCTION_NONE, SyncFileItem::None);
        Facts notListed = goneOnServer(synced);
        // A server side that was not listed says as little about the entry as a failed listing, so
        // it gives the same result.
        notListed.server.listing = ServerFacts::Listing::NotListed;
        row("server not listed", notListed, TIRVO_INSTRUCTION_NONE, SyncFileItem::None);
    }

    void decision()
    {
        QFETCH(Facts, facts);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, read);

        // decide() gets the complete facts in one value. The checks first pin the outcome, then
        // whether content is still needed and, if so, which checksum it is to be compared with.
        const Decision decision = decide(facts);
        QCOMPARE(int(decision.instruction), instruction);
        QCOMPARE(int(decision.direction), direction);
        // Holds in both directions: a row without a read fails if content is requested, and a row
        // with one fails if the decision does not wait for it.
        QCOMPARE(decision.needsContent(), !read.isEmpty());
        if (!read.isEmpty()) {
            QCOMPARE(decision.readUpload, read == QLatin1String("upload"));
            // For "upload" this must be SHA1:2222, for "record" SHA1:1111. A decision that asks
            // for the right read but hands out the wrong checksum fails here.
            QCOMPARE(decision.readWith, read == QLatin1String("upload") ? uploadChecksum : recordedChecksum);
        }
        // The same facts give the same decision.
        const Decision again = decide(facts);
        QCOMPARE(again.instruction, decision.instruction);
        QCOMPARE(again.direction, decision.direction);
    }

    /// The server side's decision alone, as discovery takes it for an entry new on the server.
    void serverSideOfNewEntry_data()
    {
        using namespace TirvoEnums;
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");

        // The entry exists on the server alone: the local side and the record are both cleared.
        Facts newFile = goneHere(syncedFile());
        newFile.record = {};
        QTest::newRow("file") << newFile << int(TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Down);
        Facts unreadable = newFile;
        unreadable.server.permissions = RemotePermissions::fromDbValue("WDNVCK");
        QTest::newRow("not readable") << unreadable << int(TIRVO_INSTRUCTION_IGNORE) << int(SyncFileItem::Down);
        // The flag makes a file be ignored, while the same flag on a folder leaves it new, as the
        // row after next shows. Each row keeps its own copy of the facts, so changing this object
        // between rows does not alter the earlier one.
        Facts unencrypted = newFile;
        unencrypted.flags.unencryptedInEncryptedFolder = true;
        QTest::newRow("file not encrypted inside an encrypted folder")
            << unencrypted << int(TIRVO_INSTRUCTION_IGNORE) << int(SyncFileItem::Down);
        unencrypted.server.isDirectory = true;
        QTest::newRow("folder not encrypted inside an encrypted folder")
            << unencrypted << int(TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Down);
    }

    void serverSideOfNewEntry()
    {
        QFETCH(Facts, facts);
        QFETCH(int, instruction);
        QFETCH(int, direction);

        // Calls the server side's rule directly. For ignored rows the full decide() must agree;
        // otherwise an entry that discovery skips early would be treated differently when decided
        // with all its facts.
        const Decision decision = decideServerSide(facts);
        QCOMPARE(int(decision.instruction), instruction);
        QCOMPARE(int(decision.direction), direction);
        // Whatever the server side ignores is ignored as a whole.
        if (instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE)
            QCOMPARE(int(decide(facts).instruction), instruction);
    }

    /// Where a look-up was left out, the decision asks for it rather than deciding without it.
    void waitsForLookUps_data()
    {
        QTest::addColumn<Facts>("facts");
        // True when the row waits for the placed version, false when it waits for the upload. One
        // flag is enough because each row expects exactly one of the two look-ups.
        QTest::addColumn<bool>("placed");

        Facts touched = editedKeepingSizeAndTime(syncedFile());
        // The status change time differs from the record, so the file may have been edited, or a
        // download may have placed a version there. The look-up has to come before the content
        // question, since it decides what the content can be compared with.
        touched.flags.placedKnown = false;
        QTest::newRow("changed metadata, placed version not looked up") << touched << true;
        Facts newHere = goneOnServer(syncedFile());
        newHere.record = {};
        newHere.flags.placedKnown = false;
        QTest::newRow("new here, placed version not looked up") << newHere << true;
        Facts conflict = editedHere(changedOnServer(syncedFile()));
        // A conflict and a harmless repeat of this client's own upload look the same until the
        // look-up is done; compare the upload rows in decision_data().
        conflict.flags.uploadKnown = false;
        QTest::newRow("conflict, upload not looked up") << conflict << false;
        Facts deletedHere = goneHere(changedOnServer(syncedFile()));
        // The changed etag would normally bring the file back down. Whether that change is this
        // client's own upload has to be known first.
        deletedHere.flags.uploadKnown = false;
        QTest::newRow("deleted here, changed on the server, upload not looked up") << deletedHere << false;
    }

    void waitsForLookUps()
    {
        QFETCH(Facts, facts);
        QFETCH(bool, placed);

        const Decision decision = decide(facts);
        QCOMPARE(decision.lookUpPlaced, placed);
        // The two requests exclude each other here, so a decision that asked for both at once
        // would fail one of these checks.
        QCOMPARE(decision.lookUpUpload, !placed);
        QVERIFY(decision.needsFact());
        // An unchanged file needs neither.
        Facts unchanged = syncedFile();
        // Both look-ups are marked as not done, yet the decision must be final. This keeps
        // unchanged files, whose facts agree, from costing a look-up.
        unchanged.flags.placedKnown = false;
        unchanged.flags.uploadKnown = false;
        QVERIFY(!decide(unchanged).needsFact());
    }

    /// A folder's decision once its contents are decided: nothing in it is lost with it.
    void folderByContents_data()
    {
        using namespace TirvoEnums;
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        // The type is an input as well as a result: for a type change it says what the path
        // becomes, and that decides whether a folder's contents are at stake.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<int>("expectedDirection");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<bool>("restoration");

        const auto row = [](const char *name, SyncInstructions instruction, SyncFileItem::Direction direction,
                             ItemType type, bool changed, SyncInstructions expectedInstruction,
                             SyncFileItem::Direction expectedDirection, ItemType expectedType, bool restoration) {
            QTest::newRow(name) << int(instruction) << int(direction) << int(type) << changed
                                << int(expectedInstruction) << int(expectedDirection) << int(expectedType)
                                << restoration;
        };
        // A change inside overrides the removal. The folder comes back from the side that still
        // has it, so the direction flips, Up to Down here and Down to Up in the next row, and
        // restoration marks it as brought back.
        row("removed here, changed on the server", TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, ItemTypeDirectory, true,
            TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, ItemTypeDirectory, true);
        row("removed on the server, changed here", TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory,
            true, TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, ItemTypeDirectory, true);
        // Ignored entries are not synced, so there is nothing to restore. The folder just stays
        // because they are in it: the instruction becomes NONE while the direction remains Down.
        row("removed, ignored entries in it", TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory, false,
            TIRVO_INSTRUCTION_NONE, SyncFileItem::Down, ItemTypeDirectory, false);
        // A file here takes the place of a folder whose contents changed on the server. Going on
        // would lose those changes, so it becomes a conflict and the type goes back to a
        // directory. With ignored entries alone, as in the next row, the type change stands.
        row("replaced here by a file, changed on the server", TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up,
            ItemTypeFile, true, TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::Down, ItemTypeDirectory, false);
        row("replaced by a file, ignored entries in it", TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, ItemTypeFile,
            false, TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, ItemTypeFile, false);
        // The path becomes a folder, so no folder is lost and even changed contents leave the
        // decision as it is. The metadata row below passes through unchanged for the same reason.
        row("replaced by a folder", TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, ItemTypeDirectory, true,
            TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, ItemTypeDirectory, false);
        row("changed folder", TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, ItemTypeDirectory, true,
            TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, ItemTypeDirectory, false);
    }

    void folderByContents()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(bool, changed);

        Decision folder;
        folder.instruction = TirvoEnums::SyncInstructions(instruction);
        folder.direction = SyncFileItem::Direction(direction);
        folder.type = TirvoEnums::ItemType(type);
        // The contents are passed separately from the folder's own decision, which carries just
        // instruction, direction and type.
        const Decision decision = decideFolderByContents(folder, changed ? Contents::Changed : Contents::Ignored);
        // QTEST compares with the named column of the current row, so the expected values need no
        // QFETCH. The cast to int matters, since the value's type must match the column's.
        QTEST(int(decision.instruction), "expectedInstruction");
        QTEST(int(decision.direction), "expectedDirection");
        QTEST(int(decision.type), "expectedType");
        QTEST(decision.restoration, "restoration");
    }

    /// The checks every decided item passes last: times that cannot be synced, the quota, local
    /// permissions to set again.
    void checks_data()
    {
        using namespace TirvoEnums;
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("modtimeValid");
        // Compared with the item size of 10 that checks() sets. Rows not about the quota pass -1,
        // which does not count as too little space: "upload with an invalid time" passes with it.
        QTest::addColumn<qint64>("bytesAvailable");
        QTest::addColumn<bool>("permissionsInvalid");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<int>("expectedDirection");
        QTest::addColumn<int>("failure");

        const auto row
            = [](const char *name, SyncInstructions instruction, SyncFileItem::Direction direction, bool modtimeValid,
                  qint64 bytesAvailable, bool permissionsInvalid, SyncInstructions expectedInstruction,
                  SyncFileItem::Direction expectedDirection, Failure failure) {
                  QTest::newRow(name) << int(instruction) << int(direction) << modtimeValid << bytesAvailable
                                      << permissionsInvalid << int(expectedInstruction) << int(expectedDirection)
                                      << int(failure);
              };
        row("passes", TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up, true, 100, false, TIRVO_INSTRUCTION_SYNC,
            SyncFileItem::Up, Failure::None);
        // An invalid time stops items that bring the server's version down, which includes a
        // conflict, the next row. Unchanged items and uploads are let through with it.
        row("download with an invalid time", TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down, false, -1, false,
            TIRVO_INSTRUCTION_ERROR, SyncFileItem::Down, Failure::InvalidModificationTime);
        row("conflict with an invalid time", TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::None, false, -1, false,
            TIRVO_INSTRUCTION_ERROR, SyncFileItem::None, Failure::InvalidModificationTime);
        row("unchanged with an invalid time", TIRVO_INSTRUCTION_NONE, SyncFileItem::None, false, -1, false,
            TIRVO_INSTRUCTION_NONE, SyncFileItem::None, Failure::None);
        row("upload with an invalid time", TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up, false, -1, false,
            TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up, Failure::None);
        // 10 bytes against 5 available fails. The next row has exactly 10 available and passes, so
        // the limit itself is still allowed.
        row("upload over the quota", TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, true, 5, false, TIRVO_INSTRUCTION_ERROR,
            SyncFileItem::Up, Failure::QuotaExceeded);
        row("upload of all the space left", TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, true, 10, false,
            TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, Failure::None);
        // The time is checked first; the quota of an item that failed is not.
        row("invalid time and over the quota", TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, false, 5, false,
            TIRVO_INSTRUCTION_ERROR, SyncFileItem::Down, Failure::InvalidModificationTime);
        // An otherwise unchanged item is raised to a metadata update so that the permissions get
        // set again. An item that already has an instruction keeps it, as the next row shows.
        row("unchanged, local permissions invalid", TIRVO_INSTRUCTION_NONE, SyncFileItem::None, true, -1, true,
            TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, Failure::None);
        row("changed, local permissions invalid", TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up, true, -1, true,
            TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up, Failure::None);
    }

    void checks()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);

        Decision item;
        item.instruction = TirvoEnums::SyncInstructions(instruction);
        item.direction = SyncFileItem::Direction(direction);
        item.type = TirvoEnums::ItemTypeFile;
        ItemChecks checks;
        QFETCH(bool, modtimeValid);
        checks.modtimeValid = modtimeValid;
        // The size is fixed, so the rows vary the available space around it: 100 and 10 are
        // enough, 5 is not.
        checks.size = 10;
        QFETCH(qint64, bytesAvailable);
        checks.bytesAvailable = bytesAvailable;
        QFETCH(bool, permissionsInvalid);
        checks.localPermissionsInvalid = permissionsInvalid;
        const Decision decision = decideByChecks(item, checks);
        QTEST(int(decision.instruction), "expectedInstruction");
        QTEST(int(decision.direction), "expectedDirection");
        QTEST(int(decision.failure), "failure");
        // The checks may turn an item into an error or a metadata update, but its type must come
        // through untouched.
        QCOMPARE(decision.type, TirvoEnums::ItemTypeFile);
    }

    /// An item against the virtual-files mode: placeholder states set again, placeholders left
    /// behind by a mode switched off.
    void placeholder_data()
    {
        using namespace TirvoEnums;
        // There is no column for the incoming direction. placeholder() leaves it at its default,
        // and rows whose direction is not changed expect None back.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("vfsOn");
        QTest::addColumn<bool>("upToDate");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<int>("expectedDirection");
        QTest::addColumn<int>("expectedType");
        // Whether the first call, made before the placeholder state is known, is expected to ask
        // for it.
        QTest::addColumn<bool>("lookUp");

        const auto row = [](const char *name, SyncInstructions instruction, ItemType type, bool vfsOn, bool upToDate,
                             SyncInstructions expectedInstruction, SyncFileItem::Direction expectedDirection,
                             ItemType expectedType, bool lookUp) {
            QTest::newRow(name) << int(instruction) << int(type) << vfsOn << upToDate << int(expectedInstruction)
                                << int(expectedDirection) << int(expectedType) << lookUp;
        };
        // Both unchanged-file rows expect the look-up, since the answer alone separates them: up
        // to date leaves NONE, not up to date gives UPDATE_VFS_METADATA.
        row("unchanged file, placeholder up to date", TIRVO_INSTRUCTION_NONE, ItemTypeFile, true, true,
            TIRVO_INSTRUCTION_NONE, SyncFileItem::None, ItemTypeFile, true);
        row("unchanged file, placeholder not up to date", TIRVO_INSTRUCTION_NONE, ItemTypeFile, true, false,
            TIRVO_INSTRUCTION_UPDATE_VFS_METADATA, SyncFileItem::None, ItemTypeFile, true);
        row("unchanged folder, placeholder not up to date", TIRVO_INSTRUCTION_NONE, ItemTypeDirectory, true, false,
            TIRVO_INSTRUCTION_UPDATE_VFS_METADATA, SyncFileItem::None, ItemTypeDirectory, true);
        // No look-up is expected although the placeholder is not up to date: the item already has
        // an instruction, and that stays. An unchanged item that is itself a placeholder, the next
        // row, is not asked about either.
        row("changed file", TIRVO_INSTRUCTION_SYNC, ItemTypeFile, true, false, TIRVO_INSTRUCTION_SYNC,
            SyncFileItem::None, ItemTypeFile, false);
        row("unchanged placeholder", TIRVO_INSTRUCTION_NONE, ItemTypeVirtualFile, true, false, TIRVO_INSTRUCTION_NONE,
            SyncFileItem::None, ItemTypeVirtualFile, false);
        row("mode off, plain file", TIRVO_INSTRUCTION_NONE, ItemTypeFile, false, false, TIRVO_INSTRUCTION_NONE,
            SyncFileItem::None, ItemTypeFile, false);
        // With the mode off an unchanged placeholder is turned back into a plain file by a
        // metadata update from the server's side. The two rows below expect the same for
        // placeholders waiting for a download or a dehydration.
        row("mode off, placeholder", TIRVO_INSTRUCTION_NONE, ItemTypeVirtualFile, false, true,
            TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, ItemTypeFile, false);
        row("mode off, placeholder to download", TIRVO_INSTRUCTION_NONE, ItemTypeVirtualFileDownload, false, true,
            TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, ItemTypeFile, false);
        row("mode off, file to dehydrate", TIRVO_INSTRUCTION_NONE, ItemTypeVirtualFileDehydration, false, true,
            TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, ItemTypeFile, false);
        // An item that already has an instruction keeps both it and its placeholder type, even
        // with the mode off.
        row("mode off, changed placeholder", TIRVO_INSTRUCTION_SYNC, ItemTypeVirtualFile, false, true,
            TIRVO_INSTRUCTION_SYNC, SyncFileItem::None, ItemTypeVirtualFile, false);
    }

    void placeholder()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, vfsOn);
        QFETCH(bool, upToDate);
        QFETCH(bool, lookUp);

        Decision item;
        item.instruction = TirvoEnums::SyncInstructions(instruction);
        item.type = TirvoEnums::ItemType(type);
        PlaceholderFacts facts;
        // The state is deliberately not marked as known yet, so the first call shows whether the
        // decision asks for it.
        facts.vfsOn = vfsOn;
        // The placeholder state is looked up only where the decision asks for it.
        const Decision first = decideByPlaceholder(item, facts);
        QCOMPARE(first.lookUpPlaceholder, lookUp);
        facts.upToDateKnown = true;
        facts.upToDate = upToDate;
        // Where a look-up was asked for, the same item is decided again with the state filled in;
        // otherwise the first answer is the final one. The second call starts from the original
        // item, not from the first decision, which still carries the request.
        const Decision decision = lookUp ? decideByPlaceholder(item, facts) : first;
        QVERIFY(!decision.needsFact());
        QTEST(int(decision.instruction), "expectedInstruction");
        QTEST(int(decision.direction), "expectedDirection");
        QTEST(int(decision.type), "expectedType");
    }

    /// A move the rename detection found on the server goes down as a rename, with the record's
    /// time and inode.
    void movedOnServer()
    {
        // Takes no facts, because the rename detection has settled the case before this is called.
        // The result must be final at once.
        const Decision decision = decideMovedOnServer();
        QCOMPARE(decision.instruction, TirvoEnums::TIRVO_INSTRUCTION_RENAME);
        QCOMPARE(decision.direction, SyncFileItem::Down);
        QCOMPARE(decision.metadata, Metadata::Record);
        QVERIFY(!decision.needsFact());
    }

    /// A case-clash copy goes only once its clash is gone and only as it was made.
    void caseClashCopy_data()
    {
        using namespace TirvoEnums;
        QTest::addColumn<CaseClashCopyFacts>("facts");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("read");

        const auto row = [](const char *name, const CaseClashCopyFacts &facts, SyncInstructions instruction,
                             SyncFileItem::Direction direction, Failure failure, bool read = false) {
            QTest::newRow(name) << facts << int(instruction) << int(direction) << int(failure) << read;
        };
        // A copy whose clash is gone: the original is listed and one server entry is left under
        // its name. Each later row takes this state and spoils one condition, so it shows what
        // that condition alone does.
        CaseClashCopyFacts solved;
        solved.recorded = true;
        solved.originalListed = true;
        solved.serverEntriesOfOriginalName = 1;
        solved.madeStateKnown = true;
        solved.madeChecksumHeader = recordedChecksum;
        solved.madeMetadata = true;
        // Works on a copy, so solved itself keeps its unread content for the rows that follow.
        const auto withCopyContent = [](CaseClashCopyFacts facts, Content content) {
            facts.content = content;
            return facts;
        };

        row("not recorded", CaseClashCopyFacts(), TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None, Failure::None);
        CaseClashCopyFacts standing = withCopyContent(solved, Content::SameAsRecord);
        // Two entries still compete for the name. The copy is otherwise fit for removal, so the
        // row proves that the standing clash alone keeps it.
        standing.serverEntriesOfOriginalName = 2;
        row("clash stands", standing, TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None, Failure::None);
        // The clash is gone, but the copy may hold edits, so its content is requested before
        // anything is removed. NONE again means undecided.
        row("clash solved, content not read", solved, TIRVO_INSTRUCTION_NONE, SyncFileItem::None, Failure::None, true);
        row("clash solved, as made", withCopyContent(solved, Content::SameAsRecord), TIRVO_INSTRUCTION_REMOVE,
            SyncFileItem::Down, Failure::None);
        CaseClashCopyFacts originalGone = withCopyContent(solved, Content::SameAsRecord);
        originalGone.originalListed = false;
        // The count of 2 would mean a standing clash if the original were still listed. Without
        // the original it does not hold the removal back.
        originalGone.serverEntriesOfOriginalName = 2;
        row("original gone, as made", originalGone, TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down, Failure::None);
        row("clash solved, content changed", withCopyContent(solved, Content::Different), TIRVO_INSTRUCTION_IGNORE,
            SyncFileItem::None, Failure::CopyChanged);
        // An unreadable copy is treated like a changed one and stays, since nothing shows that it
        // can go without loss.
        row("clash solved, content unreadable", withCopyContent(solved, Content::Unreadable), TIRVO_INSTRUCTION_IGNORE,
            SyncFileItem::None, Failure::CopyChanged);
        CaseClashCopyFacts touched = withCopyContent(solved, Content::SameAsRecord);
        // Matching content is not enough: a copy whose size or time differs from when it was made
        // counts as changed too.
        touched.madeMetadata = false;
        row("clash solved, other size or time", touched, TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None,
            Failure::CopyChanged);
        CaseClashCopyFacts unknown = withCopyContent(solved, Content::SameAsRecord);
        // Nothing is left to compare the copy with, so it stays. This has a failure of its own,
        // apart from CopyChanged, because no change was found.
        unknown.madeStateKnown = false;
        row("clash solved, state when made unknown", unknown, TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None,
            Failure::CopyStateUnknown);
    }

    void caseClashCopy()
    {
        QFETCH(CaseClashCopyFacts, facts);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, failure);
        QFETCH(bool, read);

        const Decision decision = decideCaseClashCopy(facts);
        QCOMPARE(int(decision.instruction), instruction);
        QCOMPARE(int(decision.direction), direction);
        QCOMPARE(int(decision.failure), failure);
        QCOMPARE(decision.needsContent(), read);
        // The content is compared with the checksum from when the copy was made, which solved sets
        // to SHA1:1111.
        if (read)
            QCOMPARE(decision.readWith, recordedChecksum);
        if (instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE) {
            // The removal checks the copy against what was seen of it here.
            QCOMPARE(decision.previous, Previous::Local);
            QCOMPARE(int(decision.type), int(TirvoEnums::ItemTypeFile));
        }
    }

    /// An upward change against the server's permission letters.
    void permissions_data()
    {
        using namespace TirvoEnums;
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("isDirectory");
        // folderLetters belong to the folder the entry lies in and govern adding to it; letters
        // belong to the entry itself and govern removing or writing it.
        QTest::addColumn<QByteArray>("folderLetters");
        QTest::addColumn<QByteArray>("letters");
        /// "" for neither; "invalid target" or "parent restored".
        QTest::addColumn<QString>("restores");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<int>("expectedDirection");
        QTest::addColumn<int>("failure");

        const auto row
            = [](const char *name, SyncInstructions instruction, SyncFileItem::Direction direction, bool isDirectory,
                  const QByteArray &folderLetters, const QByteArray &letters, const QString &restores,
                  SyncInstructions expectedInstruction, SyncFileItem::Direction expectedDirection, Failure failure) {
                  QTest::newRow(name) << int(instruction) << int(direction) << isDirectory << folderLetters << letters
                                      << restores << int(expectedInstruction) << int(expectedDirection) << int(failure);
              };
        const QByteArray all = "GWDNVCK";
        // One space stands for letters that are known but grant nothing. That is not the same as
        // the empty value in the rows called "letters unknown", where the upward change is let
        // through.
        const QByteArray none = " ";
        row("new file", TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, false, all, {}, {}, TIRVO_INSTRUCTION_NEW,
            SyncFileItem::Up, Failure::None);
        // The folder's letters lack C, which stops new files. The next row lacks K, which stops
        // new folders, and the row after it shows that a type change to a folder needs the same
        // letter. In each case the item stays local and is ignored.
        row("new file, folder takes none", TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, false, "GWDNVK", {}, {},
            TIRVO_INSTRUCTION_IGNORE, SyncFileItem::Up, Failure::AddFileNotAllowed);
        row("new folder, folder takes none", TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, true, "GWDNVC", {}, {},
            TIRVO_INSTRUCTION_IGNORE, SyncFileItem::Up, Failure::AddFolderNotAllowed);
        row("type change to a folder, folder takes none", TIRVO_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, true,
            "GWDNVC", {}, {}, TIRVO_INSTRUCTION_IGNORE, SyncFileItem::Up, Failure::AddFolderNotAllowed);
        row("new file, folder letters unknown", TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, false, {}, {}, {},
            TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, Failure::None);
        // The folder grants nothing, yet the download is accepted: the letters restrict what goes
        // up.
        row("new file from the server", TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, false, none, {}, {},
            TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, Failure::None);
        row("removal", TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, false, all, all, {}, TIRVO_INSTRUCTION_REMOVE,
            SyncFileItem::Up, Failure::None);
        // The letters lack D, so the server would refuse the deletion. The file is brought back
        // instead, which turns REMOVE Up into NEW Down.
        row("removal not allowed", TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, false, all, "GWNVCK", {},
            TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, Failure::RemoveNotAllowed);
        // The entry's own letters allow the removal, but its folder is being restored, so the
        // entry has to come back with it. When the entry's letters are unknown, as in the next
        // row, the removal stands.
        row("removal below a restored folder", TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, false, all, all,
            QStringLiteral("parent restored"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, Failure::RemoveNotAllowed);
        row("removal below a restored folder, letters unknown", TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, false, all,
            {}, QStringLiteral("parent restored"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, Failure::None);
        // Unlike the parent-restored case, this restores the entry even though its letters are
        // unknown, and it reports a failure of its own.
        row("removal in a folder moved to an invalid target", TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, false, all,
            {}, QStringLiteral("invalid target"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down,
            Failure::MovedToInvalidTarget);
        row("upload", TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up, false, all, all, {}, TIRVO_INSTRUCTION_SYNC,
            SyncFileItem::Up, Failure::None);
        // The letters lack W, so the upload is not allowed. A conflict going down is expected here
        // rather than a plain download, which would overwrite the local edit.
        row("upload of a read-only file", TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up, false, all, "GDNVCK", {},
            TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::Down, Failure::WriteNotAllowed);
        row("download of a read-only file", TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down, false, all, none, {},
            TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down, Failure::None);
    }

    void permissions()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, restores);
        QFETCH(int, failure);

        Decision item;
        item.instruction = TirvoEnums::SyncInstructions(instruction);
        item.direction = SyncFileItem::Direction(direction);
        PermissionFacts facts;
        QFETCH(bool, isDirectory);
        facts.isDirectory = isDirectory;
        QFETCH(QByteArray, folderLetters);
        facts.folderPermissions = RemotePermissions::fromDbValue(folderLetters);
        QFETCH(QByteArray, letters);
        facts.permissions = RemotePermissions::fromDbValue(letters);
        // Only an upward removal asks where the path lies.
        const bool asks = instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE && direction == SyncFileItem::Up;
        // restoresKnown is not set yet, so this call must ask where the path lies for an upward
        // removal and must not ask in the other rows.
        QCOMPARE(decideByPermissions(item, facts).lookUpRestores, asks);
        facts.restoresKnown = true;
        // One text column fills two flags. At most one of them becomes true, and for rows without
        // a restore both are false.
        facts.invalidMoveTarget = restores == QLatin1String("invalid target");
        facts.parentRestored = restores == QLatin1String("parent restored");
        const Decision decision = decideByPermissions(item, facts);
        QVERIFY(!decision.needsFact());
        QTEST(int(decision.instruction), "expectedInstruction");
        QTEST(int(decision.direction), "expectedDirection");
        QCOMPARE(int(decision.failure), failure);
        // An item counts as restored exactly when its direction was turned round, as from REMOVE
        // Up to NEW Down. An ignored upload keeps Up and is no restoration.
        QCOMPARE(decision.restoration, decision.direction != item.direction);
    }

    /// The rule of whether a local file is the recorded one, alone.
    void localFileState_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<int>("state");

        const Facts synced = syncedFile();
        QTest::newRow("all agree") << synced << int(LocalFileState::Recorded);
        Facts inode = synced;
        // Another inode with equal size and times can be a file put in place of the old one, so
        // the content has to tell.
        inode.local.inode = 8;
        QTest::newRow("other inode") << inode << int(LocalFileState::ReadContent);
        Facts nsec = synced;
        // The time in seconds is still equal; one nanosecond of difference is enough to ask for
        // the content instead of trusting the metadata.
        nsec.local.modtimeNsec += 1;
        QTest::newRow("other nanoseconds") << nsec << int(LocalFileState::ReadContent);
        QTest::newRow("other status change time")
            << editedKeepingSizeAndTime(synced) << int(LocalFileState::ReadContent);
        // 20 bytes against the recorded 10 prove a change, so no read is needed.
        QTest::newRow("other size") << editedHere(synced) << int(LocalFileState::Changed);
        Facts oldRecord = editedKeepingSizeAndTime(synced);
        // A zero in the record means that no time was recorded. The local nanosecond times are
        // then left out of the comparison, although they are far from 0 and the status change time
        // was moved, and the file counts as the recorded one.
        oldRecord.record.modtimeNsec = 0;
        oldRecord.record.changeTimeNsec = 0;
        QTest::newRow("record without times") << oldRecord << int(LocalFileState::Recorded);
        // RecordedContent is kept apart from Recorded: the bytes match but the metadata does not,
        // which is why decide() still wants a metadata update for such a file.
        QTest::newRow("content read: recorded") << withContent(editedKeepingSizeAndTime(synced), Content::SameAsRecord)
                                                << int(LocalFileState::RecordedContent);
        Facts placed = editedHere(synced);
        // Size and time alone would give Changed, as in the row "other size". With a placed
        // checksum known, the difference may come from a download that was not recorded, so the
        // content is read, and a match gives PlacedContent.
        placed.flags.placedChecksum = uploadChecksum;
        QTest::newRow("a download placed a version") << placed << int(LocalFileState::ReadContent);
        QTest::newRow("content read: placed")
            << withContent(placed, Content::SameAsPlaced) << int(LocalFileState::PlacedContent);
    }

    void localFileState()
    {
        QFETCH(Facts, facts);
        QFETCH(int, state);

        // The qualified name is needed: inside the class, plain localFileState would find this
        // test slot, which hides the function under test.
        QCOMPARE(int(SyncDecision::localFileState(facts)), state);
    }
};

// Runs the slots under a core application without a GUI, so no display is needed. The moc include
// below must stay, because a Q_OBJECT class defined in a source file needs its generated code
// compiled in with it.
QTEST_GUILESS_MAIN(TestSyncDecision)
#include "testsyncdecision.moc"
