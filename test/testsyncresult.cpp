// A folder's sync result: status texts and time, the counters, flags and first items that finished
// items feed, and the error texts.
#include "discovery/syncresult.h"

#include <QDateTime>
#include <QTest>

using namespace Qiv;
using namespace TirvoEnums;

namespace {

// Builds finished sync items, passes them to a SyncResult and compares what it then reports:
// counters, first items, the two flags and the error texts. The tables hold enum values as int,
// and the test slots cast them back before use. counters() flattens eight getters into one list,
// so a row can state the whole effect of an item, including the counters that must stay at zero. A
// result adds up over calls, so the tests start from their own instance and, where two items are
// processed, the order of the calls decides which one is the first item.
SyncFileItemPtr finishedItem(const QString &file, SyncFileItem::Status status, SyncInstructions instruction,
    SyncFileItem::Direction direction = SyncFileItem::Down, ItemType type = ItemTypeFile)
{
    // The caller keeps the pointer that it later hands to the result, so a test can compare it
    // with the first items that the result remembers. An error text is no parameter: a test that
    // needs one sets it on the item before processCompletedItem().
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    return item;
}

/// The counters in declaration order: new, removed, updated, renamed, new conflicts, old conflicts,
/// errors, locked.
QList<int> counters(const SyncResult &result)
{
    // The rows and the list of first items in completedItem() match this order by index, so a new
    // or moved counter has to be changed there as well.
    return {result.numNewItems(), result.numRemovedItems(), result.numUpdatedItems(), result.numRenamedItems(),
        result.numNewConflictItems(), result.numOldConflictItems(), result.numErrorItems(), result.numLockedItems()};
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row with a fresh SyncResult.
class TestSyncResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusStrings_data()
    {
        // An int column can also hold a value outside the enum, which the last row needs.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        QTest::newRow("undefined") << int(SyncResult::Undefined) << "Undefined";
        QTest::newRow("not yet started") << int(SyncResult::NotYetStarted) << "Not yet started";
        QTest::newRow("prepare") << int(SyncResult::SyncPrepare) << "Preparing to sync";
        QTest::newRow("running") << int(SyncResult::SyncRunning) << "Sync running";
        QTest::newRow("abort requested") << int(SyncResult::SyncAbortRequested) << "Sync request cancelled";
        QTest::newRow("success") << int(SyncResult::Success) << "Success";
        QTest::newRow("problem") << int(SyncResult::Problem) << "Success, some files were ignored.";
        QTest::newRow("error") << int(SyncResult::Error) << "Error";
        QTest::newRow("setup error") << int(SyncResult::SetupError) << "Setup error";
        QTest::newRow("paused") << int(SyncResult::Paused) << "Sync paused";
        // 10 belongs to none of the named values above. The expected text is empty, so an unknown
        // status must not borrow the text of another one.
        QTest::newRow("out of range") << 10 << "";
    }

    void statusStrings()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        SyncResult result;
        result.setStatus(static_cast<SyncResult::Status>(status));
        QCOMPARE(result.statusString(), text);
    }

    void setStatusRecordsTheTime()
    {
        SyncResult result;
        // A new result has no status and no time yet. An invalid time is how a caller can tell
        // that setStatus() has not been called.
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(!result.syncTime().isValid());
        // Taken before the call, so that the recorded time can be bracketed from both sides. Both
        // bounds are inclusive because all three readings may fall into the same millisecond.
        const auto before = QDateTime::currentDateTimeUtc();
        result.setStatus(SyncResult::SyncRunning);
        QCOMPARE(result.status(), SyncResult::SyncRunning);
        // Checked separately because comparing two QDateTime values converts between time zones:
        // the range check below would also accept a local time.
        QCOMPARE(result.syncTime().timeSpec(), Qt::UTC);
        QVERIFY(result.syncTime() >= before && result.syncTime() <= QDateTime::currentDateTimeUtc());
    }

    void resetForgetsEverything()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("alias"));
        result.setStatus(SyncResult::Error);
        // The state is filled from several sides first, so that each check after reset() would
        // fail if its part were left over. The new file raises a counter and sets a first item,
        // and the soft error sets the not-synced flag.
        result.appendErrorString(QStringLiteral("broken"));
        result.processCompletedItem(finishedItem(QStringLiteral("a"), SyncFileItem::Success, TIRVO_INSTRUCTION_NEW));
        result.processCompletedItem(
            finishedItem(QStringLiteral("b"), SyncFileItem::SoftError, TIRVO_INSTRUCTION_IGNORE));
        result.reset();
        QVERIFY(result.folder().isEmpty());
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(result.errorStrings().isEmpty());
        QVERIFY(!result.foundFilesNotSynced());
        // Eight zeros, one for each entry of counters().
        QCOMPARE(counters(result), QList<int>(8, 0));
        QVERIFY(!result.firstItemNew());
    }

    void errorTexts()
    {
        SyncResult result;
        // Without any error the single text is empty, so reading it needs no check of the list
        // beforehand.
        QVERIFY(result.errorString().isEmpty());
        // The text of a failed item is stored with its path in front, as "dir/a.txt: Server
        // replied 500". The text is set before the item is processed, because the result composes
        // the entry at that point.
        auto failed = finishedItem(QStringLiteral("dir/a.txt"), SyncFileItem::FatalError, TIRVO_INSTRUCTION_NEW);
        failed->setErrorString(QStringLiteral("Server replied 500"));
        result.processCompletedItem(failed);
        auto second = finishedItem(QStringLiteral("b.txt"), SyncFileItem::NormalError, TIRVO_INSTRUCTION_SYNC);
        second->setErrorString(QStringLiteral("Connection closed"));
        result.processCompletedItem(second);
        // A text added directly gets no path in front and counts as no item. That is why there are
        // three texts below but two error items.
        result.appendErrorString(QStringLiteral("Folder is gone"));

        QCOMPARE(result.errorStrings(),
            QStringList({QStringLiteral("dir/a.txt: Server replied 500"), QStringLiteral("b.txt: Connection closed"),
                QStringLiteral("Folder is gone")}));
        // The single text is the oldest entry, not the latest.
        QCOMPARE(result.errorString(), QStringLiteral("dir/a.txt: Server replied 500"));
        QCOMPARE(result.numErrorItems(), 2);
        // The second failure raises the counter but leaves the first item as it was.
        QCOMPARE(result.firstItemError(), failed);
        QVERIFY(result.foundFilesNotSynced());
        // Clears the texts and leaves the counter at 2, unlike reset(), which sets both back.
        result.clearErrors();
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(result.numErrorItems(), 2);
    }

    void completedItem_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QList<int>>("counters");
        QTest::addColumn<bool>("notSynced");

        // The direction matters for the counters: the rows for new, removed, updated and renamed
        // expect a count for Down, where the local folder changes.
        const auto up = int(SyncFileItem::Up);
        const auto down = int(SyncFileItem::Down);
        using C = QList<int>; // new, removed, updated, renamed, new conflicts, old conflicts, errors, locked
        // The same status and instruction as in the next row, but for an upload: nothing is
        // counted as new.
        QTest::newRow("uploaded new file") << int(SyncFileItem::Success) << int(TIRVO_INSTRUCTION_NEW) << up << ""
                                           << C {0, 0, 0, 0, 0, 0, 0, 0} << false;
        QTest::newRow("downloaded new file") << int(SyncFileItem::Success) << int(TIRVO_INSTRUCTION_NEW) << down << ""
                                             << C {1, 0, 0, 0, 0, 0, 0, 0} << false;
        // A type change replaces the local item, and it is counted as new rather than as updated.
        QTest::newRow("downloaded type change") << int(SyncFileItem::Success) << int(TIRVO_INSTRUCTION_TYPE_CHANGE)
                                                << down << "" << C {1, 0, 0, 0, 0, 0, 0, 0} << false;
        QTest::newRow("local removal") << int(SyncFileItem::Success) << int(TIRVO_INSTRUCTION_REMOVE) << down << ""
                                       << C {0, 1, 0, 0, 0, 0, 0, 0} << false;
        QTest::newRow("local update") << int(SyncFileItem::Success) << int(TIRVO_INSTRUCTION_SYNC) << down << ""
                                      << C {0, 0, 1, 0, 0, 0, 0, 0} << false;
        QTest::newRow("local rename") << int(SyncFileItem::Success) << int(TIRVO_INSTRUCTION_RENAME) << down << ""
                                      << C {0, 0, 0, 1, 0, 0, 0, 0} << false;
        QTest::newRow("metadata only") << int(SyncFileItem::Success) << int(TIRVO_INSTRUCTION_UPDATE_METADATA) << down
                                       << "" << C {0, 0, 0, 0, 0, 0, 0, 0} << false;
        // A Success with an error text counts nowhere, although without the text it would be a new
        // item. completedItem() also expects that the text is not added to the error texts.
        QTest::newRow("success with error text") << int(SyncFileItem::Success) << int(TIRVO_INSTRUCTION_NEW) << down
                                                 << "odd" << C {0, 0, 0, 0, 0, 0, 0, 0} << false;
        // A restoration is counted by its instruction, here as an update, and still marks the
        // result as not fully synced.
        QTest::newRow("restoration") << int(SyncFileItem::Restoration) << int(TIRVO_INSTRUCTION_SYNC) << down << ""
                                     << C {0, 0, 1, 0, 0, 0, 0, 0} << true;
        // For conflicts the instruction decides between new and old: CONFLICT raises the fifth
        // counter, while NONE in the next row raises the sixth.
        QTest::newRow("new conflict") << int(SyncFileItem::Conflict) << int(TIRVO_INSTRUCTION_CONFLICT) << down << ""
                                      << C {0, 0, 0, 0, 1, 0, 0, 0} << true;
        QTest::newRow("old conflict") << int(SyncFileItem::Conflict) << int(TIRVO_INSTRUCTION_NONE) << down << ""
                                      << C {0, 0, 0, 0, 0, 1, 0, 0} << true;
        // Name problems are counted as conflicts by the same split: IGNORE gives an old one, and
        // CONFLICT in the next row gives a new one, even for uploads.
        QTest::newRow("invalid name ignored") << int(SyncFileItem::FileNameInvalid) << int(TIRVO_INSTRUCTION_IGNORE)
                                              << up << "" << C {0, 0, 0, 0, 0, 1, 0, 0} << true;
        QTest::newRow("invalid name on server")
            << int(SyncFileItem::FileNameInvalidOnServer) << int(TIRVO_INSTRUCTION_CONFLICT) << up << ""
            << C {0, 0, 0, 0, 1, 0, 0, 0} << true;
        QTest::newRow("name clash") << int(SyncFileItem::FileNameClash) << int(TIRVO_INSTRUCTION_IGNORE) << down << ""
                                    << C {0, 0, 0, 0, 0, 1, 0, 0} << true;
        // One item can raise two counters. The locked download is counted as updated and as
        // locked, while the locked upload below is counted as locked alone.
        QTest::newRow("locked update") << int(SyncFileItem::FileLocked) << int(TIRVO_INSTRUCTION_SYNC) << down << ""
                                       << C {0, 0, 1, 0, 0, 0, 0, 1} << true;
        QTest::newRow("locked upload") << int(SyncFileItem::FileLocked) << int(TIRVO_INSTRUCTION_SYNC) << up << ""
                                       << C {0, 0, 0, 0, 0, 0, 0, 1} << true;
        QTest::newRow("ignored file") << int(SyncFileItem::FileIgnored) << int(TIRVO_INSTRUCTION_IGNORE) << down << ""
                                      << C {0, 0, 0, 0, 0, 0, 0, 0} << true;
        // Soft errors set the flag but leave the error counter at zero, whatever the instruction
        // of these two rows.
        QTest::newRow("soft error ignored") << int(SyncFileItem::SoftError) << int(TIRVO_INSTRUCTION_IGNORE) << down
                                            << "" << C {0, 0, 0, 0, 0, 0, 0, 0} << true;
        QTest::newRow("soft error download") << int(SyncFileItem::SoftError) << int(TIRVO_INSTRUCTION_NEW) << down << ""
                                             << C {0, 0, 0, 0, 0, 0, 0, 0} << true;
        // Without a status, the direction decides the flag for an ignored item: true for the
        // upload, false for the download in the next row.
        QTest::newRow("no status ignored upload") << int(SyncFileItem::NoStatus) << int(TIRVO_INSTRUCTION_IGNORE) << up
                                                  << "" << C {0, 0, 0, 0, 0, 0, 0, 0} << true;
        QTest::newRow("no status ignored download") << int(SyncFileItem::NoStatus) << int(TIRVO_INSTRUCTION_IGNORE)
                                                    << down << "" << C {0, 0, 0, 0, 0, 0, 0, 0} << false;
        QTest::newRow("blacklisted") << int(SyncFileItem::BlacklistedError) << int(TIRVO_INSTRUCTION_IGNORE) << up << ""
                                     << C {0, 0, 0, 0, 0, 0, 0, 0} << true;
    }

    void completedItem()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, errorString);
        QFETCH(QList<int>, counters);
        QFETCH(bool, notSynced);

        auto item = finishedItem(QStringLiteral("f"), SyncFileItem::Status(status), SyncInstructions(instruction),
            SyncFileItem::Direction(direction));
        item->setErrorString(errorString);
        SyncResult result;
        result.processCompletedItem(item);
        // The leading colons are needed because the fetched variable of the same name hides the
        // function.
        QCOMPARE(::counters(result), counters);
        QCOMPARE(result.foundFilesNotSynced(), notSynced);
        // The items are files, and no row has a normal or fatal error, so neither the folder flag
        // nor the error texts may change.
        QVERIFY(!result.folderStructureWasChanged());
        QVERIFY(result.errorStrings().isEmpty());
        // Each counted kind remembers the item it counted.
        const QList<SyncFileItemPtr> firstItems {result.firstItemNew(), result.firstItemDeleted(),
            result.firstItemUpdated(), result.firstItemRenamed(), result.firstNewConflictItem(), SyncFileItemPtr(),
            result.firstItemError(), result.firstItemLocked()};
        // Index 5, the old conflicts, has no first item and is expected to be null even when
        // counted. For the locked update, indexes 2 and 7 both have to hold the item and the
        // others null.
        for (int i = 0; i < counters.size(); ++i)
            QCOMPARE(firstItems[i], (counters[i] && i != 5) ? item : SyncFileItemPtr());
    }

    void firstItemStaysTheFirst()
    {
        SyncResult result;
        // Two distinct items of the same kind: the counter goes to 2 while the remembered pointer
        // stays with the one processed first.
        const auto first = finishedItem(QStringLiteral("a"), SyncFileItem::Success, TIRVO_INSTRUCTION_NEW);
        const auto second = finishedItem(QStringLiteral("b"), SyncFileItem::Success, TIRVO_INSTRUCTION_NEW);
        result.processCompletedItem(first);
        result.processCompletedItem(second);
        QCOMPARE(result.numNewItems(), 2);
        QCOMPARE(result.firstItemNew(), first);
    }

    void folderStructureChanges_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("changed");

        // The flag is set even though the removal failed, so it follows the type and the
        // instruction and does not wait for a success.
        QTest::newRow("folder removed, failed")
            << int(ItemTypeDirectory) << int(TIRVO_INSTRUCTION_REMOVE) << int(SyncFileItem::NormalError) << true;
        QTest::newRow("folder renamed") << int(ItemTypeDirectory) << int(TIRVO_INSTRUCTION_RENAME)
                                        << int(SyncFileItem::Success) << true;
        QTest::newRow("virtual folder created")
            << int(ItemTypeVirtualDirectory) << int(TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Success) << true;
        QTest::newRow("folder type change")
            << int(ItemTypeDirectory) << int(TIRVO_INSTRUCTION_TYPE_CHANGE) << int(SyncFileItem::Success) << true;
        // The two rows with false separate the conditions: a folder with a harmless instruction,
        // and a removal of something that is no folder.
        QTest::newRow("folder metadata") << int(ItemTypeDirectory) << int(TIRVO_INSTRUCTION_UPDATE_METADATA)
                                         << int(SyncFileItem::Success) << false;
        QTest::newRow("file removed") << int(ItemTypeFile) << int(TIRVO_INSTRUCTION_REMOVE)
                                      << int(SyncFileItem::Success) << false;
    }

    void folderStructureChanges()
    {
        QFETCH(int, type);
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(bool, changed);
        // Unlike the counters, the flag must come out the same for both directions. The result is
        // created inside the loop, since a flag set by Up would otherwise still be there for Down.
        for (const auto direction : {SyncFileItem::Up, SyncFileItem::Down}) {
            SyncResult result;
            result.processCompletedItem(finishedItem(QStringLiteral("d"), SyncFileItem::Status(status),
                SyncInstructions(instruction), direction, ItemType(type)));
            QCOMPARE(result.folderStructureWasChanged(), changed);
        }
    }
};

// A QCoreApplication is enough here, as nothing in these tests needs a window system.
QTEST_GUILESS_MAIN(TestSyncResult)
#include "testsyncresult.moc"
