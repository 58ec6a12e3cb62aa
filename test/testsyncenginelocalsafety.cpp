// Whole sync runs with local changes that the run must take as they are: a file that became a
// folder, the plaintext left by a decryption that was killed, a folder swapped for a link to a
// folder outside while the run writes into it, and a case-clash copy the user edited. Every local
// write, new folder, rename and removal stays inside the sync folder, and no edit is removed.
#include "conflictrecord.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/propagatedownloadencrypted.h"
#include "syncenginetesthelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

class TestSyncEngineLocalSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The contents of a file that became a folder are checked as those of any new folder.
    void fileThatBecameAFolder()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("x"), QByteArray("file"));
        QVERIFY(fixture.runSucceeds());
        // A file's letters allow no files inside it.
        QVERIFY(!fixture.record(QStringLiteral("x"))._remotePerm.testBit(RemotePermissions::AddFileAllowed));
        QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("x"))));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("x/a.txt"), "a"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("x/b.txt"), "b"));

        // The folder goes up first; its contents follow in the next run, with no error on the way.
        QVERIFY(fixture.runSucceeds());
        QVERIFY(fixture.tree.item(QStringLiteral("x")).isCollection);
        for (const auto &item : std::as_const(fixture.log.completed))
            QVERIFY2(item->_errorString.isEmpty(), qPrintable(item->_file + u' ' + item->_errorString));
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpImmediate);
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.tree.content(QStringLiteral("x/a.txt")).bytes(), QByteArray("a"));
        QCOMPARE(fixture.tree.content(QStringLiteral("x/b.txt")).bytes(), QByteArray("b"));
    }

    // A decryption killed before its tag was checked leaves plaintext beside the file; the journal
    // knows it, and the next run removes it as it removes the temporary files of downloads.
    void leftoverOfAKilledDecryption()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("Secret/kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());
        const QString leftover = QStringLiteral("Secret/.report.txt_dec.~1a2b3c");
        QVERIFY(fixture.writeLocalFile(leftover, "unauthenticated plaintext"));
        SyncJournalDb::DownloadInfo record;
        record._tmpfile = leftover;
        record._etag = "e";
        record._valid = true;
        const QString recordPath
            = PropagateDownloadEncrypted::decryptionRecordPath(QStringLiteral("Secret/report.txt"));
        QVERIFY(fixture.journal.setDownloadInfo(recordPath, record));

        QVERIFY(fixture.runSucceeds());
        QVERIFY(!QFileInfo::exists(fixture.localPath(leftover)));
        QVERIFY(!fixture.journal.getDownloadInfo(recordPath)._valid);
        QCOMPARE(fixture.readLocalFile(QStringLiteral("Secret/kept.txt")), QByteArray("kept"));
    }

    // The folder goes while the run writes into it, to a place outside the sync folder or inside
    // it, and a link to a folder outside takes its place.
    void folderSwappedForALinkDuringARun_data()
    {
        QTest::addColumn<bool>("movedInside");
        QTest::newRow("moved out of the sync folder") << false;
        QTest::newRow("moved inside the sync folder") << true;
    }
    void folderSwappedForALinkDuringARun()
    {
        QFETCH(bool, movedInside);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());
        for (int i = 0; i < 12; ++i)
            fixture.tree.addFile(QStringLiteral("A/n%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray("new"));

        // At the first download the folder goes, and a link to a folder outside takes its place.
        const QString outside = fixture.dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        const QString folder = fixture.localPath(QStringLiteral("A"));
        const QString moved
            = movedInside ? fixture.localPath(QStringLiteral("moved")) : fixture.dir.filePath(QStringLiteral("moved"));
        bool swapped = false;
        fixture.model.onRequest("GET", DavServer::davPath(QStringLiteral("A/")) + u'*',
            [&](const ServerRequest &) { swapped = QFile::rename(folder, moved) && QFile::link(outside, folder); });
        // The temporary files of downloads in the sync folder.
        const auto temporaries = [&] {
            QStringList found;
            QDirIterator entries(
                fixture.localRoot, {QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (entries.hasNext())
                found.append(entries.next().mid(fixture.localRoot.size()));
            return found;
        };

        QVERIFY(fixture.run());
        QVERIFY(swapped);
        QCOMPARE(fixture.log.finished.last(), false);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Downloads under way lose their temporary file with the folder; those that start later
        // find the link.
        int refused = 0;
        for (int i = 0; i < 12; ++i) {
            const QString name = QStringLiteral("A/n%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            const SyncFileItemPtr item = fixture.log.item(name);
            QVERIFY2(item, qPrintable(name));
            QVERIFY2(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::SoftError,
                qPrintable(name));
            if (item->_errorString.contains(QStringLiteral("is no longer a folder")))
                ++refused;
            QVERIFY(!fixture.record(name).isValid());
        }
        QVERIFY(refused > 0);
        QCOMPARE(temporaries().isEmpty(), !movedInside);

        // Later runs remove the temporary files that went along with the folder inside the sync
        // folder, as they remove those of other downloads that will not resume; nothing outside.
        QVERIFY(fixture.run());
        QVERIFY(fixture.run());
        QCOMPARE(temporaries(), QStringList());
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A case-clash copy goes once its clash is gone, without the trash: only while it is as it was
    // made. One the user edited stays, and the run says why.
    void caseClashCopyOnceTheClashIsGone_data()
    {
        QTest::addColumn<QByteArray>("edit");
        QTest::addColumn<bool>("stateKnown");
        QTest::addColumn<QString>("keepReason");
        const QString changed = QStringLiteral(
            "The case clash of this copy is solved, but the copy is kept: it changed since it was made.");
        QTest::newRow("unchanged") << QByteArray() << true << QString();
        QTest::newRow("edited") << QByteArray("the user's notes") << true << changed;
        // An edit of the same length, its modification time put back: only the content tells.
        QTest::newRow("edited, size and time as made") << QByteArray("LOWER") << true << changed;
        QTest::newRow("made by an older version")
            << QByteArray() << false
            << QStringLiteral("The case clash of this copy is solved, but the copy is kept: it is not known whether it "
                              "changed since it was made.");
    }
    void caseClashCopyOnceTheClashIsGone()
    {
        QFETCH(QByteArray, edit);
        QFETCH(bool, stateKnown);
        QFETCH(QString, keepReason);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("Doc.txt"), QByteArray("upper"));
        QVERIFY(fixture.runSucceeds());
        // The server gets "doc.txt" too. Where letter case does not count, its download finds
        // "Doc.txt" under its name and becomes a case-clash copy; that disk is played here by a
        // local "doc.txt" that stands for "Doc.txt" while the copy is made.
        fixture.tree.addFile(QStringLiteral("doc.txt"), QByteArray("lower"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("doc.txt"), "upper"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral(".doc.txt.~download"), "lower"));
        QSet<QString> bulkUploadBlockList;
        BrivelPropagator propagator(
            fixture.account, fixture.localRoot, QStringLiteral("/"), &fixture.journal, bulkUploadBlockList);
        auto download = SyncFileItemPtr::create();
        download->_file = QStringLiteral("doc.txt");
        download->_originalFile = download->_file;
        download->_type = TirvoEnums::ItemTypeFile;
        download->_instruction = TirvoEnums::TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT;
        const auto created
            = propagator.createCaseClashConflict(download, fixture.localPath(QStringLiteral(".doc.txt.~download")));
        QVERIFY2(created, qPrintable(created ? QString() : created.error()));
        QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("doc.txt"))));
        const QByteArrayList copies = fixture.journal.caseClashConflictRecordPaths();
        QCOMPARE(copies.size(), 1);
        const QString copy = QString::fromUtf8(copies.first());
        ConflictRecord record = fixture.journal.caseConflictRecordByPath(copy);
        QCOMPARE(record._initialBasePath, QByteArray("doc.txt"));
        QCOMPARE(fixture.readLocalFile(copy), QByteArray("lower"));

        // While the server holds both names, the copy stays, reported under the name it stands for.
        QVERIFY(fixture.run());
        QCOMPARE(fixture.readLocalFile(copy), QByteArray("lower"));
        QVERIFY(!QFileInfo::exists(fixture.localPath(QStringLiteral("doc.txt"))));
        const SyncFileItemPtr clash = fixture.log.item(QStringLiteral("doc.txt"));
        QVERIFY(clash);
        QCOMPARE(clash->_status, SyncFileItem::FileNameClash);

        if (!edit.isEmpty()) {
            QVERIFY(fixture.writeLocalFile(copy, edit, record._copyModtime));
            QCOMPARE(QFileInfo(fixture.localPath(copy)).size() == record._copySize, edit == "LOWER");
        }
        if (!stateKnown) {
            record._copySize = -1;
            record._copyModtime = -1;
            record._copyChecksum.clear();
            QVERIFY(fixture.journal.setCaseConflictRecord(record));
            fixture.journal.commit(QStringLiteral("test"));
        }

        // "doc.txt" goes from the server: nothing clashes any more.
        fixture.tree.remove(QStringLiteral("doc.txt"));
        QVERIFY(fixture.run());
        if (keepReason.isEmpty()) {
            QVERIFY(!QFileInfo::exists(fixture.localPath(copy)));
            QVERIFY(fixture.runSucceeds());
            QVERIFY(!fixture.journal.caseConflictRecordByPath(copy).isValid());
        } else {
            QCOMPARE(fixture.readLocalFile(copy), edit.isEmpty() ? QByteArray("lower") : edit);
            const SyncFileItemPtr item = fixture.log.item(copy);
            QVERIFY(item);
            QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
            QCOMPARE(item->_errorString, keepReason);
        }
        QCOMPARE(fixture.readLocalFile(QStringLiteral("Doc.txt")), QByteArray("upper"));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineLocalSafety)
#include "testsyncenginelocalsafety.moc"
