// The discovery phase's shared services: renamed paths, cancelled deletions, deleted parents,
// permanent deletions, the selective-sync lists and the big-folder checks, and the deferred jobs of
// deleted folders.
#include "configfolders.h"
#include "discoverytesthelpers.h"
#include "jobs/dav/propfindjob.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// The tests set up a DiscoveryPhase by hand, fill its member fields directly and then call one
// service at a time, so most cases need neither a server nor a whole discovery run. makeItem and
// pathTuple build the items and paths that are put into the phase, and CheckResult catches the
// answers that arrive through callbacks. The folder-size checks do go over the network, to a
// DavServer whose tree sets the sizes and whose request log shows whether a size was asked for.
// The last test alone runs a complete discovery, through DiscoveryFixture.
SyncFileItemPtr makeItem(const QString &path, TirvoEnums::SyncInstructions instruction,
    SyncFileItem::Direction direction = SyncFileItem::None, TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    // The ETag is derived from the path, so a test can tell whose ETag came back: "a/b" gives
    // "a/b-etag".
    item->_etag = path.toUtf8() + "-etag";
    return item;
}

// All four paths are the same here, so the folder jobs built with it say nothing about folders
// whose paths differ from each other.
ProcessDirectoryJob::PathTuple pathTuple(const QString &path)
{
    return {path, path, path, path};
}

/// The outcome of a selective-sync or size check.
struct CheckResult
{
    // Tells "answered false" from "not answered yet": without it, a check that never ran its
    // callback would pass for one that said false.
    bool called = false;
    bool value = false;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table of rows for
// the test it is named after. Every test, and every row, builds its own phase, so no state carries
// over.
class TestDiscoveryPhase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void adjustRenamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // Both A and A/B are renamed. The nearest parent wins, so A/B/c becomes Y/Z/c and not
        // X/B/c.
        QTest::newRow("deepest renamed parent first") << QStringLiteral("A/B/c") << QStringLiteral("Y/Z/c");
        QTest::newRow("shallower parent") << QStringLiteral("A/c") << QStringLiteral("X/c");
        // A/B has a rename of its own, to Y/Z, yet the result is X/B: the lookup covers the
        // parents of a path and leaves out the path itself.
        QTest::newRow("the renamed folder itself") << QStringLiteral("A/B") << QStringLiteral("X/B");
        // AB merely begins with the same letter as A. Parents are compared as whole folder names,
        // so nothing matches.
        QTest::newRow("not below a renamed folder") << QStringLiteral("AB/c") << QStringLiteral("AB/c");
        // The part before the slash is empty and names no renamed folder. The next row has no
        // parent at all, so its own rename to X is not applied either.
        QTest::newRow("only a leading slash") << QStringLiteral("/A") << QStringLiteral("/A");
        QTest::newRow("no slash") << QStringLiteral("A") << QStringLiteral("A");
    }
    void adjustRenamedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QMap<QString, QString> renames {
            {QStringLiteral("A"), QStringLiteral("X")}, {QStringLiteral("A/B"), QStringLiteral("Y/Z")}};
        // The qualified name is needed: inside this class the plain name would find the test slot,
        // which hides the free function.
        QCOMPARE(Qiv::adjustRenamedPath(renames, path), expected);

        DiscoveryPhase phase;
        phase._serverRenames = renames;
        // Just the server's renames are filled in. They change the path for Down, while Up gives
        // it back as it was, so the direction decides whether they apply.
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Down), expected);
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Up), path);
        // isRenamed asks about the exact path. A/B is a key of the map, whereas A/B/c merely lies
        // below one.
        QVERIFY(phase.isRenamed(QStringLiteral("A/B")));
        QVERIFY(!phase.isRenamed(QStringLiteral("A/B/c")));
    }

    void cancelDeletedItem_data()
    {
        // The enums travel through the table as int and are cast back to their types in the test.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isRestoration");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("fails");
        const int none = TirvoEnums::TIRVO_INSTRUCTION_NONE;
        const int file = TirvoEnums::ItemTypeFile;
        const int virtualFile = TirvoEnums::ItemTypeVirtualFile;
        QTest::newRow("removal") << int(TirvoEnums::TIRVO_INSTRUCTION_REMOVE) << file << false << none << false;
        QTest::newRow("ignored file") << int(TirvoEnums::TIRVO_INSTRUCTION_IGNORE) << file << false << none << false;
        // It differs from the row above in the item type alone, and that is enough for the
        // instruction to stay IGNORE instead of becoming NONE.
        QTest::newRow("ignored placeholder stays ignored")
            << int(TirvoEnums::TIRVO_INSTRUCTION_IGNORE) << virtualFile << false
            << int(TirvoEnums::TIRVO_INSTRUCTION_IGNORE) << false;
        QTest::newRow("new placeholder") << int(TirvoEnums::TIRVO_INSTRUCTION_NEW) << virtualFile << false << none
                                         << false;
        // A NEW instruction on a plain file, with the restoration flag set. The row before reaches
        // the same result without the flag, through its virtual file type.
        QTest::newRow("restoration") << int(TirvoEnums::TIRVO_INSTRUCTION_NEW) << file << true << none << false;
        // SYNC is not an instruction a deleted item should carry. The error is reported, yet the
        // item still ends as NONE and still leaves the list.
        QTest::newRow("any other is a broken invariant")
            << int(TirvoEnums::TIRVO_INSTRUCTION_SYNC) << file << false << none << true;
    }
    void cancelDeletedItem()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, isRestoration);
        QFETCH(int, expected);
        QFETCH(bool, fails);

        DiscoveryPhase phase;
        QSignalSpy fatalErrors(&phase, &DiscoveryPhase::fatalError);
        QSignalSpy guiErrors(&phase, &DiscoveryPhase::addErrorToGui);
        auto item = makeItem(QStringLiteral("a/b"), TirvoEnums::SyncInstructions(instruction), SyncFileItem::Up,
            TirvoEnums::ItemType(type));
        item->_isRestoration = isRestoration;
        // The key must be the same path that is looked up below, since the search goes by path.
        phase._deletedItems.insert(QStringLiteral("a/b"), item);

        const auto [found, etag] = phase.findAndCancelDeletedJob(QStringLiteral("a/b"));
        QVERIFY(found);
        QCOMPARE(etag, QByteArray("a/b-etag"));
        QCOMPARE(int(item->_instruction), expected);
        // Cancelling takes the entry out in every row, the failing one included, and that is why
        // the second call further down finds nothing.
        QVERIFY(phase._deletedItems.isEmpty());
        // A broken invariant is reported twice over, once as a fatal error that stops the sync and
        // once for the user interface. The other rows must raise neither.
        QCOMPARE(fatalErrors.size(), fails ? 1 : 0);
        QCOMPARE(guiErrors.size(), fails ? 1 : 0);
        if (fails)
            QCOMPARE(fatalErrors.first().first().toString(), QStringLiteral("Error while canceling deletion of a/b"));

        // The second call must report "not found" with an empty ETag, so a deletion can be
        // cancelled once and no stale ETag is handed out afterwards.
        const auto [foundAgain, noEtag] = phase.findAndCancelDeletedJob(QStringLiteral("a/b"));
        QVERIFY(!foundAgain);
        QVERIFY(noEtag.isEmpty());
    }

    // A path that is both a deleted item and a deferred folder job: both are cancelled, and the
    // folder job's ETag is returned.
    void cancelDeferredFolder()
    {
        DiscoveryPhase phase;
        phase._syncOptions._vfs = QSharedPointer<VfsOff>::create();
        // This item carries the ETag "f-etag" from makeItem, while the folder job's item gets
        // "folder-etag" below. The two differ so that the result shows which one was returned.
        phase._deletedItems.insert(
            QStringLiteral("f"), makeItem(QStringLiteral("f"), TirvoEnums::TIRVO_INSTRUCTION_REMOVE));
        auto folderItem = makeItem(
            QStringLiteral("f"), TirvoEnums::TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, TirvoEnums::ItemTypeDirectory);
        folderItem->_etag = "folder-etag";
        // A QPointer turns null when its object is destroyed, so the test can ask whether the job
        // still exists without touching freed memory.
        QPointer<ProcessDirectoryJob> job = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal,
            pathTuple(QStringLiteral("f")), folderItem, nullptr, ProcessDirectoryJob::ParentDontExist, 0, &phase);
        phase.enqueueDirectoryToDelete(QStringLiteral("f"), job);

        const auto [found, etag] = phase.findAndCancelDeletedJob(QStringLiteral("f"));
        QVERIFY(found);
        QCOMPARE(etag, QByteArray("folder-etag"));
        // No event loop has run since the call, so the job must already have been destroyed when
        // findAndCancelDeletedJob returned.
        QVERIFY(!job);
        QVERIFY(phase._deletedItems.isEmpty());
        QVERIFY(phase._deferredDeletedDirectories.isEmpty());
    }

    void directoriesToRestore_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("isRestoration");
        QTest::addColumn<bool>("restored");
        // The one row that qualifies: new, downwards and flagged as a restoration. The last row
        // differs from it in the flag alone and is not recorded.
        QTest::newRow("restored locally")
            << int(TirvoEnums::TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Down) << true << true;
        QTest::newRow("removed") << int(TirvoEnums::TIRVO_INSTRUCTION_REMOVE) << int(SyncFileItem::Up) << false
                                 << false;
        QTest::newRow("new, not a restoration")
            << int(TirvoEnums::TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Down) << false << false;
    }
    void directoriesToRestore()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(bool, isRestoration);
        QFETCH(bool, restored);
        DiscoveryPhase phase;
        phase._syncOptions._vfs = QSharedPointer<VfsOff>::create();
        auto item = makeItem(QStringLiteral("d"), TirvoEnums::SyncInstructions(instruction),
            SyncFileItem::Direction(direction), TirvoEnums::ItemTypeDirectory);
        item->_isRestoration = isRestoration;
        // The job is never started. Queuing it is enough, because enqueueDirectoryToDelete looks
        // at the job's item and records the path at that point.
        phase.enqueueDirectoryToDelete(QStringLiteral("d"),
            new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, pathTuple(QStringLiteral("d")), item, nullptr,
                ProcessDirectoryJob::ParentDontExist, 0, &phase));
        QCOMPARE(phase._directoriesToRestore, restored ? QList<QString> {QStringLiteral("d")} : QList<QString> {});
    }

    void permanentDeletions()
    {
        DiscoveryPhase phase;
        auto serverRemoval = makeItem(QStringLiteral("up"), TirvoEnums::TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up);
        auto localRemoval = makeItem(QStringLiteral("down"), TirvoEnums::TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down);
        phase._deletedItems.insert(QStringLiteral("up"), serverRemoval);
        phase._deletedItems.insert(QStringLiteral("down"), localRemoval);
        // One request for each outcome: "up" is a removal on the server and gets marked, "down" is
        // a local removal and keeps its normal option, and "nowhere" has no deleted item.
        phase._permanentDeletionRequests = {QStringLiteral("up"), QStringLiteral("down"), QStringLiteral("nowhere")};
        // It has to be announced before the call. Qt Test then swallows the warning, and fails the
        // test if it never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("didn't find an item for.*nowhere")));
        phase.markPermanentDeletionRequests();
        QCOMPARE(serverRemoval->_synchronizationOptions, SyncFileItem::SynchronizationOptions::WantsPermanentDeletion);
        QCOMPARE(localRemoval->_synchronizationOptions, SyncFileItem::SynchronizationOptions::NormalSynchronization);
    }

    void discoveredItemFlags()
    {
        DiscoveryPhase phase;
        // The first two items pair each instruction with the wrong direction, so neither flag may
        // be set. The later two swap the directions, and then both are.
        phase.slotItemDiscovered(makeItem(QStringLiteral("a"), TirvoEnums::TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up));
        phase.slotItemDiscovered(
            makeItem(QStringLiteral("b"), TirvoEnums::TIRVO_INSTRUCTION_ERROR, SyncFileItem::Down));
        QVERIFY(!phase._hasDownloadRemovedItems);
        QVERIFY(!phase._hasUploadErrorItems);
        phase.slotItemDiscovered(
            makeItem(QStringLiteral("c"), TirvoEnums::TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Down));
        phase.slotItemDiscovered(makeItem(QStringLiteral("d"), TirvoEnums::TIRVO_INSTRUCTION_ERROR, SyncFileItem::Up));
        QVERIFY(phase._hasDownloadRemovedItems);
        QVERIFY(phase._hasUploadErrorItems);
    }

    void selectiveSyncBlackList()
    {
        DiscoveryPhase phase;
        QVERIFY(!phase.isInSelectiveSyncBlackList(QStringLiteral("a")));
        // The list is handed over unsorted and must be stored sorted. The order is case-sensitive,
        // so "A/" comes before "a/c/".
        phase.setSelectiveSyncBlackList({QStringLiteral("b/"), QStringLiteral("A/"), QStringLiteral("a/c/")});
        QCOMPARE(phase._selectiveSyncBlackList,
            (QStringList {QStringLiteral("A/"), QStringLiteral("a/c/"), QStringLiteral("b/")}));
        QVERIFY(phase.isInSelectiveSyncBlackList(QStringLiteral("b")));
        QVERIFY(phase.isInSelectiveSyncBlackList(QStringLiteral("a/c/d")));
        // The closing slash of "a/c/" keeps "a/cd" out although the text begins alike, while
        // "a/c/d" above lies inside the folder.
        QVERIFY(!phase.isInSelectiveSyncBlackList(QStringLiteral("a/cd")));
        // "a" is just the parent of a listed folder, and "A/" does not match it because of its
        // case.
        QVERIFY(!phase.isInSelectiveSyncBlackList(QStringLiteral("a")));
    }

    // The check of a folder new on the server, with the size the server reports for it.
    void newFolderCheck_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("virtualFiles");
        QTest::addColumn<bool>("sizeRequestFails");
        QTest::addColumn<bool>("keptOut");
        QTest::addColumn<bool>("sizeRequested");
        QTest::newRow("below the limit") << qint64(1001) << false << false << false << true;
        // The folder holds 1000 bytes, so a limit of 1000 is already reached and the folder is
        // kept out. One byte more, in the row above, lets it in.
        QTest::newRow("exactly the limit") << qint64(1000) << false << false << true << true;
        QTest::newRow("over the limit") << qint64(10) << false << false << true << true;
        // Zero and negative limits both switch the check off, and then the server is not even
        // asked for the size.
        QTest::newRow("no limit") << qint64(0) << false << false << false << false;
        QTest::newRow("limit switched off") << qint64(-1) << false << false << false << false;
        QTest::newRow("virtual files") << qint64(10) << true << false << false << false;
        // An unknown size does not keep the folder out: after a failed request it is synced like a
        // small one.
        QTest::newRow("size request fails") << qint64(10) << false << true << false << true;
    }
    void newFolderCheck()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, virtualFiles);
        QFETCH(bool, sizeRequestFails);
        QFETCH(bool, keptOut);
        QFETCH(bool, sizeRequested);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("new/big"), 1000);
        if (sizeRequestFails)
            dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("new")), Fault::status(500));

        DiscoveryPhase phase;
        // The size request needs the account and the remote root. The external storage test below
        // does without both.
        phase._account = dav.account;
        phase._remoteRootPath = QStringLiteral("/");
        phase._syncOptions._newBigFolderSizeLimit = limit;
        if (virtualFiles)
            phase._syncOptions._vfs = QSharedPointer<SuffixModeVfs>::create();
        // Handed over unsorted on purpose, since both comparisons at the end expect a sorted list.
        phase.setSelectiveSyncWhiteList({QStringLiteral("z/"), QStringLiteral("a/")});
        QSignalSpy bigFolders(&phase, &DiscoveryPhase::newBigFolder);

        CheckResult result;
        phase.checkSelectiveSyncNewFolder(QStringLiteral("new"), RemotePermissions(), [&result](bool value) {
            result = {true, value};
        });
        // The size arrives with a network reply, so the event loop has to run until the callback
        // is called. In rows without a request this passes at once or soon after.
        QTRY_VERIFY(result.called);
        QCOMPARE(result.value, keptOut);
        QCOMPARE(
            dav.server.requests("PROPFIND", DavServer::davPath(QStringLiteral("new"))).size(), sizeRequested ? 1 : 0);
        // A folder kept out is announced through newBigFolder and must not enter the white list,
        // or it would count as confirmed without anyone having been asked.
        if (keptOut) {
            QCOMPARE(bigFolders.size(), 1);
            QCOMPARE(bigFolders.first(), (QVariantList {QStringLiteral("new"), false}));
            QCOMPARE(phase._selectiveSyncWhiteList, (QStringList {QStringLiteral("a/"), QStringLiteral("z/")}));
        } else {
            QVERIFY(bigFolders.isEmpty());
            // Every new folder that is synced is confirmed, in sorted order.
            QCOMPARE(phase._selectiveSyncWhiteList,
                (QStringList {QStringLiteral("a/"), QStringLiteral("new/"), QStringLiteral("z/")}));
        }
    }

    void newFolderOnExternalStorage_data()
    {
        QTest::addColumn<QStringList>("allowList");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("keptOut");
        QTest::newRow("awaiting confirmation") << QStringList() << true << true;
        QTest::newRow("confirmed") << QStringList {QStringLiteral("mount/")} << true << false;
        // A confirmed parent does not cover the storage mounted below it: the list has to name
        // "mount/" itself.
        QTest::newRow("only a parent confirmed") << QStringList {QStringLiteral("/")} << true << true;
        QTest::newRow("confirmation not asked") << QStringList() << false << false;
    }
    void newFolderOnExternalStorage()
    {
        QFETCH(QStringList, allowList);
        QFETCH(bool, confirm);
        QFETCH(bool, keptOut);

        // There is no account here, so the answer must come from the permissions, the option and
        // the white list alone.
        DiscoveryPhase phase;
        phase._syncOptions._confirmExternalStorage = confirm;
        phase.setSelectiveSyncWhiteList(allowList);
        QSignalSpy bigFolders(&phase, &DiscoveryPhase::newBigFolder);
        RemotePermissions mounted;
        mounted.setBit(RemotePermissions::MountedFlag);

        CheckResult result;
        phase.checkSelectiveSyncNewFolder(QStringLiteral("mount"), mounted, [&result](bool value) {
            result = {true, value};
        });
        // A plain QVERIFY, without waiting: the callback has to run before
        // checkSelectiveSyncNewFolder returns.
        QVERIFY(result.called);
        QCOMPARE(result.value, keptOut);
        QCOMPARE(bigFolders.size(), keptOut ? 1 : 0);
        // The second argument is true for external storage. A folder reported for its size carries
        // false, as in newFolderCheck.
        if (keptOut)
            QCOMPARE(bigFolders.first(), (QVariantList {QStringLiteral("mount"), true}));
    }

    void existingFolderGrownBig_data()
    {
        QTest::addColumn<bool>("notify");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sizeRequested");
        QTest::addColumn<bool>("reported");
        QTest::newRow("grown over the limit") << true << QStringLiteral("big") << true << true;
        QTest::newRow("below the limit") << true << QStringLiteral("small") << true << false;
        // The last three rows stop before a request is sent: the notification is switched off, the
        // folder is on the white list, or it lies below the black list entry "blocked/".
        QTest::newRow("not wanted") << false << QStringLiteral("big") << false << false;
        QTest::newRow("confirmed by the user") << true << QStringLiteral("allowed") << false << false;
        QTest::newRow("kept out of sync") << true << QStringLiteral("blocked/big") << false << false;
    }
    void existingFolderGrownBig()
    {
        QFETCH(bool, notify);
        QFETCH(QString, path);
        QFETCH(bool, sizeRequested);
        QFETCH(bool, reported);
        TemporaryConfigFolders config;
        QVERIFY(config.isValid());
        // The phase is not told about this switch directly, so the setting reaches it through the
        // configuration. It must be written before the check runs.
        ConfigFile().setNotifyExistingFoldersOverLimit(notify);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("big/f"), 1000);
        dav.tree.addFile(QStringLiteral("small/f"), 10);
        dav.tree.addFile(QStringLiteral("allowed/f"), 1000);
        dav.tree.addFile(QStringLiteral("blocked/big/f"), 1000);
        DiscoveryPhase phase;
        phase._account = dav.account;
        phase._remoteRootPath = QStringLiteral("/");
        // The limit lies between the two sizes used: 1000 bytes is over it and 10 bytes is below.
        phase._syncOptions._newBigFolderSizeLimit = 500;
        phase.setSelectiveSyncWhiteList({QStringLiteral("allowed/")});
        phase.setSelectiveSyncBlackList({QStringLiteral("blocked/")});
        QSignalSpy grown(&phase, &DiscoveryPhase::existingFolderNowBig);

        phase.checkSelectiveSyncExistingFolder(path);
        // The request is a child of the phase and exists as soon as the call returns, so it can be
        // counted before any reply has been handled.
        const QList<PropfindJob *> requests = phase.findChildren<PropfindJob *>();
        QCOMPARE(requests.size(), sizeRequested ? 1 : 0);
        // Without a request there is nothing to wait for, so these rows end here.
        if (!sizeRequested)
            return;
        // The request deletes itself once its answer has been handled.
        QPointer<PropfindJob> request = requests.first();
        QTRY_VERIFY(!request);
        QCOMPARE(grown.size(), reported ? 1 : 0);
        if (reported)
            QCOMPARE(grown.first().first().toString(), path);
    }

    // Deferred jobs of deleted folders run after the root job, in path order; the phase ends after
    // the last of them.
    void deferredDeletedFolders()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        const DiscoveryResult result = fixture.discover([](DiscoveryPhase &phase) {
            // Queued as b, then a, so that the expected order a, b cannot come from the order of
            // insertion.
            for (const QString &name : {QStringLiteral("b"), QStringLiteral("a")}) {
                auto item = makeItem(
                    name, TirvoEnums::TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up, TirvoEnums::ItemTypeDirectory);
                phase.enqueueDirectoryToDelete(name,
                    new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, pathTuple(name), item, nullptr,
                        ProcessDirectoryJob::ParentDontExist, 0, &phase));
            }
        });
        QVERIFY(result.finished);
        QCOMPARE(result.paths(), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    }
};

// The network replies need an event loop but no GUI, which a QCoreApplication provides. The
// include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDiscoveryPhase)
#include "testdiscoveryphase.moc"
