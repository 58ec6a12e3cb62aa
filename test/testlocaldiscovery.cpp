// Partial local discovery: the engine's answer to "walk this folder on disk?" for the paths it was
// given, its own recent changes to local paths (and their log alone), and the tracker that collects
// the paths for the next run from the file-system watcher, failed items and runs that did not
// succeed.
#include "engine/localdiscoverytracker.h"
#include "engine/syncengine.h"
#include "engine/touchedfilelog.h"
#include "syncjournaldb.h"
#include "timingstesthelpers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace TestHelpers;
using namespace TirvoEnums;
using Paths = std::set<QString>;

Q_DECLARE_METATYPE(Paths)

namespace {

/// An engine over a fresh sync folder and journal.
struct EngineFixture
{
    QTemporaryDir dir;
    QString localPath = dir.path() + QStringLiteral("/sync/");
    SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    SyncEngine engine {AccountPtr(), localPath, SyncOptions(), QStringLiteral("/"), &journal};
};

SyncFileItemPtr completedItem(const QString &file, SyncFileItem::Status status,
    SyncInstructions instruction = TIRVO_INSTRUCTION_NEW, const QString &renameTarget = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->setRenameTarget(renameTarget);
    return item;
}

} // namespace

class TestLocalDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldDiscoverLocally_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<Paths>("paths");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("discovered");

        const int partial = LocalDiscoveryEnums::DatabaseAndFilesystem;
        const Paths ax {QStringLiteral("A/X")};
        QTest::newRow("full walk") << int(LocalDiscoveryEnums::FilesystemOnly) << Paths() << QStringLiteral("B")
                                   << true;
        QTest::newRow("root leads to A/X") << partial << ax << QString() << true;
        QTest::newRow("A leads to A/X") << partial << ax << QStringLiteral("A") << true;
        QTest::newRow("A/X itself") << partial << ax << QStringLiteral("A/X") << true;
        QTest::newRow("inside A/X") << partial << ax << QStringLiteral("A/X/Y") << true;
        QTest::newRow("deep inside A/X") << partial << ax << QStringLiteral("A/X/Y/Z") << true;
        QTest::newRow("beside A/X") << partial << ax << QStringLiteral("A/Y") << false;
        QTest::newRow("elsewhere") << partial << ax << QStringLiteral("B") << false;
        QTest::newRow("longer name") << partial << ax << QStringLiteral("A/XY") << false;
        QTest::newRow("shorter name") << partial << ax << QStringLiteral("A/") << false;
        QTest::newRow("listed with slash, inside")
            << partial << Paths {QStringLiteral("A/X/")} << QStringLiteral("A/X/Y") << true;
        QTest::newRow("name sorting between the folder and its content")
            << partial << Paths {QStringLiteral("A.txt"), QStringLiteral("A/X")} << QStringLiteral("A") << true;
        QTest::newRow("root, nothing listed") << partial << Paths() << QString() << false;
        QTest::newRow("folder, nothing listed") << partial << Paths() << QStringLiteral("A") << false;
    }

    void shouldDiscoverLocally()
    {
        QFETCH(int, style);
        QFETCH(Paths, paths);
        QFETCH(QString, path);
        QFETCH(bool, discovered);

        EngineFixture fixture;
        fixture.engine.setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle(style), paths);
        QCOMPARE(fixture.engine.shouldDiscoverLocally(path), discovered);
    }

    // Paths inside a listed path are dropped: they are walked anyway.
    void nestedPathsAreDropped()
    {
        EngineFixture fixture;
        fixture.engine.setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem,
            {QStringLiteral("A"), QStringLiteral("A/X"), QStringLiteral("A.txt"), QStringLiteral("B/"),
                QStringLiteral("B/c"), QStringLiteral("C")});
        // Kept beside "A", "A/X" would stand between "A" and "A/Y" and hide it.
        for (const QString &path : {QStringLiteral("A"), QStringLiteral("A/X"), QStringLiteral("A/Y"),
                 QStringLiteral("A.txt"), QStringLiteral("B/c"), QStringLiteral("B/d"), QStringLiteral("C"), QString()})
            QVERIFY2(fixture.engine.shouldDiscoverLocally(path), qPrintable(path));
        QVERIFY(!fixture.engine.shouldDiscoverLocally(QStringLiteral("D")));

        // A later call replaces the paths.
        fixture.engine.setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {QStringLiteral("D")});
        QVERIFY(!fixture.engine.shouldDiscoverLocally(QStringLiteral("A")));
        QVERIFY(fixture.engine.shouldDiscoverLocally(QStringLiteral("D")));
        fixture.engine.setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
        QVERIFY(fixture.engine.shouldDiscoverLocally(QStringLiteral("A")));
    }

    void touchedFiles()
    {
        EngineFixture fixture;
        SyncEngine &engine = fixture.engine;
        const QString file = fixture.localPath + QStringLiteral("a/b.txt");
        QVERIFY(!engine.wasFileTouched(file));
        engine.slotAddTouchedFile(file);
        QVERIFY(engine.wasFileTouched(file));
        QVERIFY(!engine.wasFileTouched(fixture.localPath + QStringLiteral("a")));

        // Stored cleaned; asked as given.
        engine.slotAddTouchedFile(fixture.localPath + QStringLiteral("c//d.txt"));
        QVERIFY(engine.wasFileTouched(fixture.localPath + QStringLiteral("c/d.txt")));
        QVERIFY(!engine.wasFileTouched(fixture.localPath + QStringLiteral("c//d.txt")));

        engine.slotClearTouchedFiles();
        QVERIFY(!engine.wasFileTouched(file));
    }

    // A change of the engine's counts as its own for three seconds.
    void touchedFilesExpire()
    {
        ManualClock clock;
        const Timings::Override movedClock(clock.timings());
        EngineFixture fixture;
        SyncEngine &engine = fixture.engine;
        const QString old = fixture.localPath + QStringLiteral("old.txt");
        engine.slotAddTouchedFile(old);
        clock.advance(std::chrono::milliseconds(3000));
        QVERIFY(engine.wasFileTouched(old));
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!engine.wasFileTouched(old));
        // Touching it again makes it recent again; the expired entry goes with the next insertion.
        engine.slotAddTouchedFile(old);
        QVERIFY(engine.wasFileTouched(old));

        // The expiry of an earlier touch leaves a later one of the same file in force.
        clock.advance(std::chrono::milliseconds(2000));
        engine.slotAddTouchedFile(old);
        clock.advance(std::chrono::milliseconds(1500));
        engine.slotAddTouchedFile(fixture.localPath + QStringLiteral("other.txt"));
        QVERIFY(engine.wasFileTouched(old));
        clock.advance(std::chrono::milliseconds(1501));
        QVERIFY(!engine.wasFileTouched(old));
        QVERIFY(engine.wasFileTouched(fixture.localPath + QStringLiteral("other.txt")));
    }

    // The log keeps no more than the touches of the last lifetime: the expired ones go with the
    // next insertion, so that a long run of writes does not grow it without bound.
    void touchedFileLogDropsExpiredTouches()
    {
        ManualClock clock;
        const Timings::Override movedClock(clock.timings());
        TouchedFileLog log;
        log.add(QStringLiteral("/f/a"));
        log.add(QStringLiteral("/f/b"));
        log.add(QStringLiteral("/f/a"));
        QCOMPARE(log.size(), 3);
        clock.advance(std::chrono::milliseconds(2000));
        log.add(QStringLiteral("/f/c"));
        QCOMPARE(log.size(), 4);
        clock.advance(std::chrono::milliseconds(1001));
        log.add(QStringLiteral("/f/c"));
        QCOMPARE(log.size(), 2);
        QVERIFY(!log.wasTouched(QStringLiteral("/f/a")));
        QVERIFY(log.wasTouched(QStringLiteral("/f/c")));
        log.clear();
        QCOMPARE(log.size(), 0);
        QVERIFY(!log.wasTouched(QStringLiteral("/f/c")));
    }

    void trackerPartialRun()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.addTouchedPath(QStringLiteral("y"));
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({QStringLiteral("x"), QStringLiteral("y")}));

        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        // Touched while the run goes on: for the next run.
        tracker.addTouchedPath(QStringLiteral("z"));
        tracker.slotItemCompleted(completedItem(QStringLiteral("x"), SyncFileItem::Success));
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({QStringLiteral("z")}));

        // The run fails: what did not complete is walked again.
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({QStringLiteral("y"), QStringLiteral("z")}));

        // The next run succeeds: nothing of it is kept.
        tracker.startSyncPartialDiscovery();
        tracker.slotSyncFinished(true);
        QVERIFY(tracker.localDiscoveryPaths().empty());
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }

    void trackerItems_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("failed");

        const int newFile = TIRVO_INSTRUCTION_NEW;
        QTest::newRow("success") << int(SyncFileItem::Success) << newFile << true << false;
        QTest::newRow("ignored") << int(SyncFileItem::FileIgnored) << newFile << true << false;
        QTest::newRow("restoration") << int(SyncFileItem::Restoration) << newFile << true << false;
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << newFile << true << false;
        QTest::newRow("conflict seen") << int(SyncFileItem::Conflict) << int(TIRVO_INSTRUCTION_IGNORE) << true << false;
        // The copy the run made beside the file is seen by the next run.
        QTest::newRow("conflict copy made")
            << int(SyncFileItem::Conflict) << int(TIRVO_INSTRUCTION_CONFLICT) << false << false;
        QTest::newRow("nothing to do") << int(SyncFileItem::NoStatus) << int(TIRVO_INSTRUCTION_NONE) << true << false;
        QTest::newRow("metadata only") << int(SyncFileItem::NoStatus) << int(TIRVO_INSTRUCTION_UPDATE_METADATA) << true
                                       << false;
        QTest::newRow("no status") << int(SyncFileItem::NoStatus) << newFile << false << true;
        QTest::newRow("normal error") << int(SyncFileItem::NormalError) << newFile << false << true;
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << newFile << false << true;
        QTest::newRow("blacklisted") << int(SyncFileItem::BlacklistedError) << newFile << false << true;
    }

    // A failed item is walked by the next run, also when its run succeeds.
    void trackerItems()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(bool, done);
        QFETCH(bool, failed);

        LocalDiscoveryTracker tracker;
        // Had the run failed, a done item would not be walked again either.
        for (const bool runSucceeds : {true, false}) {
            tracker.addTouchedPath(QStringLiteral("a"));
            tracker.startSyncPartialDiscovery();
            if (failed)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^inserted error item")));
            tracker.slotItemCompleted(
                completedItem(QStringLiteral("a"), SyncFileItem::Status(status), SyncInstructions(instruction)));
            if (!runSucceeds)
                QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
            tracker.slotSyncFinished(runSucceeds);
            QCOMPARE(tracker.localDiscoveryPaths(), done ? Paths() : Paths({QStringLiteral("a")}));
        }
    }

    // A folder the run skipped for an error was not looked into: the next run walks it whole,
    // whatever the item's type (a local folder that the server replaced by a file has the file's).
    void trackerSkippedFolder_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("folder") << int(ItemTypeDirectory);
        QTest::newRow("folder replaced by a file on the server") << int(ItemTypeFile);
    }

    void trackerSkippedFolder()
    {
        QFETCH(int, type);
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("d/new.txt"));
        tracker.startSyncPartialDiscovery();
        const auto skipped = completedItem(QStringLiteral("d"), SyncFileItem::FileIgnored, TIRVO_INSTRUCTION_IGNORE);
        skipped->_type = ItemType(type);
        skipped->setErrorString(QStringLiteral("The folder could not be listed"));
        skipped->_contentUnseen = true;
        tracker.slotItemCompleted(skipped);
        tracker.slotSyncFinished(true);
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({QStringLiteral("d")}));
    }

    void trackerRenamedItem()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("old"));
        tracker.addTouchedPath(QStringLiteral("new"));
        tracker.addTouchedPath(QStringLiteral("other"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(completedItem(
            QStringLiteral("old"), SyncFileItem::Success, TIRVO_INSTRUCTION_RENAME, QStringLiteral("new")));
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({QStringLiteral("other")}));
    }

    void trackerFullRun()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.startSyncPartialDiscovery();
        tracker.addTouchedPath(QStringLiteral("y"));
        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        // The partial run's paths are forgotten too.
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }
};

QTEST_GUILESS_MAIN(TestLocalDiscovery)
#include "testlocaldiscovery.moc"
