// File records in the journal: writing and reading every field, the lookups, subtree selection by
// string order, checksum types, the etag storage filter, encrypted-folder lookups and the
// key-value store.
#include "journaltestsupport.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace Qiv;
using EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// Builds on makeRecord and then overrides the two encryption fields. The mangled name defaults to
// empty, as for the top encrypted folder E in rootOfEncryptedFolder, while folders inside it get
// one such as "E/0a0a".
SyncJournalFileRecord encryptedFolder(
    const QByteArray &path, JournalDbEncryptionStatus status, const QByteArray &mangledName = {})
{
    auto record = makeRecord(path, TirvoEnums::ItemTypeDirectory);
    record._encryptionStatus = status;
    record._e2eMangledName = mangledName;
    return record;
}

/// A change of the journal, made through the journal or, for the cases that only SQLite reports,
/// past it; the second argument is the journal's file.
using JournalChange = std::function<void(SyncJournalDb &, const QString &)>;

} // namespace

// Lets a test table hold a JournalChange in a column, since addColumn and QFETCH pass their values
// through the meta-type system. The macro specializes a Qt template, so it has to stand outside
// the unnamed namespace and ahead of the first use of the type.
Q_DECLARE_METATYPE(JournalChange)

class TestJournalRecords : public QObject, private JournalFixture
{
    Q_OBJECT

    QString journalPath() const { return _tmp->path; }

    // A failing QVERIFY2 returns from this helper, not from the test that called it: the test is
    // marked as failed but its next lines still run. The message asks for error() only when the
    // result is a failure.
    void write(const SyncJournalFileRecord &record)
    {
        const auto result = _journal->setFileRecord(record);
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
    }

    void writeTree(const QList<QByteArray> &paths)
    {
        for (const auto &path : paths) {
            // A dot anywhere in the path makes the record a file, and a path without one becomes a
            // folder. So "a.b" is stored as a file and "a/x" as a folder.
            write(makeRecord(path, path.contains('.') ? TirvoEnums::ItemTypeFile : TirvoEnums::ItemTypeDirectory));
        }
    }

    // Collects the paths in the order in which the journal reports them, so the comparisons in the
    // tests check the order as well as the selection.
    QList<QByteArray> below(const QByteArray &path)
    {
        QList<QByteArray> paths;
        // QVERIFY expands to a plain return on failure, which does not compile in a function that
        // returns a list. The lambda called on the spot gives it a void function to leave; after a
        // failure the paths gathered so far are returned.
        [&] {
            QVERIFY(
                _journal->getFilesBelowPath(path, [&](const SyncJournalFileRecord &rec) { paths.append(rec._path); }));
        }();
        return paths;
    }

    // The counterpart of below() for direct children: the same collecting, but through
    // listFilesInPath, which leaves out deeper levels.
    QList<QByteArray> children(const QByteArray &path)
    {
        QList<QByteArray> paths;
        [&] {
            QVERIFY(
                _journal->listFilesInPath(path, [&](const SyncJournalFileRecord &rec) { paths.append(rec._path); }));
        }();
        return paths;
    }

    // Reads through the journal's own connection, so it also sees rows of a transaction that is
    // still open there.
    QString column(const QByteArray &sql)
    {
        return JournalTestAccess::firstValue(JournalTestAccess::database(*_journal), sql);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each row of its data table, so
    // no case sees the records of an earlier one.
    void init() { QVERIFY(createJournal()); }

    // Also runs after a test that failed halfway, so the journal is dropped whatever state the
    // test left it in.
    void cleanup() { dropJournal(); }

    // Writes one record with its fields filled and reads it back by path, inode, mangled name and
    // file id. Each lookup has to fill the whole record, not just the fields it searched by.
    void everyFieldRoundTrips()
    {
        const auto record = fullRecord();
        write(record);

        SyncJournalFileRecord byPath;
        QVERIFY(_journal->getFileRecord(record._path, &byPath));
        compareAllFields(byPath, record);

        SyncJournalFileRecord byInode;
        QVERIFY(_journal->getFileRecordByInode(record._inode, &byInode));
        compareAllFields(byInode, record);

        SyncJournalFileRecord byMangledName;
        // The record holds the mangled name as UTF-8 bytes, while this lookup takes a QString,
        // hence the conversion.
        QVERIFY(_journal->getFileRecordByE2eMangledName(QString::fromUtf8(*record._e2eMangledName), &byMangledName));
        compareAllFields(byMangledName, record);

        // The lookup by file id reports through a callback instead of filling one record, so the
        // test also checks that exactly one row was reported.
        QList<SyncJournalFileRecord> byFileId;
        QVERIFY(_journal->getFileRecordsByFileId(
            record._fileId, [&](const SyncJournalFileRecord &rec) { byFileId.append(rec); }));
        QCOMPARE(byFileId.size(), 1);
        compareAllFields(byFileId.first(), record);

        // Reopened from the file, nothing was only cached.
        _journal->close();
        // No explicit open() is needed after close(): the lookup opens the journal again by
        // itself.
        SyncJournalFileRecord reopened;
        QVERIFY(_journal->getFileRecord(record._path, &reopened));
        compareAllFields(reopened, record);
    }

    void defaultRecordRoundTrips()
    {
        SyncJournalFileRecord record;
        record._path = "plain";
        // Zero would be reported as an invalid modification time and log a critical message, so
        // the smallest accepted value is used.
        record._modtime = 1;
        write(record);
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord("plain", &found));
        compareAllFields(found, record);
        QVERIFY(found._remotePerm.isUnset());
        QVERIFY(found._livePhotoFile->isNull());
        // What few records carry takes no room of its own in a record that carries none of it.
        const SyncJournalFileRecord none;
        // These lines compare addresses, not values. Equal addresses mean that both records refer
        // to one shared default, so a record read from the database must not allocate its own copy
        // of an empty value.
        QCOMPARE(&*found._lockInfo, &*none._lockInfo);
        QCOMPARE(&*found._e2eMangledName, &*none._e2eMangledName);
        QCOMPARE(&*found._livePhotoFile, &*none._livePhotoFile);
        QCOMPARE(&*found._folderQuota, &*none._folderQuota);
        // quote() turns an empty string into two quote characters, so three empty columns give
        // six. A NULL in one of them would make the whole concatenation NULL, so this also shows
        // that empty values are stored as text and not as NULL.
        QCOMPARE(column("SELECT quote(e2eCertificateFingerprint) || quote(md5) || quote(fileid) FROM metadata"),
            QStringLiteral("''''''"));
    }

    // Looks at the raw columns instead of reading the record back, because derived or fixed
    // columns such as phash, pathlen, uid, gid and mode would not show up in a comparison of
    // records.
    void writtenColumns()
    {
        auto record = fullRecord();
        write(record);
        QCOMPARE(column("SELECT phash FROM metadata").toLongLong(), SyncJournalDb::getPHash(record._path));
        QCOMPARE(column("SELECT pathlen FROM metadata").toInt(), int(record._path.size()));
        // Three zero columns joined as text give "000".
        QCOMPARE(column("SELECT uid || gid || mode FROM metadata"), QStringLiteral("000"));
        QCOMPARE(column("SELECT remotePerm FROM metadata"), QStringLiteral("GWDNVRSm"));
        // The column holds the bare value. The type in front of the colon is stored apart, as a
        // number in contentChecksumTypeId.
        QCOMPARE(column("SELECT contentChecksum FROM metadata"), QStringLiteral("0badc0de"));

        // The certificate fingerprint is always written empty, whatever was there.
        QVERIFY(JournalTestAccess::run(
            JournalTestAccess::database(*_journal), "UPDATE metadata SET e2eCertificateFingerprint = 'fp'"));
        write(record);
        QCOMPARE(column("SELECT quote(e2eCertificateFingerprint) FROM metadata"), QStringLiteral("''"));
    }

    // The first column is the header given to the record, the second is what a later read must
    // return. They differ only for a header without a colon, which has no type to store and so
    // comes back empty.
    void checksumHeaders_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("type and value") << QByteArray("SHA1:abc") << QByteArray("SHA1:abc");
        // A type with an empty value is still a header and keeps its colon. It must not be
        // confused with a missing checksum.
        QTest::newRow("empty value") << QByteArray("SHA1:") << QByteArray("SHA1:");
        QTest::newRow("value with colon") << QByteArray("MD5:ab:cd") << QByteArray("MD5:ab:cd");
        QTest::newRow("no colon") << QByteArray("SHA1abc") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void checksumHeaders()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, read);
        auto record = makeRecord("file.txt");
        record._checksumHeader = written;
        write(record);
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord("file.txt", &found));
        QCOMPARE(found._checksumHeader, read);
    }

    // Three records use two types, so the table of types gets two rows. Both SHA1 records must
    // carry the same id instead of adding a row each.
    void checksumTypesAreNumberedOnce()
    {
        auto first = makeRecord("a.txt");
        first._checksumHeader = "SHA1:aaa";
        write(first);
        auto second = makeRecord("b.txt");
        second._checksumHeader = "SHA1:bbb";
        write(second);
        auto third = makeRecord("c.txt");
        third._checksumHeader = "MD5:ccc";
        write(third);

        QCOMPARE(column("SELECT COUNT(*) FROM checksumtype"), QStringLiteral("2"));
        // The id is read from the table rather than assumed, since the number a type gets depends
        // on what was written before it.
        const int sha1 = column("SELECT id FROM checksumtype WHERE name = 'SHA1'").toInt();
        QCOMPARE(column("SELECT COUNT(*) FROM metadata WHERE contentChecksumTypeId = " + QByteArray::number(sha1)),
            QStringLiteral("2"));
        QCOMPARE(_journal->getChecksumType(sha1), QByteArray("SHA1"));
        // The expected warning has to be announced before the call that logs it. Qt Test also
        // fails the test if the announced message does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No checksum type mapping found for 999"));
        QVERIFY(_journal->getChecksumType(999).isEmpty());
    }

    // The first two columns are pieces of SQL that are pasted into an UPDATE, which is why text
    // values carry their own quotes and NULL has none. They produce column pairs that a plain
    // setFileRecord would not write.
    void storedChecksumColumns_data()
    {
        QTest::addColumn<QByteArray>("typeId");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("header");
        const QByteArray sha1 = "(SELECT id FROM checksumtype WHERE name = 'SHA1')";
        QTest::newRow("type and value") << sha1 << QByteArray("'abc'") << QByteArray("SHA1:abc");
        // An empty value and a NULL value are different cases: the first is read as "SHA1:", the
        // second as no header at all.
        QTest::newRow("empty value") << sha1 << QByteArray("''") << QByteArray("SHA1:");
        QTest::newRow("no value") << sha1 << QByteArray("NULL") << QByteArray();
        QTest::newRow("no type") << QByteArray("NULL") << QByteArray("'abc'") << QByteArray();
        QTest::newRow("type 0") << QByteArray("0") << QByteArray("'abc'") << QByteArray();
        // The test registers a single type before the update, so 99 belongs to none and the
        // checksum cannot be given a type.
        QTest::newRow("id without a type") << QByteArray("99") << QByteArray("'abc'") << QByteArray();
    }

    void storedChecksumColumns()
    {
        QFETCH(QByteArray, typeId);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, header);
        auto record = makeRecord("file.txt");
        // Writing a SHA1 header first creates the row in checksumtype that the subselect of the
        // data rows looks up.
        record._checksumHeader = "SHA1:0000";
        write(record);
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(*_journal),
            "UPDATE metadata SET contentChecksumTypeId = " + typeId + ", contentChecksum = " + value));
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord("file.txt", &found));
        QCOMPARE(found._checksumHeader, header);
        // Listing a folder must assemble the header the same way as the lookup of a single path,
        // so the same expectation is checked through listFilesInPath.
        QList<QByteArray> listed;
        QVERIFY(_journal->listFilesInPath(
            QByteArray(), [&](const SyncJournalFileRecord &rec) { listed.append(rec._checksumHeader); }));
        QCOMPARE(listed, QList<QByteArray>({header}));
    }

    void checksumTypesNumberedAfterReading()
    {
        // A record whose type id names no type yet is read without a header...
        auto early = makeRecord("early.txt");
        early._checksumHeader = "SHA1:aaa";
        write(early);
        // SHA1 is the first type written and gets id 1, so 2 is an id without a name at this
        // point.
        QVERIFY(JournalTestAccess::run(
            JournalTestAccess::database(*_journal), "UPDATE metadata SET contentChecksumTypeId = 2"));
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord("early.txt", &found));
        QVERIFY(found._checksumHeader.isEmpty());

        // ... and with one once a new type gets that id.
        auto late = makeRecord("late.txt");
        late._checksumHeader = "MD5:bbb";
        write(late);
        QCOMPARE(column("SELECT id FROM checksumtype WHERE name = 'MD5'"), QStringLiteral("2"));
        QVERIFY(_journal->getFileRecord("late.txt", &found));
        QCOMPARE(found._checksumHeader, QByteArray("MD5:bbb"));
        // The unknown id must be looked up again here. If the journal remembered the earlier miss,
        // this read would still give an empty header. The stored value "aaa" was not touched, so
        // with type 2 now named MD5 the header becomes "MD5:aaa".
        QVERIFY(_journal->getFileRecord("early.txt", &found));
        QCOMPARE(found._checksumHeader, QByteArray("MD5:aaa"));

        // A journal closed and reopened reads the same.
        _journal->close();
        QVERIFY(_journal->getFileRecord("early.txt", &found));
        QCOMPARE(found._checksumHeader, QByteArray("MD5:aaa"));
    }

    // A path without a record is not an error: the lookup returns true and leaves the record
    // invalid. The other fields may still hold data from earlier use, as the file id does here, so
    // callers have to ask isValid() before they use them.
    void lookupOfMissingItemKeepsOtherFields()
    {
        write(makeRecord("present.txt"));
        auto reused = fullRecord();
        QVERIFY(_journal->getFileRecord("missing.txt", &reused));
        QVERIFY(!reused.isValid());
        QCOMPARE(reused._fileId, fullRecord()._fileId);

        SyncJournalFileRecord empty = fullRecord();
        // An empty path is treated like a path that has no record, again with true as the result.
        QVERIFY(_journal->getFileRecord(QByteArray(), &empty));
        QVERIFY(!empty.isValid());
    }

    // Inode 0 and an empty file id mean that there is nothing to search for. Both calls succeed
    // without a match and return before the journal is opened, so the database file is not even
    // created.
    void lookupsWithoutKeyNeedNoDatabase()
    {
        SyncJournalFileRecord record = fullRecord();
        QVERIFY(_journal->getFileRecordByInode(0, &record));
        QVERIFY(!record.isValid());
        // QFAIL leaves just the callback, but it marks the running test as failed, so a reported
        // row cannot go unnoticed.
        QVERIFY(_journal->getFileRecordsByFileId(
            QByteArray(), [](const SyncJournalFileRecord &) { QFAIL("no row expected"); }));
        QVERIFY(!_journal->isOpen());
        QVERIFY(!QFile::exists(journalPath()));
    }

    void emptyFileTableIsNotQueried()
    {
        // The journal has to be open first, since it learns while open that its table is empty.
        // After that the lookups below have their answer without a query.
        QVERIFY(_journal->open());
        // The table is known to be empty: lookups answer without touching the (now missing) file.
        QVERIFY(QFile::remove(journalPath()));
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord("a", &record));
        QVERIFY(!record.isValid());
        QVERIFY(_journal->getFilesBelowPath("", [](const SyncJournalFileRecord &) { QFAIL("no row expected"); }));
        QVERIFY(_journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
            5, [](const SyncJournalFileRecord &) { QFAIL("no row expected"); }));
    }

    void unreachableDatabaseFailsLookups()
    {
        // SQLite creates a missing database file but not a missing folder, so this journal can
        // never be opened.
        SyncJournalDb journal(_tmp->dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        SyncJournalFileRecord record;
        QVERIFY(!journal.getFileRecord("a", &record));
        QVERIFY(!journal.getFilesBelowPath("a", [](const SyncJournalFileRecord &) {}));
        // The result is empty on failure, which is different from a result whose two flags are
        // both false. Callers can tell "could not ask" from "nothing found".
        QVERIFY(!journal.hasHydratedOrDehydratedFiles("a"));
        // The text that is logged is also returned as the error of setFileRecord, so both are
        // checked against the same words.
        QTest::ignoreMessage(QtWarningMsg, "Failed to connect database.");
        const auto result = journal.setFileRecord(makeRecord("a"));
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Failed to connect database."));
    }

    // The record is written first because an empty table would be answered without a query and
    // nothing could fail. Dropping the table behind the journal's back then makes the next lookup
    // fail, and this kind of lookup closes the database on an error.
    void failingLookupByPathClosesTheDatabase()
    {
        write(makeRecord("a.txt"));
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord("a.txt", &record));
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(*_journal), "DROP TABLE metadata"));
        QVERIFY(!_journal->getFileRecord("a.txt", &record));
        QVERIFY(!_journal->isOpen());
    }

    // Unlike the lookup by path, a failing lookup by inode logs the error and returns false but
    // leaves the connection open. Code that relies on a reopen after an error has to know which of
    // the two it called.
    void failingLookupByInodeKeepsTheDatabaseOpen()
    {
        auto record = makeRecord("a.txt");
        record._inode = 5;
        write(record);
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecordByInode(5, &found));
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(*_journal), "DROP TABLE metadata"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:"));
        QVERIFY(!_journal->getFileRecordByInode(5, &found));
        QVERIFY(_journal->isOpen());
    }

    // A modification time of 0 is logged as critical, yet the write succeeds and the record is
    // valid when read. The message is a report, not a refusal.
    void invalidModificationTimeIsStillWritten()
    {
        auto record = makeRecord("zero.txt");
        record._modtime = 0;
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^invalid modification time"));
        write(record);
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord("zero.txt", &found));
        QVERIFY(found.isValid());
    }

    // These numbers go into the type column by SQL, to stand for rows whose type this program does
    // not know.
    void unknownItemTypeIsReadAsSkip_data()
    {
        QTest::addColumn<int>("storedType");
        QTest::newRow("beyond the last") << 8;
        QTest::newRow("large") << 1000000;
        QTest::newRow("negative") << -1;
    }

    void unknownItemTypeIsReadAsSkip()
    {
        QFETCH(int, storedType);
        write(makeRecord("odd.txt"));
        QVERIFY(JournalTestAccess::run(
            JournalTestAccess::database(*_journal), "UPDATE metadata SET type = " + QByteArray::number(storedType)));
        // The pattern includes both the number and the path, so the log must tell which record is
        // affected.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Unknown item type %1 of \"odd.txt\"").arg(storedType)));
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord("odd.txt", &found));
        QVERIFY(found.isValid());
        QCOMPARE(int(found._type), int(TirvoEnums::ItemTypeSkip));
        // Only the type is replaced. The rest of the row is read as usual, with the etag that
        // makeRecord derived from the path.
        QCOMPARE(found._etag, QByteArray("etag-odd.txt"));
    }

    void etagStorageFilter()
    {
        writeTree({"a", "a/b", "a/b/c", "a/bc"});
        // From here on, the etag of the scheduled path and of the folders above it must not be
        // stored as given. The records are written again below because the filter acts on later
        // writes too.
        _journal->schedulePathForRemoteDiscovery("a/b");
        for (const QByteArray path : {"a", "a/b", "a/b/c", "a/bc"}) {
            write(makeRecord(path, TirvoEnums::ItemTypeDirectory));
        }
        // The inner lambda is there for QVERIFY, which cannot be used directly in a function that
        // returns a value.
        const auto etag = [&](const QByteArray &path) {
            SyncJournalFileRecord rec;
            [&] { QVERIFY(_journal->getFileRecord(path, &rec)); }();
            return rec._etag;
        };
        QCOMPARE(etag("a"), QByteArray("_invalid_"));
        QCOMPARE(etag("a/b"), QByteArray("_invalid_"));
        // Folders below the scheduled path keep their etag, and so does "a/bc": it begins with the
        // text "a/b" but is a different folder, so the filter must compare whole path parts.
        QCOMPARE(etag("a/b/c"), QByteArray("etag-a/b/c"));
        QCOMPARE(etag("a/bc"), QByteArray("etag-a/bc"));

        // A new sync run writes real etags again.
        _journal->clearEtagStorageFilter();
        write(makeRecord("a", TirvoEnums::ItemTypeDirectory));
        QCOMPARE(etag("a"), QByteArray("etag-a"));
    }

    // What lies below "a" are the strings from "a/" up to but not including "a0", because "0" is
    // the byte right after "/". The names "a b", "a0" and "ab" sit closely around that range and
    // must stay out of it.
    void subtreeByStringOrder()
    {
        writeTree({"ab", "a0", "a/x/y", "a b", "a/x", "a"});
        QCOMPARE(below("a"), QList<QByteArray>({"a/x", "a/x/y"}));
        QCOMPARE(below("a/x"), QList<QByteArray>({"a/x/y"}));
        QCOMPARE(below("a b"), QList<QByteArray>());
        // The empty path selects everything. The order is as if each path ended in a slash: "a b/"
        // comes before "a/" because a space is less than a slash, and "a/x/" comes before "a0/".
        QCOMPARE(below(""), QList<QByteArray>({"a b", "a", "a/x", "a/x/y", "a0", "ab"}));

        // The same tree by direct children: "a/x/y" is missing below "a", and the paths below "a"
        // are missing at the top.
        QCOMPARE(children(""), QList<QByteArray>({"a b", "a", "a0", "ab"}));
        QCOMPARE(children("a"), QList<QByteArray>({"a/x"}));
        QCOMPARE(children("a/x"), QList<QByteArray>({"a/x/y"}));
        QCOMPARE(children("ab"), QList<QByteArray>());
    }

    // A folder's records come whole whichever of the columns that few records use they use, and
    // however a column came to hold its value.
    void childrenAreReadWhole_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("every column") << QByteArray();
        for (const char *column : {"e2eMangledName = 'E/2'", "isE2eEncrypted = 2", "lock = 1",
                 "lockOwnerDisplayName = 'Zoë'", "lockOwnerId = 'zoe'", "lockType = 2", "lockOwnerEditor = 'office'",
                 "lockTime = 5", "lockTimeout = 6", "lockToken = 't'", "isShared = 1", "sharedByMe = 1",
                 "isLivePhoto = 1", "livePhotoFile = 'a.mov'", "lock = -1", "lockToken = x'00'", "isShared = 'yes'",
                 "lockTime = 0.5", "lockOwnerId = ''", "lockOwnerId = x''", "lock = NULL, lockToken = NULL",
                 "lastShareStateFetchedTimestmap = 7, quotaBytesUsed = 8, quotaBytesAvailable = 9"}) {
            QTest::newRow(column) << QByteArray(column);
        }
    }

    void childrenAreReadWhole()
    {
        QFETCH(QByteArray, change);
        writeTree({"dir", "dir/a.txt", "dir/c.txt", "other.txt"});
        auto tested = change.isEmpty() ? fullRecord() : makeRecord("dir/b.txt");
        tested._path = "dir/b.txt";
        write(tested);
        if (!change.isEmpty()) {
            QVERIFY(JournalTestAccess::run(
                JournalTestAccess::database(*_journal), "UPDATE metadata SET " + change + " WHERE path = 'dir/b.txt'"));
        }
        _journal->close();
        QList<SyncJournalFileRecord> listed;
        QVERIFY(_journal->listFilesInPath("dir", [&](const SyncJournalFileRecord &rec) { listed.append(rec); }));
        QCOMPARE(listed.size(), 3);
        for (const SyncJournalFileRecord &child : std::as_const(listed)) {
            SyncJournalFileRecord found;
            QVERIFY(_journal->getFileRecord(child._path, &found));
            compareAllFields(child, found);
        }
        if (change.isEmpty())
            compareAllFields(listed.at(1), tested);
    }

    // The few records that use more than the usual columns are read through an index of their own:
    // without it, a folder's read fails rather than giving them in part.
    void childrenWithoutTheirIndexFailToBeRead()
    {
        writeTree({"dir", "dir/a.txt"});
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(*_journal), "DROP INDEX metadata_unusual"));
        QVERIFY(!_journal->listFilesInPath("dir", [](const SyncJournalFileRecord &) {}));
    }

    void childrenInTheDatabaseSubtreeOrder()
    {
        // Written backwards; names with bytes below and above "/", and beyond ASCII.
        QList<QByteArray> names = {"a", "a!", "a-", "a.b", "a0", "aZ", "a\xc3\xa9", "a b", "a/x", "b", "\xc3\xa9"};
        // Writing in reverse makes sure that the expected order comes from the query and not from
        // the order of insertion.
        std::reverse(names.begin(), names.end());
        writeTree(names);
        QList<QByteArray> topLevel = below("");
        // With the one deeper path taken out, the subtree listing has to equal the list of
        // children, so both must sort by the same rule.
        topLevel.removeOne("a/x");
        QCOMPARE(children(""), topLevel);
        // Space, "!", "-" and "." are bytes below "/", so these names come before "a" itself. "0",
        // "Z" and the UTF-8 byte C3 are above it and follow. The names are ordered as raw bytes,
        // not by any language's alphabet.
        QCOMPARE(
            topLevel, QList<QByteArray>({"a b", "a!", "a-", "a.b", "a", "a0", "aZ", "a\xc3\xa9", "b", "\xc3\xa9"}));
    }

    void composedAndDecomposedNamesAreDifferentItems()
    {
        // Two folders whose names are the two Unicode forms of one text, each with a child.
        const QByteArray composed = QStringLiteral("caf\u00e9").toUtf8();
        // The composed form ends in the bytes C3 A9, the decomposed one in a plain "e" followed by
        // CC 81. They look the same when displayed, but no byte comparison takes one for the
        // other.
        const QByteArray decomposed = QStringLiteral("cafe\u0301").toUtf8();
        writeTree({composed, composed + "/composed.txt", decomposed, decomposed + "/decomposed.txt"});
        // If names were normalized on the way in, the two folders would share one record and the
        // count would be 3.
        QCOMPARE(_journal->getFileRecordCount(), 4);
        QCOMPARE(children(composed), QList<QByteArray>({composed + "/composed.txt"}));
        QCOMPARE(children(decomposed), QList<QByteArray>({decomposed + "/decomposed.txt"}));
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord(decomposed, &found));
        QCOMPARE(found._path, decomposed);
        QVERIFY(_journal->getFileRecord(composed, &found));
        QCOMPARE(found._path, composed);
    }

    // A record can be found below its parent by the plain path or by the mangled name. Either way
    // the callback gets the plain path.
    void subtreeOfMangledNames()
    {
        auto encrypted = makeRecord("Plain/file.txt");
        encrypted._e2eMangledName = "Mangled/0f1e";
        write(encrypted);
        QCOMPARE(below("Mangled"), QList<QByteArray>({"Plain/file.txt"}));
        QCOMPARE(below("Plain"), QList<QByteArray>({"Plain/file.txt"}));
    }

    void deleteRecords()
    {
        writeTree({"a", "a/x", "a/x/y", "ab", "a b", "a0"});
        // Without the second argument just the one record goes. Its child "a/x/y" stays, although
        // no record is left for its parent.
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("a/x")));
        QCOMPARE(below(""), QList<QByteArray>({"a b", "a", "a/x/y", "a0", "ab"}));
        // The recursive form removes "a" and what lies below it, and again leaves the neighbours
        // "a b", "a0" and "ab" alone.
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("a"), true));
        QCOMPARE(below(""), QList<QByteArray>({"a b", "a0", "ab"}));
        // Deleting a path that has no record changes nothing and still counts as success.
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("missing"), true));
    }

    void updateChecksumOnly()
    {
        write(fullRecord());
        // The value comes before the type in this call, the reverse of their order in the header,
        // which is read back as "SHA3-256:ffff".
        QVERIFY(_journal->updateFileRecordChecksum(QString::fromUtf8(fullRecord()._path), "ffff", "SHA3-256"));
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord(fullRecord()._path, &found));
        // The expectation starts from a fresh full record with one field replaced, so the
        // comparison would reveal any other column that the update changed.
        auto expected = fullRecord();
        expected._checksumHeader = "SHA3-256:ffff";
        compareAllFields(found, expected);
        // An update for a path without a record matches no row and is not reported as a failure.
        QVERIFY(_journal->updateFileRecordChecksum(QStringLiteral("not recorded"), "0", "MD5"));
    }

    void updateLocalMetadataOnly()
    {
        write(fullRecord());
        SyncJournalFileLockInfo lock;
        lock._lockOwnerId = QStringLiteral("bob");
        lock._lockTimeout = 60;
        // The arguments after the path are modification time, size, inode, modification time in
        // nanoseconds, change time in nanoseconds and lock. The nanosecond values are far above
        // 2^53, so their last digits would be lost if they ever passed through a double.
        QVERIFY(_journal->updateLocalMetadata(QString::fromUtf8(fullRecord()._path), 1800000000, 77, 99,
            Q_INT64_C(1800000000000000005), Q_INT64_C(1800000001000000007), lock));
        SyncJournalFileRecord found;
        QVERIFY(_journal->getFileRecord(fullRecord()._path, &found));
        auto expected = fullRecord();
        expected._modtime = 1800000000;
        expected._fileSize = 77;
        expected._inode = 99;
        expected._modtimeNsec = Q_INT64_C(1800000000000000005);
        expected._changeTimeNsec = Q_INT64_C(1800000001000000007);
        // The lock information is replaced as a whole: fields that the new lock does not set are
        // back at their defaults, with nothing left of the old lock.
        expected._lockInfo = lock;
        compareAllFields(found, expected);
    }

    void fileIds()
    {
        // With no ids to look for the answer is false at once, and the journal stays closed.
        QVERIFY(!_journal->hasFileIds({}));
        QVERIFY(!_journal->isOpen());
        auto record = makeRecord("a.txt");
        // File ids are compared by their leading digits as a number: "00000123ocxyz" counts as
        // 123, without regard to the leading zeros or the rest of the text.
        record._fileId = "00000123ocxyz";
        write(record);
        QVERIFY(_journal->hasFileIds({123}));
        // One known id among those asked for is enough.
        QVERIFY(_journal->hasFileIds({5, 123}));
        QVERIFY(!_journal->hasFileIds({124}));

        // Each id is looked up through the index of the numeric ids, not by reading every record.
        SqlQuery plan("EXPLAIN QUERY PLAN SELECT 1 FROM json_each('[124]') CROSS JOIN metadata ON "
                      "CAST(metadata.fileid AS INTEGER) = CAST(json_each.value AS INTEGER) LIMIT 1;",
            JournalTestAccess::database(*_journal));
        plan.exec();
        QStringList details;
        // Column 3 of a query plan row is the readable description of that step, where the name of
        // the index appears.
        while (plan.next().hasData)
            details.append(plan.stringValue(3));
        QVERIFY2(details.join(QLatin1Char('\n')).contains(QLatin1String("USING INDEX metadata_fileid_number")),
            qPrintable(details.join(QLatin1Char('\n'))));
    }

    // A record counts by its present state, not by the one asked for: a placeholder waiting to be
    // downloaded is still dehydrated, and a file waiting to become a placeholder is still
    // hydrated. Folders, links and skipped items count for neither.
    void hydration_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<bool>("dehydrated");
        QTest::newRow("folders only") << QList<int> {TirvoEnums::ItemTypeDirectory} << false << false;
        QTest::newRow("file") << QList<int> {TirvoEnums::ItemTypeFile} << true << false;
        QTest::newRow("placeholder to dehydrate")
            << QList<int> {TirvoEnums::ItemTypeVirtualFileDehydration} << true << false;
        QTest::newRow("placeholder") << QList<int> {TirvoEnums::ItemTypeVirtualFile} << false << true;
        QTest::newRow("placeholder to download")
            << QList<int> {TirvoEnums::ItemTypeVirtualFileDownload} << false << true;
        QTest::newRow("mixed") << QList<int> {TirvoEnums::ItemTypeFile, TirvoEnums::ItemTypeVirtualFile} << true
                               << true;
        QTest::newRow("link and skip") << QList<int> {TirvoEnums::ItemTypeSoftLink, TirvoEnums::ItemTypeSkip} << false
                                       << false;
    }

    void hydration()
    {
        QFETCH(QList<int>, types);
        QFETCH(bool, hydrated);
        QFETCH(bool, dehydrated);
        write(makeRecord("dir", TirvoEnums::ItemTypeDirectory));
        // Outside the subtree: must not count.
        write(makeRecord("dir0", TirvoEnums::ItemTypeFile));
        // Together, "dir0" and "dirx" would set both flags, so if either leaked into the subtree
        // of "dir", the rows that expect false would fail.
        write(makeRecord("dirx", TirvoEnums::ItemTypeVirtualFile));
        for (int i = 0; i < types.size(); ++i) {
            write(makeRecord("dir/item" + QByteArray::number(i), static_cast<TirvoEnums::ItemType>(types.at(i))));
        }
        const auto result = _journal->hasHydratedOrDehydratedFiles("dir");
        QVERIFY(result);
        QCOMPARE(result->hasHydrated, hydrated);
        QCOMPARE(result->hasDehydrated, dehydrated);

        // The path's own record counts; the empty path covers everything.
        const auto own = _journal->hasHydratedOrDehydratedFiles("dirx");
        QVERIFY(own && own->hasDehydrated && !own->hasHydrated);
        // Here "dir0" and "dirx" do count, so both flags are true for every row of the table, even
        // for the one with folders only.
        const auto all = _journal->hasHydratedOrDehydratedFiles("");
        QVERIFY(all && all->hasHydrated && all->hasDehydrated);
    }

    // The numeric part is the run of digits at the front, returned as text with its leading zeros,
    // so "00012abc" gives "00012". An id that starts with a letter has none.
    void numericFileId_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("numeric");
        QTest::newRow("digits and instance") << QByteArray("00012abc") << QByteArray("00012");
        QTest::newRow("no digits") << QByteArray("abc") << QByteArray();
        QTest::newRow("only digits") << QByteArray("123") << QByteArray("123");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void numericFileId()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(QByteArray, numeric);
        SyncJournalFileRecord record;
        record._fileId = fileId;
        QCOMPARE(record.numericFileId(), numeric);
    }

    // Encryption, sharing, live photo, lock and quota data are left out of the comparison. Code
    // that uses == to detect changes will therefore not notice a change in these fields alone.
    void equalityIgnoresSecondaryData()
    {
        const auto a = fullRecord();
        SyncJournalFileRecord b = a;
        b._lockInfo = SyncJournalFileLockInfo {};
        b._encryptionStatus = JournalDbEncryptionStatus::NotEncrypted;
        b._e2eMangledName = QByteArray();
        b._isShared = false;
        b._sharedByMe = false;
        b._isLivePhoto = false;
        b._livePhotoFile = QString();
        b._folderQuota = SyncJournalFileRecord::FolderQuota {};
        QVERIFY(a == b);
        // QVariant has to reach the same answer through the comparison of the type it holds, both
        // here and after the checksum, which does count, is changed.
        QCOMPARE(QVariant::fromValue(a), QVariant::fromValue(b));
        b._checksumHeader = "SHA1:other";
        QVERIFY(!(a == b));
        QVERIFY(QVariant::fromValue(a) != QVariant::fromValue(b));
    }

    // The record wanted is the topmost folder of the path, not the nearest one, so "E/m1/m2" must
    // lead to "E" and not to "E/m1".
    void rootOfEncryptedFolder()
    {
        write(encryptedFolder("E", JournalDbEncryptionStatus::EncryptedMigratedV2_0));
        write(encryptedFolder("E/m1", JournalDbEncryptionStatus::EncryptedMigratedV2_0, "E/0a0a"));
        write(encryptedFolder("E/m1/m2", JournalDbEncryptionStatus::EncryptedMigratedV2_0, "E/0a0a/0b0b"));
        write(makeRecord("plain", TirvoEnums::ItemTypeDirectory));

        // Slashes at the start and the end must make no difference to the folder that is found.
        for (const QString path : {"E/m1/m2", "/E/m1/m2/"}) {
            SyncJournalFileRecord found;
            QVERIFY(_journal->getRootE2eFolderRecord(path, &found));
            QCOMPARE(found._path, QByteArray("E"));
        }

        SyncJournalFileRecord notEncrypted;
        // The path itself needs no record, since only its first part is looked up. Success does
        // not mean that the folder is encrypted: callers have to check the record they get.
        QVERIFY(_journal->getRootE2eFolderRecord(QStringLiteral("plain/sub"), &notEncrypted));
        QCOMPARE(notEncrypted._path, QByteArray("plain"));
        QVERIFY(!notEncrypted.isE2eEncrypted());

        for (const QString path : {"", "/", "//"}) {
            SyncJournalFileRecord invalid;
            // Each announcement covers one message, so it is repeated for every path. Paths made
            // of slashes alone contain no folder name and are refused.
            QTest::ignoreMessage(QtWarningMsg, "Invalid folder path!");
            QVERIFY(!_journal->getRootE2eFolderRecord(path, &invalid));
        }
    }

    void nearestEncryptedAncestor()
    {
        write(encryptedFolder("E", JournalDbEncryptionStatus::Encrypted));
        write(encryptedFolder("E/m1", JournalDbEncryptionStatus::Encrypted, "E/0a0a"));
        write(makeRecord("file"));

        SyncJournalFileRecord found;
        // The file has no record of its own. The search begins at its parent and stops at the
        // first encrypted folder, so it gives "E/m1" and not "E".
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("E/m1/file"), &found));
        QCOMPARE(found._path, QByteArray("E/m1"));
        // The path asked about is not its own ancestor, although "E/m1" is itself encrypted.
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("E/m1"), &found));
        QCOMPARE(found._path, QByteArray("E"));
        // The record still holds "E" from the call before. A search without a result succeeds and
        // has to make it invalid, or the old folder would pass for the answer.
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("file"), &found));
        QVERIFY(!found.isValid());
    }

    // Each row gives the state of folder "A" before the change, the change itself, and whether
    // "A/B/f.txt" has an encrypted folder above it afterwards. The rows cover changes that must
    // alter the answer already given as well as some that must not.
    void encryptedAncestorAnswerFollowsChanges_data()
    {
        QTest::addColumn<bool>("encryptedAbove");
        QTest::addColumn<JournalChange>("change");
        QTest::addColumn<bool>("expected");

        // The record is captured by value because the change runs later, in the test function,
        // when the local variables of this function are gone.
        const auto setRecord = [](const SyncJournalFileRecord &record) {
            return JournalChange(
                [record](SyncJournalDb &journal, const QString &) { QVERIFY(journal.setFileRecord(record)); });
        };
        // Runs the statement on the journal's connection without calling a method of the journal,
        // so the journal has to notice the change by other means than its own write functions.
        const auto sql = [](const QByteArray &statement) {
            return JournalChange([statement](SyncJournalDb &journal, const QString &) {
                QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), statement));
            });
        };
        const auto encrypted = JournalDbEncryptionStatus::Encrypted;
        QTest::newRow("the folder's record becomes encrypted")
            << false << setRecord(encryptedFolder("A/B", encrypted)) << true;
        QTest::newRow("a record above becomes encrypted")
            << false << setRecord(encryptedFolder("A", encrypted)) << true;
        auto file = makeRecord("A/B/f.txt");
        file._encryptionStatus = encrypted;
        // The status of the file itself says nothing about the folders above it.
        QTest::newRow("the file's own record becomes encrypted") << false << setRecord(file) << false;
        // "A/Bx" starts with the same text as "A/B" but is a sibling of it, not a folder above the
        // file.
        QTest::newRow("a folder with a longer name becomes encrypted")
            << false << setRecord(encryptedFolder("A/Bx", encrypted)) << false;
        QTest::newRow("a folder below the file's name becomes encrypted")
            << false << setRecord(encryptedFolder("A/B/f.txt/C", encrypted)) << false;
        QTest::newRow("the record above becomes plain")
            << true << setRecord(makeRecord("A", TirvoEnums::ItemTypeDirectory)) << false;
        // Just the record of "A" goes. "A/B" remains, and it is not encrypted, so nothing
        // encrypted is left above the file.
        QTest::newRow("the record above is deleted")
            << true << JournalChange([](SyncJournalDb &journal, const QString &) {
                   QVERIFY(journal.deleteFileRecord(QStringLiteral("A")));
               })
            << false;
        QTest::newRow("the subtree above is deleted")
            << true << JournalChange([](SyncJournalDb &journal, const QString &) {
                   QVERIFY(journal.deleteFileRecord(QStringLiteral("A"), true));
               })
            << false;
        QTest::newRow("the file table is emptied")
            << true << JournalChange([](SyncJournalDb &journal, const QString &) { journal.clearFileTable(); })
            << false;
        QTest::newRow("a statement of its own sets the column")
            << false << sql("UPDATE metadata SET isE2eEncrypted = 4 WHERE path = 'A';") << true;
        QTest::newRow("a statement of its own deletes the record above")
            << true << sql("DELETE FROM metadata WHERE path = 'A';") << false;
        // The question is asked inside the transaction, when the answer is true. After the
        // rollback the record is plain again, so an answer kept from inside the transaction must
        // not survive.
        QTest::newRow("a write that is rolled back after it was answered")
            << false << JournalChange([](SyncJournalDb &journal, const QString &) {
                   QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "BEGIN;"));
                   QVERIFY(journal.setFileRecord(encryptedFolder("A", JournalDbEncryptionStatus::Encrypted)));
                   QVERIFY(journal.hasEncryptedAncestor(QStringLiteral("A/B/f.txt")));
                   QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "ROLLBACK;"));
               })
            << false;
        // Writes made through another connection are not announced to this one. An answer kept
        // from before close() must therefore not be used after the journal opens again.
        QTest::newRow("another journal object writes while this one is closed")
            << false << JournalChange([](SyncJournalDb &journal, const QString &path) {
                   journal.close();
                   SyncJournalDb other(path);
                   QVERIFY(other.setFileRecord(encryptedFolder("A", JournalDbEncryptionStatus::Encrypted)));
                   other.close();
               })
            << true;
    }

    void encryptedAncestorAnswerFollowsChanges()
    {
        QFETCH(bool, encryptedAbove);
        QFETCH(JournalChange, change);
        QFETCH(bool, expected);
        write(encryptedAbove ? encryptedFolder("A", JournalDbEncryptionStatus::Encrypted)
                             : makeRecord("A", TirvoEnums::ItemTypeDirectory));
        write(makeRecord("A/B", TirvoEnums::ItemTypeDirectory));
        write(makeRecord("A/B/f.txt"));
        write(makeRecord("A/Bx", TirvoEnums::ItemTypeDirectory));
        const QString file = QStringLiteral("A/B/f.txt");
        // Asked once, the answer is kept; asked for another file of the folder, it is the same.
        QCOMPARE(_journal->hasEncryptedAncestor(file), encryptedAbove);
        // "A/B/g.txt" has no record, and needs none: the answer depends on the folders above it.
        QCOMPARE(_journal->hasEncryptedAncestor(QStringLiteral("A/B/g.txt")), encryptedAbove);

        change(*_journal, _tmp->path);
        // A failed QVERIFY inside the change returns from that lambda alone, so the test has to
        // stop here itself instead of checking a state that was not reached.
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(_journal->hasEncryptedAncestor(file), expected);
        // The answer is the one the records give now.
        SyncJournalFileRecord found;
        // This call reads the ancestor's record, so the quick yes or no above is checked against
        // the records themselves.
        QVERIFY(_journal->findEncryptedAncestorForRecord(file, &found));
        QCOMPARE(found.isValid() && found.isE2eEncrypted(), expected);
    }

    // The rows mix folders of different status with one encrypted file, and are written in an
    // order that differs from the expected one.
    void encryptedFoldersBelowStatus()
    {
        const struct
        {
            QByteArray path;
            TirvoEnums::ItemType type;
            JournalDbEncryptionStatus status;
        } rows[] = {
            {"z1", TirvoEnums::ItemTypeDirectory, JournalDbEncryptionStatus::Encrypted},
            {"a2", TirvoEnums::ItemTypeDirectory, JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid},
            {"a2/inner", TirvoEnums::ItemTypeDirectory, JournalDbEncryptionStatus::Encrypted},
            {"plain", TirvoEnums::ItemTypeDirectory, JournalDbEncryptionStatus::NotEncrypted},
            {"v3", TirvoEnums::ItemTypeDirectory, JournalDbEncryptionStatus::EncryptedMigratedV1_2},
            {"v4", TirvoEnums::ItemTypeDirectory, JournalDbEncryptionStatus::EncryptedMigratedV2_0},
            {"file", TirvoEnums::ItemTypeFile, JournalDbEncryptionStatus::Encrypted},
        };
        for (const auto &row : rows) {
            auto record = makeRecord(row.path, row.type);
            record._encryptionStatus = row.status;
            write(record);
        }
        QList<QByteArray> found;
        // The limit itself is excluded. "v3" and "v4" are at or above it, "plain" is not encrypted
        // and "file" is no folder, so three remain, sorted by path although "z1" was written
        // first. An encrypted folder inside another is listed as well.
        QVERIFY(_journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
            3, [&](const SyncJournalFileRecord &rec) { found.append(rec._path); }));
        QCOMPARE(found, QList<QByteArray>({"a2", "a2/inner", "z1"}));
        found.clear();
        // No encrypted status lies below 1, and folders that are not encrypted must not fill the
        // list either.
        QVERIFY(_journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
            1, [&](const SyncJournalFileRecord &rec) { found.append(rec._path); }));
        QVERIFY(found.isEmpty());
    }

    void concurrentUse()
    {
        // Any thread may call the journal; its single connection is only ever used by one at a time.
        constexpr int threads = 4;
        constexpr int perThread = 100;
        std::vector<std::thread> workers;
        std::atomic<int> found {0};
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value, since the loop changes t while the workers
            // run. Everything else is shared by reference and outlives the threads, which are
            // joined below.
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    // The thread number is part of the path, so no two threads write the same
                    // record and the final count can be exact.
                    const QByteArray path = "t" + QByteArray::number(t) + "/f" + QByteArray::number(i);
                    // A worker reports no failure itself. It stops, its missing hits keep the
                    // total too low, and the comparison after the join fails in the test's own
                    // thread.
                    if (!_journal->setFileRecord(makeRecord(path))) {
                        return;
                    }
                    SyncJournalFileRecord rec;
                    if (_journal->getFileRecord(path, &rec) && rec._path == path) {
                        ++found;
                    }
                    // True for i = 0, 25, 50 and 75, so the four threads commit and checkpoint 16
                    // times in all while the others are reading and writing.
                    if (i % 25 == 0) {
                        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("worker"));
                        _journal->walCheckpoint();
                    }
                }
            });
        }
        // Joining comes before the comparisons because a failing one returns at once, and
        // destroying a thread that can still be joined ends the program.
        for (auto &worker : workers) {
            worker.join();
        }
        // 4 threads with 100 records each give 400, both as records read back and as rows in the
        // table.
        QCOMPARE(found.load(), threads * perThread);
        QCOMPARE(_journal->getFileRecordCount(), threads * perThread);
    }

    void keyValueStore()
    {
        // A key that was never set is no database error.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("database error")));
        // The second argument is the value returned when the key has no row.
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 17), qint64(17));

        // 2^50 does not fit into 32 bits, so the store has to keep the full 64-bit value.
        const qint64 big = qint64(1) << 50;
        QVERIFY(_journal->keyValueStoreSet(QStringLiteral("last_sync"), big));
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0), big);
        QVERIFY(_journal->keyValueStoreSet(QStringLiteral("last_sync"), 5));
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0), qint64(5));
        // The second set replaced the value of the existing key and did not add a row.
        QCOMPARE(column("SELECT COUNT(*) FROM key_value_store"), QStringLiteral("1"));

        QVERIFY(_journal->keyValueStoreDelete(QStringLiteral("last_sync")));
        QCOMPARE(column("SELECT COUNT(*) FROM key_value_store"), QStringLiteral("0"));
    }

    void keyValueStoreDeleteWithPrefix()
    {
        // The prefix's % and _ match themselves only, and case counts.
        const QString prefix = QStringLiteral("move_in_flight:a%b_c/");
        const QStringList matching {prefix, prefix + QStringLiteral("x.txt//y.txt"), prefix + QStringLiteral("%")};
        const QStringList kept {QStringLiteral("move_in_flight:a%b_"), QStringLiteral("move_in_flight:aXbYc/x.txt"),
            QStringLiteral("move_in_flight:a%%b_c/x.txt"), QStringLiteral("Move_In_Flight:a%b_c/x.txt"),
            QStringLiteral("move_in_flight:a%b_c"), QStringLiteral("last_sync")};
        for (const QString &key : matching + kept)
            QVERIFY(_journal->keyValueStoreSet(key, 1));

        QVERIFY(_journal->keyValueStoreDeleteWithPrefix(prefix));
        for (const QString &key : matching)
            QVERIFY2(_journal->keyValueStoreGetInt(key, 0) == 0, qPrintable(key));
        for (const QString &key : kept)
            QVERIFY2(_journal->keyValueStoreGetInt(key, 0) == 1, qPrintable(key));
    }

    // Deleting is the first thing done with the second journal object, so the call has to open the
    // database by itself for the key to be removed.
    void keyValueDeleteOpensTheJournal()
    {
        QVERIFY(_journal->keyValueStoreSet(QStringLiteral("placeholders_corrected"), 1));
        _journal->close();

        SyncJournalDb fresh(journalPath());
        QVERIFY(!fresh.isOpen());
        QVERIFY(fresh.keyValueStoreDelete(QStringLiteral("placeholders_corrected")));
        QVERIFY(fresh.isOpen());
        // The stored value was 1, so getting the default 0 proves that the row is gone.
        QCOMPARE(fresh.keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), qint64(0));
    }
};

// Supplies a main() that runs the test slots without a graphical environment. The generated moc
// file is included after it because the class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestJournalRecords)
#include "testjournalrecords.moc"
