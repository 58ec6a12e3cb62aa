// Sync items: their propagation order, the conversions to and from journal records (through a real
// journal and real files), items made from a listing entry's properties, and their enum names.
#include "discovery/syncfileitem.h"
#include "journaltestsupport.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMetaEnum>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qiv;
using namespace TirvoEnums;
using EncryptionStatusEnums::ItemEncryptionStatus;
using EncryptionStatusEnums::JournalDbEncryptionStatus;
using SyncFileItemEnums::LockOwnerType;
using SyncFileItemEnums::LockStatus;
using Properties = QMap<QString, QString>;

namespace {

// Builds an item from its path alone, with the other fields at their defaults. An empty
// renameTarget leaves the item without a target, so its destination is the path itself; the
// ordering tests rely on that when they pass one argument.
SyncFileItemPtr itemAt(const QString &file, const QString &renameTarget = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->setRenameTarget(renameTarget);
    return item;
}

// Reduces sorted items to their paths, so that a whole order can be compared in one QCOMPARE and a
// failure shows paths instead of pointers. A renamed item appears under its target, the path that
// the sort goes by.
QStringList destinations(const SyncFileItemVector &items)
{
    QStringList result;
    for (const auto &item : items)
        result.append(item->destination());
    return result;
}

/// Creates an empty file in the folder; its absolute path.
QString createFile(const QTemporaryDir &dir, const QString &name)
{
    // The file object closes the file when the function returns, so the caller gets a path that
    // exists on disk with an inode and times of its own. The folder's QTemporaryDir must outlive
    // the use of that path, as its destructor deletes the content.
    const QString path = dir.filePath(name);
    QFile file(path);
    // A failed open ends the whole program, because QVERIFY returns without a value and so does
    // not fit a function that returns a string.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot create %s", qPrintable(path));
    return path;
}

} // namespace

// Each test slot builds its own items, journal and folders, so the slots share no state and can
// run alone or in any order. Qt Test pairs a slot with the one of the same name plus _data, and
// calls it once for each row of that table.
class TestSyncFileItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows fix the path order in which a slash sorts before other characters. By character
    // codes, the space (0x20) and the dash (0x2D) both come before the slash (0x2F), so an
    // ordinary string comparison would push "foo-bar" between "foo" and "foo/bar" and split a
    // folder from its content.
    void order_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");

        // Qt Test turns the string literals of a row into QString, which matches the column type.
        // Equal paths must give false: std::sort needs a strict order, in which no element is less
        // than itself.
        QTest::newRow("equal") << "foo"
                               << "foo" << false;
        QTest::newRow("prefix first") << "foo"
                                      << "foo/bar" << true;
        QTest::newRow("longer second") << "foo/bar"
                                       << "foo" << false;
        // This row and the next one compare the same two paths in both directions. An order that
        // called both less, or neither, would fail one of them.
        QTest::newRow("slash before dash") << "foo/bar"
                                           << "foo-bar" << true;
        QTest::newRow("dash after slash") << "foo-bar"
                                          << "foo/bar" << false;
        QTest::newRow("slash before space") << "a/b"
                                            << "a b" << true;
        QTest::newRow("plain characters") << "a/b"
                                          << "a/c" << true;
        // Case counts and no locale is involved: "B" is 0x42 and "a" is 0x61. A comparison that
        // ignores case would put "a" first.
        QTest::newRow("upper before lower") << "B"
                                            << "a" << true;
        // By UTF-16 code units a surrogate pair (U+1F600) sorts before U+FFFD.
        QTest::newRow("code units") << QString::fromUtf8("\xef\xbf\xbd") << QString::fromUtf8("\xf0\x9f\x98\x80")
                                    << false;
        QTest::newRow("empty first") << ""
                                     << "a" << true;
    }

    void order()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        // Neither item has a rename target, so the paths of the row are what is compared. The
        // items are dereferenced to test the item's own operator, not the one for pointers.
        QCOMPARE(*itemAt(a) < *itemAt(b), less);
    }

    // Sorting whole lists shows two things that single comparisons do not: a folder's content
    // follows it directly, ahead of siblings such as "foo-bar", and a rename counts at its target.
    // The item "z" with target "a/x" lands right after "a" instead of at the end.
    void sortingPutsFolderContentsAfterTheFolder()
    {
        SyncFileItemVector items {itemAt(QStringLiteral("foo-bar")), itemAt(QStringLiteral("foo/bar")),
            itemAt(QStringLiteral("foo")), itemAt(QStringLiteral("z"), QStringLiteral("a/x")),
            itemAt(QStringLiteral("a"))};
        // No comparator is passed, so the sort uses the operator that applies to the shared
        // pointers. Were that an address comparison, the result would depend on where the
        // allocator placed the items.
        std::sort(items.begin(), items.end());
        QCOMPARE(destinations(items),
            QStringList({QStringLiteral("a"), QStringLiteral("a/x"), QStringLiteral("foo"), QStringLiteral("foo/bar"),
                QStringLiteral("foo-bar")}));
    }

    // Checks the order that Qt's type system uses for the shared pointers, for instance when it
    // compares values knowing only their QMetaType. It must follow the items' paths, as the direct
    // comparison does.
    void metaTypeOrdersPointersByItem()
    {
        // The lower address holds the later path, so an address comparison would give the other answer.
        std::array<SyncFileItemPtr, 2> pair {itemAt(QStringLiteral("b")), itemAt(QStringLiteral("a"))};
        // Sorting by raw address first makes the test independent of the allocator. The names are
        // assigned only after that, so pair[0] has the lower address and the path "b" whichever
        // item was allocated first.
        std::sort(pair.begin(), pair.end(), [](const auto &x, const auto &y) { return x.data() < y.data(); });
        pair[0]->_file = QStringLiteral("b");
        pair[1]->_file = QStringLiteral("a");
        const auto type = QMetaType::fromType<SyncFileItemPtr>();
        // A type without a registered less-than operator is not ordered, and compare() would then
        // return Unordered for both checks below.
        QVERIFY(type.isOrdered());
        // The arguments are addresses of the shared pointers, since compare() takes pointers to
        // values of the type. By path "b" is greater than "a"; by address the answer would be
        // Less.
        QVERIFY(type.compare(&pair[0], &pair[1]) == QPartialOrdering::Greater);
        QVERIFY(type.compare(&pair[1], &pair[0]) == QPartialOrdering::Less);
    }

    void journalRoundTrip()
    {
        // A record goes into a real journal and comes back through an item unchanged, except for
        // the inode and the local times, which are read from the file on disk unless the item's
        // own are asked for.
        TemporaryJournal tmp;
        QVERIFY(tmp.dir.isValid());
        const auto original = fullRecord();
        // Writing to the database and reading back, instead of converting the record directly,
        // also covers what storage could alter, such as large integers or the non-ASCII path.
        QVERIFY(tmp.journal.setFileRecord(original));
        SyncJournalFileRecord stored;
        QVERIFY(tmp.journal.getFileRecord(original._path, &stored));
        QVERIFY(stored.isValid());

        const auto item = SyncFileItem::fromSyncJournalFileRecord(stored);
        QCOMPARE(item->_file, QStringLiteral("Ordner/Größe.txt"));
        // Bit 60 is set here, and the size below is 5 << 33, or 42949672960. Neither fits in 32
        // bits, so a narrowing anywhere between the journal and the item would show.
        QCOMPARE(item->_inode, quint64(1) << 60);
        QCOMPARE(item->_localModtimeNsec, original._modtimeNsec);
        QCOMPARE(item->_localChangeTimeNsec, original._changeTimeNsec);
        QCOMPARE(item->_modtime, 1712345678);
        QCOMPARE(item->_type, ItemTypeVirtualFile);
        // The quotes stay part of the etag on the way from the journal. Only an etag taken from
        // listing properties is normalised, as fromPropertiesOfAFullEntry shows.
        QCOMPARE(item->_etag, QByteArray("\"5f2b\""));
        QCOMPARE(item->_fileId, QByteArray("00042ocabc"));
        QCOMPARE(item->_size, qint64(5) << 33);
        QCOMPARE(item->_remotePerm.toString(), QStringLiteral("GWDNVRSm"));
        QVERIFY(item->_serverHasIgnoredFiles);
        QCOMPARE(item->_checksumHeader, QByteArray("SHA256:0badc0de"));
        QCOMPARE(item->encryptedFileName(), QStringLiteral("E/1f2e3d"));
        // The journal has one encryption status, which fills both the item's status and the server
        // capability. The remote status is not derived from it and stays NotEncrypted.
        QCOMPARE(item->_e2eEncryptionStatus, ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(item->_e2eEncryptionServerCapability, ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(item->_e2eEncryptionStatusRemote, ItemEncryptionStatus::NotEncrypted);
        QCOMPARE(item->_locked, LockStatus::LockedItem);
        QCOMPARE(item->lockOwnerType(), LockOwnerType::AppLock);
        QCOMPARE(item->lockEditorApp(), QStringLiteral("office"));
        QVERIFY(item->_isShared && item->_sharedByMe);
        QCOMPARE(item->_lastShareStateFetchedTimestamp, 1712340000);
        QVERIFY(item->_isLivePhoto);
        QCOMPARE(item->livePhotoFile(), QStringLiteral("Größe.mov"));
        QCOMPARE(item->folderQuota().bytesUsed, 1024);
        QCOMPARE(item->folderQuota().bytesAvailable, 4096);
        // What only a run decides stays at its default.
        QVERIFY(item->_originalFile.isEmpty());
        QCOMPARE(item->_instruction, TIRVO_INSTRUCTION_NONE);
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
        QCOMPARE(item->_affectedItems, 1);

        // The file is a fresh one with no relation to the record's path. The record's path comes
        // from the item, and this local path serves only to look up the inode and times.
        const QString localFile = createFile(tmp.dir, QStringLiteral("file.txt"));
        // With LocalLook::Held the item's own inode and times go into the record although the file
        // exists, so the result must equal the original in the compared fields. The second
        // conversion below omits the argument and reads the disk.
        compareAllFields(item->toSyncJournalFileRecordWithInode(localFile, SyncFileItem::LocalLook::Held), original);
        auto expected = original;
        struct stat status = {};
        // lstat describes the path itself and does not follow a symbolic link. It is called here
        // so that the expected values come from the system and not from the code under test.
        QCOMPARE(::lstat(QFile::encodeName(localFile).constData(), &status), 0);
        expected._inode = status.st_ino;
        // Seconds and nanoseconds are joined into one count of nanoseconds: 1712345678 s and 5 ns
        // give 1712345678000000005. The cast comes before the multiplication so that it is done in
        // 64 bits even where the seconds have a narrower type.
        expected._modtimeNsec = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        expected._changeTimeNsec = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
        // Guards the comparison that follows. If the file's inode happened to equal the
        // original's, a conversion that ignored the disk would pass unnoticed.
        QVERIFY(expected._inode != 0 && expected._inode != original._inode);
        compareAllFields(item->toSyncJournalFileRecordWithInode(localFile), expected);
    }

    // The columns follow one status through the journal, the item and the journal again. The way
    // back is not a mirror image for each row, which is why the written status has a column of its
    // own.
    void encryptionStatusOfTheJournal_data()
    {
        QTest::addColumn<JournalDbEncryptionStatus>("stored");
        QTest::addColumn<ItemEncryptionStatus>("item");
        QTest::addColumn<JournalDbEncryptionStatus>("written");

        QTest::newRow("plain") << JournalDbEncryptionStatus::NotEncrypted << ItemEncryptionStatus::NotEncrypted
                               << JournalDbEncryptionStatus::NotEncrypted;
        QTest::newRow("encrypted") << JournalDbEncryptionStatus::Encrypted << ItemEncryptionStatus::Encrypted
                                   << JournalDbEncryptionStatus::Encrypted;
        // The only row whose status changes: the invalid migration reads as plain Encrypted and is
        // written as Encrypted, so the stored value is replaced the next time the item's record is
        // saved.
        QTest::newRow("invalid migration") << JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid
                                           << ItemEncryptionStatus::Encrypted << JournalDbEncryptionStatus::Encrypted;
        QTest::newRow("version 2") << JournalDbEncryptionStatus::EncryptedMigratedV2_0
                                   << ItemEncryptionStatus::EncryptedMigratedV2_0
                                   << JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    }

    void encryptionStatusOfTheJournal()
    {
        QFETCH(JournalDbEncryptionStatus, stored);
        QFETCH(ItemEncryptionStatus, item);
        QFETCH(JournalDbEncryptionStatus, written);
        // Starting from a complete record and changing one field keeps the row's status as the
        // only difference between the runs.
        auto rec = fullRecord();
        rec._encryptionStatus = stored;
        const auto converted = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(converted->_e2eEncryptionStatus, item);
        QCOMPARE(converted->isEncrypted(), item != ItemEncryptionStatus::NotEncrypted);
        QTemporaryDir dir;
        // The conversion needs an existing file for its inode lookup. With a missing one it logs a
        // warning, as inodeOfAMissingFileKeepsTheItems shows.
        QCOMPARE(converted->toSyncJournalFileRecordWithInode(createFile(dir, QStringLiteral("f")))._encryptionStatus,
            written);
    }

    // Two item types name an action under way, not a state, and the journal holds the state that
    // the action leads to: a download ends as a file, a dehydration as a placeholder. The other
    // types listed are written as they are.
    void journalNeverKeepsTransientTypes_data()
    {
        QTest::addColumn<ItemType>("itemType");
        QTest::addColumn<ItemType>("recordType");

        QTest::newRow("download") << ItemTypeVirtualFileDownload << ItemTypeFile;
        QTest::newRow("dehydration") << ItemTypeVirtualFileDehydration << ItemTypeVirtualFile;
        QTest::newRow("file") << ItemTypeFile << ItemTypeFile;
        QTest::newRow("placeholder") << ItemTypeVirtualFile << ItemTypeVirtualFile;
        QTest::newRow("folder") << ItemTypeDirectory << ItemTypeDirectory;
        QTest::newRow("virtual folder") << ItemTypeVirtualDirectory << ItemTypeVirtualDirectory;
        QTest::newRow("link") << ItemTypeSoftLink << ItemTypeSoftLink;
    }

    void journalNeverKeepsTransientTypes()
    {
        QFETCH(ItemType, itemType);
        QFETCH(ItemType, recordType);
        QTemporaryDir dir;
        const QString localFile = createFile(dir, QStringLiteral("f"));
        SyncFileItem item;
        item._file = QStringLiteral("f");
        item._type = itemType;
        // Only the record's type is mapped. The conversion is the single place this test looks at,
        // so the item needs no more than a path and a type.
        QCOMPARE(item.toSyncJournalFileRecordWithInode(localFile)._type, recordType);
    }

    // A record written after a rename must be found under the new path. The item goes from "a/old"
    // to "b/new", while the local file lies directly in the temporary folder, so "b/new" can only
    // come from the item's target.
    void recordOfARenameIsAtItsTarget()
    {
        QTemporaryDir dir;
        const QString localFile = createFile(dir, QStringLiteral("new"));
        const auto item = itemAt(QStringLiteral("a/old"), QStringLiteral("b/new"));
        QCOMPARE(item->toSyncJournalFileRecordWithInode(localFile)._path, QByteArray("b/new"));
    }

    // When the inode cannot be read, the conversion still returns a usable record and falls back
    // to the inode that the item carries, here 99, instead of writing 0.
    void inodeOfAMissingFileKeepsTheItems()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("gone"));
        SyncFileItem item;
        item._file = QStringLiteral("gone");
        item._inode = 99;
        // This must come before the conversion, since Qt Test matches messages as they arrive. The
        // text has to agree exactly, including the two spaces and the quotes around the path, and
        // the test fails if the warning does not appear.
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("Failed to query the 'inode' for file  \"%1\"").arg(missing)));
        const auto rec = item.toSyncJournalFileRecordWithInode(missing);
        QCOMPARE(rec._inode, 99u);
        QCOMPARE(rec._path, QByteArray("gone"));
    }

    // Copies the lock fields from a record into an item that is already locked by someone else.
    // The old owner "bob" and token "old" are set first so that a field left untouched can be told
    // from one that was replaced.
    void lockStateFromTheJournal()
    {
        SyncFileItem item;
        item._file = QStringLiteral("kept");
        item._etag = "kept-etag";
        item._locked = LockStatus::LockedItem;
        item.setLockOwnerId(QStringLiteral("bob"));
        item.setLockToken(QStringLiteral("old"));

        item.updateLockStateFromDbRecord(fullRecord());
        QCOMPARE(item._locked, LockStatus::LockedItem);
        QCOMPARE(item.lockOwnerId(), QStringLiteral("zoe"));
        QCOMPARE(item.lockOwnerDisplayName(), QStringLiteral("Zoë"));
        QCOMPARE(item.lockOwnerType(), LockOwnerType::AppLock);
        QCOMPARE(item.lockEditorApp(), QStringLiteral("office"));
        QCOMPARE(item.lockTime(), 1712000000);
        QCOMPARE(item.lockTimeout(), 1800);
        QCOMPARE(item.lockToken(), QStringLiteral("token-1"));
        // Nothing else changes.
        QCOMPARE(item._file, QStringLiteral("kept"));
        // The path and the etag differ from those in the full record, so a conversion that copied
        // more than the lock state would overwrite them and be noticed here.
        QCOMPARE(item._etag, QByteArray("kept-etag"));

        // An empty record stands for no lock. Applying it clears the previous owner and token and
        // puts the owner type back to UserLock, so nothing of an earlier lock remains on the item.
        item.updateLockStateFromDbRecord(SyncJournalFileRecord());
        QCOMPARE(item._locked, LockStatus::UnlockedItem);
        QVERIFY(item.lockOwnerId().isEmpty());
        QVERIFY(item.lockToken().isEmpty());
        QCOMPARE(item.lockOwnerType(), LockOwnerType::UserLock);
    }

    // One entry with a value for nearly each property the conversion reads. The tests after it
    // vary single properties; this one shows that they do not disturb each other when they arrive
    // together.
    void fromPropertiesOfAFullEntry()
    {
        const Properties properties {
            {QStringLiteral("resourcetype"), QString()},
            {QStringLiteral("size"), QStringLiteral("3000000000")},
            {QStringLiteral("id"), QStringLiteral("00000042ocid")},
            {QStringLiteral("permissions"), QStringLiteral("WDNV")},
            {QStringLiteral("is-encrypted"), QStringLiteral("1")},
            {QStringLiteral("lock"), QStringLiteral("1")},
            {QStringLiteral("lock-owner"), QStringLiteral("ana")},
            {QStringLiteral("lock-owner-displayname"), QStringLiteral("Ana")},
            {QStringLiteral("lock-owner-editor"), QStringLiteral("office")},
            {QStringLiteral("lock-owner-type"), QStringLiteral("2")},
            {QStringLiteral("lock-time"), QStringLiteral("1700000100")},
            {QStringLiteral("lock-timeout"), QStringLiteral("1800")},
            {QStringLiteral("lock-token"), QStringLiteral("token-1")},
            {QStringLiteral("getlastmodified"), QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT")},
            {QStringLiteral("getetag"), QStringLiteral("W/\"abc-gzip\"")},
            {QStringLiteral("checksums"), QStringLiteral("md5:d41d SHA1:da39 adler32:0001")},
            {QStringLiteral("metadata-files-live-photo"), QStringLiteral("IMG_1.MOV")},
            {QStringLiteral("quota-used-bytes"), QStringLiteral("10")},
            {QStringLiteral("quota-available-bytes"), QStringLiteral("20")},
        };
        // The conversion stamps the item with the current time in milliseconds, which cannot be
        // predicted. Reading the clock before and after gives the two bounds that the stamp must
        // lie between.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto item = SyncFileItem::fromProperties(
            QStringLiteral("dir/file.txt"), properties, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        QCOMPARE(item->_file, QStringLiteral("dir/file.txt"));
        QCOMPARE(item->_originalFile, QStringLiteral("dir/file.txt"));
        QCOMPARE(item->_type, ItemTypeFile);
        // 3000000000 is above 2147483647, the largest signed 32-bit number, so a size parsed as
        // int would not survive.
        QCOMPARE(item->_size, 3000000000);
        QCOMPARE(item->_fileId, QByteArray("00000042ocid"));
        QCOMPARE(item->_remotePerm.toString(), QStringLiteral("WDNV"));
        // The letters "WDNV" hold no S and the entry has no share types, so the item is not
        // shared. The time of the fetch is recorded all the same.
        QVERIFY(!item->_isShared);
        QVERIFY(item->_lastShareStateFetchedTimestamp >= before && item->_lastShareStateFetchedTimestamp <= after);
        // The listing only says encrypted or not. A set flag is read as the version 2 status, for
        // the item and for the server capability alike.
        QCOMPARE(item->_e2eEncryptionStatus, ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(item->_e2eEncryptionServerCapability, ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(item->_locked, LockStatus::LockedItem);
        QCOMPARE(item->lockOwnerId(), QStringLiteral("ana"));
        QCOMPARE(item->lockOwnerDisplayName(), QStringLiteral("Ana"));
        QCOMPARE(item->lockEditorApp(), QStringLiteral("office"));
        QCOMPARE(item->lockOwnerType(), LockOwnerType::TokenLock);
        QCOMPARE(item->lockTime(), 1700000100);
        QCOMPARE(item->lockTimeout(), 1800);
        QCOMPARE(item->lockToken(), QStringLiteral("token-1"));
        QCOMPARE(item->_modtime, 1700000000);
        // Three parts are stripped from W/"abc-gzip": the weak prefix, the quotes and the -gzip
        // ending. The same content therefore has one etag whether or not the response was
        // compressed.
        QCOMPARE(item->_etag, QByteArray("abc"));
        // The property lists three checksums and the item keeps one, with its type in front. SHA1
        // stands in the middle of the list, so neither taking the first nor taking the last entry
        // would give this result.
        QCOMPARE(item->_checksumHeader, QByteArray("SHA1:da39"));
        QVERIFY(item->_isLivePhoto);
        QCOMPARE(item->livePhotoFile(), QStringLiteral("IMG_1.MOV"));
        // A file carries no quota.
        QCOMPARE(item->folderQuota().bytesUsed, -1);
        QCOMPARE(item->folderQuota().bytesAvailable, -1);
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_instruction, TIRVO_INSTRUCTION_NONE);
    }

    // An entry without properties still gives a valid item: a file of size 0, unlocked and not
    // encrypted. Permissions are reported as unset, which lets callers tell a server that sent
    // none from one that sent some.
    void fromPropertiesOfAnEmptyEntry()
    {
        const auto item = SyncFileItem::fromProperties(
            QStringLiteral("f"), Properties(), RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        QCOMPARE(item->_type, ItemTypeFile);
        QCOMPARE(item->_size, 0);
        QVERIFY(item->_remotePerm.isUnset());
        QVERIFY(item->_fileId.isEmpty());
        QVERIFY(item->_etag.isEmpty());
        QVERIFY(item->_checksumHeader.isEmpty());
        QCOMPARE(item->_modtime, 0);
        QCOMPARE(item->_locked, LockStatus::UnlockedItem);
        QCOMPARE(item->_e2eEncryptionStatus, ItemEncryptionStatus::NotEncrypted);
        QVERIFY(!item->_isLivePhoto);
    }

    // An entry is a folder when its resourcetype contains the lower-case word collection, whatever
    // markup surrounds it. Sizes are read for files only, and text that is no valid number counts
    // as 0.
    void fromPropertiesKindAndSize_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<qint64>("size");

        const QString resourceType = QStringLiteral("resourcetype");
        const QString size = QStringLiteral("size");
        // The LL ending matters in these rows: the column is qint64, and Qt Test accepts only
        // values of exactly the column's type, so a bare 0 of type int would be rejected.
        QTest::newRow("folder ignores size")
            << Properties {{resourceType, QStringLiteral("<d:collection/>")}, {size, QStringLiteral("500")}}
            << ItemTypeDirectory << 0LL;
        QTest::newRow("collection is case-sensitive")
            << Properties {{resourceType, QStringLiteral("Collection")}} << ItemTypeFile << 0LL;
        QTest::newRow("large file") << Properties {{size, QStringLiteral("3000000000")}} << ItemTypeFile
                                    << 3000000000LL;
        QTest::newRow("small file") << Properties {{size, QStringLiteral("123")}} << ItemTypeFile << 123LL;
        QTest::newRow("size no number") << Properties {{size, QStringLiteral("abc")}} << ItemTypeFile << 0LL;
        // 99999999999999999999 is beyond 9223372036854775807, the largest qint64. The result is 0,
        // not a wrapped or clamped number.
        QTest::newRow("size out of range")
            << Properties {{size, QStringLiteral("99999999999999999999")}} << ItemTypeFile << 0LL;
    }

    void fromPropertiesKindAndSize()
    {
        // The alias Properties is needed here: written out, the map type contains a comma, and the
        // macro would take it for two arguments.
        QFETCH(Properties, properties);
        QFETCH(ItemType, type);
        QFETCH(qint64, size);
        const auto item = SyncFileItem::fromProperties(
            QStringLiteral("x"), properties, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        QCOMPARE(item->_type, type);
        QCOMPARE(item->_size, size);
        QCOMPARE(item->isDirectory(), type == ItemTypeDirectory);
    }

    // A flag is set by the exact text "1" and by nothing else. Neither "true" nor "01" counts,
    // although a lenient boolean or number parser would accept them.
    void fromPropertiesExactFlags_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("set");

        QTest::newRow("one") << "1" << true;
        QTest::newRow("true") << "true" << false;
        QTest::newRow("leading zero") << "01" << false;
        QTest::newRow("empty") << "" << false;
    }

    void fromPropertiesExactFlags()
    {
        QFETCH(QString, value);
        QFETCH(bool, set);
        // The same text goes into both flags at once, so one table covers the lock and the
        // encryption flag and shows that they follow the same rule.
        const auto item = SyncFileItem::fromProperties(QStringLiteral("x"),
            Properties {{QStringLiteral("lock"), value}, {QStringLiteral("is-encrypted"), value}},
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        QCOMPARE(item->_locked == LockStatus::LockedItem, set);
        QCOMPARE(item->isEncrypted(), set);
        QCOMPARE(item->_e2eEncryptionServerCapability,
            set ? ItemEncryptionStatus::EncryptedMigratedV2_0 : ItemEncryptionStatus::NotEncrypted);
    }

    // The lock's time and timeout accept numbers from 0 up. A negative one becomes 0, as does text
    // that is no number, so "-5" neither stays negative nor wraps round to a huge value.
    void fromPropertiesNumbers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("number");

        QTest::newRow("number") << "1800" << 1800LL;
        QTest::newRow("negative") << "-5" << 0LL;
        QTest::newRow("no number") << "soon" << 0LL;
        QTest::newRow("empty") << "" << 0LL;
    }

    void fromPropertiesNumbers()
    {
        QFETCH(QString, value);
        QFETCH(qint64, number);
        const auto item = SyncFileItem::fromProperties(QStringLiteral("x"),
            Properties {{QStringLiteral("lock-time"), value}, {QStringLiteral("lock-timeout"), value}},
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        QCOMPARE(item->lockTime(), number);
        QCOMPARE(item->lockTimeout(), number);
    }

    // Dates are converted to seconds since 1970 in UTC and then limited to the range 1 to
    // 0xFFFFFFFE. The value 0 is kept apart for a date that could not be read.
    void fromPropertiesModificationTime_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("modtime");

        QTest::newRow("GMT") << "Tue, 14 Nov 2023 22:13:20 GMT" << 1700000000LL;
        // The zone is taken into account: 23:13:20 at +0100 is 22:13:20 GMT, the same moment as in
        // the row above.
        QTest::newRow("numeric zone") << "Tue, 14 Nov 2023 23:13:20 +0100" << 1700000000LL;
        // Times outside the synced range are the nearest inside it.
        QTest::newRow("epoch") << "Thu, 01 Jan 1970 00:00:00 GMT" << 1LL;
        // This date is 86400 seconds before the epoch, so its value would be -86400; it is raised
        // to 1.
        QTest::newRow("before the epoch") << "Wed, 31 Dec 1969 00:00:00 GMT" << 1LL;
        // The date is second 4294967295, or 0xFFFFFFFF, just one past the upper limit, so it is
        // lowered by one. The row for 2200 shows that dates far beyond get the same result.
        QTest::newRow("2106") << "Sun, 07 Feb 2106 06:28:15 GMT" << 0xFFFFFFFELL;
        QTest::newRow("2200") << "Wed, 01 Jan 2200 00:00:00 GMT" << 0xFFFFFFFELL;
        // Gives 0 and not the lower limit 1, so an unreadable date stays distinct from a very old
        // one.
        QTest::newRow("unreadable") << "yesterday" << 0LL;
    }

    void fromPropertiesModificationTime()
    {
        QFETCH(QString, value);
        QFETCH(qint64, modtime);
        const auto item
            = SyncFileItem::fromProperties(QStringLiteral("x"), Properties {{QStringLiteral("getlastmodified"), value}},
                RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        QCOMPARE(item->_modtime, modtime);
    }

    // An item counts as shared when its permissions hold the letter S, and a share-types property
    // with content adds that letter. The rows cover each source alone, both missing, and a
    // property that is present but empty.
    void fromPropertiesSharing_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<QString>("letters");
        QTest::addColumn<bool>("shared");

        const QString permissions = QStringLiteral("permissions");
        const QString shareTypes = QStringLiteral("share-types");
        QTest::newRow("share types empty")
            << Properties {{permissions, QStringLiteral("WD")}, {shareTypes, QString()}} << "WD" << false;
        // The permissions "WD" gain an S and become "WDS". The content of the property is not
        // interpreted in these rows: markup with type 0 and a bare "3" have the same effect.
        QTest::newRow("share types without S")
            << Properties {{permissions, QStringLiteral("WD")}, {shareTypes, QStringLiteral("<vu:share-type>0")}}
            << "WDS" << true;
        QTest::newRow("share types without permissions")
            << Properties {{shareTypes, QStringLiteral("3")}} << "S" << true;
        // The letters come back in a fixed order and not in the one the server used: "SRD" is
        // printed as "DRS". The expected texts in this table have to be written in that order.
        QTest::newRow("S in permissions") << Properties {{permissions, QStringLiteral("SRD")}} << "DRS" << true;
        QTest::newRow("nothing") << Properties() << "" << false;
    }

    void fromPropertiesSharing()
    {
        QFETCH(Properties, properties);
        QFETCH(QString, letters);
        QFETCH(bool, shared);
        const auto item = SyncFileItem::fromProperties(
            QStringLiteral("x"), properties, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        QCOMPARE(item->_remotePerm.toString(), letters);
        // In these rows no letters and unset permissions go together. An added S is enough to make
        // them set, as in the row that has share types but no permissions.
        QCOMPARE(item->_remotePerm.isUnset(), letters.isEmpty());
        QCOMPARE(item->_isShared, shared);
    }

    // The caller's choice of algorithm must reach the permission parser, along with the properties
    // that it may consult. The expected values come from calling that parser directly, so this
    // test does not repeat its rules.
    void fromPropertiesMountAlgorithmPassesThrough()
    {
        const Properties properties {{QStringLiteral("permissions"), QStringLiteral("WM")},
            {QStringLiteral("is-mount-root"), QStringLiteral("false")}};
        const auto asSent = SyncFileItem::fromProperties(
            QStringLiteral("x"), properties, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        const auto consulted = SyncFileItem::fromProperties(
            QStringLiteral("x"), properties, RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot);
        QCOMPARE(asSent->_remotePerm,
            RemotePermissions::fromServerString(
                QStringLiteral("WM"), RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, properties));
        QCOMPARE(consulted->_remotePerm,
            RemotePermissions::fromServerString(
                QStringLiteral("WM"), RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot, properties));
        // Makes the two comparisons above meaningful: for these properties the algorithms really
        // differ, so a conversion that ignored its argument would fail one of them.
        QVERIFY(asSent->_remotePerm != consulted->_remotePerm);
    }

    // Quota is read for folders only, and only when both numbers are present; otherwise both
    // values are -1, meaning unknown. A missing half therefore also discards the half that was
    // sent.
    void fromPropertiesQuota_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("available");

        const QString used = QStringLiteral("quota-used-bytes");
        const QString available = QStringLiteral("quota-available-bytes");
        const std::pair<QString, QString> folder {QStringLiteral("resourcetype"), QStringLiteral("<d:collection/>")};
        QTest::newRow("both") << Properties {folder, {used, QStringLiteral("10")}, {available, QStringLiteral("20")}}
                              << 10LL << 20LL;
        // A readable negative number passes through unchanged. -3 must not be turned into -1, as
        // unlimited and unknown would then look the same.
        QTest::newRow("unlimited") << Properties {folder, {used, QStringLiteral("10")},
            {available, QStringLiteral("-3")}}
                                   << 10LL << -3LL;
        QTest::newRow("only used") << Properties {folder, {used, QStringLiteral("10")}} << -1LL << -1LL;
        QTest::newRow("only available") << Properties {folder, {available, QStringLiteral("20")}} << -1LL << -1LL;
        QTest::newRow("on a file") << Properties {{used, QStringLiteral("10")}, {available, QStringLiteral("20")}}
                                   << -1LL << -1LL;
        // The numbers may come in floating-point notation: "1024.0" gives 1024 and "2.5E+3" gives
        // 2500. An integer parser would reject both and leave the quota unknown.
        QTest::newRow("floating point") << Properties {folder, {used, QStringLiteral("1024.0")},
            {available, QStringLiteral("2.5E+3")}}
                                        << 1024LL << 2500LL;
        // Unreadable values are unknown, never 0 bytes left, which would stop every upload.
        QTest::newRow("no number") << Properties {folder, {used, QStringLiteral("x")}, {available, QStringLiteral("")}}
                                   << -1LL << -1LL;
        // 1e300 can be read as a floating-point number but is far too large for qint64, and nan
        // compares false with any limit. Both have to be caught before the conversion to an
        // integer, which would be undefined for them.
        QTest::newRow("out of range") << Properties {folder, {used, QStringLiteral("1e300")},
            {available, QStringLiteral("nan")}}
                                      << -1LL << -1LL;
    }

    void fromPropertiesQuota()
    {
        QFETCH(Properties, properties);
        QFETCH(qint64, used);
        QFETCH(qint64, available);
        const auto item = SyncFileItem::fromProperties(
            QStringLiteral("x"), properties, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent);
        QCOMPARE(item->folderQuota().bytesUsed, used);
        QCOMPARE(item->folderQuota().bytesAvailable, available);
    }

    // Names of enum values are available at run time only if the enum is registered with Qt's
    // meta-object system. The first half checks the lookup by value, the second the text that
    // debug output produces.
    void enumsPrintByName()
    {
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(SyncFileItem::FileNameInvalidOnServer),
            "FileNameInvalidOnServer");
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Direction>().valueToKey(SyncFileItem::Down), "Down");
        // The options are a scoped enum, which does not convert to a number by itself, hence the
        // cast that the other two lookups do without.
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::SynchronizationOptions>().valueToKey(
                     int(SyncFileItem::SynchronizationOptions::MoveToClientTrashBin)),
            "MoveToClientTrashBin");

        QString text;
        // The QDebug object is a temporary that is destroyed at the end of this statement, which
        // completes its output, so the text can be compared on the next line. nospace() leaves the
        // single space in the middle as the only one.
        QDebug(&text).nospace() << SyncFileItem::BlacklistedError << ' ' << SyncFileItem::Up;
        QCOMPARE(text, QStringLiteral("Qiv::SyncFileItem::BlacklistedError Qiv::SyncFileItem::Up"));
    }

    // The letters are printed without quotes, and the string that follows still gets its quotes
    // and the automatic space. Printing permissions must leave the stream's settings as it found
    // them for whatever comes next.
    void permissionsPrintAsLetters()
    {
        QString text;
        QDebug(&text) << RemotePermissions::fromDbValue("WDS") << QStringLiteral("next");
        QCOMPARE(text, QStringLiteral("WDS \"next\" "));
    }

    void everyValueOfTheCompactFieldsIsKept()
    {
        // The kinds, states and options are held in a few bits each: every value comes back as set.
        SyncFileItem item;
        // Walks through the values declared in an enum, so a value added later is covered without
        // a change here. It guards the width of the compact fields: a value of 8 kept in three
        // bits, for example, would read back as 0.
        const auto everyValue = [](const QMetaEnum &type, const auto &check) {
            for (int index = 0; index < type.keyCount(); ++index)
                check(type.value(index));
        };
        everyValue(QMetaEnum::fromType<ItemType>(), [&item](int value) {
            item._type = ItemType(value);
            // A failing comparison returns from this lambda only. The loop goes on to the next
            // value, and the test is still reported as failed.
            QCOMPARE(int(item._type), value);
        });
        everyValue(QMetaEnum::fromType<SyncInstructions>(), [&item](int value) {
            item._instruction = SyncInstructions(value);
            QCOMPARE(int(item._instruction), value);
        });
        everyValue(QMetaEnum::fromType<SyncFileItem::Direction>(), [&item](int value) {
            item._direction = SyncFileItem::Direction(value);
            QCOMPARE(int(item._direction), value);
        });
        everyValue(QMetaEnum::fromType<SyncFileItem::Status>(), [&item](int value) {
            item._status = SyncFileItem::Status(value);
            QCOMPARE(int(item._status), value);
        });
        everyValue(QMetaEnum::fromType<SyncFileItem::SynchronizationOptions>(), [&item](int value) {
            item._synchronizationOptions = SyncFileItem::SynchronizationOptions(value);
            QCOMPARE(int(item._synchronizationOptions), value);
        });
        everyValue(QMetaEnum::fromType<LockStatus>(), [&item](int value) {
            item._locked = LockStatus(value);
            QCOMPARE(int(item._locked), value);
        });
        // The three encryption fields are set together and read afterwards, so one that is too
        // narrow or runs into its neighbour shows up as well.
        everyValue(QMetaEnum::fromType<ItemEncryptionStatus>(), [&item](int value) {
            item._e2eEncryptionStatus = ItemEncryptionStatus(value);
            item._e2eEncryptionServerCapability = ItemEncryptionStatus(value);
            item._e2eEncryptionStatusRemote = ItemEncryptionStatus(value);
            QCOMPARE(int(item._e2eEncryptionStatus), value);
            QCOMPARE(int(item._e2eEncryptionServerCapability), value);
            QCOMPARE(int(item._e2eEncryptionStatusRemote), value);
        });
        // A lock owner type is the server's number, whatever it is.
        item.setLockOwnerType(LockOwnerType(7));
        // 7 stands for a number that need not have a name in the enum. The setter must keep it as
        // it is and not replace it with a default.
        QCOMPARE(int(item.lockOwnerType()), 7);
    }

    // Exercises the fields that are reached through setters and getters: their defaults,
    // independence between copies, and the return to the default. Reading one that was not set
    // must give its default, such as -1 for both quota numbers.
    void rarelySetFieldsKeepTheirValues()
    {
        SyncFileItem item;
        QVERIFY(item.renameTarget().isEmpty());
        QCOMPARE(item.lockOwnerType(), LockOwnerType::UserLock);
        QCOMPARE(item.folderQuota().bytesUsed, -1);
        QCOMPARE(item.folderQuota().bytesAvailable, -1);

        item.setRenameTarget(QStringLiteral("b/new"));
        item.setLockToken(QStringLiteral("token"));
        item.setFolderQuota({10, 20});
        // A copy shares the values until one of the two changes one of them.
        SyncFileItem copy = item;
        // The change in the copy must not reach the original, although both may refer to the same
        // stored values up to this point. The checks below read both sides for that reason.
        copy.setLockToken(QStringLiteral("other"));
        copy.setRenameTarget({});
        QCOMPARE(item.lockToken(), QStringLiteral("token"));
        QCOMPARE(item.renameTarget(), QStringLiteral("b/new"));
        QCOMPARE(copy.lockToken(), QStringLiteral("other"));
        QVERIFY(copy.renameTarget().isEmpty());
        // The quota was not touched in the copy, so it must still be there after the two changes:
        // separating the copy takes all values along, not just the one being set.
        QCOMPARE(copy.folderQuota().bytesAvailable, 20);
        QCOMPARE(item.destination(), QStringLiteral("b/new"));

        // A field set back to its default leaves the others as they were.
        item.setLockToken({});
        QVERIFY(item.lockToken().isEmpty());
        QCOMPARE(item.renameTarget(), QStringLiteral("b/new"));
        QCOMPARE(item.folderQuota().bytesUsed, 10);
        // Now the remaining values set above go back to their defaults one by one. An empty quota
        // means -1 for both numbers, not 0.
        item.setRenameTarget({});
        item.setFolderQuota({});
        QVERIFY(item.renameTarget().isEmpty());
        QCOMPARE(item.folderQuota().bytesUsed, -1);
        item._file = QStringLiteral("a/old");
        // With the target cleared, the destination falls back to the item's own path. The same
        // call gave "b/new" while the target was set.
        QCOMPARE(item.destination(), QStringLiteral("a/old"));
        // The copy keeps its token after the original has dropped its values, so neither depends
        // on the other's lifetime.
        QCOMPARE(copy.lockToken(), QStringLiteral("other"));
    }

    void anItemTakesLittleRoom()
    {
        // A first sync holds every item of the tree at once, each in one block with its shared
        // pointer's counts (16 bytes) and the allocator's header (8 bytes): at most 240 bytes.
        QCOMPARE_LE(sizeof(SyncFileItem), size_t(208));
        // The error text is one of the rare fields, which most items hold none of.
        SyncFileItem item;
        item.setErrorString(QStringLiteral("failed"));
        QCOMPARE(item.errorString(), QStringLiteral("failed"));
        item.setErrorString({});
        QVERIFY(item.errorString().isEmpty());
    }

    // Qt copies the arguments of a queued signal through their meta type, and QVariant uses the
    // same mechanism, so it can stand in for a real connection between threads here.
    void itemsTravelInQueuedSignals()
    {
        const auto item = itemAt(QStringLiteral("a/b"));
        item->_status = SyncFileItem::Conflict;
        const QVariant value = QVariant::fromValue(item);
        // The variant holds a copy of the shared pointer, not of the item, so what comes out
        // compares equal to what went in. The next check stores the item by value instead.
        QCOMPARE(value.value<SyncFileItemPtr>(), item);
        const QVariant copy = QVariant::fromValue(*item);
        QCOMPARE(copy.value<SyncFileItem>()._file, QStringLiteral("a/b"));
        // A registered enum value converts to its bare name in a variant, without the class prefix
        // that debug output adds.
        QCOMPARE(QVariant::fromValue(SyncFileItem::Conflict).toString(), QStringLiteral("Conflict"));
    }
};

// Creates the main function with a QCoreApplication, so the test runs without a display. The
// include after it is needed because the class with Q_OBJECT is declared in a source file, whose
// generated code has to be compiled along with it.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "testsyncfileitem.moc"
