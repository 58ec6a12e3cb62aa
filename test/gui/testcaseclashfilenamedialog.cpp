// The case-clash dialog against the test server on a real socket, with real local files and the
// folder's journal: finding the existing file, the two columns, the permission answer, and a rename
// that moves the file on the server and removes the conflict record and the local conflict copy.
#include "activity/caseclashfilenamedialog.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "style/basetheme.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>

using namespace Qiv;
using namespace FolderTest;
using namespace Qiv::Testing;

namespace {

// Each test builds its own Fixture, which sets up one clash: the server has README.md, the folder
// has Readme.md, and a conflict copy stands in for the server's version. The dialog made from it
// gets the clashing path and the path of that copy, and the tests read its widgets by object name.
// Opening the dialog starts a request for the file's permissions, so tests that edit the name
// first wait for the answer. The lookup for the existing file is a static function and is tested
// on plain temporary directories without a Fixture.
const QString conflictCopy = QStringLiteral("Docs/README (case clash from 2024-05-01 101010).md");

/// A folder that syncs nothing while the test runs, holding the local Docs/Readme.md, the conflict
/// copy of the server's Docs/README.md and its case-clash record.
struct Fixture : FolderFixture
{
    // The folder settles and is disconnected before the clash is set up, so the files added
    // afterwards are not taken for changes to sync. Every step that can fail is gathered in ready,
    // which a test must check before it uses the dialog.
    explicit Fixture(const QString &remotePath = QStringLiteral("/"))
    {
        folder = addFolder(QStringLiteral("f"), remotePath);
        ready = settle(folder);
        disconnect();
        // Paths in the server's tree start at its root, without a leading slash. Any remote path
        // other than "/" is taken to be /Work, so another remote folder needs its own case here.
        serverDir = remotePath == QLatin1String("/") ? QStringLiteral("Docs/") : QStringLiteral("Work/Docs/");
        dav.tree.addFile(serverDir + QStringLiteral("README.md"), QByteArray("server"));
        // The && skips the remaining writes once a step has failed. The two modification times are
        // 100 seconds apart, so a dialog that swapped its columns would show the wrong time in
        // each.
        ready = ready && writeFile(folder->path() + QStringLiteral("Docs/Readme.md"), "existing", 1709296200)
            && writeFile(folder->path() + conflictCopy, "clashing", 1709296300);
        // The journal keys the record by the copy's path relative to the folder, not by its
        // absolute path. The base path is the name the file has on the server.
        ConflictRecord record;
        record._path = conflictCopy.toUtf8();
        record._initialBasePath = QByteArrayLiteral("Docs/README.md");
        ready = ready && folder->journalDb().setCaseConflictRecord(record);
        // Requests made while the folder settled are dropped, so the server's list starts empty
        // for the test.
        dav.server.clearRequests();
    }

    // The first path is the name the server wants, which has no local file of exactly that casing;
    // the second is the copy that does exist. The caller owns the dialog and must destroy it
    // before the fixture, because it uses the fixture's folder and account.
    std::unique_ptr<CaseClashFilenameDialog> dialog()
    {
        return std::make_unique<CaseClashFilenameDialog>(
            dav.account, folder, folder->path() + QStringLiteral("Docs/README.md"), folder->path() + conflictCopy);
    }

    Folder *folder = nullptr;
    // Ends with a slash, so a file name can be appended directly.
    QString serverDir;
    bool ready = false;
};

// The lookup needs both the type and the object name to match and gives null otherwise. Renaming a
// widget in the dialog therefore means changing the names used here.
template<typename T = QLabel>
T *child(const QDialog &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

QDialogButtonBox *buttonBox(const QDialog &dialog)
{
    return child<QDialogButtonBox>(dialog, "buttonBox");
}

// The button box returns null for a standard button it does not hold; the tests use the same call
// to see whether a No button has been added.
QPushButton *okButton(const QDialog &dialog)
{
    return buttonBox(dialog)->button(QDialogButtonBox::Ok);
}

// The content is irrelevant here, since the lookup under test goes by names and kinds of entries.
bool write(const QString &path)
{
    return FolderFixture::writeFile(path, "x");
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name without that ending.
class TestCaseClashFilenameDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // All paths are relative to a fresh temporary directory. An empty "found" means that no clash
    // may be reported.
    void findsTheExistingFile_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("directories");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("found");
        QTest::newRow("neighbour") << QStringList {"Readme.md", "other.md"} << QStringList() << "README.md"
                                   << "Readme.md";
        // The search also goes down into subdirectories of the directory that holds the path.
        QTest::newRow("in a subdirectory") << QStringList {"sub/readme.MD"} << QStringList() << "README.md"
                                           << "sub/readme.MD";
        // Sharing the beginning of the name is not enough: the whole name must match apart from
        // its casing.
        QTest::newRow("none") << QStringList {"README.md.bak", "other.md"} << QStringList() << "README.md"
                              << "";
        QTest::newRow("the same name is no clash") << QStringList {"README.md"} << QStringList() << "README.md"
                                                   << "";
        QTest::newRow("a directory is no file") << QStringList() << QStringList {"Readme.md"} << "README.md"
                                                << "";
        // Here the path itself exists as a directory, and then another directory does count as a
        // clash, unlike in the row before. Both entries can only exist side by side on a file
        // system that tells casing apart.
        QTest::newRow("a directory for a directory") << QStringList() << QStringList {"Photos", "photos"} << "photos"
                                                     << "Photos";
        QTest::newRow("a file for a directory") << QStringList {"Notes"} << QStringList {"notes"} << "notes"
                                                << "Notes";
    }

    void findsTheExistingFile()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, directories);
        QFETCH(QString, path);
        QFETCH(QString, found);
        QTemporaryDir dir;
        for (const QString &file : files)
            QVERIFY(write(dir.filePath(file)));
        for (const QString &directory : directories)
            QVERIFY(QDir().mkpath(dir.filePath(directory)));
        // The empty case is handled separately because filePath("") would give the temporary
        // directory itself instead of an empty result.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(dir.filePath(path)),
            found.isEmpty() ? QString() : dir.filePath(found));
    }

    // The local column describes the existing file. The remote column shows the server's name, but
    // takes its time and its link from the conflict copy on disk.
    void showsBothFiles()
    {
        Fixture fixture;
        QVERIFY(fixture.ready);
        const auto dialog = fixture.dialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Case Clash Conflict"));
        QCOMPARE(child(*dialog, "descriptionLabel")->text(),
            QStringLiteral("The file \"Docs/README.md\" could not be synced because of a case clash conflict with an "
                           "existing file on this system."));
        // This file system tells the two names apart: the server or another device may not.
        QCOMPARE(child(*dialog, "explanationLabel")->text(),
            QStringLiteral("%1 supports file names that differ only in letter casing, but the server or other "
                           "devices syncing this folder may not.")
                .arg(QSysInfo::prettyProductName()));
        QCOMPARE(child(*dialog, "localVersionFilename")->text(), QStringLiteral("Readme.md"));
        QCOMPARE(child(*dialog, "remoteVersionFilename")->text(), QStringLiteral("README.md"));
        // The expected text is formatted from the same seconds in local time, so the test does not
        // depend on the machine's time zone.
        QCOMPARE(child(*dialog, "localVersionMtime")->text(),
            QDateTime::fromSecsSinceEpoch(1709296200).toString(Qt::TextDate));
        QCOMPARE(child(*dialog, "remoteVersionMtime")->text(),
            QDateTime::fromSecsSinceEpoch(1709296300).toString(Qt::TextDate));
        // The 8 is the length of "existing", the content the fixture wrote.
        QCOMPARE(child(*dialog, "localVersionSize")->text(),
            dialog->locale().formattedDataSize(8, 2, QLocale::DataSizeIecFormat));
        const QString existing = fixture.folder->path() + QStringLiteral("Docs/Readme.md");
        const QString copy = fixture.folder->path() + conflictCopy;
        QCOMPARE(child(*dialog, "localVersionLink")->text(),
            QStringLiteral("\u00a0<a style='color:#02306a;' href=\"%1\">Open existing file</a>\u00a0")
                .arg(QUrl::fromLocalFile(existing).toString().toHtmlEscaped()));
        QCOMPARE(child(*dialog, "remoteVersionLink")->text(),
            QStringLiteral("\u00a0<a style='color:#02306a;' href=\"%1\">Open clashing file</a>\u00a0")
                .arg(QUrl::fromLocalFile(copy).toString().toHtmlEscaped()));
        // A null icon has the cache key 0, so this checks that an icon was set at all.
        QCOMPARE(child<QToolButton>(*dialog, "localVersionButton")->icon().cacheKey() != 0, true);

        // The opener must exist before the clicks, as it records the URLs they open. The
        // comparison below also fixes their order: existing file first, then the copy.
        GuiTest::RecordingUrlOpener opener;
        child<QToolButton>(*dialog, "localVersionButton")->click();
        child<QToolButton>(*dialog, "remoteVersionButton")->click();
        QCOMPARE(opener.opened, QList<QUrl>({QUrl::fromLocalFile(existing), QUrl::fromLocalFile(copy)}));
    }

    // Shown, the dialog is tall enough for every text at its width: the wrapped explanation takes
    // its lines and the links below the times keep their full height.
    void everyTextShowsWhole()
    {
        Fixture fixture;
        QVERIFY(fixture.ready);
        const auto dialog = fixture.dialog();
        dialog->show();
        // Label sizes are only meaningful once the window is up and its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const auto labels = dialog->findChildren<QLabel *>();
        for (const QLabel *label : labels) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            // The height a wrapped label needs depends on the width it was given; for the others
            // the size hint is enough.
            const int needed
                = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            QVERIFY2(label->height() >= needed,
                qPrintable(
                    QStringLiteral("%1: %2 of %3 px").arg(label->objectName()).arg(label->height()).arg(needed)));
        }
    }

    void permissionAnswer_data()
    {
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");
        // The refused row below differs only in lacking N and V.
        QTest::newRow("allowed") << QByteArray("RGDNVW") << true << QString();
        QTest::newRow("refused") << QByteArray("RGDW") << false
                                 << QStringLiteral("You don't have the permission to rename this file. Please ask the "
                                                   "author of the file to rename it.");
    }

    void permissionAnswer()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(bool, allowed);
        QFETCH(QString, error);
        Fixture fixture;
        QVERIFY(fixture.ready);
        fixture.dav.tree.setPermissions(fixture.serverDir + QStringLiteral("README.md"), permissions);
        const auto dialog = fixture.dialog();
        dialog->open();
        // These checks run before control returns to the event loop, so the server's answer cannot
        // have been handled yet and the dialog must still be waiting.
        QVERIFY(!okButton(*dialog)->isEnabled());
        QVERIFY(!child<QLineEdit>(*dialog, "filenameLineEdit")->isEnabled());
        QCOMPARE(child(*dialog, "errorLabel")->text(), QString());
        // The OK button is enabled after either answer, which makes it the sign to wait for. The
        // line edit stays disabled after a refusal and would never become ready in that row.
        QTRY_VERIFY(okButton(*dialog)->isEnabled());
        QCOMPARE(child(*dialog, "errorLabel")->text(), error);
        QCOMPARE(child<QLineEdit>(*dialog, "filenameLineEdit")->isEnabled(), allowed);
        QCOMPARE(buttonBox(*dialog)->button(QDialogButtonBox::No) != nullptr, !allowed);
        QCOMPARE(okButton(*dialog)->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
        if (!allowed) {
            QSignalSpy rejected(dialog.get(), &QDialog::rejected);
            buttonBox(*dialog)->button(QDialogButtonBox::No)->click();
            QCOMPARE(rejected.size(), 1);
        }
    }

    void rename_data()
    {
        QTest::addColumn<QString>("remotePath");
        // The path the dialog reports starts at the server's root, so it includes the remote
        // folder: /Work/Docs/readme-2.md, not /Docs/readme-2.md.
        QTest::addColumn<QString>("renamedPath");
        QTest::newRow("root folder") << "/"
                                     << "/Docs/readme-2.md";
        QTest::newRow("subfolder") << "/Work"
                                   << "/Work/Docs/readme-2.md";
    }

    void rename()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, renamedPath);
        Fixture fixture(remotePath);
        QVERIFY(fixture.ready);
        const auto dialog = fixture.dialog();
        QSignalSpy renamed(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        dialog->open();
        QTRY_VERIFY(child<QLineEdit>(*dialog, "filenameLineEdit")->isEnabled());
        // The leading space only brings up a warning and leaves OK enabled. The checks after the
        // rename show that the space is gone from the name sent: the server ends up with
        // "readme-2.md".
        child<QLineEdit>(*dialog, "filenameLineEdit")->setText(QStringLiteral(" readme-2.md"));
        QCOMPARE(child(*dialog, "errorLabel")->text(), QStringLiteral("Filename contains leading spaces."));
        QVERIFY(okButton(*dialog)->isEnabled());
        okButton(*dialog)->click();
        QVERIFY(accepted.wait(TestTimeouts::wait));
        QCOMPARE(renamed.size(), 1);
        QCOMPARE(renamed.first().first().toString(), renamedPath);
        QVERIFY(fixture.dav.tree.contains(fixture.serverDir + QStringLiteral("readme-2.md")));
        QVERIFY(!fixture.dav.tree.contains(fixture.serverDir + QStringLiteral("README.md")));
        // The copy goes with its record; the existing file stays as it was.
        QVERIFY(!QFile::exists(fixture.folder->path() + conflictCopy));
        // Looking up a path without a record gives a record with an empty path, which is how its
        // removal shows.
        QVERIFY(fixture.folder->journalDb().caseConflictRecordByPath(conflictCopy)._path.isEmpty());
        QCOMPARE(
            FolderFixture::readFile(fixture.folder->path() + QStringLiteral("Docs/Readme.md")), QByteArray("existing"));
    }

    void nameTakenOnTheServer()
    {
        Fixture fixture;
        QVERIFY(fixture.ready);
        // The target name is occupied before the dialog opens, so the rename request itself is
        // what fails.
        fixture.dav.tree.addFile(QStringLiteral("Docs/taken.md"), QByteArray("other"));
        const auto dialog = fixture.dialog();
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        dialog->open();
        QTRY_VERIFY(child<QLineEdit>(*dialog, "filenameLineEdit")->isEnabled());
        child<QLineEdit>(*dialog, "filenameLineEdit")->setText(QStringLiteral("taken.md"));
        okButton(*dialog)->click();
        // The No button appears once the failure has been handled, so waiting for it makes the
        // error text ready to check.
        QTRY_VERIFY(buttonBox(*dialog)->button(QDialogButtonBox::No));
        QVERIFY(child(*dialog, "errorLabel")->text().startsWith(QStringLiteral("Cannot rename file")));
        // A failed rename must leave the dialog open and change nothing: the copy keeps its
        // content and the server keeps README.md.
        QVERIFY(finished.isEmpty());
        QCOMPARE(FolderFixture::readFile(fixture.folder->path() + conflictCopy), QByteArray("clashing"));
        QVERIFY(fixture.dav.tree.contains(QStringLiteral("Docs/README.md")));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestCaseClashFilenameDialog)
#include "testcaseclashfilenamedialog.moc"
