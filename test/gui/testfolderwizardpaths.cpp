// The add-folder wizard's local and remote folder pages: the local folder's choice and check, the
// server tree listed from the test server, typed paths, new server folders and overlap warnings.
#include "folderfixture.h"
#include "guitestmain.h"
#include "messageboxanswer.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardpathpages.h"
#include "style/yubsnackbar.h"
#include "utility.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace Qiv;
using namespace FolderTest;
using Fault = Qiv::Testing::Fault;

namespace {

// The server content behind the remote page's tests. Photos is encrypted and has a child, 2019,
// that must not be shown, and Photos 2020 shares only the beginning of its name. Docs/Sub gives a
// folder two levels down, which a listing of the root alone does not bring.
void addTree(TestHelpers::DavServer &dav)
{
    dav.tree.addFile(QStringLiteral("Docs/Sub/letter.txt"), 10);
    dav.tree.addFolder(QStringLiteral("Photos/2019"));
    dav.tree.addFolder(QStringLiteral("Photos 2020"));
    dav.tree.setEncrypted(QStringLiteral("Photos"), true);
}

// Looks at direct children only and compares the whole text of the first column, so a deeper item
// of the same name is not found. The result is null when nothing matches, which serverTree uses to
// show that a folder is absent; the parent itself must not be null.
QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    }
    return nullptr;
}

/// The wizard on its remote page, its first listing arrived.
struct RemotePage
{
    // The fixture is captured by reference and must outlive this object.
    explicit RemotePage(FolderFixture &fixture)
        : wizard(fixture.dav.account, fixture.manager.get())
    {
        // The chooser is replaced before the wizard opens, because the first visit to the local
        // page already asks for a folder and would otherwise bring up the real file dialog.
        qobject_cast<FolderWizardLocalPath *>(wizard.page(FolderWizard::Page_Source))
            ->setDirectoryChooser([&fixture](QWidget *, const QString &, const QString &, const auto &chosen) {
                chosen(fixture.localFolder(QStringLiteral("new")));
            });
        wizard.open();
        page = qobject_cast<FolderWizardRemotePath *>(wizard.page(FolderWizard::Page_Target));
    }

    // Goes from the local page to the remote one in two waits: first for the chosen folder to
    // reach the wizard's field, then, after the page change, for the root to have children. False
    // means that one of the waits timed out, and the tree must not be used then.
    bool enter()
    {
        if (!QTest::qWaitFor([this] { return !wizard.field(QStringLiteral("sourceFolder")).toString().isEmpty(); }))
            return false;
        wizard.next();
        // The root item may not exist yet when the wait begins, so it is tested before its
        // children are counted.
        return QTest::qWaitFor([this] { return root() && root()->childCount() > 0; });
    }

    // Looked up anew on each call, and null while the tree has no items.
    [[nodiscard]] QTreeWidgetItem *root() const { return page->folderTree()->topLevelItem(0); }

    FolderWizard wizard;
    // Belongs to the wizard and is valid only as long as it lives.
    FolderWizardRemotePath *page = nullptr;
};

} // namespace

class TestFolderWizardPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A single warning comes back as plain text, while two become a list with a space in front.
    // Both forms are escaped for HTML: "a <b>" turns into "a &lt;b&gt;", so a folder name cannot
    // be taken for markup.
    void formatWarnings_data()
    {
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("one") << QStringList {QStringLiteral("a <b>")} << QStringLiteral("a &lt;b&gt;");
        QTest::newRow("two") << QStringList {QStringLiteral("x"), QStringLiteral("<y>")}
                             << QStringLiteral(" <ul><li>x</li><li>&lt;y&gt;</li></ul>");
    }

    void formatWarnings()
    {
        QFETCH(QStringList, warnings);
        // The page stands alone here, with a null account and no wizard around it, so its
        // constructor must cope with both.
        FolderWizardLocalPath page(AccountPtr {}, FolderMan::instance());
        // QTEST reads the expected value from the data column of that name, which is why it is not
        // fetched above.
        QTEST(page.formatWarnings(warnings), "expected");
    }

    // The program's own chooser is a directory dialog that opens without waiting, in the real home
    // folder; the folder chosen in it becomes the page's folder.
    void localChoiceThroughTheDialog()
    {
        FolderFixture fixture;
        FolderWizard wizard(fixture.dav.account, FolderMan::instance());
        auto page = qobject_cast<FolderWizardLocalPath *>(wizard.page(FolderWizard::Page_Source));
        wizard.open();
        // open() returns before the dialog is there, so the test polls for it and then fetches the
        // pointer in a second call.
        QTRY_VERIFY(GuiTest::openModal<QFileDialog>());
        QFileDialog *dialog = GuiTest::openModal<QFileDialog>();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select the source folder"));
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QCOMPARE(dialog->directory().absolutePath(), QDir(Utility::getRealHomeDirectory()).absolutePath());
        const QString chosen = fixture.localFolder(QStringLiteral("chosen"));
        // The dialog is only moved into the folder and nothing is selected in it; accepting then
        // has to yield the directory shown.
        dialog->setDirectory(chosen);
        QVERIFY(GuiTest::clickFileDialogAccept(dialog));
        QTRY_COMPARE(page->pathEdit()->text(), QDir::toNativeSeparators(QDir::cleanPath(chosen)));
        QVERIFY(wizard.isVisible());
    }

    // The chooser opens on the first visit, in the real home folder; cancelling that first choice
    // closes the wizard, a later cancel keeps the folder.
    void localChoice()
    {
        FolderFixture fixture;
        FolderWizard wizard(fixture.dav.account, FolderMan::instance());
        auto page = qobject_cast<FolderWizardLocalPath *>(wizard.page(FolderWizard::Page_Source));
        QStringList starts;
        // Left empty, this answer stands for a cancelled dialog. The choosers capture it by
        // reference, so changing it later changes what they answer next.
        QString answer;
        page->setDirectoryChooser([&](QWidget *, const QString &title, const QString &start, const auto &chosen) {
            starts.append(start);
            Q_UNUSED(title)
            chosen(answer);
        });
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        wizard.open();
        // wait() counts only a signal that arrives while it runs. The rejection therefore has to
        // come after open() has returned, not from within it.
        QVERIFY(rejected.wait());
        QCOMPARE(starts, QStringList({Utility::getRealHomeDirectory()}));

        // A second wizard is needed because the cancelled choice has closed the first. The answer
        // is filled in before it opens, since the chooser is asked on that first visit.
        FolderWizard second(fixture.dav.account, FolderMan::instance());
        auto secondPage = qobject_cast<FolderWizardLocalPath *>(second.page(FolderWizard::Page_Source));
        answer = fixture.localFolder(QStringLiteral("new"));
        secondPage->setDirectoryChooser(
            [&](QWidget *, const QString &, const QString &, const auto &chosen) { chosen(answer); });
        second.open();
        QVERIFY(QTest::qWaitFor([&] { return secondPage->pathEdit()->text() == QDir::toNativeSeparators(answer); }));
        QVERIFY(secondPage->isComplete());
        QSignalSpy secondRejected(&second, &QDialog::rejected);
        // The same chooser now answers with a cancel, but this page already has a folder: the
        // wizard must stay open and the text must stay as it was.
        answer.clear();
        secondPage->slotChooseLocalFolder();
        QCOMPARE(secondRejected.size(), 0);
        QVERIFY(!secondPage->pathEdit()->text().isEmpty());

        // A folder that is synced already is refused with the folder manager's message.
        Folder *folder = fixture.addFolder(QStringLiteral("synced"));
        secondPage->pathEdit()->setText(folder->path());
        QVERIFY(!secondPage->isComplete());
        QVERIFY(secondPage->messageBar()->isVisible());
        QVERIFY(!secondPage->messageBar()->message().isEmpty());
    }

    void localCheckFollowsTheFolderManagerItIsHanded_data()
    {
        QTest::addColumn<bool>("handed");
        QTest::newRow("handed the program's manager") << true;
        QTest::newRow("handed none") << false;
    }

    // The local folder is checked against the folders of the folder manager the page is handed
    // and of no other: a page handed none accepts a folder that the program's manager syncs.
    void localCheckFollowsTheFolderManagerItIsHanded()
    {
        QFETCH(bool, handed);
        FolderFixture fixture;
        const Folder *folder = fixture.addFolder(QStringLiteral("synced"));
        QVERIFY(folder);
        // In both rows the fixture's manager syncs the folder; only the pointer given to the page
        // differs. Handed the manager, the page is incomplete and shows its message; handed null,
        // it is complete and the bar stays hidden.
        FolderWizardLocalPath page(fixture.dav.account, handed ? fixture.manager.get() : nullptr);
        page.pathEdit()->setText(folder->path());
        QCOMPARE(page.isComplete(), !handed);
        // The page is never shown, so isVisible() would be false in both rows; isHidden() tells
        // whether the bar itself was hidden.
        QCOMPARE(page.messageBar()->isHidden(), !handed);
    }

    // The server tree: encrypted folders stay choosable, nothing below them is shown (nor a sibling
    // whose name merely begins with theirs); creating folders is refused inside them.
    void serverTree()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        RemotePage r(fixture);
        QVERIFY(r.enter());
        // The root item carries "/" as its path, while items below it carry theirs without a
        // leading slash, such as "Docs/Sub". The wizard's targetPath property has the slash in
        // either case.
        QCOMPARE(r.root()->data(0, Qt::UserRole).toString(), QStringLiteral("/"));
        QCOMPARE(r.root()->toolTip(0), QStringLiteral("Choose this to sync the entire account"));
        QTreeWidgetItem *photos = child(r.root(), QStringLiteral("Photos"));
        QVERIFY(photos);
        QVERIFY(child(r.root(), QStringLiteral("Docs")));
        QVERIFY(!child(r.root(), QStringLiteral("Photos 2020")));
        // That no children appear proves something only once the server has been asked. The hook
        // is set before the item is expanded, so the request cannot slip by unnoticed.
        bool listed = false;
        fixture.dav.model.afterRequest("PROPFIND", fixture.dav.davPath(QStringLiteral("Photos*")),
            [&listed](const Qiv::Testing::ServerRequest &) { listed = true; });
        photos->setExpanded(true);
        QVERIFY(QTest::qWaitFor([&listed] { return listed; }));
        // The flag is set on the server's side; the pause gives the page time to take in the
        // reply, in which 2019 could wrongly turn up.
        QTest::qWait(100);
        QCOMPARE(photos->childCount(), 0);
        r.page->folderTree()->setCurrentItem(photos);
        QVERIFY(!r.page->addFolderButton()->isEnabled());
        QCOMPARE(r.page->pathEdit()->text(), QStringLiteral("/Photos"));
        QCOMPARE(r.wizard.property("targetPath").toString(), QStringLiteral("/Photos"));
        r.page->folderTree()->setCurrentItem(child(r.root(), QStringLiteral("Docs")));
        QVERIFY(r.page->addFolderButton()->isEnabled());
    }

    void typedPath()
    {
        FolderFixture fixture;
        addTree(fixture.dav);
        RemotePage r(fixture);
        QVERIFY(r.enter());
        // A listed folder is selected at once.
        QTest::keyClicks(r.page->pathEdit(), QStringLiteral("/Docs/"));
        // Checked without waiting, as the root's listing already holds Docs. The typed "/Docs/"
        // has to match the item's "Docs" despite both outer slashes.
        QCOMPARE(r.page->folderTree()->currentItem(), child(r.root(), QStringLiteral("Docs")));
        // A deeper one is listed after the pause and then selected.
        r.page->pathEdit()->clear();
        QTest::keyClicks(r.page->pathEdit(), QStringLiteral("/Docs/Sub"));
        // The item for Docs/Sub does not exist until Docs has been listed, so the wait compares
        // paths instead of item pointers, and allows for no item being current meanwhile.
        QVERIFY(QTest::qWaitFor([&] {
            return r.page->folderTree()->currentItem()
                && r.page->folderTree()->currentItem()->data(0, Qt::UserRole).toString() == QLatin1String("Docs/Sub");
        }));
        QCOMPARE(r.wizard.property("targetPath").toString(), QStringLiteral("/Docs/Sub"));
        // A doubled slash never matches a listed folder.
        r.page->pathEdit()->clear();
        QTest::keyClicks(r.page->pathEdit(), QStringLiteral("Docs//Sub"));
        // Docs/Sub is listed by now, so a match that folded the two slashes into one would select
        // it.
        QVERIFY(!r.page->folderTree()->currentItem());
        // A missing folder is silent and hides an earlier error.
        r.page->showError(QStringLiteral("earlier"));
        r.page->pathEdit()->clear();
        QTest::keyClicks(r.page->pathEdit(), QStringLiteral("Docs/Missing"));
        QVERIFY(QTest::qWaitFor([&] { return r.page->messageBar()->isHidden(); }));
        QVERIFY(!r.page->isComplete());
        // An empty entry selects the account's root.
        r.page->pathEdit()->clear();
        QTest::keyClicks(r.page->pathEdit(), QStringLiteral("/"));
        QCOMPARE(r.page->folderTree()->currentItem(), r.root());
        QCOMPARE(r.wizard.property("targetPath").toString(), QStringLiteral("/"));
    }

    // The expected path follows the selected item: under the root or with no selection the folder
    // is made at the top, under Docs it becomes "Docs/New". The leading slash differs between the
    // rows, and the test evens that out when it compares.
    void createServerFolder_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("expectedPath");
        QTest::newRow("nothing selected") << QString() << QStringLiteral("/New");
        QTest::newRow("account root") << QStringLiteral("/") << QStringLiteral("/New");
        QTest::newRow("folder") << QStringLiteral("Docs") << QStringLiteral("Docs/New");
    }

    void createServerFolder()
    {
        QFETCH(QString, selected);
        QFETCH(QString, expectedPath);
        FolderFixture fixture;
        addTree(fixture.dav);
        RemotePage r(fixture);
        QVERIFY(r.enter());
        // The root is not among its own children, so child() cannot find it and it is selected
        // directly. The last branch clears whatever item the page may have made current by itself.
        if (selected == QLatin1String("/"))
            r.page->folderTree()->setCurrentItem(r.root());
        else if (!selected.isEmpty())
            r.page->folderTree()->setCurrentItem(child(r.root(), selected));
        else
            r.page->folderTree()->setCurrentItem(nullptr);
        QString mkcolPath;
        // The pattern takes in any path, so a folder created in the wrong place fails the
        // comparison below with its actual path instead of a timeout.
        fixture.dav.model.afterRequest("MKCOL", fixture.dav.davPath(QStringLiteral("*")),
            [&mkcolPath](const Qiv::Testing::ServerRequest &request) { mkcolPath = request.path; });
        r.page->slotAddRemoteFolder();
        auto dialog = r.page->findChild<QInputDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Create Remote Folder"));
        dialog->setTextValue(QStringLiteral("New"));
        dialog->accept();
        QVERIFY(QTest::qWaitFor([&mkcolPath] { return !mkcolPath.isEmpty(); }));
        // "/New" is appended to the server's root as it is, while "Docs/New" first gets a slash in
        // between.
        QCOMPARE(mkcolPath,
            TestHelpers::DavServer::davRoot
                + (expectedPath.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + expectedPath);
        // The new folder is listed and becomes the current item.
        QVERIFY(QTest::qWaitFor([&] {
            return r.page->folderTree()->currentItem()
                && withLeadingSlash(r.page->folderTree()->currentItem()->data(0, Qt::UserRole).toString())
                == withLeadingSlash(expectedPath);
        }));
        QVERIFY(r.page->messageBar()->isVisible());
    }

    // Overlaps with folders the account syncs already warn, without blocking the page. Paths are
    // compared as folders: "/Doc" does not lie inside "/Docs/".
    void overlapWarnings_data()
    {
        // The columns are the server path of the folder synced already, the path entered in the
        // wizard, and how the warning must begin. Only the beginning is compared, as the first
        // row's text and the subfolder text go on with details such as a local path. No text means
        // that no warning may appear.
        QTest::addColumn<QString>("synced");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("warningStart");
        const QString different = QStringLiteral("Please choose a different location. ");
        const QString subfolder = QStringLiteral("You are already syncing the subfolder /Docs/Sub at ");
        QTest::newRow("same") << QStringLiteral("/Docs") << QStringLiteral("Docs") << different;
        QTest::newRow("inside") << QStringLiteral("/Docs") << QStringLiteral("Docs/Sub") << subfolder;
        QTest::newRow("containing") << QStringLiteral("/Docs") << QStringLiteral("/") << different;
        // This row and the next try the shared beginning in both directions, the chosen name being
        // once the shorter and once the longer one.
        QTest::newRow("name prefix only") << QStringLiteral("/Docs") << QStringLiteral("Doc") << QString();
        QTest::newRow("other name prefix") << QStringLiteral("/Doc") << QStringLiteral("Docs") << QString();
    }

    void overlapWarnings()
    {
        QFETCH(QString, synced);
        QFETCH(QString, chosen);
        QFETCH(QString, warningStart);
        FolderFixture fixture;
        addTree(fixture.dav);
        // Doc has to exist beside Docs, so that the prefix rows can sync it or select it.
        fixture.dav.tree.addFolder(QStringLiteral("Doc"));
        fixture.addFolder(QStringLiteral("synced"), synced);
        RemotePage r(fixture);
        QVERIFY(r.enter());
        // One edit: every keystroke that selects a folder would check it, and warnings stay.
        r.page->pathEdit()->setText(chosen);
        // setText() does not emit textEdited, so the page's slot is called by hand, exactly once.
        r.page->slotFolderEntryEdited(chosen);
        // Docs and Doc come with the first listing, but Docs/Sub has to be listed first, so the
        // selection may take a while.
        QVERIFY(QTest::qWaitFor([&] { return r.page->folderTree()->currentItem(); }));
        QVERIFY(r.page->isComplete());
        if (warningStart.isEmpty()) {
            QVERIFY(r.page->messageBar()->isHidden());
        } else {
            QVERIFY(r.page->messageBar()->isVisible());
            QVERIFY2(
                r.page->messageBar()->message().startsWith(warningStart), qPrintable(r.page->messageBar()->message()));
        }
    }

private:
    // A plain private function and not a slot, so QtTest does not run it as a test. It lets "New"
    // and "/New" compare as equal.
    static QString withLeadingSlash(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderWizardPaths)
#include "testfolderwizardpaths.moc"
