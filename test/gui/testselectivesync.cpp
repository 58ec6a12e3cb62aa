// Choosing what to sync: the remote folder tree of the chooser from real listings of the test
// server, the black list and size it makes of the user's choice, the window around it for new and
// existing folders, and the add-folder wizard that embeds it.
#include "config/theme.h"
#include "folderfixture.h"
#include "folders/folderpaths.h"
#include "guitestmain.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardpathpages.h"
#include "settings/folderwizardselectivesync.h"
#include "settings/selectivesyncdialog.h"
#include "settings/selectivesyncwidget.h"
#include "style/buttonstylestrategy.h"
#include "syncjournalfilerecord.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace Qiv;
using namespace FolderTest;
using Fault = Qiv::Testing::Fault;
using ListingState = SelectiveSyncWidget::ListingState;

namespace {

// Compares the text of column 0 with direct children alone, so a deeper folder has to be reached
// level by level. It gives nullptr for a name that is not there; call it after the parent's
// listing has arrived.
QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    }
    return nullptr;
}

// The names come in display order, so comparing this list checks the sorting as well as the
// content.
QStringList childNames(QTreeWidgetItem *parent)
{
    QStringList names;
    for (int i = 0; i < parent->childCount(); ++i)
        names.append(parent->child(i)->text(0));
    return names;
}

// Runs the event loop until the first listing has ended in whatever way: true can also mean Failed
// or NotFound, so callers compare the state afterwards. False means that the wait timed out.
bool waitForListing(SelectiveSyncWidget *chooser)
{
    return QTest::qWaitFor([chooser] { return chooser->listingState() != ListingState::NotListed; });
}

/// Expands the item and waits until its listing has been inserted.
bool expand(SelectiveSyncWidget *chooser, QTreeWidgetItem *item, int expectedChildren)
{
    // Expanding is what makes the chooser ask for the subfolders. The wait is for the exact number
    // of children, so too many fail it just as too few do.
    item->setExpanded(true);
    Q_UNUSED(chooser)
    return QTest::qWaitFor([item, expectedChildren] { return item->childCount() == expectedChildren; });
}

/// Expands the item and waits until the server answered its listing and the answer was handled.
bool expandAndSettle(FolderFixture &fixture, QTreeWidgetItem *item, const QString &path)
{
    bool answered = false;
    // The hook is in place before the item is expanded, so the request cannot slip past it.
    // Waiting for a number of children would not do here, because callers expect that number to
    // stay as it was.
    fixture.dav.model.afterRequest("PROPFIND", fixture.dav.davPath(path) + QLatin1Char('*'),
        [&answered](const Qiv::Testing::ServerRequest &) { answered = true; });
    item->setExpanded(true);
    if (!QTest::qWaitFor([&answered] { return answered; }))
        return false;
    // The reply reaches the job on a later turn of the event loop.
    QTest::qWait(100);
    // True says that the answer came and had time to be handled, not what it changed; the caller
    // checks the children itself.
    return true;
}

// Reads the list stored in the folder's journal, not the one a chooser would make, so it shows
// whether a choice has been written yet.
QStringList blackList(Folder *folder)
{
    bool ok = false;
    return folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
}

/// alice's files: three top-level folders with files of known sizes, one of them encrypted.
void addTree(TestHelpers::DavServer &dav)
{
    // The tests count with these sizes: Photos holds 3000 + 900 = 3900 bytes, Docs 2048, and the
    // 100 bytes of top.txt belong to the root itself, 6048 in all. Changing one means changing the
    // expected sizes below.
    dav.tree.addFile(QStringLiteral("top.txt"), 100);
    dav.tree.addFile(QStringLiteral("Photos/2019/a.jpg"), 3000);
    dav.tree.addFile(QStringLiteral("Photos/2020/b.jpg"), 900);
    dav.tree.addFile(QStringLiteral("Docs/letter.txt"), 2048);
    // The inner folder gives the encrypted one something that could be listed; without it, finding
    // no children there would prove nothing.
    dav.tree.addFolder(QStringLiteral("Secret/inner"));
    dav.tree.setEncrypted(QStringLiteral("Secret"), true);
    dav.tree.addFolder(QStringLiteral("folder10"));
    dav.tree.addFolder(QStringLiteral("folder9"));
}

/// The top-level folders of addTree() in the tree's order.
QStringList allFolders()
{
    // This matches an order by character code: capitals come before small letters, and "folder10"
    // before "folder9" because "1" sorts before "9".
    return {QStringLiteral("Docs"), QStringLiteral("Photos"), QStringLiteral("Secret"), QStringLiteral("folder10"),
        QStringLiteral("folder9")};
}

// Black list entries end in a slash while the tree's names do not: "Docs" becomes "Docs/". The
// list is taken by value, so the caller's own stays unchanged.
QStringList withSlashes(QStringList names)
{
    for (QString &name : names)
        name.append(QLatin1Char('/'));
    return names;
}

/// The local page opens its directory chooser when first shown: it answers with `folder`.
void answerDirectoryChooser(FolderWizard &wizard, const QString &folder)
{
    // Call this before the wizard is opened, since the page asks for the folder when it is first
    // shown. The path is captured by value because the answer is given after this function has
    // returned.
    qobject_cast<FolderWizardLocalPath *>(wizard.page(FolderWizard::Page_Source))
        ->setDirectoryChooser(
            [folder](QWidget *, const QString &, const QString &, const auto &chosen) { chosen(folder); });
}

/// What one step of the add-folder wizard shows: the left edge of its title in the wizard, and how
/// many of the wizard's visible push buttons look primary.
struct WizardStep
{
    // Stays -1 when the page has no visible label with the title's text.
    int titleLeft = -1;
    int primaries = 0;
};

// The wizard has to be on screen, as nothing counts as visible before. The title is looked for on
// the current page, but the buttons in the whole wizard, because its own row of buttons lies
// outside the page.
WizardStep currentStep(QWizard &wizard)
{
    WizardStep step;
    const auto labels = wizard.currentPage()->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // Pages may nest their title differently; mapping the label's origin to the wizard makes
        // the positions comparable between steps.
        if (label->isVisible() && label->text() == QLatin1String("Add Folder Sync"))
            step.titleLeft = label->mapTo(&wizard, QPoint()).x();
    }
    const auto buttons = wizard.findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        // The buttons of the other pages are children of the wizard too; the visibility check
        // keeps them out of the count.
        if (button->isVisible() && ButtonStyleStrategy::getButtonStyleName(button) == ButtonStyleName::Primary)
            ++step.primaries;
    }
    return step;
}

} // namespace

// Each test builds its own FolderFixture, so none relies on what another left behind. The fixture
// is declared ahead of the chooser, dialog or wizard that uses it and so is destroyed after them.
// Listings arrive through the event loop, which is why the tests wait before they touch the tree.
class TestSelectiveSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void treeFromListings()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        fixture.dav.tree.addFolder(QStringLiteral(".hidden"));
        fixture.addFolder(QStringLiteral("hiding"));
        SelectiveSyncWidget chooser(fixture.dav.account, FolderMan::instance());
        // The first argument names the remote folder to list, the second becomes the text of the
        // root item. An optional third one is the black list to start from.
        chooser.setFolderInfo(QStringLiteral("/"), QStringLiteral("alice"));
        QVERIFY(waitForListing(&chooser));
        // The wait also ends on a failed listing, which leaves no tree, so the state is checked
        // before the root item is used.
        QCOMPARE(chooser.listingState(), ListingState::Listed);

        QTreeWidget *tree = chooser.folderTree();
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem *root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("alice"));
        QCOMPARE(root->checkState(0), Qt::Checked);
        // Hidden folders are left out while the folders ignore hidden files.
        QCOMPARE(childNames(root), allFolders());
        QTreeWidgetItem *photos = child(root, QStringLiteral("Photos"));
        // Column 0 keeps the path relative to the listed folder, without a closing slash, and
        // column 1 the size in bytes; the visible texts are separate from both.
        QCOMPARE(photos->data(0, Qt::UserRole).toString(), QStringLiteral("Photos"));
        QCOMPARE(photos->data(1, Qt::UserRole).toLongLong(), 3900);
        // The indicator is forced because the item has no children until it is expanded; without
        // it the user would have nothing to click to load them.
        QCOMPARE(photos->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

        // Expanding lists one level; a second expansion finds the items and adds none.
        QVERIFY(expand(&chooser, photos, 2));
        QCOMPARE(
            child(photos, QStringLiteral("2019"))->data(0, Qt::UserRole).toString(), QStringLiteral("Photos/2019"));
        // Expanding an item that is already open changes nothing and would send no request, so it
        // is closed first.
        photos->setExpanded(false);
        QVERIFY(expandAndSettle(fixture, photos, QStringLiteral("Photos")));
        QCOMPARE(photos->childCount(), 2);

        // The folders inside an encrypted folder are not offered; the folder itself is.
        QTreeWidgetItem *secret = child(root, QStringLiteral("Secret"));
        // Waiting for a child count of 0 would succeed at once, before the server had answered.
        // Waiting for the answer itself makes the empty result mean something.
        QVERIFY(expandAndSettle(fixture, secret, QStringLiteral("Secret")));
        QCOMPARE(secret->childCount(), 0);
        QCOMPARE(secret->checkState(0), Qt::Checked);

        // Sorting by size orders by bytes, not by the size texts.
        tree->sortByColumn(1, Qt::AscendingOrder);
        // By bytes Photos (3900) comes last and Docs (2048) just before it; the other folders hold
        // no file data.
        QCOMPARE(childNames(root).last(), QStringLiteral("Photos"));
        QCOMPARE(childNames(root).at(childNames(root).size() - 2), QStringLiteral("Docs"));
    }

    void hiddenFoldersFollowTheFolderManagerItIsHanded_data()
    {
        QTest::addColumn<bool>("handed");
        QTest::newRow("handed the program's manager") << true;
        QTest::newRow("handed none") << false;
    }

    // Hidden folders are left out as the folder manager the chooser is handed says and no other:
    // a chooser handed none offers them, though the program's folders ignore hidden files.
    void hiddenFoldersFollowTheFolderManagerItIsHanded()
    {
        QFETCH(bool, handed);
        FolderFixture fixture;
        addTree(fixture.dav);
        fixture.dav.tree.addFolder(QStringLiteral(".hidden"));
        fixture.addFolder(QStringLiteral("hiding"));
        // A precondition: if the manager did not ignore hidden files, the row without a manager
        // would prove nothing.
        QVERIFY(fixture.manager->folderPaths()->ignoreHiddenFiles());
        SelectiveSyncWidget chooser(fixture.dav.account, handed ? fixture.manager.get() : nullptr);
        chooser.setFolderInfo(QStringLiteral("/"), QStringLiteral("alice"));
        QVERIFY(waitForListing(&chooser));
        QCOMPARE(chooser.listingState(), ListingState::Listed);
        // With a manager ".hidden" has to be missing, without one it has to be there, hence the
        // negation.
        QCOMPARE(childNames(chooser.folderTree()->topLevelItem(0)).contains(QStringLiteral(".hidden")), !handed);
    }

    void listingOfSubfolder()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        SelectiveSyncWidget chooser(fixture.dav.account, FolderMan::instance());
        // The previous list is relative to the listed folder: "2020/" here means Photos/2020 on
        // the server.
        chooser.setFolderInfo(QStringLiteral("/Photos"), QStringLiteral("Photos"), {QStringLiteral("2020/")});
        QVERIFY(waitForListing(&chooser));
        QTreeWidgetItem *root = chooser.folderTree()->topLevelItem(0);
        QCOMPARE(childNames(root), QStringList({QStringLiteral("2019"), QStringLiteral("2020")}));
        // One of the two subfolders is off, so the root is neither checked nor unchecked. The size
        // below follows from it: 3900 - 900 = 3000.
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(chooser.createBlackList(), QStringList({QStringLiteral("2020/")}));
        QCOMPARE(chooser.estimatedSize(), 3000);
    }

    // "previous" is the black list handed to the chooser, then the named folders are unchecked and
    // checked in that order. An empty name stands for the root, and an expected size of -1 for one
    // that cannot be told.
    void blackListAndSize_data()
    {
        QTest::addColumn<QStringList>("previous");
        QTest::addColumn<QStringList>("uncheck");
        QTest::addColumn<QStringList>("check");
        QTest::addColumn<QStringList>("expectedBlackList");
        QTest::addColumn<qint64>("expectedSize");

        const QStringList none;
        QTest::newRow("everything") << none << none << none << none << qint64(100 + 3900 + 2048);
        QTest::newRow("one folder off") << none << QStringList {QStringLiteral("Docs")} << none
                                        << QStringList {QStringLiteral("Docs/")} << qint64(100 + 3900);
        // Only the top level is listed in this test, so there is no item for Photos/2019. Its
        // entry still has to come back unchanged, and as its size is unknown, so is the total.
        QTest::newRow("previous list kept below unlisted folder")
            << QStringList {QStringLiteral("Photos/2019/")} << none << none
            << QStringList {QStringLiteral("Photos/2019/")} << qint64(-1);
        // "/" excludes everything, but comes back as one entry for each top-level folder. The 100
        // bytes left are top.txt, which lies in the root and cannot be left out.
        QTest::newRow("nothing before: every folder listed explicitly")
            << QStringList {QStringLiteral("/")} << none << none << withSlashes(allFolders()) << qint64(100);
        QTest::newRow("root cannot be unchecked")
            << none << QStringList {QString()} << none << withSlashes(allFolders()) << qint64(100);
        // Starts with Docs alone excluded; checking it leaves no sibling off, so the list becomes
        // empty and the size the full 6048 bytes.
        QTest::newRow("checking the last sibling checks the parent")
            << QStringList {QStringLiteral("Docs/")} << none << QStringList {QStringLiteral("Docs")} << none
            << qint64(100 + 3900 + 2048);
    }

    void blackListAndSize()
    {
        QFETCH(QStringList, previous);
        QFETCH(QStringList, uncheck);
        QFETCH(QStringList, check);
        FolderFixture fixture;
        addTree(fixture.dav);
        SelectiveSyncWidget chooser(fixture.dav.account, FolderMan::instance());
        // The empty path names the top folder, as "/" does in the other tests.
        chooser.setFolderInfo(QString(), QStringLiteral("alice"), previous);
        QVERIFY(waitForListing(&chooser));
        QTreeWidgetItem *root = chooser.folderTree()->topLevelItem(0);
        QVERIFY(root);
        for (const QString &name : uncheck)
            (name.isEmpty() ? root : child(root, name))->setCheckState(0, Qt::Unchecked);
        for (const QString &name : check)
            child(root, name)->setCheckState(0, Qt::Checked);
        if (!check.isEmpty())
            QCOMPARE(root->checkState(0), Qt::Checked);
        QTEST(chooser.createBlackList(), "expectedBlackList");
        QTEST(chooser.estimatedSize(), "expectedSize");
    }

    // "/" is normally replaced by the folder's subfolders one by one. Here there are none, so both
    // the new and the old list come out empty. The state is still Listed, as the server did
    // answer, unlike NotFound for a folder it does not know.
    void previousNothingWithoutSubfolders()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("Empty/file.txt"), 10);
        SelectiveSyncWidget chooser(fixture.dav.account, FolderMan::instance());
        chooser.setFolderInfo(QStringLiteral("Empty"), QStringLiteral("Empty"), {QStringLiteral("/")});
        QVERIFY(waitForListing(&chooser));
        QCOMPARE(chooser.listingState(), ListingState::Listed);
        QCOMPARE(chooser.findChild<QLabel *>(QStringLiteral("loadingLabel"))->text(),
            QStringLiteral("No subfolders currently on the server."));
        QCOMPARE(chooser.createBlackList(), QStringList());
        QCOMPARE(chooser.oldBlackList(), QStringList());
    }

    // A failed first listing leaves no tree; OK must stay disabled, or the empty black list would
    // un-exclude every folder. A folder not on the server yet is empty in the new-folder form only.
    void failedListing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("existingFolder");
        QTest::addColumn<ListingState>("state");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<QString>("text");
        const QString error = QStringLiteral("An error occurred while loading the list of sub folders.");
        const QString none = QStringLiteral("No subfolders currently on the server.");
        QTest::newRow("500 new folder") << 500 << false << ListingState::Failed << false << error;
        QTest::newRow("500 existing folder") << 500 << true << ListingState::Failed << false << error;
        QTest::newRow("404 new folder") << 404 << false << ListingState::NotFound << true << none;
        // The text is the same as for a new folder, but OK stays off: an existing folder has a
        // stored black list that an empty choice would replace.
        QTest::newRow("404 existing folder") << 404 << true << ListingState::NotFound << false << none;
        // Status 0 sets no fault, and the empty text skips the check of the label.
        QTest::newRow("listed existing folder") << 0 << true << ListingState::Listed << true << QString();
    }

    void failedListing()
    {
        QFETCH(int, status);
        QFETCH(bool, existingFolder);
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/Photos"));
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("2019/")});
        // The fault has to be in place before the dialog is made, so that the dialog's first
        // listing meets it.
        if (status)
            fixture.dav.model.addFault(
                "PROPFIND", fixture.dav.davPath(QStringLiteral("Photos*")), Fault::status(status));
        std::unique_ptr<SelectiveSyncDialog> dialog(existingFolder
                ? new SelectiveSyncDialog(fixture.dav.account, folder, fixture.manager.get())
                : new SelectiveSyncDialog(fixture.dav.account, QStringLiteral("/Photos"), {}, fixture.manager.get()));
        // No event has been processed since the dialog was made, so no answer can have arrived; OK
        // has to start out disabled.
        QVERIFY(!dialog->okButton()->isEnabled());
        QVERIFY(waitForListing(dialog->chooser()));
        QTEST(dialog->chooser()->listingState(), "state");
        QTEST(dialog->okButton()->isEnabled(), "okEnabled");
        QFETCH(QString, text);
        if (!text.isEmpty())
            QCOMPARE(dialog->chooser()->findChild<QLabel *>(QStringLiteral("loadingLabel"))->text(), text);
    }

    // OK on an existing folder: a running sync is terminated first, and the list is written and the
    // changed paths marked for rediscovery only once it has ended.
    void existingFolderOk()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // The first sync fills the journal; the records of Docs and Photos read at the end come
        // from it.
        QVERIFY(fixture.sync(folder));
        QVERIFY(fixture.settle(folder));

        SelectiveSyncDialog dialog(fixture.dav.account, folder, FolderMan::instance());
        dialog.open();
        QVERIFY(waitForListing(dialog.chooser()));
        QVERIFY(dialog.okButton()->isEnabled());
        child(dialog.chooser()->folderTree()->topLevelItem(0), QStringLiteral("Docs"))->setCheckState(0, Qt::Unchecked);

        // The tree was loaded and the choice made before this, so OK is clicked while the sync is
        // still under way, which is the case under test.
        QVERIFY(fixture.startHangingSync(folder, QStringLiteral("Photos/new.jpg")));

        // The encrypted folder was left out by the sync itself, without keys.
        const QStringList listBefore = blackList(folder);
        QCOMPARE(listBefore, QStringList({QStringLiteral("Secret/")}));
        // A value no real list has: if the sync did not end before the dialog was accepted, the
        // comparison below fails instead of passing by chance.
        QStringList listWhenSyncEnded {QStringLiteral("unset")};
        // Takes the list at the very moment the sync ends, and just for the first end, so a later
        // sync cannot overwrite it. It has to equal the list from before the click, which shows
        // that writing waits for the end.
        QObject::connect(
            folder, &Folder::syncFinished, &dialog,
            [&listWhenSyncEnded, folder] { listWhenSyncEnded = blackList(folder); }, Qt::SingleShotConnection);
        // The spy is set up before the click, so the signal is caught however soon it comes.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.okButton()->click();
        QVERIFY(accepted.wait());
        QCOMPARE(listWhenSyncEnded, listBefore);
        // The user's choice is added to what was excluded already: "Secret/" stays next to the new
        // "Docs/".
        QCOMPARE(blackList(folder), QStringList({QStringLiteral("Docs/"), QStringLiteral("Secret/")}));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord("Docs", &record));
        // The etag "_invalid_" matches none from the server, so the next sync looks into Docs
        // again. Photos was not changed and keeps its etag.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(folder->journalDb().getFileRecord("Photos", &record));
        QVERIFY(record._etag != QByteArray("_invalid_"));
        fixture.dav.model.clearFaults();
    }

    void wizardResults()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        FolderWizard wizard(fixture.dav.account, FolderMan::instance());
        QCOMPARE(wizard.pageIds(), QList<int>({0, 1, 2}));
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Add Folder Sync Connection"));
        QCOMPARE(wizard.size(), QSize(576, 704));
        auto source = qobject_cast<FolderWizardLocalPath *>(wizard.page(0));
        const QString localFolder = fixture.localFolder(QStringLiteral("new"));
        answerDirectoryChooser(wizard, localFolder);
        wizard.open();
        // The path arrives through the directory chooser's answer, so the first step is looked at
        // once the field holds it.
        QVERIFY(QTest::qWaitFor([source, &localFolder] { return source->pathEdit()->text() == localFolder; }));
        // Every step has its title at the same place and one primary button, the one that goes on.
        QList<WizardStep> steps {currentStep(wizard)};
        wizard.next();
        steps.append(currentStep(wizard));
        // Typing a listed folder selects it.
        auto target = qobject_cast<FolderWizardRemotePath *>(wizard.page(1));
        // A typed path can select a folder only once the tree has its root, so the wait comes
        // before the typing.
        QVERIFY(QTest::qWaitFor([target] { return target->folderTree()->topLevelItemCount() == 1; }));
        QTest::keyClicks(target->pathEdit(), QStringLiteral("/Photos"));
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Photos"));
        wizard.next();
        auto page = qobject_cast<FolderWizardSelectiveSync *>(wizard.currentPage());
        QVERIFY(page);
        // Checked before the event loop runs again: until the listing is there, the page must not
        // let the user finish with a choice not yet loaded.
        QVERIFY(!page->isComplete());
        QVERIFY(waitForListing(page->chooser()));
        QVERIFY(page->isComplete());
        steps.append(currentStep(wizard));
        for (const WizardStep &step : std::as_const(steps)) {
            QCOMPARE(step.titleLeft, steps.constFirst().titleLeft);
            QCOMPARE(step.primaries, 1);
        }
        QTreeWidgetItem *root = page->chooser()->folderTree()->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("Photos"));
        child(root, QStringLiteral("2020"))->setCheckState(0, Qt::Unchecked);
        QSignalSpy accepted(&wizard, &QDialog::accepted);
        wizard.button(QWizard::FinishButton)->click();
        // No wait is needed, because the click accepts the wizard before it returns.
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(wizard.field(QStringLiteral("sourceFolder")).toString(), fixture.localFolder(QStringLiteral("new")));
        // The entry is relative to the target folder: unchecking 2020 below "/Photos" gives
        // "2020/".
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList({QStringLiteral("2020/")}));
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
    }

    // A failed listing keeps Finish disabled; a target folder not on the server yet is empty.
    void wizardListingOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("complete");
        QTest::newRow("not on the server yet") << 404 << true;
        QTest::newRow("server error") << 503 << false;
    }

    void wizardListingOutcome()
    {
        QFETCH(int, status);
        FolderFixture fixture;
        fixture.dav.model.addFault("PROPFIND", fixture.dav.davPath(QStringLiteral("New*")), Fault::status(status));
        FolderWizard wizard(fixture.dav.account, FolderMan::instance());
        answerDirectoryChooser(wizard, fixture.localFolder(QStringLiteral("new")));
        // Sets what the remote page would have chosen, so the test can go to the last page without
        // passing the ones before it.
        wizard.setProperty("targetPath", QStringLiteral("/New"));
        wizard.open();
        auto page = qobject_cast<FolderWizardSelectiveSync *>(wizard.page(2));
        // Called by hand because the wizard still shows its first page; this is what starts the
        // listing.
        page->initializePage();
        QVERIFY(waitForListing(page->chooser()));
        QTEST(page->isComplete(), "complete");
        if (page->isComplete()) {
            // Validating the page is what hands its choice to the wizard, so the property is read
            // after it. A folder not on the server yet has nothing to exclude.
            QVERIFY(page->validatePage());
            QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList());
        }
    }

    void wizardRootName()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        FolderWizard wizard(fixture.dav.account, FolderMan::instance());
        answerDirectoryChooser(wizard, fixture.localFolder(QStringLiteral("new")));
        wizard.setProperty("targetPath", QStringLiteral("/"));
        auto page = qobject_cast<FolderWizardSelectiveSync *>(wizard.page(2));
        page->initializePage();
        QVERIFY(waitForListing(page->chooser()));
        // A target such as "/Photos" gives the root item its last part as text; "/" has none, so
        // the program's name is shown instead.
        QCOMPARE(page->chooser()->folderTree()->topLevelItem(0)->text(0), Theme::instance()->appName());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSelectiveSync)
#include "testselectivesync.moc"
