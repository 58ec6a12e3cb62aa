// Whole sync runs with local changes that the run must take as they are: a file that became a
// folder, the plaintext left by a decryption that was killed, a folder swapped for a link to a
// folder outside while the run writes into it, a case-clash copy the user edited, files replaced
// or rewritten behind the program's back with their size and time kept, files whose metadata
// alone changed, a tree deeper than the system takes by a full path, and folders that cannot be
// listed. Every local write, new folder, rename and removal stays inside the sync folder,
// and no edit is removed or left behind.
#include "conflictrecord.h"
#include "journaltestsupport.h"
#include "localfolderfaults.h"
#include "logrecorder.h"
#include "platform/reachablepaths.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/propagatedownloadencrypted.h"
#include "syncenginetesthelpers.h"
#include "transfertesthelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>
#include <climits>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

/// How a file changes behind the program's back, its size and (whole-second) time kept.
enum class Change {
    /// Between two runs, replaced by other content with the old time (cp -p, a restore).
    ReplacedKeepingTime,
    /// Between two runs, rewritten in place (the same inode) and its time put back to the
    /// nanosecond (cp -p onto the file, a tool that restores the time).
    RewrittenKeepingTime,
    /// While it goes up, replaced by other content dated in the same second (an editor's save).
    ReplacedWhileSending,
    /// While its chunks go up, rewritten in place and its time put back to the nanosecond.
    RewrittenWhileSending,
    /// Its folder moved to another disk and back (every inode new); one file in it was replaced by
    /// other content with its time kept on the way.
    FolderMovedAcrossDisks,
    /// Edited after an upload the server stored while its reply was lost: the server lists the
    /// checksum of the content sent then, which the upload's resume record names too.
    EditedAfterLostReply,
};

enum class Protocol { OneRequest, FirstChunking, SecondChunking };

/// What happens to a synced file before a run: a change of its metadata only, or an action of the
/// program's own on it.
enum class Action {
    /// Its mode changed (chmod): its status change time moves, its content and time stay.
    ModeChanged,
    /// Dated again to the very time it had (touch -d).
    TouchedToItsTime,
    /// Made writable by others, which the program takes back.
    MadeWritableByOthers,
    /// Changed on the server and downloaded.
    Downloaded,
    /// Changed on the server, read-only there, and downloaded.
    DownloadedReadOnly,
    /// Edited locally and uploaded.
    Uploaded,
    /// Renamed on the server and so renamed locally.
    RenamedOnTheServer,
    /// Its journal comes from an older version, which kept no times to the nanosecond.
    JournalOfAnOlderVersion,
};

constexpr qint64 chunkSize = 64 * 1024;

/// The temporary files of downloads below the folder, relative to it.
QStringList temporaryFilesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator entries(folder, {QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext())
        found.append(entries.next().mid(folder.size()));
    return found;
}

/// A folder on the server whose local path is longer than the system takes whole.
QString deepServerFolder()
{
    return QStringLiteral("far/") + QString(200, u'f').append(u'/').repeated(24) + QStringLiteral("A");
}

/// The first line logged that names an entry by the descriptor of the folder it was reached
/// through, shortened; empty when none does.
QString lineNamingADescriptor(const LogRecorder &log)
{
    for (const QString &line : log.lines()) {
        if (line.contains(QLatin1String("/proc/self/fd/")))
            return line.left(300);
    }
    return {};
}

/// An engine fixture whose local tree may be deeper than path calls take: what it holds is
/// removed through its folders at the end.
struct DeepTreeFixture : EngineFixture
{
    ~DeepTreeFixture() { removeDeepContents(localRoot); }

    /// Puts the file on the server and runs; whether it came down with that content.
    bool cameDown(const QString &path, const QByteArray &content)
    {
        tree.addFile(path, content);
        return runSucceeds() && readDeepFile(localRoot, path) == content;
    }
};

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Protocol)
Q_DECLARE_METATYPE(Action)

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

        // The folder goes up with its contents in one run, with no error on the way.
        QVERIFY(fixture.runSucceeds());
        QVERIFY(fixture.tree.item(QStringLiteral("x")).isCollection);
        for (const auto &item : std::as_const(fixture.log.completed))
            QVERIFY2(item->errorString().isEmpty(), qPrintable(item->_file + u' ' + item->errorString()));
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);
        QCOMPARE(fixture.tree.content(QStringLiteral("x/a.txt")).bytes(), QByteArray("a"));
        QCOMPARE(fixture.tree.content(QStringLiteral("x/b.txt")).bytes(), QByteArray("b"));
    }

    // A run that walks some local paths only (those of change notices) takes the rest from the
    // journal. A folder deleted on the server that it walked for a path in it holds a change in a
    // subfolder it did not walk, made before the run and not yet noticed: the removal keeps the
    // change, and a full run takes it up. Without a change the folder goes.
    void changeBelowAFolderWalkedInPart_data()
    {
        QTest::addColumn<QString>("changed");

        QTest::newRow("nothing changed") << QString();
        QTest::newRow("file edited") << QStringLiteral("d/e/f.txt");
        QTest::newRow("file made") << QStringLiteral("d/e/new.txt");
    }

    void changeBelowAFolderWalkedInPart()
    {
        QFETCH(QString, changed);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        // A file beside the folder stays: the run is no removal of everything.
        fixture.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        fixture.tree.addFile(QStringLiteral("d/x.txt"), QByteArray("x"));
        fixture.tree.addFile(QStringLiteral("d/e/f.txt"), QByteArray("synced"));
        QVERIFY(fixture.runSucceeds());
        const QByteArray edit = "the local edit";
        if (!changed.isEmpty())
            QVERIFY(fixture.writeLocalFile(changed, edit, fixture.defaultModificationTime + 60));
        // Well before the run: its start does not tell the change.
        QTest::qWait(50);
        fixture.tree.remove(QStringLiteral("d"));

        fixture.engine->setLocalDiscoveryOptions(
            LocalDiscoveryEnums::DatabaseAndFilesystem, {QStringLiteral("d/x.txt")});
        QVERIFY(fixture.run());
        if (changed.isEmpty()) {
            QVERIFY(!QFileInfo::exists(fixture.localPath(QStringLiteral("d"))));
            return;
        }
        QCOMPARE(fixture.readLocalFile(changed), edit);

        fixture.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
        QVERIFY(fixture.runUntilSettled());
        QCOMPARE(fixture.readLocalFile(changed), edit);
        QCOMPARE(fixture.tree.content(changed).bytes(), edit);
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
        const auto temporaries = [&] { return temporaryFilesBelow(fixture.localRoot); };

        QVERIFY(fixture.run());
        QVERIFY(swapped);
        QCOMPARE(fixture.log.finished.last(), false);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Every download finds the link: one under way when the server's answer comes, before it
        // makes its temporary file; one that starts later before it sends its request.
        int refused = 0;
        for (int i = 0; i < 12; ++i) {
            const QString name = QStringLiteral("A/n%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            const SyncFileItemPtr item = fixture.log.item(name);
            QVERIFY2(item, qPrintable(name));
            QVERIFY2(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::SoftError,
                qPrintable(name));
            if (item->errorString().contains(QStringLiteral("is no longer a folder")))
                ++refused;
            QVERIFY(!fixture.record(name).isValid());
        }
        QVERIFY(refused > 0);
        QCOMPARE(temporaries(), QStringList());

        // Later runs leave nothing outside either.
        QVERIFY(fixture.run());
        QVERIFY(fixture.run());
        QCOMPARE(temporaries(), QStringList());
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A small download's body is written to its temporary file on a worker, into the folder that was
    // checked right before: a folder swapped for a link after that check gets nothing through the
    // link, and neither that nor a run stopped while the worker writes leaves a temporary file, a
    // resume entry or a record; after the stop, the next run downloads the file.
    void bodyWrittenOnAWorker_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("folder swapped for a link") << false;
        QTest::newRow("run stopped") << true;
    }
    void bodyWrittenOnAWorker()
    {
        QFETCH(bool, stopped);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());
        const QString name = QStringLiteral("A/new.txt");
        fixture.tree.addFile(name, QByteArray("new"));

        const QString outside = fixture.dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        const QString folder = fixture.localPath(QStringLiteral("A"));
        const QString moved = fixture.dir.filePath(QStringLiteral("moved"));
        // Whatever is ever made in the folder outside, even if removed again, shows here.
        const int outsideEvents = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(outsideEvents >= 0);
        const auto closeEvents = qScopeGuard([&] { ::close(outsideEvents); });
        QVERIFY(inotify_add_watch(outsideEvents, QFile::encodeName(outside).constData(), IN_CREATE | IN_MOVED_TO) >= 0);
        bool acted = false;
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.propagator.download.debug=true"));
        const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        {
            LogRecorder log;
            log.runOnMessage(QStringLiteral("goes to its temporary file on a worker"), [&] {
                if (stopped) {
                    QMetaObject::invokeMethod(fixture.engine.get(), &SyncEngine::abort, Qt::QueuedConnection);
                    acted = true;
                } else {
                    acted = QFile::rename(folder, moved) && QFile::link(outside, folder);
                }
            });
            QVERIFY(fixture.run());
        }
        QVERIFY(acted);
        QCOMPARE(fixture.log.finished.last(), false);
        char event[sizeof(struct inotify_event) + NAME_MAX + 1];
        QCOMPARE(::read(outsideEvents, event, sizeof event), ssize_t(-1));
        QCOMPARE(temporaryFilesBelow(fixture.dir.path()), QStringList());
        QVERIFY(!fixture.journal.getDownloadInfo(name)._valid);
        QVERIFY(!fixture.record(name).isValid());
        const SyncFileItemPtr item = fixture.log.item(name);
        QVERIFY(item);
        QVERIFY(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::SoftError);
        if (!stopped) {
            QVERIFY2(
                item->errorString().contains(QStringLiteral("is no longer a folder")), qPrintable(item->errorString()));
            QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList {QStringLiteral("kept.txt")});
            return;
        }
        QVERIFY(fixture.runUntilSettled());
        QCOMPARE(fixture.readLocalFile(name), QByteArray("new"));
        QVERIFY(fixture.record(name).isValid());
    }

    // A run stopped while the worker moves a small download into place waits for it: the file is
    // in place with the record of the file that is there, and neither a temporary file nor a resume
    // entry is left.
    void runStoppedWhileTheFileGoesIntoPlace()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());
        const QString name = QStringLiteral("A/new.txt");
        fixture.tree.addFile(name, QByteArray("new"));
        bool stopped = false;
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.propagator.download.debug=true"));
        const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        {
            LogRecorder log;
            log.runOnMessage(QStringLiteral("goes into place on the writer's worker"), [&] {
                QMetaObject::invokeMethod(fixture.engine.get(), &SyncEngine::abort, Qt::QueuedConnection);
                stopped = true;
            });
            QVERIFY(fixture.run());
        }
        QVERIFY(stopped);
        QCOMPARE(fixture.log.finished.last(), false);
        QCOMPARE(fixture.readLocalFile(name), QByteArray("new"));
        const auto placed = FileSystem::regularFileStat(fixture.localPath(name));
        QVERIFY(placed);
        const SyncJournalFileRecord record = fixture.record(name);
        QVERIFY(record.isValid());
        QCOMPARE(record._inode, placed->inode);
        QCOMPARE(record._changeTimeNsec, placed->changeTimeNsec);
        QCOMPARE(temporaryFilesBelow(fixture.dir.path()), QStringList());
        QVERIFY(!fixture.journal.getDownloadInfo(name)._valid);
    }

    // A tree deeper than the system takes by a full path syncs as any other, both ways, beside the
    // rest of the sync folder: its files are reached through their folders, opened one below the
    // other from the sync folder. New files, edits and removals of files and folders go to the
    // other side. The log names them by their paths.
    void treeDeeperThanAPath()
    {
        const LogRecorder log;
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const auto removeTree = qScopeGuard([&] { QVERIFY(removeDeepContents(fixture.localRoot)); });
        QVERIFY(QDir().mkpath(fixture.localPath(QStringLiteral("deep"))));
        const QString localFile = QStringLiteral("deep/")
            + makeDeepTree(fixture.localPath(QStringLiteral("deep")), PATH_MAX + 100, "deep.txt", "deep");
        QVERIFY(localFile.endsWith(QStringLiteral("/deep.txt")));
        // Dated as the other files: a file written just now waits for a later run.
        QVERIFY(writeDeepFile(fixture.localRoot, localFile, "deep", EngineFixture::defaultModificationTime));
        const QString serverFile = deepServerFolder() + QStringLiteral("/far.txt");
        for (const QString &file : {localFile, serverFile})
            QVERIFY(QFile::encodeName(fixture.localPath(file)).size() > PATH_MAX);
        fixture.tree.addFile(serverFile, QByteArray("from the server"));
        const QString innerFile = deepServerFolder() + QStringLiteral("/inner/g.txt");
        fixture.tree.addFile(innerFile, QByteArray("g"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("a.txt"), "a"));
        fixture.tree.addFile(QStringLiteral("sub/b.txt"), QByteArray("b"));

        const auto checkRun = [&] {
            QVERIFY(fixture.runSucceeds());
            QCOMPARE(fixture.log.syncErrors, QStringList());
            for (const auto &item : std::as_const(fixture.log.completed))
                QVERIFY2(item->errorString().isEmpty(),
                    qPrintable(item->_file.right(100) + u' ' + item->errorString().left(200)));
        };
        checkRun();
        QCOMPARE(fixture.tree.content(localFile).bytes(), QByteArray("deep"));
        QCOMPARE(readDeepFile(fixture.localRoot, serverFile), QByteArray("from the server"));
        QCOMPARE(readDeepFile(fixture.localRoot, innerFile), QByteArray("g"));
        QCOMPARE(fixture.tree.content(QStringLiteral("a.txt")).bytes(), QByteArray("a"));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("sub/b.txt")), QByteArray("b"));
        for (const QString &file : {localFile, serverFile})
            QVERIFY(fixture.record(file).isValid());

        QVERIFY(
            writeDeepFile(fixture.localRoot, localFile, "deep, edited", EngineFixture::defaultModificationTime + 10));
        fixture.tree.addFile(serverFile, QByteArray("from the server, edited"));
        checkRun();
        QCOMPARE(fixture.tree.content(localFile).bytes(), QByteArray("deep, edited"));
        QCOMPARE(readDeepFile(fixture.localRoot, serverFile), QByteArray("from the server, edited"));

        // Nothing is left to do once both sides agree.
        const qsizetype transfers = fixture.requestCount("PUT") + fixture.requestCount("GET");
        checkRun();
        QCOMPARE(fixture.requestCount("PUT") + fixture.requestCount("GET"), transfers);

        QVERIFY(removeDeepEntry(fixture.localRoot, localFile));
        fixture.tree.remove(serverFile);
        checkRun();
        QVERIFY(!fixture.tree.contains(localFile));
        QVERIFY(!deepEntryExists(fixture.localRoot, serverFile));
        QVERIFY(deepEntryExists(fixture.localRoot, innerFile));
        for (const QString &file : {localFile, serverFile})
            QVERIFY(!fixture.record(file).isValid());

        // So do deep folders, with what they hold.
        const QString localFolder = localFile.section(u'/', 0, -2);
        QVERIFY(removeDeepEntry(fixture.localRoot, localFolder));
        fixture.tree.remove(deepServerFolder());
        checkRun();
        QVERIFY(!fixture.tree.contains(localFolder));
        QVERIFY(fixture.tree.contains(localFolder.section(u'/', 0, -2)));
        QVERIFY(!deepEntryExists(fixture.localRoot, deepServerFolder()));
        QVERIFY(deepEntryExists(fixture.localRoot, deepServerFolder().section(u'/', 0, -2)));
        for (const QString &path : {localFolder, deepServerFolder(), innerFile})
            QVERIFY(!fixture.record(path).isValid());
        QCOMPARE(lineNamingADescriptor(log), QString());
    }

    // A deep folder goes while files come down into it, and a link to a folder outside takes its
    // place: nothing is written through the link.
    void deepFolderSwappedForALinkDuringARun()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const auto removeTree = qScopeGuard([&] { QVERIFY(removeDeepContents(fixture.localRoot)); });
        const QString folder = deepServerFolder();
        fixture.tree.addFile(folder + QStringLiteral("/kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(readDeepFile(fixture.localRoot, folder + QStringLiteral("/kept.txt")), QByteArray("kept"));
        for (int i = 0; i < 12; ++i)
            fixture.tree.addFile(
                folder + QStringLiteral("/n%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray("new"));

        const QString outside = fixture.dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        const QByteArray moved = QFile::encodeName(fixture.dir.filePath(QStringLiteral("moved")));
        const QByteArray name = QFile::encodeName(folder.section(u'/', -1));
        bool swapped = false;
        fixture.model.onRequest("GET", DavServer::davPath(folder + u'/') + u'*', [&](const ServerRequest &) {
            const int parent = openDeepFolder(fixture.localRoot, folder.section(u'/', 0, -2));
            swapped = parent >= 0 && ::renameat(parent, name.constData(), AT_FDCWD, moved.constData()) == 0
                && ::symlinkat(QFile::encodeName(outside).constData(), parent, name.constData()) == 0;
            if (parent >= 0)
                ::close(parent);
        });

        QVERIFY(fixture.run());
        QVERIFY(swapped);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        for (int i = 0; i < 12; ++i) {
            const QString file = folder + QStringLiteral("/n%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            const SyncFileItemPtr item = fixture.log.item(file);
            QVERIFY2(item, qPrintable(file.right(100)));
            QVERIFY2(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::SoftError,
                qPrintable(file.right(100)));
            QVERIFY(!fixture.record(file).isValid());
        }

        // Later runs leave nothing outside either.
        QVERIFY(fixture.run());
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A file or a folder moved within the deep part of the tree, into it or out of it, on either
    // side, is moved on the other side as it is: nothing is sent or fetched again, nothing is lost,
    // and the log names it by its path.
    void deepEntryMoved_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("onTheServer");
        const QString deep = deepServerFolder();
        const struct
        {
            const char *name;
            QString from;
            QString to;
        } moves[] = {
            {"file renamed in the deep part", deep + QStringLiteral("/f.txt"), deep + QStringLiteral("/g.txt")},
            {"file moved into the deep part", QStringLiteral("top/t.txt"), deep + QStringLiteral("/t.txt")},
            {"file moved out of the deep part", deep + QStringLiteral("/f.txt"), QStringLiteral("top/f.txt")},
            {"folder renamed in the deep part", deep + QStringLiteral("/sub"), deep + QStringLiteral("/sub2")},
            {"folder moved into the deep part", QStringLiteral("top/folder"), deep + QStringLiteral("/folder")},
            {"folder moved out of the deep part", deep + QStringLiteral("/sub"), QStringLiteral("top/sub")},
        };
        for (const auto &move : moves) {
            for (const bool onTheServer : {false, true}) {
                QTest::addRow("%s, %s", move.name, onTheServer ? "on the server" : "here")
                    << move.from << move.to << onTheServer;
            }
        }
    }
    void deepEntryMoved()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, onTheServer);
        const LogRecorder log;
        DeepTreeFixture fixture;
        QVERIFY(fixture.listening);
        const QString deep = deepServerFolder();
        const QMap<QString, QByteArray> files {{deep + QStringLiteral("/f.txt"), "f"},
            {deep + QStringLiteral("/sub/s.txt"), "s"}, {QStringLiteral("top/t.txt"), "t"},
            {QStringLiteral("top/folder/u.txt"), "u"}};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            fixture.tree.addFile(it.key(), it.value());
        QVERIFY(fixture.runSucceeds());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QCOMPARE(readDeepFile(fixture.localRoot, it.key()), it.value());

        if (onTheServer) {
            QString error;
            QVERIFY2(fixture.tree.move(from, to, &error), qPrintable(error));
        } else {
            QVERIFY(moveDeepEntry(fixture.localRoot, from, to));
        }
        const qsizetype transfers = fixture.requestCount("PUT") + fixture.requestCount("GET");
        QVERIFY(fixture.runSucceeds());
        for (const auto &item : std::as_const(fixture.log.completed))
            QVERIFY2(item->errorString().isEmpty(),
                qPrintable(item->_file.right(100) + u' ' + item->errorString().left(200)));
        QCOMPARE(fixture.requestCount("PUT") + fixture.requestCount("GET"), transfers);
        QCOMPARE(fixture.requestCount("MOVE"), onTheServer ? 0 : 1);

        // Both sides hold every file at its new place, and the journal knows them there alone.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const bool moved = it.key() == from || it.key().startsWith(from + u'/');
            const QString now = moved ? to + it.key().mid(from.size()) : it.key();
            QVERIFY2(fixture.tree.contains(now), qPrintable(now.right(100)));
            QCOMPARE(fixture.tree.content(now).bytes(), it.value());
            QCOMPARE(readDeepFile(fixture.localRoot, now), it.value());
            QVERIFY(fixture.record(now).isValid());
            if (moved) {
                QVERIFY(!fixture.tree.contains(it.key()));
                QVERIFY(!deepEntryExists(fixture.localRoot, it.key()));
                QVERIFY(!fixture.record(it.key()).isValid());
            }
        }
        QVERIFY(!deepEntryExists(fixture.localRoot, from));
        QVERIFY(!fixture.tree.contains(from));

        // Nothing is left to do.
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.log.completed.size(), 0);
        QCOMPARE(lineNamingADescriptor(log), QString());
    }

    // A deep file edited on both sides keeps both versions: the server's at its name, this side's
    // in a conflict copy beside it. The log names them by their paths.
    void deepFileEditedOnBothSides()
    {
        const LogRecorder log;
        DeepTreeFixture fixture;
        QVERIFY(fixture.listening);
        const QString folder = deepServerFolder();
        const QString file = folder + QStringLiteral("/f.txt");
        QVERIFY(fixture.cameDown(file, "first"));

        QVERIFY(writeDeepFile(fixture.localRoot, file, "edited here", EngineFixture::defaultModificationTime + 10));
        fixture.tree.addFile(file, QByteArray("edited on the server"));
        QVERIFY(fixture.run());
        QVERIFY(fixture.log.finished.last());
        const SyncFileItemPtr conflict = fixture.log.item(file);
        QVERIFY(conflict);
        QCOMPARE(conflict->_status, SyncFileItem::Conflict);
        QVERIFY(fixture.runUntilSettled());

        QCOMPARE(readDeepFile(fixture.localRoot, file), QByteArray("edited on the server"));
        QCOMPARE(fixture.tree.content(file).bytes(), QByteArray("edited on the server"));
        const QStringList names = deepFolderEntries(fixture.localRoot, folder);
        QCOMPARE(names.size(), 2);
        const QString copy = names.at(0) == QStringLiteral("f.txt") ? names.at(1) : names.at(0);
        QVERIFY2(copy.startsWith(QStringLiteral("f (conflicted copy ")), qPrintable(copy));
        QCOMPARE(readDeepFile(fixture.localRoot, folder + u'/' + copy), QByteArray("edited here"));
        QCOMPARE(lineNamingADescriptor(log), QString());
    }

    // An error of a deep entry tells its path relative to the sync folder, as the user knows it,
    // never the descriptor the run reached it through.
    void deepEntryErrorTellsItsPath()
    {
        DeepTreeFixture fixture;
        QVERIFY(fixture.listening);
        const QString folder = deepServerFolder();
        QVERIFY(fixture.cameDown(folder + QStringLiteral("/kept.txt"), "kept"));
        // A file takes the place of a new folder after discovery, so that the folder cannot be made.
        const QString newFolder = folder + QStringLiteral("/new");
        fixture.tree.addFile(newFolder + QStringLiteral("/n.txt"), QByteArray("n"));
        bool inTheWay = false;
        QObject::connect(fixture.engine.get(), &SyncEngine::aboutToPropagate, [&](SyncFileItemVector &) {
            const int parent = openDeepFolder(fixture.localRoot, folder);
            const int file = parent < 0 ? -1 : ::openat(parent, "new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            inTheWay = file >= 0;
            for (const int fd : {parent, file}) {
                if (fd >= 0)
                    ::close(fd);
            }
        });

        QVERIFY(fixture.run());
        QVERIFY(inTheWay);
        const SyncFileItemPtr failed = fixture.log.item(newFolder);
        QVERIFY(failed);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QVERIFY2(
            !failed->errorString().contains(QStringLiteral("/proc/")), qPrintable(failed->errorString().left(300)));
        QVERIFY2(failed->errorString().contains(newFolder), qPrintable(failed->errorString().left(300)));
    }

    // A deep file or folder that the server removed goes to the trash when the user prefers it,
    // recorded there under its path in the sync folder, so that it can be put back.
    void deepEntryRemovedIntoTheTrash_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("file");
        QTest::newRow("a file") << QStringLiteral("gone.txt") << QStringLiteral("gone.txt");
        QTest::newRow("a folder") << QStringLiteral("gone") << QStringLiteral("gone/inner.txt");
    }
    void deepEntryRemovedIntoTheTrash()
    {
        QFETCH(QString, removed);
        QFETCH(QString, file);
        DeepTreeFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(fixture.dir.filePath(QStringLiteral("data"))));
        const auto restore = qScopeGuard([&previous] { qputenv("XDG_DATA_HOME", previous); });
        fixture.options._moveFilesToTrash = true;
        fixture.makeEngine();
        const QString folder = deepServerFolder();
        fixture.tree.addFile(folder + QStringLiteral("/kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.cameDown(folder + u'/' + file, "kept in the trash"));

        fixture.tree.remove(folder + u'/' + removed);
        QVERIFY(fixture.runSucceeds());
        QVERIFY(!deepEntryExists(fixture.localRoot, folder + u'/' + removed));
        QFile trashed(fixture.dir.filePath(QStringLiteral("data/Trash/files/")) + file);
        QVERIFY(trashed.open(QIODevice::ReadOnly));
        QCOMPARE(trashed.readAll(), QByteArray("kept in the trash"));
        QFile info(fixture.dir.filePath(QStringLiteral("data/Trash/info/")) + removed + QStringLiteral(".trashinfo"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QByteArray recorded = info.readAll();
        const QByteArray path
            = "\nPath=" + QUrl::toPercentEncoding(fixture.localPath(folder + u'/' + removed), "/") + '\n';
        QVERIFY2(recorded.contains(path), recorded.left(300).constData());
    }

    // More deep folders than a run keeps open: what lies in those beyond is synced by the runs that
    // follow, which the run asks for, and nothing is lost on either side.
    void moreDeepFoldersThanARunKeepsOpen_data()
    {
        QTest::addColumn<bool>("fromTheServer");
        QTest::newRow("new on the server") << true;
        QTest::newRow("new here") << false;
    }
    void moreDeepFoldersThanARunKeepsOpen()
    {
        QFETCH(bool, fromTheServer);
        DeepTreeFixture fixture;
        QVERIFY(fixture.listening);
        const QString deep = deepServerFolder();
        QVERIFY(fixture.cameDown(deep + QStringLiteral("/kept.txt"), "kept"));
        const int folderCount = ReachablePaths::maxOpenFolders + 6;
        QStringList files;
        for (int i = 0; i < folderCount; ++i)
            files.append(deep + QStringLiteral("/k%1/f.txt").arg(i, 2, 10, QLatin1Char('0')));
        for (const QString &file : std::as_const(files)) {
            if (fromTheServer) {
                fixture.tree.addFile(file, file.right(8).toUtf8());
                continue;
            }
            const int parent = openDeepFolder(fixture.localRoot, deep);
            const QByteArray folder = QFile::encodeName(file.section(u'/', -2, -2));
            const bool made = parent >= 0 && ::mkdirat(parent, folder.constData(), 0755) == 0;
            if (parent >= 0)
                ::close(parent);
            QVERIFY(made);
            const int fd = openDeepFolder(fixture.localRoot, file.section(u'/', 0, -2));
            const int created = fd < 0 ? -1 : ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            for (const int open : {fd, created}) {
                if (open >= 0)
                    ::close(open);
            }
            QVERIFY(created >= 0);
            QVERIFY(
                writeDeepFile(fixture.localRoot, file, file.right(8).toUtf8(), EngineFixture::defaultModificationTime));
        }

        // The first run gets through as many as it keeps open and asks for another.
        QVERIFY(fixture.run());
        QVERIFY(fixture.engine->isAnotherSyncNeeded() != SyncEngine::FollowUpNone);
        QVERIFY(fixture.runUntilSettled());
        for (const QString &file : std::as_const(files)) {
            QVERIFY2(fixture.tree.contains(file), qPrintable(file.right(20)));
            QCOMPARE(fixture.tree.content(file).bytes(), file.right(8).toUtf8());
            QCOMPARE(readDeepFile(fixture.localRoot, file), file.right(8).toUtf8());
            QVERIFY(fixture.record(file).isValid());
        }
        QCOMPARE(fixture.tree.content(deep + QStringLiteral("/kept.txt")).bytes(), QByteArray("kept"));
        QCOMPARE(readDeepFile(fixture.localRoot, deep + QStringLiteral("/kept.txt")), QByteArray("kept"));
        QCOMPARE(fixture.requestCount("DELETE"), 0);
    }

    // A folder that cannot be opened or read for a reason of its own is reported as that folder's
    // error, not as an ignored folder: the rest syncs, and what it held is neither deleted on the
    // server nor forgotten. A
    // process short of descriptors or memory cannot list anything, and the run stops.
    void folderThatCannotBeListed_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("runStops");
        QTest::newRow("input/output error") << EIO << false;
        QTest::newRow("a link loop") << ELOOP << false;
        QTest::newRow("a name too long") << ENAMETOOLONG << false;
        QTest::newRow("reading fails") << 0 << false;
        QTest::newRow("no descriptor left") << EMFILE << true;
    }
    void folderThatCannotBeListed()
    {
        QFETCH(int, error);
        QFETCH(bool, runStops);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("broken/kept.txt"), "kept"));
        QVERIFY(fixture.runSucceeds());
        QVERIFY(fixture.writeLocalFile(QStringLiteral("fine/new.txt"), "new"));
        fixture.tree.addFile(QStringLiteral("broken/server.txt"), QByteArray("server"));

        auto fault = std::make_unique<FolderOpenFault>("broken", error);
        QVERIFY(fixture.run());
        QCOMPARE(fixture.tree.content(QStringLiteral("broken/kept.txt")).bytes(), QByteArray("kept"));
        QVERIFY(fixture.record(QStringLiteral("broken/kept.txt")).isValid());
        if (runStops) {
            QCOMPARE(fixture.log.finished.last(), false);
            QCOMPARE(fixture.log.syncErrors.size(), 1);
            QVERIFY(!fixture.tree.contains(QStringLiteral("fine/new.txt")));
            return;
        }
        QCOMPARE(fixture.log.syncErrors, QStringList());
        QCOMPARE(fixture.tree.content(QStringLiteral("fine/new.txt")).bytes(), QByteArray("new"));
        const SyncFileItemPtr failed = fixture.log.item(QStringLiteral("broken"));
        QVERIFY(failed);
        QCOMPARE(failed->_instruction, TirvoEnums::TIRVO_INSTRUCTION_ERROR);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QVERIFY2(failed->errorString().startsWith(QStringLiteral("Directory could not be")),
            qPrintable(failed->errorString()));

        // Once the folder opens again, the next run takes it up as it is.
        fault.reset();
        QVERIFY(fixture.writeLocalFile(QStringLiteral("broken/later.txt"), "later"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.tree.content(QStringLiteral("broken/later.txt")).bytes(), QByteArray("later"));
        QCOMPARE(fixture.tree.content(QStringLiteral("broken/kept.txt")).bytes(), QByteArray("kept"));
        // The server's change in it was not taken as seen.
        QCOMPARE(fixture.readLocalFile(QStringLiteral("broken/server.txt")), QByteArray("server"));
    }

    // A file that changes behind the program's back with its size and time kept (or its time
    // within the second it had) goes up with its own content and checksum, whenever it changes:
    // nothing the system knows (inode, change time, time to the nanosecond, content) is ignored.
    // A file that only moved, its content the recorded one, is not sent.
    void fileChangedBehindTheProgramsBack_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<bool>("serverVerifies");

        QTest::newRow("replaced between runs, time kept")
            << Change::ReplacedKeepingTime << Protocol::OneRequest << true;
        QTest::newRow("rewritten in place between runs, time put back")
            << Change::RewrittenKeepingTime << Protocol::OneRequest << true;
        QTest::newRow("replaced in the same second while it goes up")
            << Change::ReplacedWhileSending << Protocol::OneRequest << true;
        QTest::newRow("rewritten, time put back, while its chunks go up (first protocol)")
            << Change::RewrittenWhileSending << Protocol::FirstChunking << true;
        QTest::newRow("rewritten, time put back, while its chunks go up (first protocol, server without checks)")
            << Change::RewrittenWhileSending << Protocol::FirstChunking << false;
        QTest::newRow("rewritten, time put back, while its chunks go up (second protocol)")
            << Change::RewrittenWhileSending << Protocol::SecondChunking << true;
        QTest::newRow("rewritten, time put back, while its chunks go up (second protocol, server without checks)")
            << Change::RewrittenWhileSending << Protocol::SecondChunking << false;
        QTest::newRow("folder moved across disks") << Change::FolderMovedAcrossDisks << Protocol::OneRequest << true;
        QTest::newRow("edited after an upload whose reply was lost (server without checks)")
            << Change::EditedAfterLostReply << Protocol::OneRequest << false;
    }

    void fileChangedBehindTheProgramsBack()
    {
        QFETCH(Change, change);
        QFETCH(Protocol, protocol);
        QFETCH(bool, serverVerifies);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        QVariantMap dav;
        if (protocol == Protocol::SecondChunking)
            dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
        fixture.account->setCapabilities({{QStringLiteral("dav"), dav},
            {QStringLiteral("checksums"),
                QVariantMap {{QStringLiteral("supportedTypes"), QVariantList {QStringLiteral("SHA1")}}}}});
        fixture.options._initialChunkSize = chunkSize;
        fixture.options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        fixture.makeEngine();
        fixture.model.filesHandler().setVerifiesChecksums(serverVerifies);

        const qint64 size = protocol == Protocol::OneRequest ? 1000 : 3 * chunkSize + 1000;
        const bool inFolder = change == Change::FolderMovedAcrossDisks;
        const QString path = inFolder ? QStringLiteral("A/b.bin") : QStringLiteral("f.bin");
        const QStringList files
            = inFolder ? QStringList {QStringLiteral("A/a.bin"), path, QStringLiteral("A/c.bin")} : QStringList {path};
        const qint64 t0 = EngineFixture::defaultModificationTime * nsecPerSec;
        char seed = 'a';
        for (const QString &file : files)
            QVERIFY(fixture.writeLocalFile(file, patternBytes(size, seed++)));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.tree.content(path).bytes(), patternBytes(size, 'a' + char(files.indexOf(path))));

        // What the user has last: the content that must end up on the server.
        const QByteArray edited = patternBytes(size, 'q');
        const QString local = fixture.localPath(path);
        const QString scratch = fixture.dir.filePath(QStringLiteral("scratch"));
        // The edit the run sends, dated 100.25 s later; the change behind its back keeps its second.
        const qint64 t1 = t0 + 100 * nsecPerSec + nsecPerSec / 4;
        const QString uploadPath = protocol == Protocol::OneRequest ? fixture.davPath(path)
            : protocol == Protocol::FirstChunking ? fixture.davPath(path) + QStringLiteral("-chunking-*")
                                                  : fixture.model.uploadsPath() + QStringLiteral("/*");
        int uploadRequests = 0;
        switch (change) {
        case Change::ReplacedKeepingTime:
            QVERIFY(replaceFile(local, edited, t0, scratch));
            break;
        case Change::RewrittenKeepingTime:
            QVERIFY(rewriteFile(local, edited, t0));
            break;
        case Change::ReplacedWhileSending:
            QVERIFY(rewriteFile(local, patternBytes(size, 'm'), t1));
            fixture.model.onRequest("PUT", uploadPath,
                [&](const ServerRequest &) { QVERIFY(replaceFile(local, edited, t1 + nsecPerSec / 2, scratch)); });
            break;
        case Change::RewrittenWhileSending:
            QVERIFY(rewriteFile(local, patternBytes(size, 'm'), t1));
            fixture.model.onRequest(
                "PUT", uploadPath,
                [&](const ServerRequest &) {
                    if (++uploadRequests == 2)
                        QVERIFY(rewriteFile(local, edited, t1));
                },
                -1);
            break;
        case Change::FolderMovedAcrossDisks: {
            const QString moved = fixture.dir.filePath(QStringLiteral("moved"));
            QVERIFY(QDir().mkpath(moved));
            for (const QString &file : files) {
                const QString name = QFileInfo(file).fileName();
                const QByteArray content = file == path ? edited : fixture.readLocalFile(file);
                QVERIFY(rewriteFile(moved + u'/' + name, content, modificationTimeNsec(fixture.localPath(file))));
            }
            QVERIFY(QDir(fixture.localPath(QStringLiteral("A"))).removeRecursively());
            QVERIFY(QDir().rename(moved, fixture.localPath(QStringLiteral("A"))));
            break;
        }
        case Change::EditedAfterLostReply:
            QVERIFY(rewriteFile(local, patternBytes(size, 'm'), t1));
            fixture.model.addFault("PUT", uploadPath, Fault::lostReply());
            QVERIFY(fixture.run());
            QCOMPARE(fixture.tree.content(path).bytes(), patternBytes(size, 'm'));
            QVERIFY(rewriteFile(local, edited, t1 + 100 * nsecPerSec));
            break;
        }
        fixture.server.clearRequests();

        // The runs a change asks for follow each other.
        for (int run = 0; run < 4; ++run) {
            QVERIFY(fixture.run());
            if (fixture.log.finished.last() && fixture.engine->isAnotherSyncNeeded() == SyncEngine::FollowUpNone)
                break;
        }
        QVERIFY(fixture.log.finished.last());

        QCOMPARE(fixture.readLocalFile(path), edited);
        QCOMPARE(fixture.tree.content(path).bytes(), edited);
        // Whatever checked it, the checksum that came with the content is the content's.
        QCOMPARE(fixture.tree.item(path).checksums, sha1Header(edited));
        QCOMPARE(fixture.record(path)._checksumHeader, sha1Header(edited));
        // No conflict copy, nothing downloaded or removed on either side.
        QCOMPARE(filesBelow(fixture.localRoot), files);
        QCOMPARE(fixture.requestCount("GET"), 0);
        QCOMPARE(fixture.requestCount("DELETE"), 0);
        if (inFolder) {
            // The files that only moved are not sent again.
            QStringList puts;
            for (const auto &request : fixture.server.requests()) {
                if (request.method == "PUT")
                    puts.append(request.path);
            }
            QCOMPARE(puts, QStringList {fixture.davPath(path)});
        }
        for (const QString &file : files) {
            struct stat status = {};
            QCOMPARE(::lstat(QFile::encodeName(fixture.localPath(file)).constData(), &status), 0);
            QCOMPARE(fixture.record(file)._inode, quint64(status.st_ino));
        }
    }

    // A change of a file's metadata only (its mode, its time set to what it was) is examined by the
    // file's content once, and transfers nothing. After the program's own action on a file, and
    // after a journal of an older version was opened, the record names the file as it is: the
    // next run reads no content and transfers nothing.
    void metadataAndOwnChangesAreReadOnce_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("contentReads");
        QTest::addColumn<QByteArray>("transfer");

        QTest::newRow("mode changed") << Action::ModeChanged << 1 << QByteArray();
        QTest::newRow("touched to its time") << Action::TouchedToItsTime << 1 << QByteArray();
        QTest::newRow("made writable by others") << Action::MadeWritableByOthers << 1 << QByteArray();
        QTest::newRow("downloaded") << Action::Downloaded << 0 << QByteArray("GET");
        QTest::newRow("downloaded, read-only") << Action::DownloadedReadOnly << 0 << QByteArray("GET");
        // An edit of the same size is told from a touch by its content.
        QTest::newRow("uploaded") << Action::Uploaded << 1 << QByteArray("PUT");
        QTest::newRow("renamed on the server") << Action::RenamedOnTheServer << 0 << QByteArray();
        QTest::newRow("journal of an older version") << Action::JournalOfAnOlderVersion << 0 << QByteArray();
    }

    void metadataAndOwnChangesAreReadOnce()
    {
        QFETCH(Action, action);
        QFETCH(int, contentReads);
        QFETCH(QByteArray, transfer);

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.account->setCapabilities({{QStringLiteral("checksums"),
            QVariantMap {{QStringLiteral("supportedTypes"), QVariantList {QStringLiteral("SHA1")}}}}});
        fixture.makeEngine();
        const QString name = QStringLiteral("f.bin");
        QVERIFY(fixture.writeLocalFile(name, patternBytes(1000)));
        QVERIFY(fixture.runSucceeds());
        // The next run takes the permissions the server lists, which the upload's reply lacked.
        QVERIFY(fixture.runSucceeds());

        QString path = name;
        QByteArray content = patternBytes(1000);
        const QString local = fixture.localPath(name);
        switch (action) {
        case Action::ModeChanged:
            QVERIFY(QFile::setPermissions(local, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
            break;
        case Action::TouchedToItsTime:
            QVERIFY(setModificationTimeNsec(local, modificationTimeNsec(local)));
            break;
        case Action::MadeWritableByOthers:
            QVERIFY(QFile::setPermissions(local, QFile::permissions(local) | QFile::WriteOther));
            break;
        case Action::DownloadedReadOnly:
            fixture.tree.setPermissions(name, "GDNV");
            [[fallthrough]];
        case Action::Downloaded:
            content = patternBytes(1000, 's');
            fixture.tree.addFile(name, content);
            break;
        case Action::Uploaded:
            content = patternBytes(1000, 'u');
            QVERIFY(rewriteFile(local, content, (EngineFixture::defaultModificationTime + 10) * nsecPerSec));
            break;
        case Action::RenamedOnTheServer: {
            path = QStringLiteral("g.bin");
            QString error;
            QVERIFY2(fixture.tree.move(name, path, &error), qPrintable(error));
            break;
        }
        case Action::JournalOfAnOlderVersion: {
            fixture.journal.close();
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(fixture.journal.databaseFilePath()));
            QVERIFY(JournalTestAccess::run(db, "ALTER TABLE metadata DROP COLUMN modtimeNsec;"));
            QVERIFY(JournalTestAccess::run(db, "ALTER TABLE metadata DROP COLUMN changeTimeNsec;"));
            db.close();
            QVERIFY(!fixture.record(name).hasLocalTimes());
            break;
        }
        }

        const auto contentReadsOfARun = [&fixture] {
            const LogRecorder log;
            if (!fixture.runSucceeds())
                return -1;
            const QStringList lines = log.lines();
            return int(std::count_if(lines.cbegin(), lines.cend(), [](const QString &line) {
                return line.startsWith(QLatin1String("Reading ")) && line.endsWith(QLatin1String(" for its checksum"));
            }));
        };
        fixture.server.clearRequests();
        QCOMPARE(contentReadsOfARun(), contentReads);
        for (const QByteArray method : {"PUT", "GET", "MOVE", "DELETE"})
            QCOMPARE(fixture.requestCount(method), method == transfer ? 1 : 0);
        QCOMPARE(filesBelow(fixture.localRoot), QStringList {path});
        QCOMPARE(fixture.readLocalFile(path), content);
        QCOMPARE(fixture.tree.content(path).bytes(), content);
        const QFile::Permissions permissions = QFile::permissions(fixture.localPath(path));
        QVERIFY(!permissions.testFlag(QFile::WriteOther));
        QCOMPARE(permissions.testFlag(QFile::WriteOwner), action != Action::DownloadedReadOnly);

        // The record names the file as it is now, to the nanosecond.
        struct stat status = {};
        QCOMPARE(::lstat(QFile::encodeName(fixture.localPath(path)).constData(), &status), 0);
        const SyncJournalFileRecord record = fixture.record(path);
        QCOMPARE(record._inode, quint64(status.st_ino));
        QCOMPARE(record._modtimeNsec, qint64(status.st_mtim.tv_sec) * nsecPerSec + status.st_mtim.tv_nsec);
        QCOMPARE(record._changeTimeNsec, qint64(status.st_ctim.tv_sec) * nsecPerSec + status.st_ctim.tv_nsec);
        QCOMPARE(record._checksumHeader, sha1Header(content));

        // Nothing changed since: nothing is read or sent.
        fixture.server.clearRequests();
        QCOMPARE(contentReadsOfARun(), 0);
        for (const QByteArray method : {"PUT", "GET", "MOVE", "DELETE"})
            QCOMPARE(fixture.requestCount(method), 0);
        QCOMPARE(fixture.record(path)._changeTimeNsec, record._changeTimeNsec);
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
            QCOMPARE(item->errorString(), keepReason);
        }
        QCOMPARE(fixture.readLocalFile(QStringLiteral("Doc.txt")), QByteArray("upper"));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineLocalSafety)
#include "testsyncenginelocalsafety.moc"
