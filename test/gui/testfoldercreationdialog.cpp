// The dialog that makes a new local folder inside a sync folder: the proposed name, the live check,
// the refused names and the folder it makes on disk.
#include "guitestmain.h"
#include "messageboxanswer.h"
#include "settings/foldercreationdialog.h"
#include "style/yubsnackbar.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qiv;

// Drives FolderCreationDialog on real temporary directories and checks both what it shows and what
// ends up on disk. Qt Test runs a slot once per row of the slot with the same name plus "_data",
// and QFETCH and QTEST read the row's columns by name. The first pair covers the name the dialog
// proposes on construction. The second pair follows one typed name through the live check, the
// confirmation, a possible message box, the signal, the disk and the end of the dialog.
class TestFolderCreationDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proposedName_data()
    {
        // Folders made before the dialog opens. The number in the proposal starts at 2: with "New
        // folder" and "New folder (2)" present, "New folder (3)" is expected.
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("free") << QStringList() << QStringLiteral("New folder");
        QTest::newRow("taken once") << QStringList {QStringLiteral("New folder")} << QStringLiteral("New folder (2)");
        QTest::newRow("taken twice") << QStringList {QStringLiteral("New folder"), QStringLiteral("New folder (2)")}
                                     << QStringLiteral("New folder (3)");
    }

    void proposedName()
    {
        QFETCH(QStringList, existing);
        QTemporaryDir dir;
        for (const QString &name : existing)
            QVERIFY(QDir(dir.path()).mkdir(name));
        // Constructed after the folders exist, since the proposal is read straight after
        // construction.
        FolderCreationDialog dialog(dir.path());
        QTEST(dialog.nameEdit()->text(), "proposal");
        // The whole proposal is selected, so the first key typed replaces it.
        QCOMPARE(dialog.nameEdit()->selectedText(), dialog.nameEdit()->text());
        QVERIFY(dialog.windowTitle().endsWith(QStringLiteral(" Create new folder")));
        QCOMPARE(dialog.width(), 626);
        QVERIFY(dialog.errorSnackbar()->isHidden());
    }

    // Each name as typed, then confirmed: the live check, and what ends up on disk.
    void names_data()
    {
        // okEnabled is the button state after typing and before confirming. An empty error or
        // critical means that no snackbar text or no message box is expected.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("created");
        QTest::addColumn<QString>("critical");

        const QString exists = QStringLiteral("Folder already exists");
        const QString refused = QStringLiteral("Folder names cannot contain \"/\" or be \".\" or \"..\"");
        const QString cannot = QStringLiteral("Could not create a folder! Check your write permissions.");
        QTest::newRow("new") << QStringLiteral("Photos") << true << QString() << true << QString();
        QTest::newRow("existing folder") << QStringLiteral("taken") << false << exists << false << QString();
        QTest::newRow("empty: shown only on confirm") << QString() << true << exists << false << QString();
        // A plain file passes the live check and fails only when the folder is made, so this row
        // expects the message box and not the snackbar.
        QTest::newRow("existing plain file") << QStringLiteral("file") << true << QString() << false << cannot;
        QTest::newRow("parent folder") << QStringLiteral("..") << false << refused << false << QString();
        QTest::newRow("climbing out") << QStringLiteral("../outside") << false << refused << false << QString();
        QTest::newRow("nested") << QStringLiteral("a/b") << false << refused << false << QString();
        QTest::newRow("dot") << QStringLiteral(".") << false << refused << false << QString();
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(bool, created);
        QFETCH(QString, critical);
        QTemporaryDir root;
        // The destination sits one level below the temporary root, so that a folder made through
        // "../outside" would turn up beside "sync" in the listing at the end.
        const QString destination = root.path() + QStringLiteral("/sync");
        QVERIFY(QDir().mkpath(destination + QStringLiteral("/taken")));
        QFile file(destination + QStringLiteral("/file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        auto dialog = new FolderCreationDialog(destination);
        // Closing deletes the dialog, so it has to live on the heap, and the guard turning null
        // shows that it was closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<FolderCreationDialog> guard(dialog);
        QSignalSpy createdSpy(dialog, &FolderCreationDialog::folderCreated);
        // open() returns at once, unlike exec(), so the test can go on typing. The dialog must be
        // shown before the snackbar's isVisible() can be true.
        dialog->open();
        dialog->nameEdit()->setText(name);
        QTEST(dialog->buttonBox()->button(QDialogButtonBox::Ok)->isEnabled(), "okEnabled");
        // The empty name is left out here because its error appears only after confirming.
        if (!name.isEmpty()) {
            QCOMPARE(dialog->errorSnackbar()->isVisible(), !error.isEmpty());
            if (!error.isEmpty())
                QCOMPARE(dialog->errorSnackbar()->message(), error);
        }

        // Confirm (also when the button is disabled, as a keyboard accept would).
        QMetaObject::invokeMethod(dialog, "accept");
        // A folder that could not be made is told in a box over the dialog, which ends once the
        // box is closed.
        if (!critical.isEmpty())
            QVERIFY(dialog->isVisible());
        // Called for rows without a box too: they expect an empty text and answered == false,
        // which proves that no box came up.
        const GuiTest::AnsweredMessageBox box = GuiTest::answerMessageBox(QMessageBox::Ok);
        QCOMPARE(box.text, critical);
        QCOMPARE(box.answered, !critical.isEmpty());
        QCOMPARE(createdSpy.size(), created ? 1 : 0);
        if (created) {
            // The signal carries the full path, for example the destination followed by "/Photos".
            QCOMPARE(createdSpy.first().first().toString(), destination + QLatin1Char('/') + name);
            QVERIFY(QFileInfo(destination + QLatin1Char('/') + name).isDir());
        }
        // A refused or taken name keeps the dialog open with the error; anything else closes it.
        const bool staysOpen = !error.isEmpty();
        // Deletion on close is deferred to the event loop, so the check has to wait. The plain
        // file row has no error text and therefore expects the dialog to be gone.
        QTRY_COMPARE(guard.isNull(), !staysOpen);
        if (staysOpen) {
            QVERIFY(dialog->errorSnackbar()->isVisible());
            QCOMPARE(dialog->errorSnackbar()->message(), error);
            // This dialog was not closed, so nothing else deletes it.
            delete dialog;
        }
        // Nothing was made beside or below the destination.
        QCOMPARE(
            QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {QStringLiteral("sync")});
        // The listing above covers just the root's direct children. This catches a parent "a" left
        // behind by the name "a/b".
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/a")));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderCreationDialog)
#include "testfoldercreationdialog.moc"
