// The ignore-list editor: reading and writing the user's exclude list (marks, escapes, version
// directives kept with their pattern), what OK does to every folder, a failed write, and Restore
// Defaults.
#include "config/configfile.h"
#include "filesizelimit.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "settings/ignorelisteditor.h"
#include "settings/ignorelisttablewidget.h"
#include "style/buttonstylestrategy.h"
#include "syncjournalfilerecord.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// The rows as "pattern" or "]pattern" (deletable), "(ro)" appended for read-only rows.
QStringList rows(const IgnoreListTableWidget &widget)
{
    // Column 0 of the table holds the pattern and column 1 the mark for deletable. A checked row
    // with the text b becomes "]b", the form it has in the file.
    QStringList result;
    const QTableWidget *table = widget.table();
    for (int row = 0; row < table->rowCount(); ++row) {
        QString text = table->item(row, 1)->checkState() == Qt::Checked ? QStringLiteral("]") : QString();
        text += table->item(row, 0)->text();
        // A pattern cell that is not enabled is how the table shows a read-only row.
        if (!table->item(row, 0)->flags().testFlag(Qt::ItemIsEnabled))
            text += QStringLiteral("(ro)");
        result.append(text);
    }
    return result;
}

// The path of the list the editor loads and that OK writes. The tests that drive the editor
// prepare it on disk, so what one leaves there is seen by the next.
QString userList()
{
    return ConfigFile().excludeFile(ConfigFile::UserScope);
}

} // namespace

// The first tests drive the table widget alone on lists in a temporary directory. The later ones
// go through the whole editor, which works on the user's list, and with real folders where the
// effect on syncing counts.
class TestIgnoreList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        // The bytes put on disk, the rows they must show as, and the bytes a save without any edit
        // must produce.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<QByteArray>("written");

        // The comment "#c" and the blank line are lost. The escaped "\#d" is a pattern, and its
        // row keeps the backslash, so it is written back unchanged.
        QTest::newRow("marks and escapes")
            << QByteArray("a\n]b\n#c\n\\#d\n\n") << QStringList {"a", "]b", "\\#d"} << QByteArray("a\n]b\n\\#d\n");
        QTest::newRow("no final line end")
            << QByteArray("a\nlast one") << QStringList {"a", "last one"} << QByteArray("a\nlast one\n");
        // Only the line feed ends a pattern: a carriage return or a space at either end belongs to
        // it.
        QTest::newRow("carriage returns and spaces stay")
            << QByteArray("x\r\n y \n") << QStringList {"x\r", " y "} << QByteArray("x\r\n y \n");
        QTest::newRow("the system list's own marker line is dropped")
            << QByteArray("\\#*#\n*.tmp\n") << QStringList {"*.tmp"} << QByteArray("*.tmp\n");
        // The plain comment goes, while the directive is written again right before the pattern it
        // preceded. The directive has no row of its own, so the rows alone do not show it.
        QTest::newRow("directive kept with its pattern")
            << QByteArray("# comment\n#!version < 3.0.0\n]*.cache\nkept\n") << QStringList {"]*.cache", "kept"}
            << QByteArray("#!version < 3.0.0\n]*.cache\nkept\n");
        // The comment line parts the directive from "z", so neither of the two lines above "z" is
        // written back.
        QTest::newRow("directive before a comment applies to nothing")
            << QByteArray("#!version > 1.0.0\n# note\nz\n") << QStringList {"z"} << QByteArray("z\n");
        QTest::newRow("utf-8") << QByteArray("Ümlaut*\n") << QStringList {"Ümlaut*"} << QByteArray("Ümlaut*\n");
    }

    void roundTrip()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sync-exclude.lst"));
        QVERIFY(FolderFixture::writeFile(path, file));
        IgnoreListTableWidget widget(FolderMan::instance());
        // With false the patterns come in as editable rows: none of the expected rows carries
        // "(ro)".
        widget.readIgnoreFile(path, false);
        QTEST(rows(widget), "expectedRows");
        QVERIFY(widget.slotWriteIgnoreFile(path));
        QCOMPARE(FolderFixture::readFile(path), written);
        // What was written reads back as the same rows.
        IgnoreListTableWidget again(FolderMan::instance());
        // A second widget has nothing left over from the first, so its rows can come only from the
        // file.
        again.readIgnoreFile(path, false);
        QTEST(rows(again), "expectedRows");
    }

    // The directive belongs to "old". Were it to outlive that row, the next save would put it in
    // front of "new" and tie that pattern to a version.
    void removingRowDropsItsDirective()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list"));
        QVERIFY(FolderFixture::writeFile(path, "#!version < 3.0.0\nold\nnew\n"));
        IgnoreListTableWidget widget(FolderMan::instance());
        widget.readIgnoreFile(path, false);
        // Removal acts on the current cell, so the row has to be selected first.
        widget.table()->setCurrentCell(0, 0);
        widget.slotRemoveCurrentItem();
        QVERIFY(widget.slotWriteIgnoreFile(path));
        QCOMPARE(FolderFixture::readFile(path), QByteArray("new\n"));
    }

    // Text typed by hand is taken literally: "#x" means a pattern that begins with a hash, and the
    // escape is added only when the list is written. An empty entry adds no row, but one of two
    // spaces does.
    void patternsByHand()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list"));
        IgnoreListTableWidget widget(FolderMan::instance());
        widget.show();
        for (const QString &text : {QStringLiteral("#x"), QString(), QStringLiteral("  "), QStringLiteral("#y")}) {
            widget.slotAddPattern();
            auto dialog = widget.findChild<QInputDialog *>();
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Ignore Pattern"));
            dialog->setTextValue(text);
            dialog->accept();
            // The next round looks its dialog up by type, so the closed one has to be gone first
            // or it could be found again.
            QTRY_VERIFY(!widget.findChild<QInputDialog *>());
        }
        QCOMPARE(rows(widget), QStringList({"#x", "  ", "#y"}));
        // Four entries gave three rows, so index 2 is "#y". Its mark puts "]" at the start of the
        // line, where the hash can no longer be read as a comment, and it is written without a
        // backslash.
        widget.table()->item(2, 1)->setCheckState(Qt::Checked);
        QVERIFY(widget.slotWriteIgnoreFile(path));
        QCOMPARE(FolderFixture::readFile(path), QByteArray("\\#x\n  \n]#y\n"));
        IgnoreListTableWidget again(FolderMan::instance());
        again.readIgnoreFile(path, false);
        // Reading does not undo the escape: the row typed as "#x" now shows "\#x".
        QCOMPARE(rows(again), QStringList({"\\#x", "  ", "]#y"}));
    }

    void buttons()
    {
        IgnoreListEditor editor(FolderMan::instance());
        IgnoreListTableWidget *widget = editor.ignoreTableWidget();
        auto remove = widget->findChild<QPushButton *>(QStringLiteral("removePushButton"));
        auto removeAll = widget->findChild<QPushButton *>(QStringLiteral("removeAllPushButton"));
        // Exactly these three rows means that the user's list adds none at this point. The
        // read-only rows come first, which the indexes below rely on.
        QCOMPARE(rows(*widget), QStringList({".tirvo_journal.db*(ro)", "._sync_*.db*(ro)", ".sync_*.db*(ro)"}));
        QVERIFY(widget->table()->item(0, 0)->toolTip().contains(ConfigFile().excludeFile(ConfigFile::SystemScope)));
        QVERIFY(removeAll->isEnabled());
        widget->table()->setCurrentCell(1, 0);
        QVERIFY(!remove->isEnabled());

        // The new pattern lands after the three read-only rows, at index 3.
        widget->addPattern(QStringLiteral("mine"), false, false);
        widget->table()->setCurrentCell(3, 0);
        QVERIFY(remove->isEnabled());
        remove->click();
        QVERIFY(!removeAll->isEnabled());
        widget->addPattern(QStringLiteral("again"), false, false);
        QVERIFY(removeAll->isEnabled());
        removeAll->click();
        QCOMPARE(widget->table()->rowCount(), 0);
    }

    // One button looks primary, the one that closes the editor with the list: adding and removing
    // patterns are secondary.
    void okIsTheOnePrimaryButton()
    {
        IgnoreListEditor editor(FolderMan::instance());
        QList<QPushButton *> primaries;
        for (QPushButton *button : editor.findChildren<QPushButton *>()) {
            if (ButtonStyleStrategy::getButtonStyleName(button) == ButtonStyleName::Primary)
                primaries.append(button);
        }
        const auto *box = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(box);
        // Comparing the whole list checks both that there is a single primary button and that it
        // is OK.
        QCOMPARE(primaries, QList<QPushButton *>({box->button(QDialogButtonBox::Ok)}));
    }

    // OK writes the list, applies the hidden-files option, and makes every folder rediscover its
    // remote tree and queue, even without changes.
    void okReschedulesEveryFolder()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("A/file"), 10);
        Folder *first = fixture.addFolder(QStringLiteral("first"));
        Folder *second = fixture.addFolder(QStringLiteral("second"), QStringLiteral("/A"));
        // Both folders are synced and settled before the spy exists, so the queue changes it
        // counts come after their first runs.
        QVERIFY(fixture.sync(first));
        QVERIFY(fixture.settle(first));
        QVERIFY(fixture.sync(second));
        QVERIFY(fixture.settle(second));
        QVERIFY(FolderFixture::writeFile(userList(), "#!version < 1.0.0\nkept\n"));
        QVERIFY(first->definition().ignoreHiddenFiles);

        QSignalSpy queued(FolderMan::instance()->syncQueue(), &FolderSyncQueue::changed);
        IgnoreListEditor editor(FolderMan::instance());
        editor.open();
        // The checkbox is the inverse of the folder's option: unchecked while hidden files are
        // ignored.
        QVERIFY(!editor.syncHiddenFilesCheckBox()->isChecked());
        editor.syncHiddenFilesCheckBox()->setChecked(true);
        editor.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.result(), int(QDialog::Accepted));

        // The bytes are the same as before OK, so the rescheduling checked below does not depend
        // on an edited list.
        QCOMPARE(FolderFixture::readFile(userList()), QByteArray("#!version < 1.0.0\nkept\n"));
        QVERIFY(!first->definition().ignoreHiddenFiles);
        QVERIFY(!second->definition().ignoreHiddenFiles);
        SyncJournalFileRecord record;
        QVERIFY(first->journalDb().getFileRecord("A", &record));
        // The marker has replaced the etag stored for A, so it cannot match the server's and the
        // next run has to look into A again.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(queued.count() >= 2);
        const QList<SyncQueueItem *> queue = FolderMan::instance()->syncQueue()->items();
        // The queue may already have started a folder by now, so a running sync counts as well as
        // a waiting one.
        QVERIFY(queue.contains(first) || first->isSyncRunning());
        QVERIFY(queue.contains(second) || second->isSyncRunning());
    }

    // A write that fails half-way (a full disk) leaves the old list whole and no copy beside it.
    void failedWriteKeepsOldList()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sync-exclude.lst"));
        const QByteArray old("keys/\n]*.cache\n");
        QVERIFY(FolderFixture::writeFile(path, old));
        IgnoreListTableWidget widget(FolderMan::instance());
        widget.readIgnoreFile(path, false);
        // The old list takes 15 bytes and this pattern adds 201 with its line end, so the new list
        // cannot fit into the 64 bytes allowed below.
        widget.addPattern(QString(200, QLatin1Char('x')), false, false);
        bool written = true;
        {
            // The limit ends with this block, before the checks, so that it covers the write
            // alone.
            FileSizeLimit limit(64);
            written = widget.slotWriteIgnoreFile(path);
        }
        QVERIFY(!written);
        QCOMPARE(FolderFixture::readFile(path), old);
        // Hidden files are listed too, so a leftover temporary copy would show up even under a
        // dotted name.
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("sync-exclude.lst")));
        auto box = widget.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Could not open file"));
        QCOMPARE(box->text(), QStringLiteral("Cannot write changes to \"%1\".").arg(path));
    }

    // When the list cannot be written the editor warns, stays open with the user's rows, and no
    // folder is made to rediscover or queued.
    void failedWriteReschedulesNothing()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("A/file"), 10);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(fixture.sync(folder));
        QVERIFY(fixture.settle(folder));
        // A folder is to take this path, and it cannot be created while a file is there. The list
        // may not exist yet, so the result does not matter.
        QFile::remove(userList());
        IgnoreListEditor editor(FolderMan::instance());
        editor.open();
        editor.ignoreTableWidget()->addPattern(QStringLiteral("mine"), false, false);
        // Nothing can replace a folder at the list's path.
        QVERIFY(QDir().mkpath(userList() + QStringLiteral("/blocker")));
        QSignalSpy queued(FolderMan::instance()->syncQueue(), &FolderSyncQueue::changed);
        editor.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(editor.isVisible());
        QVERIFY(editor.findChild<QMessageBox *>());
        QCOMPARE(rows(*editor.ignoreTableWidget()).last(), QStringLiteral("mine"));
        QCOMPARE(queued.count(), 0);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord("A", &record));
        QVERIFY(record._etag != QByteArray("_invalid_"));
        // The path is shared with the other tests: with the folder still there, the next one could
        // not write its list.
        QVERIFY(QDir(userList()).removeRecursively());
    }

    void restoreDefaults()
    {
        FolderFixture fixture;
        QVERIFY(FolderFixture::writeFile(userList(), "mine\n"));
        IgnoreListEditor editor(FolderMan::instance());
        QCOMPARE(rows(*editor.ignoreTableWidget()).last(), QStringLiteral("mine"));
        editor.buttonBox()->button(QDialogButtonBox::RestoreDefaults)->click();
        QVERIFY(!rows(*editor.ignoreTableWidget()).contains(QStringLiteral("mine")));
        // Nothing is written until OK; then the system list's patterns become the user's.
        QCOMPARE(FolderFixture::readFile(userList()), QByteArray("mine\n"));
        IgnoreListTableWidget system(FolderMan::instance());
        system.readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
        // With an empty system list the comparisons below would hold without proving anything.
        QVERIFY(system.table()->rowCount() > 0);
        // The first three rows are the read-only ones, which the system list read on its own does
        // not have.
        QCOMPARE(rows(*editor.ignoreTableWidget()).mid(3), rows(system));
        editor.buttonBox()->button(QDialogButtonBox::Ok)->click();
        IgnoreListTableWidget written(FolderMan::instance());
        written.readIgnoreFile(userList(), false);
        // The read-only rows are shown in the editor but not written: the saved file holds the
        // system list's patterns and nothing more.
        QCOMPARE(rows(written), rows(system));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestIgnoreList)
#include "testignorelist.moc"
