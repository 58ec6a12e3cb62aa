// The folder watcher: batches that repeat within a second are dropped (and forgotten after it, or
// when a sync run starts), every distinct path is reported once, office lock changes are reported
// after they settle; and the inotify source on a real tree: new, moved-in and removed items, lost
// events turned into one full discovery, and no report of what the sync engine wrote itself, at
// any depth, while the user's changes right after it are reported.
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "folders/folderwatcher_linux.h"
#include "guitestmain.h"
#include "localfolderfaults.h"
#include "platform/filesystem.h"
#include "timings.h"
#include "timingstesthelpers.h"

#include <QScopeGuard>
#include <climits>
#include <cstdio>
#include <sys/inotify.h>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// The watcher's clock and intervals, under the test's control.
struct WatcherTimings
{
    WatcherTimings()
        : override(make(this))
    {
    }
    static Timings make(WatcherTimings *self)
    {
        Timings timings = Timings::current();
        timings.steadyClock = [self] { return self->now; };
        timings.folderWatcherLockDebounce = 20ms;
        return timings;
    }
    Timings::SteadyClock::time_point now {std::chrono::hours(1)};
    Timings::Override override;
};

/// Every path the watcher reported, in order.
struct PathRecorder
{
    explicit PathRecorder(FolderWatcher *watcher)
    {
        QObject::connect(
            watcher, &FolderWatcher::pathChanged, &context, [this](const QString &path) { paths.append(path); });
    }
    [[nodiscard]] bool waitFor(const QString &path) const
    {
        return QTest::qWaitFor([&] { return paths.contains(path); }, TestTimeouts::wait);
    }
    QObject context;
    QStringList paths;
};

/// Makes the system refuse watches past the first `allowed` ones with ENOSPC, as it does past its
/// limit of watches, for as long as the object lives.
struct WatchLimit
{
    explicit WatchLimit(int allowed)
    {
        remaining = allowed;
        FolderWatcherPrivate::addInotifyWatch = [](int fd, const char *path, uint32_t mask) {
            if (remaining-- > 0)
                return ::inotify_add_watch(fd, path, mask);
            errno = ENOSPC;
            return -1;
        };
    }
    ~WatchLimit() { FolderWatcherPrivate::addInotifyWatch = ::inotify_add_watch; }
    WatchLimit(const WatchLimit &) = delete;
    WatchLimit &operator=(const WatchLimit &) = delete;
    static inline int remaining = 0;
};

QByteArray overflowRecord()
{
    inotify_event event {};
    event.wd = -1;
    event.mask = IN_Q_OVERFLOW;
    return QByteArray(reinterpret_cast<const char *>(&event), sizeof event);
}

} // namespace

class TestFolderWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void batches_data()
    {
        // Each batch: milliseconds after the first, then its paths, or "run" where a sync run starts
        // from what was reported; the paths reported, sorted.
        QTest::addColumn<QStringList>("batches");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("repeat within the window") << QStringList {"0:a,b", "999:b,a,a"} << QStringList {"a,b", ""};
        QTest::newRow("repeat at the window") << QStringList {"0:a", "1000:a"} << QStringList {"a", "a"};
        QTest::newRow("another set") << QStringList {"0:a", "10:a,b"} << QStringList {"a", "a,b"};
        QTest::newRow("an empty batch in between") << QStringList {"0:a", "10:", "20:a"} << QStringList {"a", "", "a"};
        QTest::newRow("repeats within a batch") << QStringList {"0:a,a,b,a"} << QStringList {"a,b"};
        QTest::newRow("empty paths") << QStringList {"0:,a,"} << QStringList {"a"};
        QTest::newRow("the drop does not restart the window")
            << QStringList {"0:a", "600:a", "1100:a"} << QStringList {"a", "", "a"};
        // The run may have read the paths before they changed again.
        QTest::newRow("a repeat after a run started")
            << QStringList {"0:a", "10:a", "20:run", "30:a", "40:a"} << QStringList {"a", "", "", "a", ""};
    }

    void batches()
    {
        QFETCH(QStringList, batches);
        QFETCH(QStringList, reported);
        WatcherTimings timings;
        const auto start = timings.now;
        FolderWatcher watcher;
        PathRecorder recorder(&watcher);
        QStringList got;
        for (const QString &batch : std::as_const(batches)) {
            const auto at = batch.section(QLatin1Char(':'), 0, 0).toInt();
            const QString paths = batch.section(QLatin1Char(':'), 1);
            timings.now = start + std::chrono::milliseconds(at);
            recorder.paths.clear();
            if (paths == QLatin1String("run"))
                watcher.forgetLastBatch();
            else
                watcher.changeDetected(paths.isEmpty() ? QStringList() : paths.split(QLatin1Char(',')));
            recorder.paths.sort();
            got.append(recorder.paths.join(QLatin1Char(',')));
        }
        QCOMPARE(got, reported);
    }

    void theLastBatchIsForgottenAfterTheWindow()
    {
        WatcherTimings timings;
        const Timings::Override shortWindow(TestHelpers::withInterval(&Timings::folderWatcherRepeatWindow, 1ms));
        FolderWatcher watcher;
        QStringList tree;
        for (int i = 0; i < 1000; ++i)
            tree.append(QStringLiteral("/moved/in/file-%1").arg(i));
        watcher.changeDetected(tree);
        QCOMPARE(watcher.rememberedPathCount(), 1000);
        QTRY_COMPARE(watcher.rememberedPathCount(), 0);
    }

    void directoryWithItsContent()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/d/a.txt"), "a"));
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/d/e/b.txt"), "b"));
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/d/.hidden"), "h"));
        FolderWatcher watcher;
        PathRecorder recorder(&watcher);
        watcher.changeDetected(root + QStringLiteral("/d"));
        recorder.paths.sort();
        QCOMPARE(recorder.paths,
            QStringList({root + QStringLiteral("/d"), root + QStringLiteral("/d/a.txt"), root + QStringLiteral("/d/e"),
                root + QStringLiteral("/d/e/b.txt")}));
    }

    void lockChanges_data()
    {
        QTest::addColumn<bool>("watchUnlocking");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("unlocking watched") << true << QStringList {QStringLiteral("released")};
        QTest::newRow("unlocking not watched")
            << false << QStringList {QStringLiteral("imposed"), QStringLiteral("found")};
    }

    void lockChanges()
    {
        QFETCH(bool, watchUnlocking);
        QFETCH(QStringList, expected);
        WatcherTimings timings;
        QTemporaryDir dir;
        const QString document = dir.path() + QStringLiteral("/report.odt");
        const QString lockFile = dir.path() + QStringLiteral("/.~lock.report.odt#");
        QVERIFY(FolderFixture::writeFile(document, "document"));
        FolderWatcher watcher;
        watcher.setShouldWatchForFileUnlocking(watchUnlocking);
        PathRecorder recorder(&watcher);
        QStringList got;
        QList<QSet<QString>> sets;
        const auto record = [&](const QString &name) {
            return [&, name](const QSet<QString> &files) {
                got.append(name);
                sets.append(files);
            };
        };
        connect(&watcher, &FolderWatcher::filesLockReleased, this, record(QStringLiteral("released")));
        connect(&watcher, &FolderWatcher::filesLockImposed, this, record(QStringLiteral("imposed")));
        connect(&watcher, &FolderWatcher::lockedFilesFound, this, record(QStringLiteral("found")));

        // Locked, then released before the changes settle: only the last state counts.
        QVERIFY(FolderFixture::writeFile(lockFile, "lock"));
        watcher.changeDetected(QStringList {lockFile});
        QVERIFY(QFile::remove(lockFile));
        timings.now += 10ms;
        watcher.changeDetected(QStringList {lockFile, document});
        QVERIFY(got.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return got.size() == expected.size(); }, TestTimeouts::wait));
        QCOMPARE(got, expected);
        for (const auto &set : std::as_const(sets))
            QCOMPARE(set, QSet<QString> {document});
        // The lock file is a changed path too.
        QVERIFY(recorder.paths.contains(lockFile));
    }

    void inotifyOnARealTree()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString root = dir.path();
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/sub/old.txt"), "old"));
        FolderWatcher watcher;
        watcher.init(root);
        QCOMPARE(watcher.testLinuxWatchCount(), 2);
        PathRecorder recorder(&watcher);
        QSignalSpy lost(&watcher, &FolderWatcher::lostChanges);

        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/sub/new.txt"), "new"));
        QVERIFY(recorder.waitFor(root + QStringLiteral("/sub/new.txt")));

        // A directory moved in comes with its content, hidden entries left out, and is watched.
        const QString moved = outside.path() + QStringLiteral("/moved");
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            QVERIFY(FolderFixture::writeFile(moved + QLatin1Char('/') + name, name.toUtf8()));
        QVERIFY(FolderFixture::writeFile(moved + QStringLiteral("/.hidden"), "h"));
        recorder.paths.clear();
        QVERIFY(QFile::rename(moved, root + QStringLiteral("/moved")));
        QVERIFY(recorder.waitFor(root + QStringLiteral("/moved/c")));
        QVERIFY(recorder.paths.contains(root + QStringLiteral("/moved")));
        QVERIFY(recorder.paths.contains(root + QStringLiteral("/moved/a")));
        QVERIFY(recorder.paths.contains(root + QStringLiteral("/moved/b")));
        QVERIFY(!recorder.paths.contains(root + QStringLiteral("/moved/.hidden")));
        QCOMPARE(watcher.testLinuxWatchCount(), 3);
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("/moved/d"), "d"));
        QVERIFY(recorder.waitFor(root + QStringLiteral("/moved/d")));

        // Removals, and a name in decomposed form arrives composed.
        QVERIFY(QFile::remove(root + QStringLiteral("/sub/old.txt")));
        QVERIFY(recorder.waitFor(root + QStringLiteral("/sub/old.txt")));
        const QString decomposed = QStringLiteral("/cafe\u0301.txt");
        QVERIFY(FolderFixture::writeFile(root + decomposed, "x"));
        QVERIFY(recorder.waitFor(root + decomposed.normalized(QString::NormalizationForm_C)));

        // A directory moved out is no longer watched.
        recorder.paths.clear();
        QVERIFY(QFile::rename(root + QStringLiteral("/moved"), outside.path() + QStringLiteral("/away")));
        QVERIFY(recorder.waitFor(root + QStringLiteral("/moved")));
        QCOMPARE(watcher.testLinuxWatchCount(), 2);
        QCOMPARE(lost.count(), 0);
    }

    // The events are read once they have gathered for a moment: the changes made meanwhile are all
    // reported, and nothing else.
    void eventsThatGatherAreAllReported()
    {
        QTemporaryDir dir;
        const Timings::Override gathering(TestHelpers::withInterval(&Timings::folderWatcherReadDelay, 300ms));
        FolderWatcher watcher;
        watcher.init(dir.path());
        PathRecorder recorder(&watcher);
        QStringList written;
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}) {
            written.append(dir.path() + QLatin1Char('/') + name);
            QVERIFY(FolderFixture::writeFile(written.last(), name.toUtf8()));
        }
        QVERIFY(QFile::remove(written.at(1)));
        QVERIFY(recorder.waitFor(written.at(0)));
        QVERIFY(recorder.waitFor(written.at(1)));
        QVERIFY(recorder.waitFor(written.at(2)));
        QCOMPARE(QSet<QString>(recorder.paths.cbegin(), recorder.paths.cend()),
            QSet<QString>(written.cbegin(), written.cend()));
    }

    void lostEventsBecomeOneFullDiscovery()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 5; ++i)
            QVERIFY(FolderFixture::writeFile(dir.path() + QStringLiteral("/d%1/f").arg(i), "f"));
        FolderWatcher watcher;
        watcher.init(dir.path());
        PathRecorder recorder(&watcher);
        QSignalSpy lost(&watcher, &FolderWatcher::lostChanges);
        FolderWatcherPrivate::processEventBuffer(QByteArray(overflowRecord() + overflowRecord()));
        QCOMPARE(lost.count(), 1);
        QVERIFY(recorder.paths.isEmpty());
        QVERIFY(watcher.isReliable());
    }

    // Past the system's limit of watches the watcher says it is unreliable, and the changes it
    // could not watch count as lost once; the directories watched before the limit still report.
    void pastTheWatchLimit()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 4; ++i)
            QVERIFY(FolderFixture::writeFile(dir.path() + QStringLiteral("/d%1/f").arg(i), "f"));
        const WatchLimit limit(2);
        FolderWatcher watcher;
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        QSignalSpy lost(&watcher, &FolderWatcher::lostChanges);
        watcher.init(dir.path());
        QCOMPARE(watcher.testLinuxWatchCount(), 2);
        QVERIFY(!watcher.isReliable());
        QVERIFY(!unreliable.isEmpty());
        QCOMPARE(
            unreliable.first().first().toString(), QStringLiteral("The system's limit of watched folders is reached."));
        QCOMPARE(lost.count(), 1);

        PathRecorder recorder(&watcher);
        QVERIFY(FolderFixture::writeFile(dir.path() + QStringLiteral("/top.txt"), "t"));
        QVERIFY(recorder.waitFor(dir.path() + QStringLiteral("/top.txt")));
    }

    void fullDiscoveryWithoutReliableWatcher_data()
    {
        QTest::addColumn<bool>("pastTheLimit");
        QTest::newRow("every directory watched") << false;
        QTest::newRow("past the watch limit") << true;
    }

    // A folder whose watcher is unreliable scans its whole tree on every sync instead of relying on
    // reported changes; a reliable one looks only at what was reported after its first full scan.
    void fullDiscoveryWithoutReliableWatcher()
    {
        QFETCH(bool, pastTheLimit);
        std::optional<WatchLimit> limit;
        if (pastTheLimit)
            limit.emplace(0);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(folder);
        QCOMPARE(folder->localChanges()->folderWatcher()->isReliable(), !pastTheLimit);
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(),
            pastTheLimit ? LocalDiscoveryEnums::FilesystemOnly : LocalDiscoveryEnums::DatabaseAndFilesystem);
    }

    void lostEventsScheduleTheFolder()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        FolderWatcherPrivate::processEventBuffer(overflowRecord());
        QVERIFY(folder->selfSchedule().isScheduledSoon());
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::FilesystemOnly);
    }

    void ownDownloadsAreNotReported()
    {
        FolderFixture fixture;
        for (const QString &name : {QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt"), QStringLiteral("c.txt")})
            fixture.dav.tree.addFile(name, QByteArray("server"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(folder->localChanges()->folderWatcher());
        PathRecorder recorder(folder->localChanges()->folderWatcher());
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(QFileInfo::exists(folder->path() + QStringLiteral("A/a.txt")));
        // Events arrive in order: once this file is reported, the download's would have been too.
        const QString marker = folder->path() + QStringLiteral("marker.txt");
        QVERIFY(FolderFixture::writeFile(marker, "m"));
        QVERIFY(recorder.waitFor(marker));
        for (const QString &name :
            {QStringLiteral("A"), QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt"), QStringLiteral("c.txt")})
            QVERIFY2(!recorder.paths.contains(folder->path() + name), qPrintable(name));
        // Neither the journal the sync wrote nor the downloads' temporary files.
        for (const QString &path : std::as_const(recorder.paths)) {
            const QString name = QFileInfo(path).fileName();
            QVERIFY2(
                !name.startsWith(QLatin1String(".sync_")) && !name.contains(QLatin1String(".~")), qPrintable(path));
        }
    }

    // A download deep in the tree, where the full path is longer than the system takes, is the
    // engine's own change as well: nothing of it is reported and no change is lost. The folders
    // down there are watched, and the user's change in one is reported.
    void ownDeepDownloadsAreNotReported()
    {
        FolderFixture fixture;
        const QString deep
            = QStringLiteral("far/") + QString(200, u'f').append(u'/').repeated(24) + QStringLiteral("A");
        const QString file = deep + QStringLiteral("/a.txt");
        fixture.dav.tree.addFile(file, QByteArray("server"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(folder->localChanges()->folderWatcher());
        QVERIFY(QFile::encodeName(folder->path() + file).size() > PATH_MAX);
        const auto removeTree
            = qScopeGuard([&] { QVERIFY(TestHelpers::removeDeepContents(folder->path() + QStringLiteral("far"))); });
        PathRecorder recorder(folder->localChanges()->folderWatcher());
        QSignalSpy lost(folder->localChanges()->folderWatcher(), &FolderWatcher::lostChanges);
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(TestHelpers::readDeepFile(folder->path(), file), QByteArray("server"));
        const QString marker = folder->path() + QStringLiteral("marker.txt");
        QVERIFY(FolderFixture::writeFile(marker, "m"));
        QVERIFY(recorder.waitFor(marker));
        for (const QString &path : std::as_const(recorder.paths))
            QVERIFY2(!path.startsWith(folder->path() + QStringLiteral("far")), qPrintable(path.right(100)));
        QCOMPARE(lost.count(), 0);

        QVERIFY(TestHelpers::writeDeepFile(folder->path(), file, "edited here", FolderFixture::modificationTime));
        QVERIFY(recorder.waitFor(folder->path() + file));
        QCOMPARE(lost.count(), 0);
    }

    // The folder's journal with the database's companion files and the temporary files of downloads
    // are the folder's own and never reported; files of similar names are.
    void ownFilesAreNotReported()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(folder->localChanges()->folderWatcher());
        PathRecorder recorder(folder->localChanges()->folderWatcher());
        const QString journal = folder->journalDb().databaseFilePath();
        QVERIFY(journal.startsWith(folder->path()));
        const QStringList reported {folder->path() + QStringLiteral("a.txt"), journal + QStringLiteral("-old"),
            folder->path() + QStringLiteral(".sync_other.db"), folder->path() + QStringLiteral("A/.b.txt.~draft"),
            folder->path() + QStringLiteral("notes.~1f")};
        folder->localChanges()->folderWatcher()->changeDetected(
            QStringList {journal, journal + QStringLiteral("-wal"), journal + QStringLiteral("-shm"),
                journal + QStringLiteral("-journal"), folder->path() + QStringLiteral(".a.txt.~5d1e0c"),
                folder->path() + QStringLiteral("A/.b c.txt.~1")}
            + reported);
        recorder.paths.sort();
        QStringList expected = reported;
        expected.sort();
        QCOMPARE(recorder.paths, expected);
    }

    // A save right after the engine downloaded the file is the user's, and reported; so is the
    // removal of a file the engine has just written, its replacement by another file of the same
    // size and time, and a rewrite of it in place with its size and time kept.
    void userChangesRightAfterADownloadAreReported()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("server"));
        fixture.dav.tree.addFile(QStringLiteral("b.txt"), QByteArray("server"));
        fixture.dav.tree.addFile(QStringLiteral("c.txt"), QByteArray("server"));
        fixture.dav.tree.addFile(QStringLiteral("d.txt"), QByteArray("server"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        PathRecorder recorder(folder->localChanges()->folderWatcher());
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(folder->syncEngine().wasFileTouched(folder->path() + QStringLiteral("a.txt")));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("a.txt"), "edited here"));
        QVERIFY(QFile::remove(folder->path() + QStringLiteral("b.txt")));
        // The downloaded file is kept aside while its replacement is written, so that the file
        // system cannot hand its inode out again.
        const QString replaced = folder->path() + QStringLiteral("c.txt");
        const qint64 mtime = QFileInfo(replaced).lastModified().toSecsSinceEpoch();
        QVERIFY(QFile::rename(replaced, fixture.dir.filePath(QStringLiteral("held"))));
        QVERIFY(FolderFixture::writeFile(replaced, "SERVER", mtime));
        const QString rewritten = folder->path() + QStringLiteral("d.txt");
        QVERIFY(FolderFixture::writeFile(rewritten, "SERVER", QFileInfo(rewritten).lastModified().toSecsSinceEpoch()));
        QVERIFY(recorder.waitFor(folder->path() + QStringLiteral("a.txt")));
        QVERIFY(recorder.waitFor(folder->path() + QStringLiteral("b.txt")));
        QVERIFY(recorder.waitFor(replaced));
        QVERIFY(recorder.waitFor(rewritten));
    }

    // The engine removed a folder because the server deleted it, and the user puts a file or a
    // folder in its place a moment later: nothing of it is what the engine left there, so it is
    // reported and the next run uploads it.
    void userItemsInPlaceOfARemovedFolderAreReported_data()
    {
        QTest::addColumn<bool>("madeAFolder");
        QTest::newRow("file") << false;
        QTest::newRow("folder with a file") << true;
    }
    void userItemsInPlaceOfARemovedFolderAreReported()
    {
        QFETCH(bool, madeAFolder);
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("D/d.txt"), QByteArray("server"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        PathRecorder recorder(folder->localChanges()->folderWatcher());
        QVERIFY(FolderFixture::sync(folder));
        const QString path = folder->path() + QStringLiteral("D");
        QVERIFY(QFileInfo(path).isDir());

        fixture.dav.tree.remove(QStringLiteral("D"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(folder->syncEngine().wasFileTouched(path));
        const QString file = madeAFolder ? QStringLiteral("D/mine.txt") : QStringLiteral("D");
        if (madeAFolder)
            QVERIFY(QDir().mkdir(path));
        QVERIFY(FolderFixture::writeFile(folder->path() + file, "mine"));
        QVERIFY(recorder.waitFor(path));

        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(fixture.dav.tree.content(file).bytes(), QByteArray("mine"));
    }

    // A download ends with its temporary file renamed to the file's name: that move is the
    // engine's own. The same name given by anything else is a change: a temporary file moved onto
    // a name the engine did not write, and another file moved onto a file it has just written.
    void ownMovesAreTheDownloadsOnly()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("server"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        PathRecorder recorder(folder->localChanges()->folderWatcher());
        QVERIFY(FolderFixture::sync(folder));
        const QString root = folder->path();
        QVERIFY(folder->syncEngine().wasFileTouched(root + QStringLiteral("a.txt")));

        QVERIFY(FolderFixture::writeFile(root + QStringLiteral(".c.txt.~1f"), "not the engine's"));
        QVERIFY(QFile::rename(root + QStringLiteral(".c.txt.~1f"), root + QStringLiteral("c.txt")));
        QVERIFY(recorder.waitFor(root + QStringLiteral("c.txt")));
        QVERIFY(FolderFixture::writeFile(root + QStringLiteral("other.txt"), "another text"));
        QCOMPARE(::rename(QFile::encodeName(root + QStringLiteral("other.txt")).constData(),
                     QFile::encodeName(root + QStringLiteral("a.txt")).constData()),
            0);
        QVERIFY(recorder.waitFor(root + QStringLiteral("a.txt")));
        for (const QString &path : std::as_const(recorder.paths))
            QVERIFY2(!QFileInfo(path).fileName().contains(QLatin1String(".~")), qPrintable(path));
    }

    void permissionTest()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/.merrixpermissions.log");
        FolderWatcher watcher;
        QVERIFY(watcher.canSetPermissions());
        watcher.performSetPermissionsTest(path);
        // Root writes read-only files: for it the flags are not reliable.
        QCOMPARE(watcher.canSetPermissions(), ::geteuid() != 0);
        QVERIFY(!QFileInfo::exists(path));
    }

    // Neither a link in the folder's place nor one in the test file's place is followed: the
    // folder or the file it leads to keeps its entries, its time and its mode.
    void permissionTestFollowsNoLink_data()
    {
        QTest::addColumn<bool>("folderIsLink");
        QTest::newRow("link in the folder's place") << true;
        QTest::newRow("link in the test file's place") << false;
    }
    void permissionTestFollowsNoLink()
    {
        QFETCH(bool, folderIsLink);
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        const QString own = outside + QStringLiteral("/.merrixpermissions.log");
        QVERIFY(FolderFixture::writeFile(own, "the user's own"));
        QVERIFY(QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QString folder = dir.filePath(QStringLiteral("f"));
        QString path;
        if (folderIsLink) {
            QVERIFY(QFile::link(outside, folder));
            path = folder + QStringLiteral("/.merrixpermissions.log");
        } else {
            QVERIFY(QDir().mkpath(folder));
            path = folder + QStringLiteral("/.merrixpermissions.log");
            QVERIFY(QFile::link(own, path));
        }
        const qint64 old = 1600000000;
        QVERIFY(Qiv::FileSystem::setModTime(outside, old));
        const QFileDevice::Permissions mode = QFile::permissions(own);

        FolderWatcher watcher;
        watcher.performSetPermissionsTest(path);
        QCOMPARE(qint64(Qiv::FileSystem::getModTime(outside)), old);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral(".merrixpermissions.log")});
        QCOMPARE(FolderFixture::readFile(own), QByteArray("the user's own"));
        QCOMPARE(QFile::permissions(own), mode);
        QVERIFY(QFileInfo(path).isSymLink() || folderIsLink);
        QVERIFY(watcher.canSetPermissions());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderWatcher)
#include "testfolderwatcher.moc"
