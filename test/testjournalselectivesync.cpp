// Selective-sync lists, scheduling folders for remote discovery, and the bulk operations on the file
// records (forgetting file ids, clearing the table, marking placeholders for download).
#include "journaltestsupport.h"
#include "syncjournaldb.h"

#include <QTest>

using namespace Qiv;

// Exercises the journal's selective-sync lists and its bulk updates of file records against a real
// database. Before each test function, and before each data row, init() creates a new journal and
// cleanup() drops it afterwards, so no list, record or etag filter leaks between cases. Tests fill
// the journal through write(), run one operation, then read the outcome back through list(),
// record() or paths(). Expected lists are compared in full, so a record changed by mistake fails a
// test just as a missed one does.
class TestJournalSelectiveSync : public QObject, private JournalFixture
{
    Q_OBJECT

    QString journalPath() const { return _tmp->path; }

    // Stores a record with a non-zero inode, so that a later reset to 0 can be seen. The
    // expectations below rely on the etag being "etag-" plus the path. A failing QVERIFY leaves
    // only this helper; the calling test carries on, already marked as failed.
    void write(const QByteArray &path, TirvoEnums::ItemType type)
    {
        auto record = makeRecord(path, type);
        record._inode = 42;
        QVERIFY(_journal->setFileRecord(record));
    }

    SyncJournalFileRecord record(const QByteArray &path)
    {
        SyncJournalFileRecord found;
        // On failure QVERIFY executes a plain return, which does not compile in a function that
        // returns a value. The lambda gives it a void function to leave; the caller then gets
        // whatever is in found.
        [&] { QVERIFY(_journal->getFileRecord(path, &found)); }();
        return found;
    }

    // Paths whose records satisfy test, in subtree order.
    QList<QByteArray> paths(const std::function<bool(const SyncJournalFileRecord &)> &test)
    {
        QList<QByteArray> result;
        [&] {
            // The empty path selects the whole table. Subtree order puts a folder's content right
            // after it, so "A/sub/y" comes before "A/x".
            QVERIFY(_journal->getFilesBelowPath("", [&](const SyncJournalFileRecord &rec) {
                if (test(rec)) {
                    result.append(rec._path);
                }
            }));
        }();
        return result;
    }

    QList<QByteArray> invalidatedFolders()
    {
        // The type is deliberately not tested: a plain file whose etag was invalidated by mistake
        // would appear here and break the comparison.
        return paths([](const SyncJournalFileRecord &rec) { return rec._etag == "_invalid_"; });
    }

    QStringList list(SyncJournalDb::SelectiveSyncListType type)
    {
        // Starts as false, so the check passes only if the call itself reports success. This tells
        // an empty list from a failed read.
        bool ok = false;
        const auto result = _journal->getSelectiveSyncList(type, &ok);
        [&] { QVERIFY(ok); }();
        return result;
    }

private Q_SLOTS:
    void init() { QVERIFY(createJournal()); }

    void cleanup() { dropJournal(); }

    void storedListsKeepTheirOrder()
    {
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"B", "A/"}));
        // "B" comes back as "B/": the slash is added on reading, and the entries are not sorted.
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList({"B/", "A/"}));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncWhiteList), QStringList());

        // Each type is its own list; the stored paths are kept as written.
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {"A", "A/"}));
        // Reads the table directly, because getSelectiveSyncList() would hide that "A" was stored
        // without its slash.
        QCOMPARE(JournalTestAccess::allValues(
                     JournalTestAccess::database(*_journal), "SELECT path FROM selectivesync WHERE type = 2"),
            QStringList({"A", "A/"}));
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList());
        // Two different stored spellings read as the same folder, and reading does not merge them.
        // Emptying the black list has left this list alone.
        QCOMPARE(list(SyncJournalDb::SelectiveSyncWhiteList), QStringList({"A/", "A/"}));
    }

    void unreachableJournalReportsFailure()
    {
        // The folder "missing" does not exist, and SQLite creates a database file but not its
        // parent folder, so opening fails.
        SyncJournalDb journal(_tmp->dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        // Starts as true, so that the false checked below must come from the call.
        bool ok = true;
        QVERIFY(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(!ok);
        // A failed read never turns into a shortened stored list.
        QVERIFY(journal.addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("A")).isEmpty());
    }

    void addAndRemove()
    {
        // Unsorted and with a duplicate on purpose: the next call has to return the list sorted
        // and with "B/" only once, although "A" is the only path added.
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {"B/", "A/", "B/"}));
        QCOMPARE(_journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncPendingBigFolderList, QStringLiteral("A")),
            QStringList({"A/", "B/"}));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncPendingBigFolderList), QStringList({"A/", "B/"}));
        // "Ä" sorts after "B" by character code, whereas many locales would place it next to "A".
        // The order must not depend on the locale, since searching the list relies on it.
        QCOMPARE(
            _journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncPendingBigFolderList, QStringLiteral("Ä/")),
            QStringList({"A/", "B/", "Ä/"}));
        // Removal also completes the slash first, so "A" takes out the entry "A/".
        QCOMPARE(
            _journal->removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncPendingBigFolderList, QStringLiteral("A")),
            QStringList({"B/", "Ä/"}));
        QCOMPARE(
            _journal->removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncPendingBigFolderList, QStringLiteral("B/")),
            QStringList({"Ä/"}));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncPendingBigFolderList), QStringList({"Ä/"}));
    }

    void failedListChangeKeepsTheOldList_data()
    {
        QTest::addColumn<QByteArray>("refused");
        QTest::addColumn<QByteArray>("condition");
        QTest::newRow("deletion refused") << QByteArray("DELETE") << QByteArray("1");
        // The deletion and the insertion of "a/" have already succeeded when "bad/" is refused, so
        // keeping the old list requires undoing both. The row above fails at the first step
        // instead.
        QTest::newRow("second insertion refused") << QByteArray("INSERT") << QByteArray("new.path = 'bad/'");
    }

    void failedListChangeKeepsTheOldList()
    {
        QFETCH(QByteArray, refused);
        QFETCH(QByteArray, condition);
        // Has to be stored before the refusal is set up. It also gives the refused DELETE a row to
        // act on.
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"old/"}));
        QVERIFY(JournalTestAccess::refuse(JournalTestAccess::database(*_journal), refused, "selectivesync", condition));
        // Each registration covers one message and must precede the call that logs it, hence the
        // second one further down. The test also fails if the warning never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SQL error when .* selective sync.*refused"));
        QVERIFY(!_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"a/", "bad/", "c/"}));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList({"old/"}));

        // A change through adding is refused the same way, and reported as no list.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SQL error when .* selective sync.*refused"));
        // "bad" gets its slash before it is stored, so it meets the condition new.path = 'bad/' in
        // the insertion row.
        QVERIFY(
            _journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("bad")).isEmpty());
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList({"old/"}));
    }

    // The lists are sorted by character code, as the search requires. The hard rows rest on '-'
    // and '.' sorting before '/', and '0' after it.
    void findPath_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        // The entry "/" needs its own handling, because relative paths such as "A/B" do not begin
        // with a slash.
        QTest::newRow("root list, folder") << QStringList {"/"} << "A/B" << true;
        QTest::newRow("root list, root") << QStringList {"/"} << "" << true;
        QTest::newRow("folder itself") << QStringList {"A/"} << "A" << true;
        QTest::newRow("below folder") << QStringList {"A/"} << "A/B" << true;
        // "AB/" does not start with "A/", so comparing with the slash included keeps the two names
        // apart.
        QTest::newRow("name prefix only") << QStringList {"A/"} << "AB" << false;
        QTest::newRow("other case") << QStringList {"A/"} << "a" << false;
        QTest::newRow("empty list") << QStringList {} << "A" << false;
        // For "A/B/C/" the closest preceding entry is "A/B-x/", which does not contain it.
        // Stopping there would miss "A/", so the search has to go on to the parents.
        QTest::newRow("excluded folder behind a nearer entry") << QStringList {"A/", "A/B-x/"} << "A/B/C" << true;
        QTest::newRow("excluded grandparent behind entries")
            << QStringList {"A/", "A/B/C-/", "A/B/C.x/", "A/B0/"} << "A/B/C/D" << true;
        // "A/B/C-/" sorts between "A/B/" and "A/B/C/", so here the direct parent is hidden behind
        // an entry that is deeper than it.
        QTest::newRow("excluded parent behind a deeper entry") << QStringList {"A/B/", "A/B/C-/"} << "A/B/C" << true;
        QTest::newRow("nearest entry above") << QStringList {"A/", "C/"} << "A/B/C" << true;
        QTest::newRow("sibling entries only") << QStringList {"A/B-x/", "A/C/"} << "A/B/C" << false;
        // An entry below the path does not cover the path itself.
        QTest::newRow("deeper entry only") << QStringList {"A/B/C/"} << "A/B" << false;
        QTest::newRow("before every entry") << QStringList {"B/", "C/"} << "A" << false;
    }

    void findPath()
    {
        // This local variable hides the helper list() inside the function. The search is static
        // and works on the given list alone, without the journal.
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    void scheduleRemoteDiscovery_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("without slash") << QByteArray("A/B");
        QTest::newRow("with slash") << QByteArray("A/B/");
    }

    void scheduleRemoteDiscovery()
    {
        QFETCH(QByteArray, path);
        // "AB" and "A0" share a name prefix with "A" but lie outside it, and "A/B/C" lies below
        // the scheduled path. None of them may lose its etag.
        for (const QByteArray folder : {"A", "A/B", "A/B/C", "AB", "A0"}) {
            write(folder, TirvoEnums::ItemTypeDirectory);
        }
        write("A/B/file", TirvoEnums::ItemTypeFile);
        write("A/C", TirvoEnums::ItemTypeDirectory);
        _journal->schedulePathForRemoteDiscovery(path);
        // The path itself and the folder above it are invalidated, so discovery can descend to it
        // from the top. The sibling "A/C" and the file inside "A/B" keep theirs.
        QCOMPARE(invalidatedFolders(), QList<QByteArray>({"A", "A/B"}));

        // The running sync must not write the real etags back.
        write("A", TirvoEnums::ItemTypeDirectory);
        // "A/C" is neither the scheduled path nor above it, so its etag is stored as given, even
        // while the filter is active.
        write("A/C", TirvoEnums::ItemTypeDirectory);
        QCOMPARE(record("A")._etag, QByteArray("_invalid_"));
        QCOMPARE(record("A/C")._etag, QByteArray("etag-A/C"));
    }

    void forceRemoteDiscovery()
    {
        write("A", TirvoEnums::ItemTypeDirectory);
        write("A/B", TirvoEnums::ItemTypeDirectory);
        write("A/file", TirvoEnums::ItemTypeFile);
        _journal->forceRemoteDiscoveryNextSync();
        // Every folder is invalidated at any depth, while "A/file" keeps its etag.
        QCOMPARE(invalidatedFolders(), QList<QByteArray>({"A", "A/B"}));
        // The storage filter is untouched: later writes keep their etags.
        write("A", TirvoEnums::ItemTypeDirectory);
        QCOMPARE(record("A")._etag, QByteArray("etag-A"));
    }

    void avoidRenames()
    {
        // "A0" is the name right after everything that starts with "A/", because '0' follows '/'
        // in ASCII. It catches a range whose upper end is included by mistake.
        for (const QByteArray path : {"A", "A/x", "AB", "A0"}) {
            write(path, TirvoEnums::ItemTypeDirectory);
        }
        _journal->avoidRenamesOnNextSync("A");
        // Both conditions must hold, so a record that lost only its file id or only its inode
        // would be missing from the result.
        const auto forgotten
            = paths([](const SyncJournalFileRecord &rec) { return rec._fileId.isEmpty() && rec._inode == 0; });
        QCOMPARE(forgotten, QList<QByteArray>({"A", "A/x"}));
        // "A/x" has lost its file id and inode but keeps its etag; only "A" is invalidated.
        QCOMPARE(invalidatedFolders(), QList<QByteArray>({"A"}));
    }

    void markPlaceholdersForDownload()
    {
        // A placeholder at the given path itself, to show that the recursive call with "A" changes
        // only what lies below it.
        write("A", TirvoEnums::ItemTypeVirtualFile);
        write("A/x", TirvoEnums::ItemTypeVirtualFile);
        write("A/sub", TirvoEnums::ItemTypeDirectory);
        write("A/sub/y", TirvoEnums::ItemTypeVirtualFile);
        write("A/z", TirvoEnums::ItemTypeFile);
        write("B", TirvoEnums::ItemTypeDirectory);
        write("B/v", TirvoEnums::ItemTypeVirtualFile);
        // A lambda rather than a stored result, since the table has to be read again after each
        // call.
        const auto toDownload = [&] {
            return paths(
                [](const SyncJournalFileRecord &rec) { return rec._type == TirvoEnums::ItemTypeVirtualFileDownload; });
        };

        _journal->markVirtualFileForDownloadRecursively("A");
        QCOMPARE(toDownload(), QList<QByteArray>({"A/sub/y", "A/x"}));
        // "A/sub" is invalidated as a folder below the path. "B" and "B/v" lie outside it and stay
        // unchanged.
        QCOMPARE(invalidatedFolders(), QList<QByteArray>({"A/sub"}));

        // The empty path stands for the whole tree, so now "A" is marked as well, and "B" joins
        // the invalidated folders.
        _journal->markVirtualFileForDownloadRecursively("");
        QCOMPARE(toDownload(), QList<QByteArray>({"A", "A/sub/y", "A/x", "B/v"}));
        QCOMPARE(invalidatedFolders(), QList<QByteArray>({"A/sub", "B"}));
    }

    void markOnePlaceholderForDownload()
    {
        write("A", TirvoEnums::ItemTypeDirectory);
        write("A/x", TirvoEnums::ItemTypeVirtualFile);
        // A record below a placeholder, there only to show that the match is on the exact path.
        write("A/x/y", TirvoEnums::ItemTypeVirtualFile);
        write("A/z", TirvoEnums::ItemTypeFile);

        // Only the placeholder at the path; nothing below it, no folder above it loses its etag.
        QVERIFY(_journal->markVirtualFileForDownload("A/x"));
        QCOMPARE(record("A/x")._type, TirvoEnums::ItemTypeVirtualFileDownload);
        QCOMPARE(record("A/x/y")._type, TirvoEnums::ItemTypeVirtualFile);
        QVERIFY(invalidatedFolders().isEmpty());
        // A plain file, a folder or a path without a record is no placeholder.
        for (const QByteArray path : {"A/z", "A", "A/missing"}) {
            QVERIFY(!_journal->markVirtualFileForDownload(path));
        }
        // Returning false is not enough: the refused records must also still have their old type.
        QCOMPARE(record("A/z")._type, TirvoEnums::ItemTypeFile);
        QCOMPARE(record("A")._type, TirvoEnums::ItemTypeDirectory);
    }

    void clearFileTableKeepsOtherTables()
    {
        write("A", TirvoEnums::ItemTypeDirectory);
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"A/"}));
        QVERIFY(_journal->internalPinStates().setForPath("A", PinState::OnlineOnly));
        // Closed first, so that the second instance below works on the same file without this one
        // holding it open.
        _journal->close();

        // Opens the journal itself, like every other operation.
        SyncJournalDb fresh(journalPath());
        fresh.clearFileTable();
        QCOMPARE(fresh.getFileRecordCount(), 0);
        bool ok = false;
        QCOMPARE(fresh.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({"A/"}));
        // The pin state was set through the first instance, so finding it here shows that it was
        // stored in the file and survived the clearing.
        QCOMPARE(*fresh.internalPinStates().rawForPath("A"), PinState::OnlineOnly);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJournalSelectiveSync)
#include "testjournalselectivesync.moc"
