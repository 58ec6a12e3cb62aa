// Whole sync runs of the engine against the test server, with real files and a real journal: first
// runs that transfer both ways, runs without changes, runs that only update metadata, aborts, a
// crash before the records of finished uploads are committed, and the one finished that every
// started run ends with.
#include "journaltestsupport.h"
#include "logrecorder.h"
#include "platform/filesystem.h"
#include "syncenginetesthelpers.h"
#include "vfsoff.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

class TestSyncEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstRunTransfersBothWays()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("server a"));
        fixture.tree.addFile(QStringLiteral("A/B/b.txt"), QByteArray("server b"));
        fixture.tree.addFolder(QStringLiteral("Empty"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("C/c.txt"), "local c"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("d.txt"), "local d"));

        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.log.finished, QList<bool> {true});
        QCOMPARE(fixture.log.started, 1);
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);

        QCOMPARE(fixture.readLocalFile(QStringLiteral("A/a.txt")), QByteArray("server a"));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("A/B/b.txt")), QByteArray("server b"));
        QVERIFY(QFileInfo(fixture.localPath(QStringLiteral("Empty"))).isDir());
        QCOMPARE(fixture.tree.content(QStringLiteral("C/c.txt")).bytes(), QByteArray("local c"));
        QCOMPARE(fixture.tree.content(QStringLiteral("d.txt")).bytes(), QByteArray("local d"));

        // Every item is recorded with the server's data.
        for (const QString &path :
            {QStringLiteral("A"), QStringLiteral("A/a.txt"), QStringLiteral("A/B"), QStringLiteral("A/B/b.txt"),
                QStringLiteral("Empty"), QStringLiteral("C/c.txt"), QStringLiteral("d.txt")}) {
            const SyncJournalFileRecord record = fixture.record(path);
            QVERIFY2(record.isValid(), qPrintable(path));
            QCOMPARE(record._etag, fixture.tree.item(path).etag);
        }
        // A folder made on the server is listed again by the next run, which learns its ETag.
        QVERIFY(fixture.record(QStringLiteral("C")).isValid());
        // The end of the run checkpointed the journal's log: the database file alone holds the records.
        QTemporaryDir copyDir;
        const QString copy = copyDir.filePath(QStringLiteral("copy.db"));
        QVERIFY(QFile::copy(fixture.journal.databaseFilePath(), copy));
        SyncJournalDb copiedJournal(copy);
        SyncJournalFileRecord copiedRecord;
        QVERIFY(copiedJournal.getFileRecord(QByteArrayLiteral("A/B/b.txt"), &copiedRecord));
        QCOMPARE(copiedRecord._etag, fixture.tree.item(QStringLiteral("A/B/b.txt")).etag);
        for (const auto &item : std::as_const(fixture.log.completed))
            QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_file + u' ' + item->_errorString));
    }

    // A run whose every request succeeds logs no request error: folders created on the server
    // (their 201 answers) and everything else the run sends.
    void successfulRunLogsNoRequestError()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("Down/d.txt"), QByteArray("down"));
        fixture.tree.addFile(QStringLiteral("gone.txt"), QByteArray("gone"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Up/One/a.txt"), "a"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Up/Two/b.txt"), "b"));
        LogRecorder log;
        QVERIFY(fixture.runSucceeds());
        QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("gone.txt"))));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Third/c.txt"), "c"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.tree.content(QStringLiteral("Third/c.txt")).bytes(), QByteArray("c"));
        QVERIFY(!fixture.tree.contains(QStringLiteral("gone.txt")));
        QCOMPARE(log.lines().filter(QStringLiteral("Network request error")), QStringList());
    }

    void runWithoutChanges()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("server a"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("b.txt"), "local b"));
        QVERIFY(fixture.runSucceeds());
        // The run after an upload records the server's permissions of the new file.
        QVERIFY(fixture.runSucceeds());
        const QByteArray etag = fixture.record(QStringLiteral("A/a.txt"))._etag;
        fixture.server.clearRequests();

        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.log.finished, (QList<bool> {true, true, true}));
        // Nothing to do: propagation is not announced and nothing is transferred.
        QCOMPARE(fixture.log.started, 1);
        QVERIFY(fixture.log.completed.isEmpty());
        for (const QByteArray method : {"GET", "PUT", "MKCOL", "DELETE", "MOVE"})
            QCOMPARE(fixture.requestCount(method), 0);
        QCOMPARE(fixture.record(QStringLiteral("A/a.txt"))._etag, etag);
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);
    }

    void runThatOnlyUpdatesMetadata()
    {
        // The same files on both sides and no journal: the records are written, nothing is sent.
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        for (const QString &path : {QStringLiteral("A/a.txt"), QStringLiteral("A/B/b.txt"), QStringLiteral("c.txt")}) {
            fixture.tree.addFile(path, QByteArray("same"));
            QVERIFY(fixture.writeLocalFile(path, "same"));
        }

        QVERIFY(fixture.runSucceeds());
        for (const QByteArray method : {"GET", "PUT", "MKCOL", "DELETE", "MOVE"})
            QCOMPARE(fixture.requestCount(method), 0);
        for (const QString &path : {QStringLiteral("A"), QStringLiteral("A/a.txt"), QStringLiteral("A/B"),
                 QStringLiteral("A/B/b.txt"), QStringLiteral("c.txt")}) {
            const SyncJournalFileRecord record = fixture.record(path);
            QVERIFY2(record.isValid(), qPrintable(path));
            QCOMPARE(record._etag, fixture.tree.item(path).etag);
        }
        for (const auto &item : std::as_const(fixture.log.completed))
            QVERIFY2(item->_status == SyncFileItem::Success || item->_status == SyncFileItem::NoStatus,
                qPrintable(item->_file + u' ' + item->_errorString));

        // A file that got a new inode with the same content: only its record changes.
        const QString path = fixture.localPath(QStringLiteral("A/a.txt"));
        QVERIFY(QFile::copy(path, path + QStringLiteral(".new")));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + QStringLiteral(".new"), path));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("A/a.txt"), "same"));
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(path, &inode));
        QVERIFY(inode != fixture.record(QStringLiteral("A/a.txt"))._inode);
        fixture.server.clearRequests();
        QVERIFY(fixture.runSucceeds());
        for (const QByteArray method : {"GET", "PUT", "MKCOL", "DELETE", "MOVE"})
            QCOMPARE(fixture.requestCount(method), 0);
        QCOMPARE(fixture.record(QStringLiteral("A/a.txt"))._inode, inode);

        // And the next run finds nothing to do.
        QVERIFY(fixture.runSucceeds());
        QVERIFY(fixture.log.completed.isEmpty());
    }

    void sameChangeOnBothSidesKeepsNoStaleChecksum()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("alpha"));
        fixture.tree.addFile(QStringLiteral("b.txt"), QByteArray("beta"));
        QVERIFY(fixture.runSucceeds());
        const QByteArray alphaChecksum = fixture.record(QStringLiteral("a.txt"))._checksumHeader;
        QVERIFY(!alphaChecksum.isEmpty());
        const QByteArray betaChecksum = fixture.record(QStringLiteral("b.txt"))._checksumHeader;

        // Both sides change a.txt alike within the second of the last sync: without a checksum on the
        // server, the same size and time make it the same file, and only its record is written.
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("alpha 2")).checksums.clear();
        QVERIFY(fixture.writeLocalFile(QStringLiteral("a.txt"), "alpha 2"));
        // b.txt is only written anew here, with the same content and time: its checksum stays.
        const QString b = fixture.localPath(QStringLiteral("b.txt"));
        QVERIFY(QFile::remove(b));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("b.txt"), "beta"));
        fixture.server.clearRequests();
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.requestCount("GET"), 0);
        QCOMPARE(fixture.requestCount("PUT"), 0);

        const SyncJournalFileRecord a = fixture.record(QStringLiteral("a.txt"));
        QCOMPARE(a._fileSize, 7);
        QCOMPARE(a._etag, fixture.tree.item(QStringLiteral("a.txt")).etag);
        QVERIFY2(a._checksumHeader != alphaChecksum, a._checksumHeader.constData());
        QCOMPARE(fixture.record(QStringLiteral("b.txt"))._checksumHeader, betaChecksum);
    }

    void abortDuringPropagation()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        for (int i = 0; i < 40; ++i)
            fixture.tree.addFile(QStringLiteral("F/file%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray(1000, 'x'));
        // Aborted as soon as the first file has arrived.
        QObject::connect(fixture.engine.get(), &SyncEngine::itemCompleted, fixture.engine.get(),
            [&fixture](const SyncFileItemPtr &item) {
                if (!item->isDirectory())
                    fixture.engine->abort();
            });

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished, QList<bool> {false});
        QVERIFY(!fixture.engine->isSyncRunning());

        // The journal records only files that arrived whole.
        int recorded = 0;
        for (int i = 0; i < 40; ++i) {
            const QString path = QStringLiteral("F/file%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            if (!fixture.record(path).isValid())
                continue;
            ++recorded;
            QCOMPARE(fixture.readLocalFile(path), QByteArray(1000, 'x'));
        }
        QVERIFY(recorded >= 1);
        QVERIFY(recorded < 40);

        // The next run completes the rest; the aborted run did not finish a second time.
        QObject::disconnect(fixture.engine.get(), &SyncEngine::itemCompleted, fixture.engine.get(), nullptr);
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.log.finished, (QList<bool> {false, true}));
        for (int i = 0; i < 40; ++i)
            QCOMPARE(fixture.readLocalFile(QStringLiteral("F/file%1.txt").arg(i, 2, 10, QLatin1Char('0'))),
                QByteArray(1000, 'x'));
    }

    void crashBeforeUploadRecordsAreCommitted()
    {
        // The records of finished uploads are committed together. A crash before their commit
        // leaves the files on the server and no record of them: the next run finds the same
        // content on both sides, records it, and keeps no conflict copy.
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QStringList paths {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("C/c.txt")};
        for (const QString &path : paths)
            QVERIFY(fixture.writeLocalFile(path, "local " + path.toUtf8()));
        // The journal files as the crash leaves them: copied when the first upload has finished.
        const QString crashed = fixture.dir.filePath(QStringLiteral("crashed.db"));
        QString firstUploaded;
        QObject::connect(
            fixture.engine.get(), &SyncEngine::itemCompleted, fixture.engine.get(), [&](const SyncFileItemPtr &item) {
                if (firstUploaded.isEmpty() && item->_type == TirvoEnums::ItemTypeFile) {
                    QCOMPARE(item->_status, SyncFileItem::Success);
                    firstUploaded = item->_file;
                    QVERIFY(copyJournalFiles(fixture.journal.databaseFilePath(), crashed));
                }
            });
        QVERIFY(fixture.runSucceeds());
        QVERIFY(!firstUploaded.isEmpty());

        const QString journalPath = fixture.journal.databaseFilePath();
        fixture.journal.close();
        for (const QLatin1String suffix : {QLatin1String(""), QLatin1String("-wal"), QLatin1String("-shm")})
            QFile::remove(journalPath + suffix);
        QVERIFY(copyJournalFiles(crashed, journalPath));
        QVERIFY(!fixture.record(firstUploaded).isValid());

        fixture.makeEngine();
        QVERIFY(fixture.runSucceeds());
        for (const QString &path : paths) {
            const QByteArray content = "local " + path.toUtf8();
            QCOMPARE(fixture.readLocalFile(path), content);
            QCOMPARE(fixture.tree.content(path).bytes(), content);
            QCOMPARE(fixture.record(path)._etag, fixture.tree.item(path).etag);
        }
        QDirIterator entries(fixture.localRoot, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString entry = entries.next();
            QVERIFY2(!entry.contains(QLatin1String("conflicted copy")), qPrintable(entry));
        }
    }

    void abortDuringDiscovery()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("server a"));
        fixture.engine->startSync();
        QVERIFY(fixture.engine->isSyncRunning());
        fixture.engine->abort();
        QCOMPARE(fixture.log.finished, QList<bool> {false});
        QVERIFY(!fixture.engine->isSyncRunning());
        // Abort without a run does nothing.
        fixture.engine->abort();

        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.log.finished, (QList<bool> {false, true}));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("A/a.txt")), QByteArray("server a"));
    }

    void secondStartWhileRunningIsIgnored()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));
        fixture.engine->startSync();
        fixture.engine->startSync();
        QTRY_COMPARE(fixture.log.finished.size(), 1);
        // A later run ends on its own; no second finished came from the refused start before it.
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.log.finished, (QList<bool> {true, true}));
        QCOMPARE(fixture.requestCount("GET"), 1);
    }

    void rootEtagReportedEveryRun()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("server a"));
        QVERIFY(fixture.runSucceeds());
        fixture.tree.addFile(QStringLiteral("b.txt"), QByteArray("server b"));
        QVERIFY(fixture.runSucceeds());
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.log.rootEtags.size(), 3);
        QCOMPARE(fixture.log.rootEtags.at(2), fixture.log.rootEtags.at(1));
        QVERIFY(fixture.log.rootEtags.at(0) != fixture.log.rootEtags.at(1));
    }

    void restartAfterPossiblyIncompleteDiscovery()
    {
        // A virtual-files mode whose listings may miss entries: removals on the server wait for a
        // second discovery.
        class IncompleteListingVfs : public VfsOff
        {
        public:
            [[nodiscard]] Mode mode() const override { return WindowsCfApi; }
        };
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("same"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("a.txt"), "same"));
        fixture.tree.addFile(QStringLiteral("b.txt"), QByteArray("other"));
        QVERIFY(fixture.runSucceeds());
        fixture.options._vfs.reset(new IncompleteListingVfs);
        fixture.makeEngine();
        QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("a.txt"))));

        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished.last(), false);
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpDelayed);
        QCOMPARE(fixture.requestCount("DELETE"), 0);
        QVERIFY(fixture.tree.contains(QStringLiteral("a.txt")));

        // The next run does not restart for the same reason.
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.requestCount("DELETE"), 1);
        QVERIFY(!fixture.tree.contains(QStringLiteral("a.txt")));
    }

    void officeLockFileNextToANewDocument()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.account->setCapabilities({{QStringLiteral("files"), QVariantMap {{QStringLiteral("locking"), "1.0"}}}});
        fixture.engine->excludedFiles().addManualExclude(QStringLiteral(".~lock.*"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("report.docx"), "document"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral(".~lock.report.docx#"), "lock"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("notes.txt"), "text"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral(".~lock.notes.txt#"), "lock"));
        QStringList lockFiles;
        QObject::connect(fixture.engine.get(), &SyncEngine::lockFileDetected,
            [&lockFiles](const QString &lockFile) { lockFiles.append(lockFile); });

        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.tree.content(QStringLiteral("report.docx")).bytes(), QByteArray("document"));
        // Only the office document just uploaded for the first time is announced.
        QCOMPARE(lockFiles, QStringList {fixture.localPath(QStringLiteral(".~lock.report.docx#"))});

        // An upload of a changed document is no first upload.
        QVERIFY(fixture.writeLocalFile(QStringLiteral("report.docx"), "document, changed", 1709300000));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(lockFiles.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "testsyncengine.moc"
