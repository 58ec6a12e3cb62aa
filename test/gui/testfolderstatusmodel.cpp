// The folder tree of the account page: sync folders and their server subfolders listed from the test
// server on a real socket, merged with each folder's real journal; check states, labels, progress
// texts, and the selective-sync lists written back.
#include "folderfixture.h"
#include "guitestmain.h"
#include "progress/progressinfo.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusmodel.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QAbstractItemModelTester>
#include <QWidget>

using namespace Qiv;
using namespace FolderTest;
using Fault = Qiv::Testing::Fault;
using Role = FolderStatusModel::FolderStatusRole;

namespace {

// The server tree that most tests here start from. At the top level the model should show four
// folders: Photos, Docs, folder9 and folder10. The file top.txt gets no row and .hidden is left
// out, so a change here also changes the row counts and name lists that the tests compare with.
void addTree(TestHelpers::DavServer &dav)
{
    dav.tree.addFile(QStringLiteral("top.txt"), 100);
    dav.tree.addFile(QStringLiteral("Photos/2019/a.jpg"), 3000);
    dav.tree.addFile(QStringLiteral("Photos/2020/b.jpg"), 900);
    // 2048 bytes is 2 × 1024, which is where the label "Docs (2 KB)" comes from.
    dav.tree.addFile(QStringLiteral("Docs/letter.txt"), 2048);
    // A plain character comparison puts folder10 before folder9, a natural one puts folder9 first,
    // so the pair tells the two orders apart.
    dav.tree.addFolder(QStringLiteral("folder10"));
    dav.tree.addFolder(QStringLiteral("folder9"));
    dav.tree.addFolder(QStringLiteral(".hidden"));
}

/// A folder of alice's whole tree after its first sync, so that no run of its own takes the
/// test's listings or faults.
Folder *settledFolder(FolderFixture &fixture, const QString &name)
{
    Folder *folder = fixture.addFolder(name);
    // Settling is tried only after the sync succeeded; null stands for either step failing.
    if (!fixture.sync(folder) || !fixture.settle(folder))
        return nullptr;
    return folder;
}

// Reads a selective-sync list straight from the folder's journal, so tests compare what was stored
// and not what the model holds in memory.
QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    return folder->journalDb().getSelectiveSyncList(type, &ok);
}

/// The model as the account page holds it: parented to a visible page, under the model tester.
struct ModelUnderTest
{
    // Initialisers run in the order the members are declared: the short timings are in force and
    // the page exists before the model is built with that page as its parent.
    explicit ModelUnderTest(FolderFixture &fixture)
        : listingTimings(quickListingTimings())
        , model(new FolderStatusModel(fixture.manager.get(), &page))
        , tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        // The page has to be visible before any test sends progress, because the model drops
        // progress that arrives while its page is hidden. The account state comes last since it
        // starts the first listings.
        page.show();
        model->setAccountState(fixture.accountState.data());
    }

    // Names of the rows under a listed parent, in row order. Each row must have a node, as the
    // result is dereferenced unchecked: the invisible root will not do, because its add-folder row
    // has none.
    QStringList names(const QModelIndex &parent) const
    {
        QStringList result;
        for (int row = 0; row < model->rowCount(parent); ++row)
            result.append(model->infoForIndex(model->index(row, 0, parent))->_name);
        return result;
    }

    /// Waits until the node is listed (or failed).
    bool waitListed(const QModelIndex &index) const
    {
        // Runs the event loop so that server answers can arrive, and looks the node up anew on
        // each poll. A failed listing ends the wait with true as well, so a test that needs the
        // children must also check them or _hasError. An index without a node waits until the
        // timeout and gives false.
        return QTest::qWaitFor([this, index] {
            const auto info = model->infoForIndex(index);
            return info && (info->_fetched || info->_hasError);
        });
    }

    // Finds a direct child by its shown name. Rows without a node are skipped, and an invalid
    // index is returned if nothing matches, so the parent has to be listed first.
    QModelIndex child(const QModelIndex &parent, const QString &name) const
    {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (model->infoForIndex(index) && model->infoForIndex(index)->_name == name)
                return index;
        }
        return {};
    }

    // Lists a node if that is still needed and waits for the end. It returns the same index, or an
    // invalid one on timeout; a listing that failed on the server still returns a valid index.
    QModelIndex expand(const QModelIndex &index) const
    {
        // The model tester may have started or finished this listing already, in which case there
        // is nothing to fetch and only the wait is left.
        if (model->canFetchMore(index))
            model->fetchMore(index);
        return waitListed(index) ? index : QModelIndex();
    }

    /// A running listing is looked at after 50 ms, and shows its fetching row when older than 20 ms.
    static Timings quickListingTimings()
    {
        // Starts from the timings in force and changes two of them. With a delay of 400 ms, the
        // check after 50 ms finds a listing older than 20 ms and shows the fetching row long
        // before the answer comes.
        Timings timings = Timings::current();
        timings.folderListingProgressCheck = std::chrono::milliseconds(50);
        timings.folderListingLabelAge = std::chrono::milliseconds(20);
        return timings;
    }

    // The order of these members matters in both directions. On destruction the tester goes first,
    // then the page, which deletes the model as its child, and the timings are restored last.
    // Moving the page below the tester would delete the model while the tester still watches it.
    const Timings::Override listingTimings;
    QWidget page;
    FolderStatusModel *model;
    QAbstractItemModelTester tester;
};

// Builds a sync item from just the fields that the progress texts need. The default direction Down
// is what makes the texts say "Downloading".
SyncFileItem item(const QString &file, TirvoEnums::ItemType type, TirvoEnums::SyncInstructions instruction, qint64 size,
    SyncFileItem::Direction direction = SyncFileItem::Down)
{
    SyncFileItem result;
    result._file = file;
    result._type = type;
    result._instruction = instruction;
    result._size = size;
    result._direction = direction;
    return result;
}

} // namespace

// Each test makes its own FolderFixture as a local, so server trees, journals and faults do not
// carry over to the next. The fixture is declared before the model under test, so the model is
// destroyed while the folder manager it was given still exists.
class TestFolderStatusModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both rows run against the same fixture with one folder in its manager; only the pointer
    // handed to the page differs.
    void followsTheFolderManagerItIsHanded_data()
    {
        QTest::addColumn<bool>("handed");
        QTest::newRow("handed the program's manager") << true;
        QTest::newRow("handed none") << false;
    }

    // The account page and its tree show the folders of the folder manager the page is handed
    // and of no other: a page handed none shows the add-folder row alone, though the program's
    // manager has a folder of that account.
    void followsTheFolderManagerItIsHanded()
    {
        QFETCH(bool, handed);
        FolderFixture fixture;
        QVERIFY(fixture.addFolder(QStringLiteral("f")));
        AccountSettings page(fixture.accountState.data(), handed ? fixture.manager.get() : nullptr, nullptr, nullptr);
        const FolderStatusModel *model = page.model();
        // The add-folder row counts too: one folder and that row make 2, that row alone makes 1.
        QCOMPARE(model->rowCount(), handed ? 2 : 1);
        QCOMPARE(model->classify(model->index(0, 0)),
            handed ? FolderStatusModel::RootFolderItem : FolderStatusModel::AddFolderItem);
    }

    // One walk through the whole tree with two folders of the same account: one syncs everything,
    // the other only /Photos. It covers roots, subfolders, invalid indexes, lookup by path and the
    // rebuild after a folder is removed.
    void treeFromListings()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        // These permissions are what makes folder9 count as mounted further down, while Docs,
        // which keeps its default ones, does not.
        fixture.dav.tree.setPermissions(QStringLiteral("folder9"), "RGDNVCKM");
        Folder *all = fixture.addFolder(QStringLiteral("all"));
        Folder *photos = fixture.addFolder(QStringLiteral("pics"), QStringLiteral("/Photos"));
        ModelUnderTest m(fixture);
        FolderStatusModel *model = m.model;

        // Roots sorted by their header text ("Photos" before the app name is not assumed: compare
        // case-insensitively), the add-folder row last.
        QCOMPARE(model->rowCount(), 3);
        // Two folders take rows 0 and 1, so the add-folder row is row 2.
        QCOMPARE(model->classify(model->index(2, 0)), FolderStatusModel::AddFolderItem);
        QCOMPARE(model->data(model->index(2, 0), Role::AddFolderButtonRole), QVariant(true));
        QCOMPARE(model->data(model->index(2, 0), Qt::ToolTipRole).toString(),
            QStringLiteral("Click this button to add a folder to synchronize."));
        // Which root comes first depends on the app name in the header text, so the row is looked
        // up. The other folder is then at 1 - allRow: 1 if this one is 0, and 0 if it is 1.
        const int allRow = model->infoForIndex(model->index(0, 0))->_folder == all ? 0 : 1;
        const QModelIndex allRoot = model->index(allRow, 0);
        const QModelIndex photosRoot = model->index(1 - allRow, 0);
        QCOMPARE(model->infoForIndex(photosRoot)->_folder, photos);
        // The relational operator binds tighter than the equality, so this reads as (compare < 0)
        // == (allRow == 0): the row order must agree with the header order in either case.
        QVERIFY(
            all->shortGuiRemotePathOrAppName().compare(photos->shortGuiRemotePathOrAppName(), Qt::CaseInsensitive) < 0
            == (allRow == 0));
        QCOMPARE(model->data(allRoot, Role::AliasRole).toString(), QStringLiteral("all"));
        QCOMPARE(model->data(photosRoot, Role::RemotePathRole).toString(), QStringLiteral("/Photos"));
        QCOMPARE(model->data(allRoot, Role::SyncModeTextRole).toString(),
            QStringLiteral("Synchronizing files in local folder"));
        QCOMPARE(model->data(allRoot, Role::AccountConnectedRole), QVariant(true));
        // A role the model has no data for gives an invalid QVariant, for roots and for subfolders
        // alike.
        QCOMPARE(model->data(allRoot, Qt::EditRole), QVariant());
        // A root can be neither selected nor checked by the user, unlike the subfolders checked
        // below.
        QCOMPARE(model->flags(allRoot), Qt::ItemIsEnabled);

        // The first level of every folder is listed at once, in natural order, hidden ones left out.
        QVERIFY(m.waitListed(allRoot));
        // Both roots are listed by separate requests, so each needs its own wait before its names
        // are compared.
        QVERIFY(m.waitListed(photosRoot));
        QStringList natural {
            QStringLiteral("Photos"), QStringLiteral("folder10"), QStringLiteral("Docs"), QStringLiteral("folder9")};
        // The expected order comes from the sorting helper and is not written out, so this checks
        // that the model has exactly these names and sorts them as the helper does.
        Utility::sortFilenames(natural);
        QCOMPARE(m.names(allRoot), natural);
        QCOMPARE(m.names(photosRoot), QStringList({QStringLiteral("2019"), QStringLiteral("2020")}));

        const QModelIndex docs = m.child(allRoot, QStringLiteral("Docs"));
        QCOMPARE(model->classify(docs), FolderStatusModel::SubfolderItem);
        // The size in the label comes from the listing and is that of the one file in the folder.
        QCOMPARE(model->data(docs, Qt::DisplayRole).toString(), QStringLiteral("Docs (2 KB)"));
        QCOMPARE(model->data(docs, Qt::ToolTipRole).toString(), QStringLiteral("<qt>Docs (2 KB)</qt>"));
        QCOMPARE(model->data(docs, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // Subfolder paths end with a slash, and the folder's own path brings the slash in between.
        QCOMPARE(model->data(docs, Role::LocalPathRole).toString(), all->path() + QStringLiteral("Docs/"));
        QVERIFY(!model->data(docs, Role::SubfolderFileIdRole).toByteArray().isEmpty());
        QCOMPARE(model->data(docs, Qt::EditRole), QVariant());
        QCOMPARE(model->flags(docs), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        QVERIFY(model->infoForIndex(m.child(allRoot, QStringLiteral("folder9")))->_isMounted);
        QVERIFY(!model->infoForIndex(docs)->_isMounted);

        // A listed folder without subfolders has no expander.
        QVERIFY(m.expand(docs).isValid());
        QVERIFY(!model->hasChildren(docs));

        // Out of range: invalid indexes, no node.
        QVERIFY(!model->index(3, 0).isValid());
        QVERIFY(!model->index(0, 1).isValid());
        QVERIFY(!model->index(-1, 0).isValid());
        // The root has four subfolders, in rows 0 to 3, so row 4 is the first one past the end,
        // just as row 3 is for the top level with its three rows.
        QVERIFY(!model->index(4, 0, allRoot).isValid());
        QVERIFY(!model->index(0, 0, docs).isValid());
        // The add-folder row is a leaf, so asking for a child of it must give an invalid index.
        QVERIFY(!model->index(0, 0, model->index(2, 0)).isValid());
        QCOMPARE(model->infoForIndex(model->index(2, 0)), nullptr);

        // Finding listed nodes by path.
        QCOMPARE(model->indexForPath(all, QString()), allRoot);
        QCOMPARE(model->indexForPath(all, QStringLiteral("Docs")), docs);
        // Only nodes that are listed can be found by path, so Photos has to be expanded before a
        // path below it is looked up.
        const QModelIndex photosInAll = m.expand(m.child(allRoot, QStringLiteral("Photos")));
        QVERIFY(photosInAll.isValid());
        // A trailing slash makes no difference to the lookup: this path has one, the lookup of
        // Docs above has none.
        QCOMPARE(
            model->indexForPath(all, QStringLiteral("Photos/2019/")), m.child(photosInAll, QStringLiteral("2019")));
        // The parent exists but has no child of that name; the lookup must not fall back to the
        // nearest node it found.
        QVERIFY(!model->indexForPath(all, QStringLiteral("Photos/2019/x")).isValid());
        // Paths are relative to the folder asked about. This folder syncs /Photos, so Docs is not
        // in its part of the tree.
        QVERIFY(!model->indexForPath(photos, QStringLiteral("Docs")).isValid());
        QVERIFY(!model->indexForPath(nullptr, QString()).isValid());
        QCOMPARE(model->parent(m.child(photosInAll, QStringLiteral("2019"))), photosInAll);

        // Folders come and go: the tree is rebuilt.
        fixture.manager->removeFolder(photos);
        // Indexes from before the rebuild are stale from here on, so the root is asked for anew
        // below. One folder and the add-folder row make the 2 rows.
        model->resetFolders();
        QCOMPARE(model->rowCount(), 2);
        QVERIFY(m.waitListed(model->index(0, 0)));
    }

    // Encrypted folders are listed by their names on the server and shown by the names that the
    // journal records for them, at every level; a record elsewhere that carries a listed name does
    // not rename a plain folder.
    void encryptedNamesFromJournal()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFolder(QStringLiteral("Docs"));
        // One encrypted folder inside another, so that the names have to be translated on the
        // second level as well.
        fixture.dav.tree.addFolder(QStringLiteral("m1/m2"));
        fixture.dav.tree.setEncrypted(QStringLiteral("m1"), true);
        fixture.dav.tree.setEncrypted(QStringLiteral("m1/m2"), true);
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        // Writes the journal record of an encrypted folder by hand: the path is the readable local
        // name, the mangled name is the path on the server. The path also serves as file id, which
        // keeps the ids distinct.
        const auto record = [folder](const char *path, const char *mangled) {
            SyncJournalFileRecord result;
            result._path = path;
            result._type = TirvoEnums::ItemTypeDirectory;
            result._modtime = FolderFixture::modificationTime;
            result._etag = "e";
            result._fileId = path;
            result._e2eMangledName = mangled;
            result._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            return bool(folder->journalDb().setFileRecord(result));
        };
        QVERIFY(record("Secret", "m1"));
        QVERIFY(record("Secret/Inner", "m1/m2"));
        // A decoy: this record's mangled name equals the plain folder Docs, but its path lies
        // under another parent. Matching by mangled name alone would show Docs as Deep.
        QVERIFY(record("Elsewhere/Deep", "Docs"));
        // The records must be in the journal by now, because building the model starts the listing
        // that looks them up.
        ModelUnderTest m(fixture);
        const QModelIndex root = m.model->index(0, 0);
        QVERIFY(m.waitListed(root));
        QCOMPARE(m.names(root), QStringList({QStringLiteral("Docs"), QStringLiteral("Secret")}));
        const QModelIndex secret = m.child(root, QStringLiteral("Secret"));
        const auto info = m.model->infoForIndex(secret);
        QCOMPARE(info->_path, QStringLiteral("Secret/"));
        // The node keeps both paths, each with a trailing slash: the readable one for the local
        // side and the mangled one for the server.
        QCOMPARE(info->_e2eMangledName, QStringLiteral("m1/"));
        QVERIFY(info->_isEncrypted);
        QCOMPARE(m.model->infoForIndex(m.child(root, QStringLiteral("Docs")))->_path, QStringLiteral("Docs/"));

        QVERIFY(m.expand(secret).isValid());
        QCOMPARE(m.names(secret), QStringList {QStringLiteral("Inner")});
        const auto inner = m.model->infoForIndex(m.child(secret, QStringLiteral("Inner")));
        QCOMPARE(inner->_path, QStringLiteral("Secret/Inner/"));
        // The mangled name is the whole path from the folder's root and not just the last part, so
        // m2 appears as m1/m2/.
        QCOMPARE(inner->_e2eMangledName, QStringLiteral("m1/m2/"));
    }

    void disconnectedAccount()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        fixture.addFolder(QStringLiteral("all"));
        // The account goes offline before the model exists, so the model has had no chance to list
        // anything.
        fixture.disconnect();
        ModelUnderTest m(fixture);
        const QModelIndex root = m.model->index(0, 0);
        QVERIFY(!m.model->canFetchMore(root));
        QCOMPARE(m.model->rowCount(root), 0);
        // Row 1 is the add-folder row. Without the enabled flag it cannot be clicked while the
        // account is offline.
        QCOMPARE(m.model->flags(m.model->index(1, 0)), Qt::ItemNeverHasChildren);
        QCOMPARE(m.model->data(m.model->index(1, 0), Qt::ToolTipRole).toString(),
            QStringLiteral("You need to be connected to add a folder"));
        QVERIFY(m.model->data(root, Qt::ToolTipRole).toString().startsWith(QStringLiteral("Signed out\n")));
        fixture.connect();
        // Coming back online makes the root fetchable again, without a rebuild of the model.
        QVERIFY(m.model->canFetchMore(root));
        QVERIFY(m.expand(root).isValid());
        // Photos, Docs, folder9 and folder10; the file and the hidden folder are not counted.
        QCOMPARE(m.model->rowCount(root), 4);
    }

    // Follows check states up and down the tree. Photos has two children, which lets one change
    // leave it partially checked and the next complete it.
    void checkStates()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        settledFolder(fixture, QStringLiteral("all"));
        ModelUnderTest m(fixture);
        FolderStatusModel *model = m.model;
        const QModelIndex root = model->index(0, 0);
        QVERIFY(m.waitListed(root));
        // The root starts as partially checked though nothing is excluded. That it reads Checked
        // later therefore shows that a change below has reached it.
        QCOMPARE(model->infoForIndex(root)->_checked, Qt::PartiallyChecked);
        const QModelIndex photos = m.expand(m.child(root, QStringLiteral("Photos")));
        const QModelIndex y2019 = m.child(photos, QStringLiteral("2019"));
        const QModelIndex y2020 = m.child(photos, QStringLiteral("2020"));

        QSignalSpy dirty(model, &FolderStatusModel::dirtyChanged);
        // Unchecking one child makes a Checked parent PartiallyChecked.
        QVERIFY(model->setData(y2019, Qt::Unchecked, Qt::CheckStateRole));
        // 2019 is unchecked and 2020 still checked, so their parent is neither one nor the other.
        QCOMPARE(model->data(photos, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        QVERIFY(model->isDirty());
        // Checking the last unchecked child checks the parent, and so on upwards.
        QVERIFY(model->setData(y2019, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(model->data(photos, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // With both years checked Photos is checked; the other three top-level folders were
        // checked all along, so the root becomes checked too.
        QCOMPARE(model->infoForIndex(root)->_checked, Qt::Checked);
        // Unchecking a node unchecks its listed descendants; checking checks them.
        QVERIFY(model->setData(photos, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(model->data(y2020, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Photos is now unchecked, but its three siblings are still checked, so the root is
        // partial and not unchecked.
        QCOMPARE(model->infoForIndex(root)->_checked, Qt::PartiallyChecked);
        QVERIFY(model->setData(photos, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(model->data(y2019, Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // The same state again still marks the model dirty and reports the change.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // The changes above have already been counted by this spy; without clearing it the count
        // of 1 below would be wrong.
        dirty.clear();
        QVERIFY(model->setData(y2019, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(dirty.size(), 1);
        // The parents and siblings already have the right state, so only the node itself reports a
        // change.
        QCOMPARE(changed.size(), 1);
        // Argument 2 of dataChanged is the list of roles; it names the check state alone.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>({Qt::CheckStateRole}));
        // Rows without a node and other roles are refused.
        QVERIFY(!model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
        // Only the check state can be set, even on a row whose node exists.
        QVERIFY(!model->setData(y2019, QStringLiteral("x"), Qt::EditRole));
        // A rebuild forgets unapplied states.
        model->resetFolders();
        QVERIFY(!model->isDirty());
    }

    // Expected states are given as ints because the model's check-state data is compared as an
    // int. Entries of the list end with a slash, and a single slash stands for the whole tree.
    void statesFromJournal_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<int>("photos");
        QTest::addColumn<int>("docs");
        QTest::addColumn<int>("y2019");

        QTest::newRow("nothing excluded") << QStringList() << int(Qt::Checked) << int(Qt::Checked) << int(Qt::Checked);
        QTest::newRow("root excluded") << QStringList {QStringLiteral("/")} << int(Qt::Unchecked) << int(Qt::Unchecked)
                                       << int(Qt::Unchecked);
        // Excluding Photos/2019/ leaves 2020 in, so Photos is partial, 2019 unchecked, and Docs
        // untouched.
        QTest::newRow("second level excluded") << QStringList {QStringLiteral("Photos/2019/")}
                                               << int(Qt::PartiallyChecked) << int(Qt::Checked) << int(Qt::Unchecked);
    }

    void statesFromJournal()
    {
        QFETCH(QStringList, blackList);
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = settledFolder(fixture, QStringLiteral("all"));
        // Written before the model is built, since the listings it then starts read the list to
        // set the check states.
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList));
        ModelUnderTest m(fixture);
        const QModelIndex root = m.model->index(0, 0);
        QVERIFY(m.waitListed(root));
        const QModelIndex photos = m.child(root, QStringLiteral("Photos"));
        QTEST(m.model->data(photos, Qt::CheckStateRole).toInt(), "photos");
        QTEST(m.model->data(m.child(root, QStringLiteral("Docs")), Qt::CheckStateRole).toInt(), "docs");
        // The row for 2019 does not exist until Photos has been listed.
        QVERIFY(m.expand(photos).isValid());
        QTEST(m.model->data(m.child(photos, QStringLiteral("2019")), Qt::CheckStateRole).toInt(), "y2019");
    }

    // A folder that is gone from the server is not an error: it counts as listed and empty.
    // Another failure gets a row that explains it.
    void failedListings_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("errorRow");
        QTest::newRow("not found") << 404 << false;
        QTest::newRow("server error") << 500 << true;
    }

    void failedListings()
    {
        QFETCH(int, status);
        QFETCH(bool, errorRow);
        FolderFixture fixture;
        addTree(fixture.dav);
        settledFolder(fixture, QStringLiteral("all"));
        // The model tester walks the tree and lists each folder as soon as it appears.
        fixture.dav.model.addFault(
            "PROPFIND", fixture.dav.davPath(QStringLiteral("Photos*")), Fault::status(status), 1000);
        // Building the model starts the listings, so the fault had to be in place before this
        // line.
        ModelUnderTest m(fixture);
        const QModelIndex root = m.model->index(0, 0);
        QVERIFY(m.waitListed(root));
        const QModelIndex photos = m.child(root, QStringLiteral("Photos"));
        QVERIFY(m.expand(photos).isValid());
        // The fault has done its work; it would otherwise also hit the second listing after the
        // reset below.
        fixture.dav.model.clearFaults();
        const auto info = m.model->infoForIndex(photos);
        QCOMPARE(info->_hasError, errorRow);
        // The error label is a row of its own under the failed folder, though it stands for no
        // folder.
        QCOMPARE(m.model->rowCount(photos), errorRow ? 1 : 0);
        QVERIFY(!m.model->canFetchMore(photos));
        if (errorRow) {
            const QModelIndex label = m.model->index(0, 0, photos);
            QCOMPARE(m.model->classify(label), FolderStatusModel::StatusLabelItem);
            QCOMPARE(m.model->flags(label), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
            // Only the start is compared, as the text of the failure itself follows after the line
            // break.
            QVERIFY(m.model->data(label, Qt::DisplayRole)
                        .toString()
                        .startsWith(QStringLiteral("Error while loading the list of folders from the server.\n")));
            QVERIFY(!info->_errorText.isEmpty());
            // Expanding again does not retry; a reset lists it again.
            QVERIFY(!m.model->canFetchMore(photos));
            m.model->resetAndFetch(photos);
            QVERIFY(m.waitListed(photos));
            QCOMPARE(m.names(photos), QStringList({QStringLiteral("2019"), QStringLiteral("2020")}));
        } else {
            // The 404 leaves no label and no rows, so the folder loses its expander like any
            // listed folder without subfolders.
            QVERIFY(info->_fetched);
            QVERIFY(!m.model->hasChildren(photos));
        }
    }

    // A slow listing shows the fetching row until its answer replaces it; a rebuild in between
    // makes the late answer change nothing.
    void slowListing()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        settledFolder(fixture, QStringLiteral("all"));
        // 400 ms leaves a wide gap after the check at 50 ms, so the fetching row can be seen
        // before the answer replaces it.
        fixture.dav.model.addFault("PROPFIND", fixture.dav.davPath(QStringLiteral("Photos*")), Fault::delayed(400));
        ModelUnderTest m(fixture);
        const QModelIndex root = m.model->index(0, 0);
        QVERIFY(m.waitListed(root));
        const QModelIndex photos = m.child(root, QStringLiteral("Photos"));
        m.model->fetchMore(photos);
        // The single row here is the label; the finished listing would have two.
        QVERIFY(QTest::qWaitFor([&] { return m.model->rowCount(photos) == 1; }));
        const QModelIndex label = m.model->index(0, 0, photos);
        QCOMPARE(m.model->classify(label), FolderStatusModel::StatusLabelItem);
        QCOMPARE(
            m.model->data(label, Qt::DisplayRole).toString(), QStringLiteral("Fetching folder list from server …"));
        QVERIFY(m.waitListed(photos));
        // The label must be gone and not just pushed down: exactly the two folders remain.
        QCOMPARE(m.names(photos), QStringList({QStringLiteral("2019"), QStringLiteral("2020")}));

        // A rebuild while a slow listing runs.
        const QModelIndex docs = m.child(root, QStringLiteral("Docs"));
        // Docs has to be done with its first listing before the next fault and the counter are set
        // up, or that request would be taken for one of the two awaited below.
        QVERIFY(m.waitListed(docs));
        fixture.dav.model.addFault("PROPFIND", fixture.dav.davPath(QStringLiteral("Docs*")), Fault::delayed(300));
        // Two answers are expected for Docs: the one to the listing that the reset starts, and the
        // one to the listing of the rebuilt tree.
        int answers = 0;
        fixture.dav.model.afterRequest(
            "PROPFIND", fixture.dav.davPath(QStringLiteral("Docs*")),
            [&answers](const Qiv::Testing::ServerRequest &) { ++answers; }, 10);
        // The reset sends the slow request, and the rebuild right after it removes the node that
        // the request was sent for.
        m.model->resetAndFetch(docs);
        m.model->resetFolders();
        // The model tester lists the new tree at once; the old listing answers last.
        QVERIFY(QTest::qWaitFor([&answers] { return answers == 2; }));
        // The counter goes up on the server's side; the extra time lets the model receive the late
        // answer, which is the moment a stale reply could do damage.
        QTest::qWait(100);
        // Looked up anew, because the earlier indexes belong to the tree that the rebuild threw
        // away.
        const QModelIndex newDocs = m.child(m.model->index(0, 0), QStringLiteral("Docs"));
        QVERIFY(m.waitListed(newDocs));
        QVERIFY(!m.model->infoForIndex(newDocs)->hasLabel());
        QCOMPARE(m.model->rowCount(newDocs), 0);
    }

    // New big folders: shown in red, their path expanded; undecided entries the listing no longer
    // contains leave the journal.
    void undecidedFolders()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = settledFolder(fixture, QStringLiteral("all"));
        // One undecided folder at the top level, one a level deeper, and one that the server does
        // not have. Each takes a different path through the first listing.
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList,
            {QStringLiteral("Docs/"), QStringLiteral("Photos/2019/"), QStringLiteral("Gone/")}));
        // The shared helper struct does not fit here: it sets the account state in its
        // constructor, and the signal has to be connected before that, or suggestions from the
        // first listing could be missed.
        auto page = std::make_unique<QWidget>();
        auto model = new FolderStatusModel(fixture.manager.get(), page.get());
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Persistent indexes stay right when rows are added or moved between the signal and the
        // comparison.
        QList<QPersistentModelIndex> expanded;
        connect(model, &FolderStatusModel::suggestExpand, this,
            [&expanded](const QModelIndex &index) { expanded.append(index); });
        model->setAccountState(fixture.accountState.data());
        const QModelIndex root = model->index(0, 0);
        QVERIFY(QTest::qWaitFor([&] { return model->infoForIndex(root)->_fetched; }));
        QModelIndex docs;
        QModelIndex photos;
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (model->infoForIndex(index)->_name == QLatin1String("Docs"))
                docs = index;
            if (model->infoForIndex(index)->_name == QLatin1String("Photos"))
                photos = index;
        }
        QVERIFY(model->infoForIndex(docs)->_isUndecided);
        QCOMPARE(model->data(docs, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        // Photos only contains an undecided folder and is not undecided itself, so it is not shown
        // in red.
        QVERIFY(!model->infoForIndex(photos)->_isUndecided);
        // Only Photos is suggested, since it has to be opened for the user to see 2019. Docs is
        // already visible under the root.
        QCOMPARE(expanded, QList<QPersistentModelIndex>({QPersistentModelIndex(photos)}));
        // Listing the undecided folder itself keeps the decision about it pending.
        if (model->canFetchMore(docs))
            model->fetchMore(docs);
        QVERIFY(QTest::qWaitFor([&] { return model->infoForIndex(docs)->_fetched; }));
        // The root's listing did not contain Gone/, so that entry was dropped. The listing of Docs
        // is empty, but that says nothing about Docs itself, so its entry must stay.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncPendingBigFolderList),
            QStringList({QStringLiteral("Docs/"), QStringLiteral("Photos/2019/")}));
    }

    // Applying writes the three lists, marks what changed for rediscovery and syncs; a running
    // sync is terminated first and nothing is written before it ended.
    void applySelectiveSync()
    {
        // Starting point: folder9 is excluded and folder10 is undecided. Then Docs is unchecked
        // and folder9 checked. The result should be Docs on the black list, folder9 and folder10
        // on the white list, and no pending entries.
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        QVERIFY(fixture.sync(folder));
        QVERIFY(fixture.settle(folder));
        QVERIFY(folder->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("folder9/")}));
        QVERIFY(folder->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncPendingBigFolderList, {QStringLiteral("folder10/")}));
        ModelUnderTest m(fixture);
        const QModelIndex root = m.model->index(0, 0);
        QVERIFY(m.waitListed(root));
        QVERIFY(m.model->setData(m.child(root, QStringLiteral("Docs")), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(m.model->setData(m.child(root, QStringLiteral("folder9")), Qt::Checked, Qt::CheckStateRole));

        // Keeps the folder busy, so that the apply below meets a running sync that it has to
        // terminate.
        QVERIFY(fixture.startHangingSync(folder, QStringLiteral("Photos/new.jpg")));
        // The sync that the apply asks for stays queued, so that the marks it leaves can be read.
        fixture.manager->setSyncEnabled(false);

        // A value that no list in this test can have. An empty list would not do as the marker,
        // because the black list could really be empty.
        QStringList listWhenSyncEnded {QStringLiteral("unset")};
        // Qt calls slots in the order they were connected. Connected before the apply, this one
        // reads the black list ahead of any slot that the apply connects for the end of the sync.
        QObject::connect(
            folder, &Folder::syncFinished, &m.page,
            [&listWhenSyncEnded, folder] { listWhenSyncEnded = list(folder, SyncJournalDb::SelectiveSyncBlackList); },
            Qt::SingleShotConnection);
        m.model->slotApplySelectiveSync();
        QVERIFY(QTest::qWaitFor([&] { return listWhenSyncEnded != QStringList {QStringLiteral("unset")}; }));
        // When the sync ended the old list was still there, so the apply had written nothing while
        // the sync was running.
        QCOMPARE(listWhenSyncEnded, QStringList({QStringLiteral("folder9/")}));
        QVERIFY(QTest::qWaitFor([&] { return list(folder, SyncJournalDb::SelectiveSyncBlackList).size() == 1; }));
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList({QStringLiteral("Docs/")}));
        // folder9 was excluded and is now wanted; folder10 was pending and is accepted because its
        // box was checked when the user applied.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncWhiteList),
            QStringList({QStringLiteral("folder9/"), QStringLiteral("folder10/")}));
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncPendingBigFolderList), QStringList());
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord("Docs", &record));
        // Docs changed sides, so its stored ETag is replaced by one that matches nothing on the
        // server, and the next sync looks into the folder again.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(folder->journalDb().getFileRecord("Photos", &record));
        // The state of Photos did not change, so it keeps its ETag and is not discovered again for
        // nothing.
        QVERIFY(record._etag != QByteArray("_invalid_"));
        // With syncing disabled the request stays in the queue, where it can be seen.
        QVERIFY(fixture.manager->syncQueue()->items().contains(folder));
        QVERIFY(!m.model->isDirty());
        fixture.dav.model.clearFaults();
    }

    // A folder whose first level was never listed keeps its lists: pending big-folder decisions
    // stay for the user.
    void applyKeepsUnlistedFolders()
    {
        // The first level is missing here because the account is offline when the model is built.
        // Without nodes there are no check states to work the lists out from, and writing them
        // anyway would wipe the pending decision.
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        QVERIFY(
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Docs/")}));
        QVERIFY(folder->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncPendingBigFolderList, {QStringLiteral("Docs/")}));
        fixture.disconnect();
        ModelUnderTest m(fixture);
        // Runs without waiting for a listing, which is the point: there is none to come.
        m.model->slotApplySelectiveSync();
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList({QStringLiteral("Docs/")}));
        QCOMPARE(
            list(folder, SyncJournalDb::SelectiveSyncPendingBigFolderList), QStringList({QStringLiteral("Docs/")}));
    }

    // The user's answer to all pending big folders at once: take them all or take none.
    void bigFolderDecisions_data()
    {
        QTest::addColumn<bool>("syncAll");
        QTest::newRow("all") << true;
        QTest::newRow("none") << false;
    }

    void bigFolderDecisions()
    {
        QFETCH(bool, syncAll);
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = settledFolder(fixture, QStringLiteral("all"));
        const QStringList big {QStringLiteral("Docs/")};
        // A big folder waiting for a decision stands on both lists: excluded for now, and marked
        // as undecided.
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, big));
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, big));
        ModelUnderTest m(fixture);
        QVERIFY(m.waitListed(m.model->index(0, 0)));
        if (syncAll)
            m.model->slotSyncAllPendingBigFolders();
        else
            m.model->slotSyncNoPendingBigFolders();
        // Either answer is a decision, so the pending list is emptied both times.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncPendingBigFolderList), QStringList());
        // Accepting moves Docs/ from the black list to the white list. Declining leaves it on the
        // black list and adds nothing to the white one.
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), syncAll ? QStringList() : big);
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncWhiteList), syncAll ? big : QStringList());
        // After accepting, the folder may be waiting in the queue or have been started already, so
        // both count. Declining changes nothing that would need a sync.
        QCOMPARE(FolderMan::instance()->syncQueue()->items().contains(folder) || folder->isBusy(), syncAll);
    }

    void progressTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<SyncFileItem>>("current");
        QTest::addColumn<qint64>("totalFiles");
        QTest::addColumn<QString>("itemText");
        QTest::addColumn<QString>("overallText");
        QTest::addColumn<int>("percent");

        using T = TirvoEnums::ItemType;
        const auto file = item(QStringLiteral("a/b.txt"), T::ItemTypeFile, TirvoEnums::TIRVO_INSTRUCTION_NEW, 2048);
        const auto dir = item(QStringLiteral("a/new"), T::ItemTypeDirectory, TirvoEnums::TIRVO_INSTRUCTION_NEW, 0);
        // The item text gives bytes because a file has a size: none of its 2048 bytes are done,
        // hence "0 B of 2 KB". The folder in the next row has none to show.
        QTest::newRow("file, no bandwidth yet")
            << int(ProgressInfo::Propagating) << QList<SyncFileItem> {file} << qint64(4)
            << QStringLiteral("Downloading a/b.txt (0 B of 2 KB)") << QStringLiteral("File 1 of 4") << 0;
        QTest::newRow("folder creation") << int(ProgressInfo::Propagating) << QList<SyncFileItem> {dir} << qint64(4)
                                         << QStringLiteral("Downloading a/new") << QStringLiteral("File 1 of 4") << 0;
        // No items and no totals: both texts stay empty, so no "File 0 of 0" appears.
        QTest::newRow("nothing running") << int(ProgressInfo::Propagating) << QList<SyncFileItem>() << qint64(0)
                                         << QString() << QString() << 0;
    }

    void progressTexts()
    {
        QFETCH(int, status);
        QFETCH(QList<SyncFileItem>, current);
        QFETCH(qint64, totalFiles);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        ModelUnderTest m(fixture);
        ProgressInfo progress;
        progress._status = ProgressInfo::Status(status);
        for (const SyncFileItem &each : current)
            progress.adjustTotalsForFile(each);
        // Fills the totals up to the wanted count: with one current item and a total of 4, i runs
        // from 1 to 3. The fillers have size 0, so they raise the number of files but not the
        // bytes.
        for (qint64 i = current.size(); i < totalFiles; ++i)
            progress.adjustTotalsForFile(
                item(QStringLiteral("x%1").arg(i), TirvoEnums::ItemTypeFile, TirvoEnums::TIRVO_INSTRUCTION_REMOVE, 0));
        // Items are reported as running with 0 bytes done, after the totals are complete.
        for (const SyncFileItem &each : current)
            progress.setProgressItem(each, 0);
        // The folder's own signal is sent by hand, so the model takes the same path as in a real
        // run but without any timing. The texts are compared right after, with no wait.
        Q_EMIT folder->progressInfo(progress);
        const QModelIndex root = m.model->index(0, 0);
        QTEST(m.model->data(root, Role::ItemTextRole).toString(), "itemText");
        QTEST(m.model->data(root, Role::OverallTextRole).toString(), "overallText");
        QTEST(m.model->data(root, Role::OverallPercentRole).toInt(), "percent");
    }

    // The remaining time shows only while the estimate is trusted. Once shown, a run whose estimate
    // reached zero says "A few seconds left" instead of dropping the time; a newly started run
    // forgets that a time was shown.
    void remainingTimeTexts_data()
    {
        // The four lists run in step: entry i of each describes the i-th progress report and the
        // text expected after it.
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<int>>("doneKiB");
        QTest::addColumn<QList<bool>>("estimated");
        QTest::addColumn<QStringList>("texts");
        const int propagating = ProgressInfo::Propagating;
        const QString plain = QStringLiteral("1 MB of 10 MB, file 1 of 1");
        // 1 MB done in one second leaves 9 MB at 1 MB per second, so 9 seconds.
        const QString timed = QStringLiteral("9 second(s) left, 1 MB of 10 MB, file 1 of 1");
        QTest::newRow("no estimate yet") << QList<int> {propagating} << QList<int> {1024} << QList<bool> {false}
                                         << QStringList {plain};
        QTest::newRow("estimate") << QList<int> {propagating} << QList<int> {1024} << QList<bool> {true}
                                  << QStringList {timed};
        // With 10239 KiB done in a second, the last 1 KiB takes about a tenth of a millisecond,
        // which counts as zero. 10239 / 1024 is 9.999, shown as 10 MB.
        QTest::newRow("estimate reaches zero")
            << QList<int> {propagating, propagating} << QList<int> {1024, 10239} << QList<bool> {true, true}
            << QStringList {timed, QStringLiteral("A few seconds left, 10 MB of 10 MB, file 1 of 1")};
        // Without a measured rate nothing is known of the time left, after a shown time too.
        QTest::newRow("no rate after a shown time") << QList<int> {propagating, propagating} << QList<int> {1024, 1024}
                                                    << QList<bool> {true, false} << QStringList {timed, plain};
        // The second report has the status of a run that is just starting and no estimate, so it
        // must get the plain text and not "A few seconds left".
        QTest::newRow("new run forgets the shown time")
            << QList<int> {propagating, int(ProgressInfo::Starting)} << QList<int> {1024, 1024}
            << QList<bool> {true, false} << QStringList {timed, plain};
    }

    void remainingTimeTexts()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QList<int>, doneKiB);
        QFETCH(QList<bool>, estimated);
        QFETCH(QStringList, texts);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        ModelUnderTest m(fixture);
        const QModelIndex root = m.model->index(0, 0);
        const auto file = item(
            QStringLiteral("big.bin"), TirvoEnums::ItemTypeFile, TirvoEnums::TIRVO_INSTRUCTION_NEW, 10 * 1024 * 1024);
        // Each step makes a new ProgressInfo, so whether a time was shown before can only be
        // remembered by the model, which lives through all steps.
        for (int i = 0; i < statuses.size(); ++i) {
            // With one estimate taken, what is done is one second's worth.
            ProgressInfo progress;
            progress._status = ProgressInfo::Status(statuses.at(i));
            progress.adjustTotalsForFile(file);
            progress.setProgressItem(file, qint64(doneKiB.at(i)) * 1024);
            // Called by name through the meta-object system. The call gives false if no such
            // method can be invoked, so renaming it fails the test here.
            if (estimated.at(i))
                QVERIFY(QMetaObject::invokeMethod(&progress, "updateEstimates"));
            Q_EMIT folder->progressInfo(progress);
            QCOMPARE(m.model->data(root, Role::OverallTextRole).toString(), texts.at(i));
        }
    }

    void discoveryTexts()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        ModelUnderTest m(fixture);
        const QModelIndex root = m.model->index(0, 0);
        ProgressInfo progress;
        // Both the status and the folder being looked at decide the text. The tooltip of the root
        // shows the same text while this goes on.
        progress._status = ProgressInfo::Discovering;
        progress._currentDiscoveredRemoteFolder = QStringLiteral("Photos");
        Q_EMIT folder->progressInfo(progress);
        QCOMPARE(m.model->data(root, Role::OverallTextRole).toString(),
            QStringLiteral("Checking for changes in remote \"Photos\""));
        QCOMPARE(m.model->data(root, Qt::ToolTipRole).toString(),
            QStringLiteral("Checking for changes in remote \"Photos\""));
        // Emptied before the local one is set, so that only one side is named in the report.
        progress._currentDiscoveredRemoteFolder.clear();
        progress._currentDiscoveredLocalFolder = QStringLiteral("Docs");
        Q_EMIT folder->progressInfo(progress);
        QCOMPARE(m.model->data(root, Role::OverallTextRole).toString(),
            QStringLiteral("Checking for changes in local \"Docs\""));
        // The local folder is still set in this report, but outside discovery it must no longer
        // appear in the text.
        progress._status = ProgressInfo::Reconciling;
        Q_EMIT folder->progressInfo(progress);
        QCOMPARE(
            m.model->data(root, Role::OverallTextRole).toString(), QStringLiteral("Syncing local and remote changes"));

        // Progress that arrives while the page is hidden is dropped.
        m.page.hide();
        progress._status = ProgressInfo::Discovering;
        Q_EMIT folder->progressInfo(progress);
        // The text from before the page was hidden is still there, so the last report was dropped
        // and not just left undrawn.
        QCOMPARE(
            m.model->data(root, Role::OverallTextRole).toString(), QStringLiteral("Syncing local and remote changes"));
    }

    void waitingTexts()
    {
        FolderFixture fixture;
        Folder *first = fixture.addFolder(QStringLiteral("a"));
        Folder *second = fixture.addFolder(QStringLiteral("b"));
        ModelUnderTest m(fixture);
        // Gives both folders a known state, so that the texts below depend on the queue alone.
        first->setSyncState(SyncResult::NotYetStarted);
        second->setSyncState(SyncResult::NotYetStarted);
        // The order counts: the first folder has nothing ahead of it, the second has one, which is
        // the 1 in its text.
        fixture.manager->scheduleFolder(first);
        fixture.manager->scheduleFolder(second);
        // Looks the root up by its folder each time and so does not depend on the order in which
        // the roots are sorted.
        const auto text = [&m](Folder *folder) {
            return m.model->data(m.model->indexForPath(folder, QString()), Role::OverallTextRole).toString();
        };
        QCOMPARE(text(first), QStringLiteral("About to start syncing"));
        QCOMPARE(text(second), QStringLiteral("Waiting for 1 other folder(s) …"));
        first->setSyncState(SyncResult::SyncPrepare);
        // The state was set directly, so the manager's signal is sent by hand to make the model
        // take the change up.
        Q_EMIT fixture.manager->folderSyncStateChange(first);
        QCOMPARE(text(first), QStringLiteral("Preparing to sync …"));
        first->setSyncState(SyncResult::Success);
        Q_EMIT fixture.manager->folderSyncStateChange(first);
        // A finished sync leaves no text behind, not even the one about preparing.
        QCOMPARE(text(first), QString());
    }
};

// The moc file has to be included after the class, because a class with Q_OBJECT is defined in
// this source file and not in a header.
MERRIXDESK_GUI_TEST_MAIN(TestFolderStatusModel)
#include "testfolderstatusmodel.moc"
