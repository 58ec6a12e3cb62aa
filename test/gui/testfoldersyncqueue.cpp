// The folders waiting to sync through the queue alone: their order, folders that went or cannot
// sync, and the delay the start timer is armed with.
#include "folderfixture.h"
#include "folders/foldersyncqueue.h"
#include "guitestmain.h"

#include <QSignalSpy>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// Folders "a", "b" and "c" of the fixture's manager, which starts no run of its own.
struct QueueFixture
{
    FolderFixture fixture;
    Folder *a = nullptr;
    Folder *b = nullptr;
    Folder *c = nullptr;
    FolderSyncQueue queue;

    QueueFixture()
    {
        fixture.manager->setSyncEnabled(false);
        a = fixture.addFolder(QStringLiteral("a"));
        b = fixture.addFolder(QStringLiteral("b"));
        c = fixture.addFolder(QStringLiteral("c"));
    }
};

} // namespace

class TestFolderSyncQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void orderAndFoldersThatWent()
    {
        QueueFixture f;
        f.queue.append(f.a);
        f.queue.append(f.b);
        f.queue.append(f.c);
        f.queue.prepend(f.c);
        QCOMPARE(aliases(f.queue.folders()), (QStringList {"c", "a", "b"}));
        QVERIFY(f.queue.remove(f.a));
        QVERIFY(!f.queue.remove(f.a));
        QVERIFY(!f.queue.contains(f.a));
        f.queue.append(f.a);
        f.queue.removeIf([&f](Folder *folder) { return folder == f.c; });
        QCOMPARE(aliases(f.queue.folders()), (QStringList {"b", "a"}));

        // A folder deleted while it waits drops out of the list; its entry is skipped when taken.
        f.fixture.manager->removeFolder(f.b);
        QCOMPARE(aliases(f.queue.folders()), QStringList {"a"});
        QCOMPARE(f.queue.size(), 2);
        QCOMPARE(f.queue.takeFirstThatCanSync(), f.a);
        QVERIFY(f.queue.isEmpty());
    }

    // Folders that cannot sync are taken from the front and dropped up to the first that can.
    void takesTheFirstThatCanSync()
    {
        QueueFixture f;
        f.a->setSyncPaused(true);
        f.c->setSyncPaused(true);
        f.queue.append(f.a);
        f.queue.append(f.b);
        f.queue.append(f.c);
        QCOMPARE(f.queue.takeFirstThatCanSync(), f.b);
        QCOMPARE(aliases(f.queue.folders()), QStringList {"c"});
        QCOMPARE(f.queue.takeFirstThatCanSync(), nullptr);
        QVERIFY(f.queue.isEmpty());
    }

    // The first start waits for nothing, later ones pause after the run before; an immediate start
    // is asked for once; an empty queue arms nothing, an armed timer is not armed again.
    void theStartTimersDelay()
    {
        QueueFixture f;
        QSignalSpy due(&f.queue, &FolderSyncQueue::startDue);
        f.queue.startSoon();
        QVERIFY(!f.queue.startTimer().isActive());
        f.queue.append(f.a);
        f.queue.startSoon();
        QVERIFY(f.queue.startTimer().isActive());
        QVERIFY(f.queue.startTimer().isSingleShot());
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), std::chrono::milliseconds(0));
        QVERIFY(due.wait());

        f.queue.noteRunStarted();
        f.queue.startSoon();
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), std::chrono::milliseconds(100));
        f.queue.requestImmediateStart();
        f.queue.startSoon();
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), std::chrono::milliseconds(100));
        QVERIFY(due.wait());
        f.queue.startSoon();
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), std::chrono::milliseconds(0));
        QVERIFY(due.wait());
        f.queue.startSoon();
        QCOMPARE(f.queue.startTimer().intervalAsDuration(), std::chrono::milliseconds(100));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderSyncQueue)
#include "testfoldersyncqueue.moc"
