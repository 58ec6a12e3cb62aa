// Whole sync runs of the engine against the test server, with real files and a real journal: first
// runs that transfer both ways, runs without changes, runs that only update metadata, modification
// times outside the synced range, aborts, a crash before the client took in the server's answers to
// its uploads, a run killed after transfers were confirmed, and the one finished that every started
// run ends with.
#include "childtestrun.h"
#include "contentchecksum.h"
#include "journaltestsupport.h"
#include "logrecorder.h"
#include "platform/filesystem.h"
#include "syncenginetesthelpers.h"
#include "vfsoff.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <unistd.h>

using namespace Qiv;
using namespace TestHelpers;

namespace {

constexpr char serverUrlVariable[] = "MERRIXDESK_TEST_SERVER_URL";
constexpr char syncRootVariable[] = "MERRIXDESK_TEST_SYNC_ROOT";

/// The file in which the killed run notes each file it reported as synced, one path a line.
QString reportedFilesPath(const QString &syncRoot)
{
    return QDir::cleanPath(syncRoot + QStringLiteral("/../reported.txt"));
}

/// Paths of the entries whose name marks a conflict copy, below the local folder and on the server.
QStringList conflictCopies(EngineFixture &fixture)
{
    QStringList copies;
    QDirIterator entries(fixture.localRoot, QDir::Files, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        if (entry.contains(QLatin1String("conflicted copy")))
            copies.append(entry);
    }
    const std::function<void(const Testing::DavItem &, const QString &)> walk
        = [&walk, &copies](const Testing::DavItem &folder, const QString &path) {
              for (const auto &[name, child] : folder.children) {
                  if (name.contains(QLatin1String("conflicted copy")))
                      copies.append(QStringLiteral("on the server: ") + path + name);
                  walk(*child, path + name + QLatin1Char('/'));
              }
          };
    walk(fixture.tree.root(), QString());
    return copies;
}

} // namespace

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
            QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_file + u' ' + item->errorString()));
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

    // A folder that came down in the place of a file is recorded with the server's ETag, as a new
    // folder is: the next run finds it unchanged.
    void folderInThePlaceOfAFileIsRecordedWithItsEtag()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("A/f.txt");
        fixture.tree.addFile(path, QByteArray("a file"));
        QVERIFY(fixture.runSucceeds());
        fixture.tree.remove(path);
        fixture.tree.addFile(path + QStringLiteral("/inner.txt"), QByteArray("inner"));

        QVERIFY(fixture.runSucceeds());
        QVERIFY(QFileInfo(fixture.localPath(path)).isDir());
        QCOMPARE(fixture.readLocalFile(path + QStringLiteral("/inner.txt")), QByteArray("inner"));
        QCOMPARE(fixture.record(path)._etag, fixture.tree.item(path).etag);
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
                qPrintable(item->_file + u' ' + item->errorString()));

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

    void metadataOnlyItemWhoseRecordFails_data()
    {
        QTest::addColumn<bool>("newInode");
        QTest::addColumn<QByteArray>("operation");

        // The same content under a new inode: the record is written anew.
        QTest::newRow("record of the file") << true << QByteArray("INSERT");
        // The same content with a new time: the record takes the file's local metadata.
        QTest::newRow("local metadata of the record") << false << QByteArray("UPDATE");
    }

    void metadataOnlyItemWhoseRecordFails()
    {
        QFETCH(bool, newInode);
        QFETCH(QByteArray, operation);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("a.txt");
        fixture.tree.addFile(path, QByteArray("same"));
        QVERIFY(fixture.runSucceeds());
        const QString file = fixture.localPath(path);
        if (newInode) {
            QVERIFY(QFile::copy(file, file + QStringLiteral(".new")));
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::rename(file + QStringLiteral(".new"), file));
            QVERIFY(fixture.writeLocalFile(path, "same"));
        } else {
            QVERIFY(fixture.writeLocalFile(path, "same", fixture.defaultModificationTime + 60));
        }
        QVERIFY(JournalTestAccess::refuse(
            JournalTestAccess::database(fixture.journal), operation, "metadata", "new.path = 'a.txt'"));
        fixture.server.clearRequests();

        // The item ends once, failed, and so does the run.
        QVERIFY(fixture.run());
        QCOMPARE(fixture.log.finished.last(), false);
        const auto ends = std::count_if(fixture.log.completed.cbegin(), fixture.log.completed.cend(),
            [&path](const SyncFileItemPtr &item) { return item->_file == path; });
        QCOMPARE(ends, 1);
        QCOMPARE(fixture.log.item(path)->_status, SyncFileItem::NormalError);
        for (const QByteArray method : {"GET", "PUT", "DELETE", "MOVE"})
            QCOMPARE(fixture.requestCount(method), 0);

        // Once the journal takes the record again, the next run writes it.
        QVERIFY(
            JournalTestAccess::run(JournalTestAccess::database(fixture.journal), "DROP TRIGGER refuse_" + operation));
        QVERIFY(fixture.runSucceeds());
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(fixture.localPath(path), &inode));
        QCOMPARE(fixture.record(path)._inode, inode);
        QCOMPARE(fixture.record(path)._modtime, QFileInfo(file).lastModified().toSecsSinceEpoch());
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
        // server, the downloaded bytes tell that it is the same file; nothing goes up, no copy is made.
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("alpha 2")).checksums.clear();
        QVERIFY(fixture.writeLocalFile(QStringLiteral("a.txt"), "alpha 2"));
        // b.txt is only written anew here, with the same content and time: its checksum stays.
        const QString b = fixture.localPath(QStringLiteral("b.txt"));
        QVERIFY(QFile::remove(b));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("b.txt"), "beta"));
        fixture.server.clearRequests();
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.requestCount("GET"), 1);
        QCOMPARE(fixture.requestCount("PUT"), 0);
        QCOMPARE(conflictCopies(fixture), QStringList());

        const SyncJournalFileRecord a = fixture.record(QStringLiteral("a.txt"));
        QCOMPARE(a._fileSize, 7);
        QCOMPARE(a._etag, fixture.tree.item(QStringLiteral("a.txt")).etag);
        QVERIFY2(a._checksumHeader != alphaChecksum, a._checksumHeader.constData());
        QCOMPARE(fixture.record(QStringLiteral("b.txt"))._checksumHeader, betaChecksum);
    }

    void modificationTimesOutsideTheRange_data()
    {
        // Where the time is at first: on the local file, on the server's, or on both and in the
        // journal, as an upload of a local file with a time past the range used to leave them.
        QTest::addColumn<QString>("side");
        QTest::addColumn<qint64>("time");
        // The time both sides and the journal end with.
        QTest::addColumn<qint64>("syncedTime");
        const qint64 year = 365 * 86400;
        const qint64 latest = 0xFFFFFFFE;
        for (const char *side : {"local", "server", "synced"}) {
            if (qstrcmp(side, "synced") != 0) {
                QTest::addRow("%s, 1969", side) << QString::fromLatin1(side) << -year << qint64(1);
                QTest::addRow("%s, 1970", side) << QString::fromLatin1(side) << qint64(0) << qint64(1);
            }
            QTest::addRow("%s, 2106", side) << QString::fromLatin1(side) << latest + 1 << latest;
            QTest::addRow("%s, 2200", side) << QString::fromLatin1(side) << latest + 94 * year << latest;
        }
    }

    void modificationTimesOutsideTheRange()
    {
        QFETCH(QString, side);
        QFETCH(qint64, time);
        QFETCH(qint64, syncedTime);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("a.txt");
        if (side == QLatin1String("synced")) {
            fixture.tree.addFile(path, QByteArray("content"));
            QVERIFY(fixture.writeLocalFile(path, "content"));
            QVERIFY(fixture.runSucceeds());
            QVERIFY(fixture.runSucceeds());
            SyncJournalFileRecord record = fixture.record(path);
            QVERIFY(record.isValid());
            fixture.tree.setModificationTime(path, time);
            QVERIFY(fixture.writeLocalFile(path, "content", time));
            record._modtime = time;
            record._etag = fixture.tree.item(path).etag;
            QVERIFY(fixture.journal.setFileRecord(record));
        } else if (side == QLatin1String("server")) {
            fixture.tree.addFile(path, QByteArray("content"));
            fixture.tree.setModificationTime(path, time);
        } else {
            QVERIFY(fixture.writeLocalFile(path, "content", time));
            QCOMPARE(qint64(FileSystem::getModTime(fixture.localPath(path))), time);
        }

        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(path), QByteArray("content"));
        QCOMPARE(fixture.tree.content(path).bytes(), QByteArray("content"));
        QCOMPARE(qint64(FileSystem::getModTime(fixture.localPath(path))), syncedTime);
        QCOMPARE(fixture.record(path)._modtime, syncedTime);
        if (side == QLatin1String("local"))
            QCOMPARE(fixture.tree.item(path).modificationTime, syncedTime);

        // Later runs find both sides as the first left them.
        for (int run = 0; run < 2; ++run) {
            fixture.server.clearRequests();
            QVERIFY(fixture.runSucceeds());
            for (const auto &item : std::as_const(fixture.log.completed))
                QVERIFY2(item->_status == SyncFileItem::Success || item->_status == SyncFileItem::NoStatus,
                    qPrintable(item->_file + u' ' + item->errorString()));
            QCOMPARE(fixture.requestCount("GET"), 0);
            QCOMPARE(fixture.requestCount("PUT"), 0);
        }
        QVERIFY(fixture.log.completed.isEmpty());
        QCOMPARE(qint64(FileSystem::getModTime(fixture.localPath(path))), syncedTime);
        QCOMPARE(fixture.record(path)._modtime, syncedTime);
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);
    }

    void abortDuringPropagation()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        for (int i = 0; i < 40; ++i)
            fixture.tree.addFile(QStringLiteral("F/file%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray(1000, 'x'));
        // Aborted as soon as the first file has arrived: it is reported without waiting for others.
        const Timings::Override promptReports(
            withInterval(&Timings::confirmedTransferReportDelay, std::chrono::milliseconds(0)));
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
        // A crash after the server stored an upload and before the client took in its answer
        // leaves the file on the server and no record of it: the next run finds the same content
        // on both sides, records it, and keeps no conflict copy.
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QStringList paths {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("C/c.txt")};
        for (const QString &path : paths)
            QVERIFY(fixture.writeLocalFile(path, "local " + path.toUtf8()));
        // The journal files as the crash leaves them: copied when the server has stored the first
        // upload, before its answer reaches the client in this process.
        const QString crashed = fixture.dir.filePath(QStringLiteral("crashed.db"));
        QString firstUploaded;
        fixture.model.afterRequest(
            "PUT", EngineFixture::davPath(QStringLiteral("*")),
            [&](const Testing::ServerRequest &request) {
                firstUploaded = request.path.mid(EngineFixture::davPath(QString()).size());
                QVERIFY(copyJournalFiles(fixture.journal.databaseFilePath(), crashed));
            },
            1);
        QVERIFY(fixture.runSucceeds());
        QVERIFY(paths.contains(firstUploaded));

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
        QCOMPARE(conflictCopies(fixture), QStringList());
    }

    void killAfterConfirmedTransfers_data()
    {
        // "up" and "down": the run is killed right after it reported its nth synced upload or
        // download; "answer": the moment the answer to an upload arrives after it reported its nth
        // synced file.
        QTest::addColumn<QString>("killAt");
        QTest::addColumn<int>("nth");
        QTest::addColumn<int>("parallelJobs");
        // Several transfers at a time: confirmations that come together share a commit, and the
        // kill may fall between the reports of such a group. One at a time, each reported without
        // waiting for others: the next upload's answer comes after the report.
        QTest::newRow("at the answer to an upload after a report") << QStringLiteral("answer") << 1 << 1;
        QTest::newRow("right after the first upload was reported") << QStringLiteral("up") << 1 << 6;
        QTest::newRow("between the reports of the second and the third upload") << QStringLiteral("up") << 2 << 6;
        QTest::newRow("after the last upload was reported") << QStringLiteral("up") << 3 << 6;
        QTest::newRow("right after the first download was reported") << QStringLiteral("down") << 1 << 6;
        QTest::newRow("between the reports of the second and the third download") << QStringLiteral("down") << 2 << 6;
    }

    void killAfterConfirmedTransfers()
    {
        QFETCH(QString, killAt);
        QFETCH(int, nth);
        QFETCH(int, parallelJobs);
        const bool atAnswer = killAt == u"answer";
        if (isChildRun()) {
            // The run that is killed: the parent's sync folder and journal, alice on its server.
            Timings timings = Timings::current();
            if (atAnswer)
                timings.confirmedTransferReportDelay = std::chrono::milliseconds(0);
            const Timings::Override reportDelay(timings);
            const QString root = qEnvironmentVariable(syncRootVariable);
            SyncJournalDb journal(root + QStringLiteral(".sync_0123456789ab.db"));
            SyncOptions options;
            options.setIsCmd(true);
            options._parallelNetworkJobs = parallelJobs;
            const AccountPtr account = makeAccount(QUrl(qEnvironmentVariable(serverUrlVariable)));
            SyncEngine engine(account, root, options, QStringLiteral("/"), &journal);
            engine.excludedFiles().addManualExclude(QStringLiteral(".*.~*"));
            QFile reported(reportedFilesPath(root));
            QVERIFY(reported.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            int reports = 0;
            QObject::connect(
                account->networkAccessManager(), &QNetworkAccessManager::finished, [&](const QNetworkReply *reply) {
                    if (atAnswer && reports >= nth && reply->operation() == QNetworkAccessManager::PutOperation)
                        ::kill(::getpid(), SIGKILL);
                });
            QObject::connect(&engine, &SyncEngine::itemCompleted, [&](const SyncFileItemPtr &item) {
                if (item->_type != TirvoEnums::ItemTypeFile || item->_status != SyncFileItem::Success)
                    return;
                reported.write(item->_file.toUtf8() + '\n');
                const bool counted = atAnswer || killAt == (item->_direction == SyncFileItem::Up ? u"up" : u"down");
                if (counted && ++reports == nth && !atAnswer)
                    ::kill(::getpid(), SIGKILL);
            });
            bool finished = false;
            QObject::connect(&engine, &SyncEngine::finished, [&finished] { finished = true; });
            engine.startSync();
            QVERIFY(waitUntil([&finished] { return finished; }));
            QFAIL("the run was not killed");
        }

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("changed.txt"), "first version"));
        QVERIFY(fixture.runSucceeds());
        // The work of the run that is killed: a changed file and two new ones up, three new ones
        // down.
        QMap<QString, QByteArray> expected {
            {QStringLiteral("changed.txt"), "second version, longer"},
            {QStringLiteral("new.txt"), "a new file"},
            {QStringLiteral("C/other.txt"), "another new file"},
            {QStringLiteral("down.txt"), "a file from the server"},
            {QStringLiteral("down2.txt"), "a second file from the server"},
            {QStringLiteral("D/down3.txt"), "a third file from the server"},
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (it.key().contains(u"down"))
                fixture.tree.addFile(it.key(), it.value());
            else
                QVERIFY(fixture.writeLocalFile(it.key(), it.value(), EngineFixture::defaultModificationTime + 60));
        }
        fixture.journal.close();
        QProcess child;
        QSignalSpy ended(&child, &QProcess::finished);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(serverUrlVariable), fixture.account->url().toString());
        environment.insert(QString::fromLatin1(syncRootVariable), fixture.localRoot);
        startCurrentTestInChild(child, environment);
        QVERIFY(ended.wait(TestTimeouts::wait));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // The user edits every file that the killed run reported as synced.
        QFile reportedFile(reportedFilesPath(fixture.localRoot));
        QVERIFY(reportedFile.open(QIODevice::ReadOnly));
        const QStringList reported = QString::fromUtf8(reportedFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!reported.isEmpty());
        for (const QString &path : reported) {
            QVERIFY2(expected.contains(path), qPrintable(path));
            expected[path] = "edited after the kill: " + path.toUtf8();
            QVERIFY(fixture.writeLocalFile(path, expected[path], EngineFixture::defaultModificationTime + 120));
        }

        // The next run takes every file as it is: the edits go up, nothing becomes a conflict.
        fixture.makeEngine();
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(conflictCopies(fixture), QStringList());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QString &path = it.key();
            QCOMPARE(fixture.readLocalFile(path), it.value());
            QCOMPARE(fixture.tree.content(path).bytes(), it.value());
            const SyncJournalFileRecord record = fixture.record(path);
            QCOMPARE(record._etag, fixture.tree.item(path).etag);
            // The checksums that the server and the journal keep are those of the content.
            for (const QByteArray &checksums : {fixture.tree.item(path).checksums, record._checksumHeader}) {
                for (const auto &[type, value] : Testing::ContentChecksum::parseList(checksums))
                    QVERIFY2(Testing::ContentChecksum::sameValue(
                                 type, value, Testing::ContentChecksum::compute(type, fixture.tree.content(path))),
                        qPrintable(path + QLatin1Char(' ') + QString::fromLatin1(checksums)));
            }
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
