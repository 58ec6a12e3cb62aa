// Local files that stand in the way of a server change are kept: as conflict copies, recorded in
// the journal and, when the server takes them, uploaded; as case-clash copies beside a file whose
// name differs only in letter case; and names that clash in letter case are recognised.
#include "checksums.h"
#include "childtestrun.h"
#include "conflictrecord.h"
#include "propagation/propagatorcompositejob.h"
#include "propagatorserverfixture.h"
#include "utility.h"

#include <QTest>

using namespace Qiv;
using namespace TestHelpers;
using namespace PropagatorTest;
using namespace TirvoEnums;

namespace {

/// 31 January 2024, 23:59:59 local time.
const QDateTime copyTime(QDate(2024, 1, 31), QTime(23, 59, 59));

/// A propagator of the fixture's folder and account, for direct calls.
struct ConflictFixture : ServerFixture
{
    // The base class is built first and the propagator is a member, so both are complete when the
    // constructor's body hands the options over. A test that needs other options calls
    // setSyncOptions again, as caseClashCopy does.
    ConflictFixture() { propagator.setSyncOptions(options); }

    /// A local file whose modification time is the copy time.
    bool writeConflictingFile(const QString &path, const QByteArray &data)
    {
        // The time is set after the data, because writing would set it to the present. The names
        // of the copies are made from this time, so each expected name in the tests rests on this
        // step. If the write fails, the time is not touched and the result is false.
        return write(path, data) && FileSystem::setModTime(localPath + path, copyTime.toSecsSinceEpoch());
    }

    // With the capability and the display name set, the tests expect the name inside the copy's
    // file name. Without this call the fixture stands for a server that does not take conflict
    // files, and the copy's name holds the time alone.
    void acceptConflictFiles(const QString &displayName)
    {
        account->setCapabilities({{QStringLiteral("uploadConflictFiles"), true}});
        account->setDavDisplayName(displayName);
    }

    // Built from the fixture's own account, folder and journal, and destroyed before them, because
    // members of a derived class go before those of its base.
    BrivelPropagator propagator {account, localPath, QStringLiteral("/"), &journal, blockList};
};

// The previous time and size stand for the file as the last sync knew it. Both differ on purpose
// from the file on disk, which has the copy time and, with the contents "mine", 4 bytes, so a test
// can tell which of the two sources a value came from.
SyncFileItemPtr conflictItem(const QString &path)
{
    auto item = makeItem(path, TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::Down);
    item->_originalFile = path;
    item->_previousModtime = 1700000000;
    item->_previousSize = 7;
    return item;
}

} // namespace

// Each test builds its own fixture with its own folder and journal, so the tests share no state
// and can run in any order or alone. The fixed copy time makes the names of the copies
// predictable. It is a local time, as the names show local time too, so the results do not depend
// on the time zone.
class TestConflictCopies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The tag goes between the stem and the extension: "docs/a.txt" at 23:59:59 becomes "docs/a",
    // then " (conflicted copy", the user name if there is one, the date and "235959)", then
    // ".txt".
    void conflictCopyNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("copy");

        QTest::newRow("server takes conflict files") << "docs/a.txt"
                                                     << "Ann"
                                                     << "docs/a (conflicted copy Ann 2024-01-31 235959).txt";
        // The null user name marks a server without the capability; conflictCopyNames tests for
        // null and then leaves the account as it is.
        QTest::newRow("server does not") << "docs/a.txt" << QString()
                                         << "docs/a (conflicted copy 2024-01-31 235959).txt";
        // Parentheses in the user name become underscores, so "Ann (Work)" turns into "Ann _Work_"
        // and the only closing parenthesis in the copy's name is the one that ends the tag.
        QTest::newRow("parentheses in the name") << "a.txt"
                                                 << "Ann (Work)"
                                                 << "a (conflicted copy Ann _Work_ 2024-01-31 235959).txt";
        // Without a dot there is no extension to keep last, so the tag ends the name.
        QTest::newRow("no extension") << "docs/README" << QString()
                                      << "docs/README (conflicted copy 2024-01-31 235959)";
        // Only a dot in the last part of the path starts an extension. A split at the last dot of
        // the whole path would cut the folder name "v1.2" and put the copy into another folder.
        QTest::newRow("dot only in a folder")
            << "v1.2/notes" << QString() << "v1.2/notes (conflicted copy 2024-01-31 235959)";
    }

    // Follows one conflict from the file on disk to the renamed copy, the signals and the journal
    // record.
    void conflictCopyNames()
    {
        QFETCH(QString, file);
        QFETCH(QString, userName);
        QFETCH(QString, copy);

        ConflictFixture fixture;
        if (!userName.isNull())
            fixture.acceptConflictFiles(userName);
        QVERIFY(fixture.writeConflictingFile(file, "mine"));
        // The journal's record of the file is the base version, the last state that both sides
        // shared. Its ETag and file id are expected again in the conflict record below.
        auto base = makeRecord(file.toUtf8(), ItemTypeFile);
        base._etag = "base-etag";
        base._fileId = "base-id";
        QVERIFY(fixture.journal.setFileRecord(base));
        // The spy starts after the preparations, so it counts only what createConflict announces.
        QSignalSpy touched(&fixture.propagator, &BrivelPropagator::touchedFile);

        const auto item = conflictItem(file);
        QString error;
        // The null pointer stands for the composite job that could take an upload; this test looks
        // only at the rename and the record.
        QVERIFY2(fixture.propagator.createConflict(item, nullptr, &error), qPrintable(error));
        QCOMPARE(fixture.read(copy), QByteArray("mine"));
        // The file is moved, not copied: its old name must be free for the server's version.
        QVERIFY(!QFileInfo::exists(fixture.localPath + file));
        QVERIFY(fixture.propagator.needsAnotherSync());
        // Both ends of the rename are announced, first the old path and then the new one, each as
        // an absolute path.
        QCOMPARE(touched.count(), 2);
        QCOMPARE(touched.at(0).first().toString(), fixture.localPath + file);
        QCOMPARE(touched.at(1).first().toString(), fixture.localPath + copy);

        // The record is found by the path of the copy, relative to the sync folder, and not by the
        // path of the original file.
        const ConflictRecord record = fixture.journal.conflictRecord(copy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, file.toUtf8());
        // This is the previous time from the sync item, not the copy time that the file has on
        // disk.
        QCOMPARE(record._baseModtime, qint64(1700000000));
        QCOMPARE(record._baseEtag, QByteArray("base-etag"));
        QCOMPARE(record._baseFileId, QByteArray("base-id"));
    }

    // A file that is new on both sides has no journal record and so no base version. The conflict
    // record is still written and valid, but its ETag and file id stay empty.
    void conflictOfFilesNewOnBothSides()
    {
        ConflictFixture fixture;
        QVERIFY(fixture.writeConflictingFile(QStringLiteral("n.txt"), "mine"));
        QVERIFY(fixture.propagator.createConflict(conflictItem(QStringLiteral("n.txt")), nullptr));
        const ConflictRecord record = fixture.journal.conflictRecord("n (conflicted copy 2024-01-31 235959).txt");
        QVERIFY(record.isValid());
        QVERIFY(record._baseEtag.isEmpty());
        QVERIFY(record._baseFileId.isEmpty());
    }

    // An upload is queued only if three things hold: the server takes conflict files, there is a
    // composite job to queue it in, and the copy is a file. The first row has all three; each of
    // the others lacks one.
    void conflictCopyUpload_data()
    {
        QTest::addColumn<bool>("serverTakesThem");
        QTest::addColumn<bool>("withComposite");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("queued");

        QTest::newRow("queued") << true << true << false << true;
        QTest::newRow("server does not take them") << false << true << false << false;
        QTest::newRow("nowhere to queue it") << true << false << false << false;
        QTest::newRow("folder") << true << true << true << false;
    }

    // The copy and its record are expected in each row; only the upload depends on the columns.
    void conflictCopyUpload()
    {
        QFETCH(bool, serverTakesThem);
        QFETCH(bool, withComposite);
        QFETCH(bool, folder);
        QFETCH(bool, queued);

        ConflictFixture fixture;
        if (serverTakesThem)
            fixture.acceptConflictFiles(QStringLiteral("Ann"));
        if (folder) {
            QVERIFY(QDir(fixture.localPath).mkpath(QStringLiteral("f/inner")));
            // The folder's time is set after the inner folder is made, since adding an entry
            // changes the modification time of the folder that holds it.
            QVERIFY(FileSystem::setModTime(fixture.localPath + QStringLiteral("f"), copyTime.toSecsSinceEpoch()));
        } else {
            QVERIFY(fixture.writeConflictingFile(QStringLiteral("f"), "mine"));
        }
        // Declared after the fixture, so it is destroyed before the propagator it points to.
        PropagatorCompositeJob composite(&fixture.propagator);
        QSignalSpy newItems(&fixture.propagator, &BrivelPropagator::newItem);

        QVERIFY(
            fixture.propagator.createConflict(conflictItem(QStringLiteral("f")), withComposite ? &composite : nullptr));
        const QString copy = serverTakesThem ? QStringLiteral("f (conflicted copy Ann 2024-01-31 235959)")
                                             : QStringLiteral("f (conflicted copy 2024-01-31 235959)");
        // Not uploading must not mean losing the data: the local item is kept and recorded even
        // where nothing is queued.
        QVERIFY(QFileInfo::exists(fixture.localPath + copy));
        QVERIFY(fixture.journal.conflictRecord(copy.toUtf8()).isValid());
        // The queue and the signal have to agree, so that a listener's list of items matches the
        // work that is really pending.
        QCOMPARE(composite._pendingItems.size(), queued ? 1 : 0);
        QCOMPARE(newItems.count(), queued ? 1 : 0);
        if (queued) {
            const SyncFileItemPtr upload = composite._pendingItems.first();
            QCOMPARE(upload->_file, copy);
            QCOMPARE(upload->_type, ItemTypeFile);
            // The item that caused the conflict goes down, but its copy is a new local file and
            // goes up.
            QCOMPARE(upload->_direction, SyncFileItem::Up);
            QCOMPARE(upload->_instruction, TIRVO_INSTRUCTION_NEW);
            QCOMPARE(upload->_modtime, copyTime.toSecsSinceEpoch());
            // This is the previous size from conflictItem; the file itself holds the 4 bytes of
            // "mine".
            QCOMPARE(upload->_size, qint64(7));
            // The signal carries the queued object itself, as the comparison is between pointers
            // and not between the fields.
            QCOMPARE(newItems.first().first().value<SyncFileItemPtr>(), upload);
        }
    }

    // The file named by the item was never written, so its modification time cannot be read and no
    // name can be made for a copy. The call has to fail before it changes anything.
    void conflictCopyFailures()
    {
        ConflictFixture fixture;
        QString error;
        QVERIFY(!fixture.propagator.createConflict(conflictItem(QStringLiteral("a.txt")), nullptr, &error));
        QCOMPARE(error,
            QStringLiteral("Impossible to get modification time for file in conflict %1a.txt").arg(fixture.localPath));
        // A failed call leaves neither a record nor a request for another sync.
        QVERIFY(fixture.journal.conflictRecordPaths().isEmpty());
        QVERIFY(!fixture.propagator.needsAnotherSync());
    }

    // Two conflicts of one file in the same second would get the same name, so the name alone
    // cannot be relied on to be free.
    void conflictCopiesOfTheSameSecond()
    {
        // Earlier copies of that second keep their names and contents; the new one is numbered.
        ConflictFixture fixture;
        QVERIFY(fixture.writeConflictingFile(QStringLiteral("a.txt"), "mine"));
        QVERIFY(fixture.write(QStringLiteral("a (conflicted copy 2024-01-31 235959).txt"), "older copy"));
        QVERIFY(fixture.write(QStringLiteral("a (conflicted copy 2024-01-31 235959 2).txt"), "second copy"));

        QString error;
        QVERIFY2(fixture.propagator.createConflict(conflictItem(QStringLiteral("a.txt")), nullptr, &error),
            qPrintable(error));
        // The rename took place although the first two names were in use.
        QVERIFY(!QFileInfo::exists(fixture.localPath + QStringLiteral("a.txt")));
        QCOMPARE(fixture.read(QStringLiteral("a (conflicted copy 2024-01-31 235959).txt")), QByteArray("older copy"));
        QCOMPARE(
            fixture.read(QStringLiteral("a (conflicted copy 2024-01-31 235959 2).txt")), QByteArray("second copy"));
        // The first copy has no number, and counting starts with 2. The plain name and the one
        // with 2 are taken, so the new copy gets 3.
        const QString copy = QStringLiteral("a (conflicted copy 2024-01-31 235959 3).txt");
        QCOMPARE(fixture.read(copy), QByteArray("mine"));
        QCOMPARE(fixture.journal.conflictRecord(copy.toUtf8())._initialBasePath, QByteArray("a.txt"));
        // The number belongs to the tag and is removed with it, so the name of the original file
        // can still be derived from a numbered copy.
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(copy.toUtf8()), QByteArray("a.txt"));
    }

    // The item has the same name in both rows. In the second one the file on disk is a placeholder
    // and carries the placeholder suffix, which must not show up in the name of the copy.
    void caseClashCopy_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("existing");
        QTest::newRow("file") << int(ItemTypeFile) << "Docs/Report.txt";
        QTest::newRow("placeholder being downloaded")
            << int(ItemTypeVirtualFileDownload) << QStringLiteral("Docs/Report.txt") + placeholderSuffix;
    }

    // Here the roles are the reverse of createConflict: the local file stays where it is, and the
    // downloaded file gets the new name.
    void caseClashCopy()
    {
        QFETCH(int, type);
        QFETCH(QString, existing);

        ConflictFixture fixture;
        // The options are copied and changed, then set on the propagator before the call, because
        // placeholders with a suffix need a file system layer that works in that mode.
        auto options = fixture.options;
        options._vfs.reset(new TestVfs(Vfs::WithSuffix));
        fixture.propagator.setSyncOptions(options);
        QVERIFY(fixture.writeConflictingFile(existing, "the local file"));
        QVERIFY(fixture.write(QStringLiteral("Docs/.download.tmp"), "the server's file"));
        auto item = conflictItem(QStringLiteral("Docs/Report.txt"));
        item->_type = ItemType(type);
        item->setRenameTarget(QStringLiteral("Docs/Report.txt"));

        // The second argument is the absolute path of the finished download, which lies in the
        // folder where the copy will be.
        const auto created = fixture.propagator.createCaseClashConflict(
            item, fixture.localPath + QStringLiteral("Docs/.download.tmp"));
        // The error may be read only when the result holds no success, hence the choice in the
        // message.
        QVERIFY2(created, qPrintable(created ? QString() : created.error()));
        // The time in the name is that of the local file. The download was written just now and
        // has the present time, so a name made from it would not match.
        const QString copy = QStringLiteral("Docs/Report (case clash from 2024-01-31 235959).txt");
        QCOMPARE(fixture.read(copy), QByteArray("the server's file"));
        QCOMPARE(fixture.read(existing), QByteArray("the local file"));
        // The temporary file was moved to the new name, not copied, so nothing is left behind.
        QVERIFY(!QFileInfo::exists(fixture.localPath + QStringLiteral("Docs/.download.tmp")));
        QVERIFY(fixture.propagator.needsAnotherSync());
        // Records of case clashes are read through their own function, apart from those of
        // ordinary conflicts.
        const ConflictRecord record = fixture.journal.caseConflictRecordByPath(copy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, QByteArray("Docs/Report.txt"));
        // The copy as it was made, so that it is removed later only as it is now.
        QCOMPARE(record._copySize, qint64(17));
        // The recorded time is compared with the copy's own time on disk, as the copy time belongs
        // to the local file only.
        QCOMPARE(record._copyModtime, FileSystem::getModTime(fixture.localPath + copy));
        // The checksum is stored with its type in front, separated by a colon.
        QCOMPARE(record._copyChecksum, "SHA256:" + calcSha256("the server's file"));
    }

    // The name of the copy needs the time of the local file. If that file is missing, the call
    // fails, and the download must stay under its temporary name.
    void caseClashCopyWithoutTheLocalFile()
    {
        ConflictFixture fixture;
        QVERIFY(fixture.write(QStringLiteral(".download.tmp"), "the server's file"));
        const auto created = fixture.propagator.createCaseClashConflict(
            conflictItem(QStringLiteral("Report.txt")), fixture.localPath + QStringLiteral(".download.tmp"));
        QVERIFY(!created);
        QCOMPARE(created.error(),
            QStringLiteral("Impossible to get modification time for file in conflict %1Report.txt")
                .arg(fixture.localPath));
        // The download is the only entry in the folder: it was neither renamed nor deleted, and no
        // partial copy was made.
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral(".download.tmp")});
        QVERIFY(fixture.journal.caseClashConflictRecordPaths().isEmpty());
        QVERIFY(!fixture.propagator.needsAnotherSync());
    }

    // Each row gives a path that exists, a path that is asked for, and whether the two clash. A
    // name that is missing or exactly equal is no clash. A difference in any part of the path
    // counts, so "docs" against "Docs" is enough.
    void localFileNameClash_data()
    {
        QTest::addColumn<QString>("onDisk");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("clash");

        QTest::newRow("missing") << "photo.jpg"
                                 << "other.jpg" << false;
        QTest::newRow("same name") << "photo.jpg"
                                   << "photo.jpg" << false;
        QTest::newRow("other letter case") << "photo.jpg"
                                           << "Photo.JPG" << true;
        QTest::newRow("folder in other letter case") << "docs/a.txt"
                                                     << "Docs/a.txt" << true;
        // The name on disk writes the umlaut as a plain u with a combining mark, the other as one
        // capital character. They match only if both the Unicode form and the letter case are
        // evened out.
        QTest::newRow("other Unicode form") << QStringLiteral("Gru\u0308n") << QStringLiteral("GR\u00dcN") << true;
    }

    void localFileNameClash()
    {
        QFETCH(QString, onDisk);
        QFETCH(QString, asked);
        QFETCH(bool, clash);
        // Names that differ only in letter case clash where the file system compares them without it.
        MERRIXDESK_RUN_IN_CHILD_PROCESS(QStringLiteral("BRIVEL_TEST_CASE_PRESERVING"), QByteArray("1"));

        ConflictFixture fixture;
        QVERIFY(fixture.write(onDisk, "x"));
        QCOMPARE(fixture.propagator.localFileNameClash(asked), clash);
    }

    // The counterpart to the row "other letter case": the same two names, "photo.jpg" and
    // "Photo.JPG", are two different files here and do not clash.
    void noNameClashesWhereLetterCaseCounts()
    {
        MERRIXDESK_RUN_IN_CHILD_PROCESS(QStringLiteral("BRIVEL_TEST_CASE_PRESERVING"), QByteArray());
        ConflictFixture fixture;
        QVERIFY(fixture.write(QStringLiteral("photo.jpg"), "x"));
        QVERIFY(!fixture.propagator.localFileNameClash(QStringLiteral("Photo.JPG")));
    }
};

// Runs the tests with a core application, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestConflictCopies)
#include "testconflictcopies.moc"
