// Progress of a sync run: totals, items in transfer, smoothed rates and remaining-time estimates,
// the item texts and the dispatcher.
#include "progress/progressdispatcher.h"
#include "progress/progressinfo.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace TirvoEnums;

namespace {

// Sets just the five fields the tests vary; the rest of the item keeps its defaults. Tests that
// need more, such as _affectedItems or a rename target, set it on the returned item before handing
// it to ProgressInfo.
SyncFileItem makeItem(const QString &path, SyncInstructions instruction, qint64 size = 0, ItemType type = ItemTypeFile,
    SyncFileItem::Direction direction = SyncFileItem::Down)
{
    SyncFileItem item;
    item._file = path;
    item._instruction = instruction;
    item._size = size;
    item._type = type;
    item._direction = direction;
    return item;
}

// Announces one file of `size` bytes and reports `completed` of them transferred.
SyncFileItem startTransfer(
    ProgressInfo &info, qint64 size, qint64 completed, SyncInstructions instruction = TIRVO_INSTRUCTION_NEW)
{
    // The file is announced before progress is reported on it, the order a run uses: totals first,
    // then transfer. The item is returned because fileProgress and setProgressComplete are later
    // asked about the same item.
    const SyncFileItem item = makeItem(QStringLiteral("big"), instruction, size);
    info.adjustTotalsForFile(item);
    info.setProgressItem(item, completed);
    return item;
}

// Runs one estimate step at once, without the timer, so that a test decides how many steps lie
// between two reports. The slot is called by name through the meta-object, directly because caller
// and object share a thread. A failing QVERIFY returns from this helper only, not from the test
// that called it.
void tick(ProgressInfo &info)
{
    QVERIFY(QMetaObject::invokeMethod(&info, "updateEstimates"));
}

} // namespace

// Each test builds its own ProgressInfo, so no rate or total passes from one to the next. The
// dispatcher test is the exception: it works on the one shared instance.
class TestProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void optimisticEtaOfANewRun()
    {
        ProgressInfo info;
        for (int i = 0; i < 20; ++i)
            info.adjustTotalsForFile(makeItem(QStringLiteral("f%1").arg(i), TIRVO_INSTRUCTION_NEW, 200000));
        QCOMPARE(info.totalFiles(), 20);
        QCOMPARE(info.totalSize(), 4000000);
        // 20 files at 10 files/s and 4,000,000 bytes at 2,000,000 bytes/s.
        QCOMPARE(info.optimisticEta(), quint64(4000));
    }

    // Before any rate was measured, what remains has no estimate: none is trusted or shown as "0 s".
    void noEstimateWithoutARate()
    {
        ProgressInfo info;
        // Work is under way, 900,000 of 10,000,010 bytes, yet no estimate step has run. The
        // largest quint64 then stands for "no estimate", so a caller has to test for it before
        // showing a time.
        const SyncFileItem item = makeItem(QStringLiteral("big"), TIRVO_INSTRUCTION_NEW, 10000000);
        info.adjustTotalsForFile(item);
        info.adjustTotalsForFile(makeItem(QStringLiteral("small"), TIRVO_INSTRUCTION_NEW, 10));
        info.setProgressItem(item, 900000);
        QCOMPARE(info.totalProgress().estimatedEta, std::numeric_limits<quint64>::max());
        QVERIFY(!info.trustEta());
        // Once a rate is measured the estimate follows it.
        tick(info);
        QVERIFY(info.totalProgress().estimatedEta < std::numeric_limits<quint64>::max());
        QVERIFY(info.trustEta());
    }

    void totals_data()
    {
        // Enum values travel as int and are cast back in totals(), so the enums need no metatype
        // of their own. The values streamed into a row must have exactly the column's type, hence
        // the LL literals for the qint64 columns.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("affectedItems");
        QTest::addColumn<qint64>("expectedFiles");
        QTest::addColumn<qint64>("expectedBytes");

        // totals() gives every item a size of 700, so expectedBytes tells whether the kind of item
        // counts its size (700) or not (0).
        QTest::newRow("new file") << int(TIRVO_INSTRUCTION_NEW) << int(ItemTypeFile) << 1 << 1LL << 700LL;
        QTest::newRow("synced file") << int(TIRVO_INSTRUCTION_SYNC) << int(ItemTypeFile) << 1 << 1LL << 700LL;
        QTest::newRow("conflict") << int(TIRVO_INSTRUCTION_CONFLICT) << int(ItemTypeFile) << 1 << 1LL << 700LL;
        QTest::newRow("type change") << int(TIRVO_INSTRUCTION_TYPE_CHANGE) << int(ItemTypeFile) << 1 << 1LL << 700LL;
        // A folder counts once for each affected item, here 5, and brings no bytes even though the
        // item carries a size.
        QTest::newRow("new folder") << int(TIRVO_INSTRUCTION_NEW) << int(ItemTypeDirectory) << 5 << 5LL << 0LL;
        QTest::newRow("new virtual folder")
            << int(TIRVO_INSTRUCTION_NEW) << int(ItemTypeVirtualDirectory) << 1 << 1LL << 0LL;
        // A placeholder or a dehydration moves no content, so it adds to the files but not to the
        // bytes.
        QTest::newRow("new virtual file") << int(TIRVO_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << 1 << 1LL << 0LL;
        QTest::newRow("dehydration") << int(TIRVO_INSTRUCTION_SYNC) << int(ItemTypeVirtualFileDehydration) << 1 << 1LL
                                     << 0LL;
        QTest::newRow("removed file") << int(TIRVO_INSTRUCTION_REMOVE) << int(ItemTypeFile) << 1 << 1LL << 0LL;
        QTest::newRow("renamed folder") << int(TIRVO_INSTRUCTION_RENAME) << int(ItemTypeDirectory) << 3 << 3LL << 0LL;
        // Unlike the plain conflict above, a case clash adds no bytes; it still counts as one
        // file.
        QTest::newRow("case clash") << int(TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT) << int(ItemTypeFile) << 1 << 1LL
                                    << 0LL;
        // These four instructions count for nothing: neither the file nor its bytes enter the
        // totals.
        QTest::newRow("none") << int(TIRVO_INSTRUCTION_NONE) << int(ItemTypeFile) << 1 << 0LL << 0LL;
        QTest::newRow("ignore") << int(TIRVO_INSTRUCTION_IGNORE) << int(ItemTypeFile) << 1 << 0LL << 0LL;
        QTest::newRow("error") << int(TIRVO_INSTRUCTION_ERROR) << int(ItemTypeFile) << 1 << 0LL << 0LL;
        QTest::newRow("metadata") << int(TIRVO_INSTRUCTION_UPDATE_METADATA) << int(ItemTypeFile) << 1 << 0LL << 0LL;
    }

    void totals()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(int, affectedItems);
        QFETCH(qint64, expectedFiles);
        QFETCH(qint64, expectedBytes);

        ProgressInfo info;
        SyncFileItem item
            = makeItem(QStringLiteral("a"), SyncInstructions(instruction), 700, static_cast<ItemType>(type));
        // Set before the totals are adjusted, since the count is taken from the item at that call.
        item._affectedItems = affectedItems;
        info.adjustTotalsForFile(item);
        QCOMPARE(info.totalFiles(), expectedFiles);
        QCOMPARE(info.totalSize(), expectedBytes);

        // Uncounted items do not enter the items in transfer nor the completions either.
        const bool counted = expectedFiles > 0;
        // An item in transfer counts as one position, whatever it affects: the new folder with 5
        // affected items gives currentFile 1 here and 5 once it is complete. The 300 bytes show up
        // only for kinds whose size is in the total; otherwise completedSize could exceed
        // totalSize.
        info.setProgressItem(item, 300);
        QCOMPARE(info.currentFile(), counted ? 1 : 0);
        QCOMPARE(info.completedSize(), expectedBytes > 0 ? 300 : 0);
        // Completion replaces the partial amount by the whole one: 300 becomes 700 for a new file,
        // not 1,000.
        info.setProgressComplete(item);
        QCOMPARE(info.currentFile(), expectedFiles);
        QCOMPARE(info.completedFiles(), expectedFiles);
        QCOMPARE(info.completedSize(), expectedBytes);
        // An uncounted item leaves the last completed item empty as well, so nothing reading that
        // field learns of it.
        QCOMPARE(info._lastCompletedItem._file, counted ? QStringLiteral("a") : QString());
    }

    void smoothedRate()
    {
        ProgressInfo info;
        const SyncFileItem item = startTransfer(info, 10000, 5000);
        QCOMPARE(info.completedSize(), 5000);

        // The first tick takes the observed amount unsmoothed.
        tick(info);
        // 5,000 bytes were done since the start, taken as 5,000 bytes/s. The other 5,000 then need
        // 1 s. The file's own rate is kept beside the total and agrees with it, as it is the only
        // file.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 5000);
        QCOMPARE(info.totalProgress().estimatedEta, quint64(1000));
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, 5000);

        // The second, with nothing more done, smooths with 0.9 * (1 - 0.7).
        tick(info);
        // 0.27 of the old rate plus 0.73 of the newly observed amount: 0.27 * 5000 + 0.73 * 0 =
        // 1350. A pause thus lowers the rate by steps instead of dropping it to zero at once.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 1350);
        QCOMPARE(info.totalProgress().estimatedEta, quint64(4000)); // 5000 / 1350 = 3.7
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, 1350);
        // An item that is not in transfer has no rate; asking for it gives 0 and not the values of
        // another file.
        QCOMPARE(info.fileProgress(makeItem(QStringLiteral("other"), TIRVO_INSTRUCTION_NEW)).estimatedBandwidth, 0);
    }

    void remainingTimeRoundsHalvesUp()
    {
        ProgressInfo info;
        for (int i = 0; i < 10; ++i)
            info.adjustTotalsForFile(makeItem(QStringLiteral("f%1").arg(i), TIRVO_INSTRUCTION_REMOVE));
        // A completion needs no earlier setProgressItem for the same file; removals are finished
        // in one call.
        info.setProgressComplete(makeItem(QStringLiteral("f0"), TIRVO_INSTRUCTION_REMOVE));
        info.setProgressComplete(makeItem(QStringLiteral("f1"), TIRVO_INSTRUCTION_REMOVE));
        tick(info);
        // Completions after the tick reduce what remains but leave the measured rate alone: 10 - 5
        // = 5 files are left, still at the 2 files/s of the tick.
        for (int i = 2; i < 5; ++i)
            info.setProgressComplete(makeItem(QStringLiteral("f%1").arg(i), TIRVO_INSTRUCTION_REMOVE));
        // No bytes to move: the file estimate. 5 files left at 2 files/s is 2.5 s, rounded to 3 s.
        const ProgressInfo::Estimates estimate = info.totalProgress();
        // With no bytes in the totals, estimatedBandwidth holds files per second instead of bytes
        // per second.
        QCOMPARE(estimate.estimatedBandwidth, 2);
        QCOMPARE(estimate.estimatedEta, quint64(3000));
    }

    void completedFilesStayWithinTheTotal()
    {
        ProgressInfo info;
        SyncFileItem folder = makeItem(QStringLiteral("dir"), TIRVO_INSTRUCTION_REMOVE, 0, ItemTypeDirectory);
        folder._affectedItems = 3;
        info.adjustTotalsForFile(folder);
        info.setProgressComplete(folder);
        // Completing the folder again would make 6 of 3 files done. The count is capped at the
        // total; without the cap the remaining count would be -3, which has no meaning in an
        // unsigned remaining time.
        info.setProgressComplete(folder);
        QCOMPARE(info.completedFiles(), 3);
        QCOMPARE(info.optimisticEta(), quint64(0));
    }

    void goingBackNeverGivesANegativeRate()
    {
        ProgressInfo info;
        // The first tick measures 8,000 bytes/s from the 8,000 bytes reported here.
        const SyncFileItem item = startTransfer(info, 10000, 8000, TIRVO_INSTRUCTION_SYNC);
        tick(info);
        // The transfer restarts: the completed amount and the previous one drop together.
        info.setProgressItem(item, 3000);
        QCOMPARE(info.completedSize(), 3000);
        tick(info);
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, 2160); // 0.27 * 8000 + 0.73 * 0
        QCOMPARE(info.totalProgress().estimatedBandwidth, 2160);
    }

    void stalledTransferSaturatesTheEstimate()
    {
        ProgressInfo info;
        // Only the first tick sees progress, 100,000 bytes. The later ones observe nothing, so the
        // rate shrinks while nearly 4,000,000,000,000 bytes remain.
        const SyncFileItem item = startTransfer(info, 4000000000000LL, 100000);
        // A rate that decays for long enough makes the remaining time exceed any integer.
        for (int i = 0; i < 400; ++i)
            tick(info);
        // The quotient is capped at the largest quint64, since converting a larger floating-point
        // value to an integer is undefined in C++. The capped value is the same as for "no
        // estimate", and trustEta refuses it too.
        QCOMPARE(info.fileProgress(item).estimatedEta, std::numeric_limits<quint64>::max());
        QCOMPARE(info.totalProgress().estimatedEta, std::numeric_limits<quint64>::max());
        QVERIFY(!info.trustEta());
    }

    void manySmallFilesUseTheOptimisticEstimate()
    {
        ProgressInfo info;
        for (int i = 0; i < 1000; ++i)
            info.adjustTotalsForFile(makeItem(QStringLiteral("small%1").arg(i), TIRVO_INSTRUCTION_NEW, 10));
        info.adjustTotalsForFile(makeItem(QStringLiteral("big"), TIRVO_INSTRUCTION_NEW, 1000000));
        // The finished items are built anew with the same path and size as the announced ones; 20
        // of them make 20 files and 200 bytes in the one tick.
        for (int i = 0; i < 20; ++i)
            info.setProgressComplete(makeItem(QStringLiteral("small%1").arg(i), TIRVO_INSTRUCTION_NEW, 10));
        tick(info);

        // 20 files/s is the fastest file rate seen, 200 bytes/s is below 1 % of the fastest byte rate:
        // the estimate is the optimistic one, 981 / 20 s + 1,009,800 / 2,000,000 s.
        QCOMPARE(info.optimisticEta(), quint64(49554));
        QCOMPARE(info.totalProgress().estimatedEta, quint64(49554));
        QCOMPARE(info.totalProgress().estimatedBandwidth, 200);
        QVERIFY(info.trustEta());
    }

    void largeTransferUsesTheByteRate()
    {
        ProgressInfo info;
        const SyncFileItem item = startTransfer(info, 100000000, 10000000);
        tick(info);
        // 90,000,000 bytes remain at 10,000,000 bytes/s, which is 9 s. That rate is far above the
        // range where the optimistic estimate has a say.
        QCOMPARE(info.totalProgress().estimatedEta, quint64(9000));
        // The fastest byte rate seen rose to 10,000,000 bytes/s.
        QCOMPARE(info.optimisticEta(), quint64(100 + 9000));
    }

    void estimateBlendsBetweenTheTwo()
    {
        ProgressInfo info;
        for (int i = 0; i < 1000; ++i)
            info.adjustTotalsForFile(makeItem(QStringLiteral("f%1").arg(i), TIRVO_INSTRUCTION_NEW, 5500));
        // 20 files of 5,500 bytes give 110,000 bytes/s; 980 files and 5,390,000 bytes remain.
        for (int i = 0; i < 20; ++i)
            info.setProgressComplete(makeItem(QStringLiteral("f%1").arg(i), TIRVO_INSTRUCTION_NEW, 5500));
        tick(info);
        // 110,000 bytes/s is half way between 1 % and 10 % of the fastest byte rate: half of the
        // byte-based 49,000 ms and half of the optimistic 49,000 + 2,695 ms.
        QCOMPARE(info.optimisticEta(), quint64(51695));
        // The bounds are 20,000 and 200,000 bytes/s, so the weight is 90,000 / 180,000 = 0.5 and
        // the blend (49,000 + 51,695) / 2 = 50,347.5. The tolerance of 1 ms leaves the rounding of
        // the half open.
        QVERIFY(qAbs(qint64(info.totalProgress().estimatedEta) - 50347) <= 1);
    }

    void estimateTimerAndReset()
    {
        ProgressInfo info;
        const SyncFileItem item = startTransfer(info, 10000, 5000);
        // The fields get values other than their defaults, so that the checks after reset() can
        // tell clearing from never having been set.
        info._status = ProgressInfo::Propagating;
        info._currentDiscoveredLocalFolder = QStringLiteral("local");
        QVERIFY(!info.isUpdatingEstimates());
        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());
        // Here the real timer drives the step, so the test has to run the event loop and poll. The
        // 5,000 is what the first step yields; a second step without progress would already lower
        // it to 1,350.
        QTRY_COMPARE(info.totalProgress().estimatedBandwidth, 5000);

        // Fills the last completed item and the completed size, which reset() must clear together
        // with the timer, the totals and the rates.
        info.setProgressComplete(item);
        QCOMPARE(info._lastCompletedItem._file, QStringLiteral("big"));
        info.reset();
        QVERIFY(!info.isUpdatingEstimates());
        QCOMPARE(info.status(), ProgressInfo::Starting);
        QVERIFY(info._currentDiscoveredLocalFolder.isEmpty());
        QVERIFY(info._lastCompletedItem._file.isEmpty());
        QCOMPARE(info.totalFiles(), 0);
        QCOMPARE(info.totalSize(), 0);
        QCOMPARE(info.completedSize(), 0);
        QCOMPARE(info.totalProgress().estimatedBandwidth, 0);
    }

    void newTransferClearsTheLastCompletedItem()
    {
        ProgressInfo info;
        const SyncFileItem first = makeItem(QStringLiteral("a"), TIRVO_INSTRUCTION_NEW, 10);
        const SyncFileItem second = makeItem(QStringLiteral("b"), TIRVO_INSTRUCTION_NEW, 10);
        info.adjustTotalsForFile(first);
        info.adjustTotalsForFile(second);
        info.setProgressComplete(first);
        QCOMPARE(info._lastCompletedItem._file, QStringLiteral("a"));
        // A transfer starting clears the last completed item, but not its share of the sums: one
        // file done and one in transfer make position 2, and 10 + 5 bytes make 15.
        info.setProgressItem(second, 5);
        QVERIFY(info._lastCompletedItem._file.isEmpty());
        QCOMPARE(info.currentFile(), 2);
        QCOMPARE(info.completedSize(), 15);
    }

    void texts_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("action");

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        const int file = ItemTypeFile;
        // Takes plain C strings and ints so that each row below stays short; the conversion to the
        // column types happens here alone.
        auto row
            = [](const char *name, int instruction, int direction, int type, const char *result, const char *action) {
                  QTest::newRow(name) << instruction << direction << type << QString::fromUtf8(result)
                                      << QString::fromUtf8(action);
              };
        row("remove", TIRVO_INSTRUCTION_REMOVE, down, file, "Deleted", "Deleting");
        // The result text names the rename target, which texts() sets on every item; only the
        // rename rows show it.
        row("rename", TIRVO_INSTRUCTION_RENAME, up, file, "Moved to b/target.txt", "Moving");
        row("eval rename", TIRVO_INSTRUCTION_EVAL_RENAME, down, file, "Moved to b/target.txt", "Moving");
        row("new up", TIRVO_INSTRUCTION_NEW, up, file, "Uploaded", "Uploading");
        row("new down", TIRVO_INSTRUCTION_NEW, down, file, "Downloaded", "Downloading");
        row("sync up", TIRVO_INSTRUCTION_SYNC, up, file, "Uploaded", "Uploading");
        row("type change down", TIRVO_INSTRUCTION_TYPE_CHANGE, down, file, "Downloaded", "Downloading");
        // Only the result text looks at the item type. The action text goes by instruction and
        // direction, so it says "Downloading" even for a dehydration.
        row("dehydration", TIRVO_INSTRUCTION_SYNC, down, ItemTypeVirtualFileDehydration, "Replaced by virtual file",
            "Downloading");
        row("virtual file", TIRVO_INSTRUCTION_NEW, down, ItemTypeVirtualFile, "Virtual file created", "Downloading");
        // The type matters for downloads only: going up, a virtual file is reported like any
        // other.
        row("virtual file up", TIRVO_INSTRUCTION_NEW, up, ItemTypeVirtualFile, "Uploaded", "Uploading");
        row("conflict", TIRVO_INSTRUCTION_CONFLICT, down, file,
            "Server version downloaded, copied changed local file into conflict file", "Downloading");
        // The result of a clash does not depend on the direction, while its action does: the same
        // instruction going up reads "Uploading".
        row("case clash", TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT, up, file,
            "Server version downloaded, copied changed local file into case conflict conflict file", "Uploading");
        row("ignore", TIRVO_INSTRUCTION_IGNORE, down, file, "Ignored", "Ignoring");
        row("stat error", TIRVO_INSTRUCTION_STAT_ERROR, down, file, "Filesystem access error", "Error");
        row("error", TIRVO_INSTRUCTION_ERROR, down, file, "Error", "Error");
        row("metadata", TIRVO_INSTRUCTION_UPDATE_METADATA, down, file, "Updated local metadata",
            "Updating local metadata");
        row("virtual metadata", TIRVO_INSTRUCTION_UPDATE_VFS_METADATA, down, file,
            "Updated local virtual files metadata", "Updating local virtual files metadata");
        row("encryption metadata", TIRVO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA, up, file,
            "Updated end-to-end encryption metadata", "Updating end-to-end encryption metadata");
        // Instructions without a text of their own fall back to "Unknown" and to an empty action.
        row("none", TIRVO_INSTRUCTION_NONE, down, file, "Unknown", "");
        row("eval", TIRVO_INSTRUCTION_EVAL, down, file, "Unknown", "");
    }

    void texts()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(QString, result);
        QFETCH(QString, action);

        SyncFileItem item = makeItem(QStringLiteral("a/source.txt"), SyncInstructions(instruction), 0,
            static_cast<ItemType>(type), static_cast<SyncFileItem::Direction>(direction));
        item.setRenameTarget(QStringLiteral("b/target.txt"));
        QCOMPARE(Progress::asResultString(item), result);
        QCOMPARE(Progress::asActionString(item), action);
    }

    void statusKinds()
    {
        // Walks the status values by number, which relies on NoStatus being the first and Success
        // the last of them. A status added between the two is covered without a change here and is
        // expected to count as a warning.
        for (int value = SyncFileItem::NoStatus; value <= SyncFileItem::Success; ++value) {
            const auto status = static_cast<SyncFileItem::Status>(value);
            const bool warning = value != SyncFileItem::NoStatus && value != SyncFileItem::Success;
            QCOMPARE(Progress::isWarningKind(status), warning);
            QCOMPARE(Progress::isIgnoredKind(status), status == SyncFileItem::FileIgnored);
        }
    }

    void dispatcherRelaysProgressOfNamedFolders()
    {
        ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
        // Two calls have to give the same object, since senders and receivers meet only through
        // it.
        QCOMPARE(ProgressDispatcher::instance(), dispatcher);
        ProgressInfo info;
        QStringList folders;
        const ProgressInfo *received = nullptr;
        // The lambda refers to locals of this test while the dispatcher lives on, so the
        // connection is cut at the end. With sender and receiver in one thread it is called
        // directly, before setProgressInfo returns.
        const auto connection = connect(dispatcher, &ProgressDispatcher::progressInfo, this,
            [&](const QString &folder, const ProgressInfo &progress) {
                folders.append(folder);
                received = &progress;
            });
        // An empty folder name is dropped without a signal.
        dispatcher->setProgressInfo(QString(), info);
        QVERIFY(folders.isEmpty());
        dispatcher->setProgressInfo(QStringLiteral("Documents"), info);
        QCOMPARE(folders, QStringList {QStringLiteral("Documents")});
        // Comparing addresses shows that receivers get the caller's own object and not a copy.
        QCOMPARE(received, &info);
        disconnect(connection);
    }
};

// Runs with a core application and no GUI; its event loop is what the timer test depends on.
QTEST_GUILESS_MAIN(TestProgress)
#include "testprogress.moc"
