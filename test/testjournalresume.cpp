// Resume records in the journal: interrupted downloads (with the sweep of stale entries and the
// check that a temporary file handed out lies inside the sync folder), chunked uploads, and the
// polls of uploads the server finishes asynchronously.
#include "journaltestsupport.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <functional>

using namespace Qiv;

namespace {

// The result is marked valid because setDownloadInfo() takes an entry with _valid false as an
// order to delete. The placed checksum keeps its default, so a test that needs one sets it
// afterwards.
SyncJournalDb::DownloadInfo download(const QString &tmpfile, const QByteArray &etag = "etag", int errorCount = 0)
{
    SyncJournalDb::DownloadInfo info;
    info._tmpfile = tmpfile;
    info._etag = etag;
    info._errorCount = errorCount;
    info._valid = true;
    return info;
}

// Only the transfer id varies between two results, so a comparison that fails for upload(1) and
// upload(2) fails on that field alone. The other fields hold values different from 0, which makes
// a column lost on the way to the table or back show up when whole entries are compared.
SyncJournalDb::UploadInfo upload(uint transferId)
{
    SyncJournalDb::UploadInfo info;
    info._chunk = 7;
    info._transferid = transferId;
    // 3 << 32 is 12884901888, a size that does not fit in 32 bits. The cast has to come before the
    // shift, since shifting an int by 32 is undefined.
    info._size = qint64(3) << 32;
    info._modtime = 1712345678;
    info._errorCount = 2;
    info._valid = true;
    info._contentChecksum = "SHA1:0123abcd";
    return info;
}

// An empty pollPath turns the record into a deletion when it is given to setPollInfo(). The file
// size is the same for each record, so tests tell records apart by path, poll path and
// modification time.
SyncJournalDb::PollInfo poll(const QString &path, const QString &pollPath, qint64 modtime = 1700000000)
{
    SyncJournalDb::PollInfo info;
    info._path = path;
    info._pollPath = pollPath;
    info._modtime = modtime;
    info._fileSize = 4096;
    return info;
}

// Keeps the order of the list it is given. A caller whose expected list is sorted has to sort the
// result first, as staleDownloadInfos() does.
QStringList tmpfiles(const QList<SyncJournalDb::DownloadInfo> &infos)
{
    QStringList result;
    for (const auto &info : infos) {
        result.append(info._tmpfile);
    }
    return result;
}

// Joins both values into one string, for example "other>remote.php/poll/3", so that a sorted
// string list can check which poll path belongs to which file.
QStringList pollPaths(const QList<SyncJournalDb::PollInfo> &infos)
{
    QStringList result;
    for (const auto &info : infos) {
        result.append(info._path + QLatin1Char('>') + info._pollPath);
    }
    return result;
}

} // namespace

// QObject has to stay the first base class for moc. The fixture supplies _journal and _tmp. Qt
// Test calls init() and cleanup() around each test function and around each data row, so no record
// passes from one row to the next.
class TestJournalResume : public QObject, private JournalFixture
{
    Q_OBJECT

    SqlDatabase &db() { return JournalTestAccess::database(*_journal); }

    // Reads the table itself instead of asking the journal, so a test can compare what the journal
    // answers with what is stored. The ORDER BY makes the list comparable without sorting.
    QStringList storedDownloadPaths()
    {
        return JournalTestAccess::allValues(db(), "SELECT path FROM downloadinfo ORDER BY path");
    }
    // The same direct look at the upload table. It uses the connection of _journal, so it also
    // sees rows of a transaction that is still open there.
    QStringList storedUploadPaths()
    {
        return JournalTestAccess::allValues(db(), "SELECT path FROM uploadinfo ORDER BY path");
    }

    // Deleting the row of path fails; the rows before it go as usual.
    void refuseDeletion(const QByteArray &table, const QByteArray &path)
    {
        // The path is placed between single quotes as it is, so it must not contain a quote
        // itself. A QVERIFY that fails in this helper leaves only the helper; the calling test
        // runs on.
        QVERIFY(JournalTestAccess::refuse(db(), "DELETE", table, "old.path = '" + path + "'"));
    }

private Q_SLOTS:
    // If the journal cannot be made, the failing QVERIFY keeps Qt Test from running the test
    // function, which would otherwise use a journal that is not there.
    void init() { QVERIFY(createJournal()); }

    void cleanup()
    {
        // pollInfos() switches debug output on and may leave early on a failed check. Resetting
        // the rules here keeps them from reaching the next test.
        QLoggingCategory::setFilterRules(QString());
        dropJournal();
    }

    // Download resume records

    void downloadInfoRoundTrip()
    {
        // A path without an entry is reported through _valid, with the other fields at their
        // defaults. The count of 0 afterwards shows that asking did not create a row.
        const auto missing = _journal->getDownloadInfo(QStringLiteral("none.txt"));
        QVERIFY(!missing._valid);
        QVERIFY(missing._tmpfile.isEmpty());
        QVERIFY(missing._etag.isEmpty());
        QCOMPARE(missing._errorCount, 0);
        QCOMPARE(_journal->downloadInfoCount(), 0);

        // The values are chosen to be awkward: letters outside ASCII in path and file name,
        // quotation marks inside the etag, and an error count other than 0.
        auto stored = download(QStringLiteral("Ordner/.Größe.txt.~3f2a"), "\"5f2b\"", 4);
        stored._placedChecksum = "SHA1:0beec7b5ea3f0fdbc95d0dd47f3c5bc275da8a33";
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("Ordner/Größe.txt"), stored));
        QCOMPARE(_journal->getDownloadInfo(QStringLiteral("Ordner/Größe.txt")), stored);

        // A second write replaces the entry of the same path.
        const auto replacement = download(QStringLiteral("Ordner/.Größe.txt.~77"), "other", 0);
        // The replacement has error count 0 where the first entry had 4, so an update that leaves
        // a column alone when its new value is 0 would fail the next comparison.
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("Ordner/Größe.txt"), replacement));
        QCOMPARE(_journal->getDownloadInfo(QStringLiteral("Ordner/Größe.txt")), replacement);
        QCOMPARE(_journal->downloadInfoCount(), 1);

        // An invalid entry deletes, whatever its other fields hold; for a path without entry it does nothing.
        auto removal = replacement;
        // Only the flag changes. The temporary file and etag stay filled in, which proves that the
        // flag alone decides between writing and deleting.
        removal._valid = false;
        // This runs while the other entry is still stored. The count staying at 1 shows both that
        // deleting an unknown path succeeds and that it does not touch a different row.
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("nothing-here"), removal));
        QCOMPARE(_journal->downloadInfoCount(), 1);
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("Ordner/Größe.txt"), removal));
        QVERIFY(!_journal->getDownloadInfo(QStringLiteral("Ordner/Größe.txt"))._valid);
        QCOMPARE(_journal->downloadInfoCount(), 0);
    }

    // setDownloadPlacedChecksum() changes a row that exists: it sets the etag and the checksum and
    // leaves the rest. Its result is false when the path has no row, so a caller can tell that
    // nothing was noted.
    void placedChecksumNotedInTheEntry()
    {
        const QString path = QStringLiteral("Ordner/Größe.txt");
        const QByteArray checksum = "SHA1:0beec7b5ea3f0fdbc95d0dd47f3c5bc275da8a33";
        // Without an entry nothing is noted, and no entry is made.
        QVERIFY(!_journal->setDownloadPlacedChecksum(path, "\"5f2b\"", checksum));
        QCOMPARE(_journal->downloadInfoCount(), 0);

        // A second row is needed to show that the update is limited to one path. With a single
        // row, an update of the whole table would pass as well.
        const auto other = download(QStringLiteral(".other.~1"), "\"1\"", 2);
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("other"), other));
        // The entry starts with the etag "old" and error count 4. After the next call the etag
        // must be the one passed with the checksum, while the 4 must survive.
        QVERIFY(_journal->setDownloadInfo(path, download(QStringLiteral("Ordner/.Größe.txt.~3f2a"), "old", 4)));
        QVERIFY(_journal->setDownloadPlacedChecksum(path, "\"5f2b\"", checksum));
        // The entry keeps its temporary file and error count; the other entry is left as it was.
        auto noted = download(QStringLiteral("Ordner/.Größe.txt.~3f2a"), "\"5f2b\"", 4);
        noted._placedChecksum = checksum;
        QCOMPARE(_journal->getDownloadInfo(path), noted);
        QCOMPARE(_journal->getDownloadInfo(QStringLiteral("other")), other);
        QCOMPARE(_journal->downloadInfoCount(), 2);
    }

    // The round trip tests compare whole entries with ==, so they prove something only if ==
    // notices a difference in a single field. Each negative case here changes exactly one.
    void downloadInfoEquality()
    {
        const auto info = download(QStringLiteral(".a.~1"));
        auto invalid = info;
        invalid._valid = false;
        QVERIFY(info == download(QStringLiteral(".a.~1")));
        QVERIFY(!(info == invalid));
        QVERIFY(!(info == download(QStringLiteral(".a.~1"), "etag", 1)));
        // Temporary file names are compared with their letter case, since .a.~1 and .A.~1 can be
        // two files.
        QVERIFY(!(info == download(QStringLiteral(".A.~1"))));
    }

    // The column keep holds paths of files, while returned holds the names of temporary files, in
    // sorted order. The column left lists the paths whose rows remain in the table.
    void staleDownloadInfos_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("returned");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("keep nothing") << QStringList() << QStringList({".a.~1", ".b.~2", "sub/.c.~3"}) << QStringList();
        QTest::newRow("keep all") << QStringList({"a", "b", "sub/c"}) << QStringList()
                                  << QStringList({"a", "b", "sub/c"});
        // With only b kept, the rows of a and sub/c go and their two temporary files are returned.
        QTest::newRow("keep some") << QStringList({"b"}) << QStringList({".a.~1", "sub/.c.~3"}) << QStringList({"b"});
        QTest::newRow("other letter case keeps nothing")
            << QStringList({"A", "B", "SUB/C"}) << QStringList({".a.~1", ".b.~2", "sub/.c.~3"}) << QStringList();
    }

    void staleDownloadInfos()
    {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, returned);
        QFETCH(QStringList, left);
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("a"), download(QStringLiteral(".a.~1"))));
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("b"), download(QStringLiteral(".b.~2"))));
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("sub/c"), download(QStringLiteral("sub/.c.~3"))));

        // The set holds the paths that are still wanted. An entry is stale when its path is not in
        // the set, so an empty set sweeps the whole table.
        const auto deleted = _journal->getAndDeleteStaleDownloadInfos(QSet<QString>(keep.cbegin(), keep.cend()));
        auto deletedFiles = tmpfiles(deleted);
        // The test does not depend on the order in which the sweep returns its entries, so the
        // names are sorted before they are compared with the row's list.
        deletedFiles.sort();
        QCOMPARE(deletedFiles, returned);
        for (const auto &info : deleted) {
            // The returned entries carry the content of the deleted rows, not just the file name,
            // so the caller can use them although the table no longer has them.
            QVERIFY(info._valid);
            QCOMPARE(info._etag, QByteArray("etag"));
        }
        QCOMPARE(storedDownloadPaths(), left);
    }

    // The sweep meets a row that cannot be deleted. It has to return exactly those entries whose
    // rows are gone: one too few would leave a temporary file that no record points to, one too
    // many would give up a file whose record still exists.
    void partialStaleDeletionReturnsWhatWasDeleted()
    {
        for (const QString path : {"a", "b", "c"}) {
            QVERIFY(_journal->setDownloadInfo(path, download(QLatin1Char('.') + path + QLatin1String(".~1"))));
        }
        // The refusal is set up after the rows were written and applies to b alone, so the
        // deletion of a succeeds before the sweep fails.
        refuseDeletion("downloadinfo", "b");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*refused"));

        // "a" is gone from the journal, so its temporary file must still be handed out for removal.
        const auto deleted = _journal->getAndDeleteStaleDownloadInfos({});
        QCOMPARE(tmpfiles(deleted), QStringList({".a.~1"}));
        // The sweep stops at b. The row of c is not tried any more, so it stays and its temporary
        // file is not returned either.
        QCOMPARE(storedDownloadPaths(), QStringList({"b", "c"}));
    }

    // The column inside tells whether the journal may hand the name out. The links named here are
    // made by the test function in the sync folder: two lead to another folder or a file in it,
    // one leads to a target that does not exist, and one leads to sub.
    void temporaryFileOutsideSyncFolder_data()
    {
        QTest::addColumn<QString>("tmpfile");
        QTest::addColumn<bool>("inside");
        QTest::newRow("plain name") << ".x.~1" << true;
        // Neither folder exists when the entry is read. A path that cannot be resolved on disk is
        // still accepted as long as nothing in it leads out.
        QTest::newRow("in missing folder") << "gone/deeper/.x.~1" << true;
        QTest::newRow("through link inside") << "inside-link/.x.~1" << true;
        QTest::newRow("current-folder segments") << "./sub//./.x.~1" << true;
        // This path would end inside the folder, yet it is refused: a parent segment is not
        // accepted wherever it leads.
        QTest::newRow("parent segment staying inside") << "sub/../.x.~1" << false;
        // Taken as text, this path shortens to x inside the folder. On disk the link is followed
        // first, and the parent segment then leads to the folder that holds the link's target.
        QTest::newRow("parent through link out") << "outside-link/../x" << false;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("parent after folder") << "sub/../../x" << false;
        QTest::newRow("parent itself") << ".." << false;
        QTest::newRow("folder itself") << "." << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute elsewhere") << "/etc/passwd" << false;
        // An absolute path is refused even when it points into the sync folder. The placeholder is
        // filled in by the test function, because Qt Test calls the data function before init()
        // has made the folder.
        QTest::newRow("absolute into the folder") << "@ROOT@/.x.~1" << false;
        QTest::newRow("through folder link out") << "outside-link/victim" << false;
        QTest::newRow("through folder link out, missing file") << "outside-link/missing" << false;
        QTest::newRow("file link out") << "file-link" << false;
        // The target of this link does not exist, so a plain test for existence reports no file.
        // The link still leads outside, and a file written through it would be created there.
        QTest::newRow("dangling link out") << "dangling-link" << false;
    }

    // Stores one entry with the given name and sends it through both ways on which a temporary
    // file name leaves the journal: reading the entry to resume, and sweeping stale entries.
    void temporaryFileOutsideSyncFolder()
    {
        QFETCH(QString, tmpfile);
        QFETCH(bool, inside);
        tmpfile.replace(QLatin1String("@ROOT@"), _tmp->dir.path());

        // A second temporary folder stands for any place outside the sync folder. It removes
        // itself with its content at the end of the test.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QFile victim(outside.filePath(QStringLiteral("victim")));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.close();
        const QDir root(_tmp->dir.path());
        QVERIFY(root.mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(outside.path(), root.filePath(QStringLiteral("outside-link"))));
        QVERIFY(QFile::link(victim.fileName(), root.filePath(QStringLiteral("file-link"))));
        // The name not-yet is never created, which is what leaves this link without a target.
        QVERIFY(
            QFile::link(outside.filePath(QStringLiteral("not-yet")), root.filePath(QStringLiteral("dangling-link"))));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("sub")), root.filePath(QStringLiteral("inside-link"))));

        // Storing accepts whatever name it is given. The location is judged when the entry is
        // read, so an entry that is already in the table is covered too.
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("file.txt"), download(tmpfile)));
        // The warning is announced only for the refused rows, because Qt Test fails a test whose
        // announced message does not arrive.
        if (!inside) {
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("^Ignoring the download resume entry of \"file.txt\""));
        }
        const auto resumed = _journal->getDownloadInfo(QStringLiteral("file.txt"));
        QCOMPARE(resumed._valid, inside);
        // A refused entry comes back without its file name, so a caller that forgets to look at
        // _valid still gets no path to write to.
        QCOMPARE(resumed._tmpfile, inside ? tmpfile : QString());

        // The stale entry goes either way; only a file inside the folder is handed out for deletion.
        if (!inside) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not handing out the temporary file"));
        }
        const auto deleted = _journal->getAndDeleteStaleDownloadInfos({});
        QCOMPARE(tmpfiles(deleted), inside ? QStringList({tmpfile}) : QStringList());
        // A refused entry is deleted with the others. If it stayed, it would be refused with the
        // same warning on each later run.
        QCOMPARE(_journal->downloadInfoCount(), 0);
        // Neither reading nor sweeping has removed the file behind the links.
        QVERIFY(victim.exists());
    }

    // Dropping the table behind the journal's back makes each statement on it fail. Reading,
    // writing and sweeping answer with an invalid entry, false and an empty list and leave the
    // database open, while the count goes through the path that closes it.
    void downloadInfoFailures()
    {
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("a"), download(QStringLiteral(".a.~1"))));
        QVERIFY(JournalTestAccess::run(db(), "DROP TABLE downloadinfo"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*no such table"));
        QVERIFY(!_journal->getDownloadInfo(QStringLiteral("a"))._valid);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*no such table"));
        QVERIFY(!_journal->setDownloadInfo(QStringLiteral("b"), download(QStringLiteral(".b.~1"))));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:"));
        QVERIFY(_journal->getAndDeleteStaleDownloadInfos({}).isEmpty());
        // None of these closes the database; counting does.
        QVERIFY(_journal->isOpen());

        // The announced failure has to come directly before the count, since the three operations
        // above log a plain database error and no failure with this text.
        expectSqlFail(QStringLiteral("Count number of downloadinfo entries failed"));
        QCOMPARE(_journal->downloadInfoCount(), 0);
        QVERIFY(!_journal->isOpen());
        // The next operation reopens the journal and recreates the table.
        QVERIFY(_journal->setDownloadInfo(QStringLiteral("b"), download(QStringLiteral(".b.~1"))));
        // Only b is counted. The row of a went with the dropped table, and creating the table
        // again does not bring it back.
        QCOMPARE(_journal->downloadInfoCount(), 1);
    }

    // The folder named missing is never made, and SQLite does not create folders, so this journal
    // cannot be opened. Writing must then return false, and reading must look the same as reading
    // an empty journal, so that callers need no separate case.
    void unreachableJournalGivesNeutralResults()
    {
        SyncJournalDb journal(_tmp->dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        QVERIFY(!journal.setDownloadInfo(QStringLiteral("a"), download(QStringLiteral(".a.~1"))));
        QVERIFY(!journal.getDownloadInfo(QStringLiteral("a"))._valid);
        QVERIFY(journal.getAndDeleteStaleDownloadInfos({}).isEmpty());
        QCOMPARE(journal.downloadInfoCount(), 0);
        QVERIFY(!journal.setUploadInfo(QStringLiteral("a"), upload(1)));
        QVERIFY(!journal.getUploadInfo(QStringLiteral("a"))._valid);
        QVERIFY(journal.deleteStaleUploadInfos({}).isEmpty());
        QVERIFY(!journal.setPollInfo(poll(QStringLiteral("a"), QStringLiteral("poll/a"))));
        QVERIFY(journal.getPollInfos().isEmpty());
        QVERIFY(!journal.isOpen());
    }

    // Upload resume records

    void uploadInfoRoundTrip()
    {
        const auto missing = _journal->getUploadInfo(QStringLiteral("none.txt"));
        QVERIFY(!missing._valid);
        // A path without a record gives an entry equal to a default one, so a caller can compare
        // against UploadInfo() as well as look at _valid.
        QCOMPARE(missing, SyncJournalDb::UploadInfo());

        // A transfer id beyond the signed 32-bit range comes back unchanged.
        const auto stored = upload(3000000000u);
        QVERIFY(_journal->setUploadInfo(QStringLiteral("Ordner/Größe.txt"), stored));
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("Ordner/Größe.txt")), stored);
        // Looks at the stored text, because two wrong conversions could cancel each other out.
        // Written as a signed 32-bit number, 3000000000 would appear in the table as -1294967296.
        QCOMPARE(
            JournalTestAccess::firstValue(db(), "SELECT transferid FROM uploadinfo"), QStringLiteral("3000000000"));

        // An entry whose numbers are all 0 still exists.
        SyncJournalDb::UploadInfo zeros;
        // Whether an entry is valid has to come from the existence of its row. Deriving it from a
        // chunk, size or transfer id other than 0 would lose this one.
        zeros._valid = true;
        QVERIFY(_journal->setUploadInfo(QStringLiteral("zeros"), zeros));
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("zeros")), zeros);

        // One row per path: a write replaces.
        const auto replacement = upload(5);
        QVERIFY(_journal->setUploadInfo(QStringLiteral("Ordner/Größe.txt"), replacement));
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("Ordner/Größe.txt")), replacement);
        // The list has two names after three writes, as the third replaced the first. The capital
        // O sorts before z because SQLite compares text by its bytes.
        QCOMPARE(storedUploadPaths(), QStringList({"Ordner/Größe.txt", "zeros"}));

        // Writing an invalid entry forgets the upload, whatever the other fields hold.
        auto removal = replacement;
        removal._valid = false;
        QVERIFY(_journal->setUploadInfo(QStringLiteral("Ordner/Größe.txt"), removal));
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("Ordner/Größe.txt"))._valid);
        QCOMPARE(storedUploadPaths(), QStringList({"zeros"}));
    }

    // As for downloads, the round trip relies on this operator. The copy differs from upload(1)
    // only in its flag, the last case only in its transfer id.
    void uploadInfoEquality()
    {
        auto invalid = upload(1);
        invalid._valid = false;
        QVERIFY(upload(1) == upload(1));
        QVERIFY(!(upload(1) == invalid));
        QVERIFY(!(upload(1) == upload(2)));
    }

    // The column ids holds the transfer ids the sweep must report, in ascending order. The caller
    // gets ids here and not whole entries, unlike in the sweep of downloads.
    void staleUploadInfos_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QList<uint>>("ids");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("keep nothing") << QStringList() << QList<uint>({1, 2, 3000000000u}) << QStringList();
        QTest::newRow("keep all") << QStringList({"A/B", "c", "d"}) << QList<uint>() << QStringList({"A/B", "c", "d"});
        // The kept A/b does not protect the stored A/B, because paths are matched with their
        // letter case. Transfers 1 and 3000000000 are reported, and c stays.
        QTest::newRow("exact path only") << QStringList({"A/b", "c"}) << QList<uint>({1, 3000000000u})
                                         << QStringList({"c"});
    }

    void staleUploadInfos()
    {
        QFETCH(QStringList, keep);
        QFETCH(QList<uint>, ids);
        QFETCH(QStringList, left);
        QCOMPARE(_journal->uploadInfoCount(), 0);
        QVERIFY(_journal->setUploadInfo(QStringLiteral("A/B"), upload(1)));
        QVERIFY(_journal->setUploadInfo(QStringLiteral("c"), upload(2)));
        QVERIFY(_journal->setUploadInfo(QStringLiteral("d"), upload(3000000000u)));
        QCOMPARE(_journal->uploadInfoCount(), 3);

        auto returned = _journal->deleteStaleUploadInfos(QSet<QString>(keep.cbegin(), keep.cend()));
        // The expected ids are listed in ascending order, so the result is brought into that
        // order. The test sets no rule for the order of the sweep itself.
        std::sort(returned.begin(), returned.end());
        QCOMPARE(returned, ids);
        QCOMPARE(storedUploadPaths(), left);
        // The count is asked for again after the sweep and must agree with the rows read directly,
        // so an answer remembered from before the sweep would be noticed.
        QCOMPARE(_journal->uploadInfoCount(), left.size());
    }

    void failingStaleUploadDeletionStops()
    {
        for (const QString path : {"a", "b", "c"}) {
            // The transfer id is the code of the letter, so 97, 98 and 99 for a, b and c. That
            // lets the expected list below be written with the letters themselves.
            QVERIFY(_journal->setUploadInfo(path, upload(path.at(0).unicode())));
        }
        refuseDeletion("uploadinfo", "b");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*refused"));
        // Every stale transfer is reported; the entries from the failing one on stay.
        auto ids = _journal->deleteStaleUploadInfos({});
        std::sort(ids.begin(), ids.end());
        // Here the ids of b and c are reported although their rows remain. The sweep of downloads
        // differs: it returns only what it managed to delete.
        QCOMPARE(ids, QList<uint>({'a', 'b', 'c'}));
        QCOMPARE(storedUploadPaths(), QStringList({"b", "c"}));
    }

    // The same dropped table for uploads. A failed read gives an invalid entry, a failed write
    // gives false, the sweep gives no ids, and the connection stays open throughout.
    void uploadInfoFailures()
    {
        QVERIFY(_journal->setUploadInfo(QStringLiteral("a"), upload(1)));
        QVERIFY(JournalTestAccess::run(db(), "DROP TABLE uploadinfo"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*no such table"));
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("a"))._valid);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error:.*no such table"));
        QVERIFY(!_journal->setUploadInfo(QStringLiteral("b"), upload(2)));
        QVERIFY(_journal->deleteStaleUploadInfos({}).isEmpty());
        QVERIFY(_journal->isOpen());
    }

    // The journal's knowledge of which paths have an upload resume record follows every change of
    // the table: a record asked for after the change is the one the table holds.
    void uploadInfoAnswerFollowsChanges_data()
    {
        QTest::addColumn<std::function<void(SyncJournalDb &, const QString &)>>("change");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        using Change = std::function<void(SyncJournalDb &, const QString &)>;
        // Wraps a statement that is run directly on the connection, past the journal's own
        // methods. The text is captured by value because the change is called long after this
        // function has returned.
        const auto sql = [](const QByteArray &statement) {
            return Change([statement](SyncJournalDb &journal, const QString &) {
                QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), statement));
            });
        };
        QTest::newRow("stored") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.setUploadInfo(QStringLiteral("b"), upload(2)));
        }) << QStringLiteral("b")
                                << true;
        // The record of a must still be found after b was added, so a write may not replace what
        // the journal knows by the path just written.
        QTest::newRow("another path stored") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.setUploadInfo(QStringLiteral("b"), upload(2)));
        }) << QStringLiteral("a") << true;
        // The empty braces make a default entry. Its _valid is false, so this write is a deletion.
        QTest::newRow("deleted") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(journal.setUploadInfo(QStringLiteral("a"), {}));
        }) << QStringLiteral("a") << false;
        QTest::newRow("deleted as stale")
            << Change([](SyncJournalDb &journal, const QString &) { journal.deleteStaleUploadInfos({}); })
            << QStringLiteral("a") << false;
        QTest::newRow("inserted by a statement of its own")
            << sql("INSERT INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime) "
                   "VALUES ('b', 0, 9, 0, 1, 1700000000);")
            << QStringLiteral("b") << true;
        QTest::newRow("deleted by a statement of its own")
            << sql("DELETE FROM uploadinfo WHERE path = 'a';") << QStringLiteral("a") << false;
        // The answer is asked for while the transaction is open, so the journal has learned that b
        // exists. The rollback takes the row away again, and the remembered answer must not
        // outlive it.
        QTest::newRow("stored, answered, rolled back") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "BEGIN;"));
            QVERIFY(journal.setUploadInfo(QStringLiteral("b"), upload(2)));
            QVERIFY(journal.getUploadInfo(QStringLiteral("b"))._valid);
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "ROLLBACK;"));
        }) << QStringLiteral("b") << false;
        // The reverse case: the journal has learned that a is gone, and the rollback brings the
        // row back. A remembered absence would hide an upload that can be resumed.
        QTest::newRow("deleted, answered, rolled back") << Change([](SyncJournalDb &journal, const QString &) {
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "BEGIN;"));
            QVERIFY(journal.setUploadInfo(QStringLiteral("a"), {}));
            QVERIFY(!journal.getUploadInfo(QStringLiteral("a"))._valid);
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "ROLLBACK;"));
        }) << QStringLiteral("a") << true;
        QTest::newRow("stored by another journal object while this one is closed") << Change(
            [](SyncJournalDb &journal, const QString &journalPath) {
                // The connection holds an exclusive lock on the file, so this object has to close
                // before another one can write. What it knew about the paths is out of date once
                // it opens again.
                journal.close();
                SyncJournalDb other(journalPath);
                QVERIFY(other.setUploadInfo(QStringLiteral("b"), upload(2)));
                // Closing the second object releases the lock, so that the test can reopen the
                // first one by asking it.
                other.close();
            }) << QStringLiteral("b") << true;
    }

    void uploadInfoAnswerFollowsChanges()
    {
        QFETCH(std::function<void(SyncJournalDb &, const QString &)>, change);
        QFETCH(QString, path);
        QFETCH(bool, expected);
        // Stores the one record the changes start from. The path b has none until a change adds
        // it.
        QVERIFY(_journal->setUploadInfo(QStringLiteral("a"), upload(1)));
        // Asked for a path with a record and one without, the journal knows the table's paths.
        QVERIFY(_journal->getUploadInfo(QStringLiteral("a"))._valid);
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("b"))._valid);

        change(*_journal, _tmp->path);
        // A QVERIFY that fails inside a change leaves only the lambda. Without this check the test
        // would go on and report a second, misleading failure.
        if (QTest::currentTestFailed())
            return;

        // The journal is asked before the table is read directly, so its answer cannot profit from
        // the direct read.
        QCOMPARE(_journal->getUploadInfo(path)._valid, expected);
        QCOMPARE(storedUploadPaths().contains(path), expected);
    }

    // Inside a transaction a stored record is answered at once and is in the table once the
    // transaction commits, or as soon as the table is read as a whole; one deleted again before
    // that never reaches the table, and one of a transaction that is rolled back is gone.
    void uploadInfoOfATransaction_data()
    {
        QTest::addColumn<std::function<void(SyncJournalDb &)>>("then");
        QTest::addColumn<QStringList>("stored");
        using Then = std::function<void(SyncJournalDb &)>;
        QTest::newRow("committed") << Then([](SyncJournalDb &journal) { journal.commit(QStringLiteral("test")); })
                                   << QStringList {QStringLiteral("a"), QStringLiteral("b")};
        // No commit is called here. Closing must complete the open transaction itself, or both
        // records would be lost.
        QTest::newRow("journal closed") << Then([](SyncJournalDb &journal) { journal.close(); })
                                        << QStringList {QStringLiteral("a"), QStringLiteral("b")};
        // The deletion of b comes before the commit. The journal has to forget a record that may
        // not have reached the table yet, and the commit must not write it after all.
        QTest::newRow("one deleted again, then committed") << Then([](SyncJournalDb &journal) {
            QVERIFY(journal.setUploadInfo(QStringLiteral("b"), {}));
            QVERIFY(!journal.getUploadInfo(QStringLiteral("b"))._valid);
            journal.commit(QStringLiteral("test"));
        }) << QStringList {QStringLiteral("a")};
        // Counting needs the whole table, so it has to include both records although the
        // transaction is still open.
        QTest::newRow("counted, then committed") << Then([](SyncJournalDb &journal) {
            QCOMPARE(journal.uploadInfoCount(), 2);
            journal.commit(QStringLiteral("test"));
        }) << QStringList {QStringLiteral("a"), QStringLiteral("b")};
        // The sweep must find b although it was stored in the same transaction. It reports
        // transfer 2 and keeps a, which the set names.
        QTest::newRow("stale ones deleted") << Then([](SyncJournalDb &journal) {
            QCOMPARE(journal.deleteStaleUploadInfos({QStringLiteral("a")}), QList<uint> {2});
            journal.commit(QStringLiteral("test"));
        }) << QStringList {QStringLiteral("a")};
        // Both records were stored after the transaction began, so the rollback removes a as well
        // as b and the table ends up empty.
        QTest::newRow("rolled back") << Then([](SyncJournalDb &journal) {
            QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "ROLLBACK;"));
            QVERIFY(!journal.getUploadInfo(QStringLiteral("a"))._valid);
        }) << QStringList();
    }

    // Stores a and b inside a transaction, applies the step of the row, and then judges the result
    // through a second journal object that knows only what is in the file.
    void uploadInfoOfATransaction()
    {
        QFETCH(std::function<void(SyncJournalDb &)>, then);
        QFETCH(QStringList, stored);
        // Asked before the transaction starts, so the journal already knows that the table has no
        // record for a. The records stored next have to override that.
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("a"))._valid);
        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
        QVERIFY(_journal->setUploadInfo(QStringLiteral("a"), upload(1)));
        QVERIFY(_journal->setUploadInfo(QStringLiteral("b"), upload(2)));
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("a")), upload(1));
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("b")), upload(2));

        then(*_journal);
        // The step uses QVERIFY inside a lambda, so its failure has to be picked up here.
        if (QTest::currentTestFailed())
            return;

        // Releases the exclusive lock. Without it the second object could not open the same file.
        _journal->close();
        SyncJournalDb reopened(_journal->databaseFilePath());
        // A record that is expected must come back complete, not just be present. One that is not
        // expected must equal a default entry.
        QCOMPARE(reopened.getUploadInfo(QStringLiteral("a")),
            stored.contains(u"a") ? upload(1) : SyncJournalDb::UploadInfo());
        QCOMPARE(reopened.getUploadInfo(QStringLiteral("b")),
            stored.contains(u"b") ? upload(2) : SyncJournalDb::UploadInfo());
        QCOMPARE(JournalTestAccess::allValues(
                     JournalTestAccess::database(reopened), "SELECT path FROM uploadinfo ORDER BY path"),
            stored);
    }

    // Asynchronous poll records

    void pollInfos()
    {
        QVERIFY(_journal->getPollInfos().isEmpty());
        // The modification time 1 << 40 is 1099511627776, too large for 32 bits, so a column or
        // conversion that is too narrow would change it.
        QVERIFY(_journal->setPollInfo(
            poll(QStringLiteral("Ordner/Größe.txt"), QStringLiteral("remote.php/poll/1"), qint64(1) << 40)));
        const auto infos = _journal->getPollInfos();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first()._path, QStringLiteral("Ordner/Größe.txt"));
        QCOMPARE(infos.first()._pollPath, QStringLiteral("remote.php/poll/1"));
        QCOMPARE(infos.first()._modtime, qint64(1) << 40);
        QCOMPARE(infos.first()._fileSize, 4096);

        // The table has no key: a second write for the path adds a row, one deletion removes both.
        QVERIFY(_journal->setPollInfo(poll(QStringLiteral("Ordner/Größe.txt"), QStringLiteral("remote.php/poll/2"))));
        QVERIFY(_journal->setPollInfo(poll(QStringLiteral("other"), QStringLiteral("remote.php/poll/3"))));
        auto all = pollPaths(_journal->getPollInfos());
        // The records are read back without a promised order. Sorted, the two rows of the same
        // path are told apart by the number at their end.
        all.sort();
        QCOMPARE(all,
            QStringList({"Ordner/Größe.txt>remote.php/poll/1", "Ordner/Größe.txt>remote.php/poll/2",
                "other>remote.php/poll/3"}));

        // The message announced next is logged at debug level. Unless the category is switched on,
        // it never arrives and the test fails.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.database.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Deleting Poll job \"Ordner/Größe.txt\""));
        // The empty poll path asks for the deletion. It matches by path alone, so it removes the
        // rows of poll/1 and poll/2 together and leaves other.
        QVERIFY(_journal->setPollInfo(poll(QStringLiteral("Ordner/Größe.txt"), QString())));
        QCOMPARE(pollPaths(_journal->getPollInfos()), QStringList({"other>remote.php/poll/3"}));
    }

    // An empty poll path selects the deleting statement, any other the inserting one. The context
    // is the text that the journal's failure message must carry for that statement.
    void pollInfoFailures_data()
    {
        QTest::addColumn<QString>("pollPath");
        QTest::addColumn<QString>("context");
        QTest::newRow("insert") << "remote.php/poll/1"
                                << "setPollInfo INSERT OR REPLACE INTO async_poll";
        QTest::newRow("delete") << ""
                                << "setPollInfo DELETE FROM async_poll";
    }

    void pollInfoFailures()
    {
        QFETCH(QString, pollPath);
        QFETCH(QString, context);
        // The journal has to be open before its connection is used directly in the next line to
        // drop the table.
        QVERIFY(_journal->open());
        QVERIFY(JournalTestAccess::run(db(), "DROP TABLE async_poll"));
        // Reading with the table gone gives an empty list. The failure that closes the database is
        // the one of the write below.
        QVERIFY(_journal->getPollInfos().isEmpty());

        expectSqlFail(context);
        QVERIFY(!_journal->setPollInfo(poll(QStringLiteral("a"), pollPath)));
        QVERIFY(!_journal->isOpen());

        // Reopened with the table recreated.
        QVERIFY(_journal->setPollInfo(poll(QStringLiteral("a"), QStringLiteral("remote.php/poll/9"))));
        // Just the record written after the reopening is there. The failed insert or deletion for
        // the same path left nothing behind.
        QCOMPARE(pollPaths(_journal->getPollInfos()), QStringList({"a>remote.php/poll/9"}));
    }
};

// Supplies main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestJournalResume)
#include "testjournalresume.moc"
