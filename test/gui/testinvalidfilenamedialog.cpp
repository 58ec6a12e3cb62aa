// The invalid file name dialog against the test server on a real socket, with real local files:
// the rename permission check, the name check, "Use invalid name", the explanation from the server's
// capabilities, and the rename on the server or locally, where an unreachable server renames nothing.
#include "activity/invalidfilenamedialog.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "style/basetheme.h"
#include "style/vendorlook.h"
#include "styletesthelpers.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

using namespace Qiv;
using namespace FolderTest;
using namespace Qiv::Testing;

namespace {

/// A folder that syncs nothing while the test runs: the account is disconnected once it settled.
struct Fixture : FolderFixture
{
    // The order matters: the folder has to settle while the account is still connected, and the
    // requests made until then are cleared last, so that requests() starts with those of the
    // dialog. The outcome is kept in "settled" for the tests to verify.
    explicit Fixture(const QString &remotePath = QStringLiteral("/"))
    {
        folder = addFolder(QStringLiteral("f"), remotePath);
        settled = settle(folder);
        disconnect();
        dav.server.clearRequests();
    }

    // Takes a path relative to the folder and hands the dialog an absolute local one. The parts
    // are joined without a separator, so the folder's path has to end with a slash.
    std::unique_ptr<InvalidFilenameDialog> dialog(const QString &relativePath,
        InvalidFilenameDialog::FileLocation location = InvalidFilenameDialog::LocalFile,
        InvalidFilenameDialog::InvalidMode mode = InvalidFilenameDialog::NotAllowedOnSystem)
    {
        return std::make_unique<InvalidFilenameDialog>(
            dav.account, folder, folder->path() + relativePath, location, mode);
    }

    /// The method and decoded path of each request, with the destination of a MOVE.
    [[nodiscard]] QStringList requests() const
    {
        QStringList list;
        for (const ServerRequest &request : dav.server.requests()) {
            // Requests outside the DAV root, which have nothing to do with the file, are left out
            // so that they cannot disturb the exact lists the tests compare.
            if (!request.path.startsWith(TestHelpers::DavServer::davRoot))
                continue;
            QString line = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
            // The Destination header holds an encoded address. QUrl::path() reduces it to the
            // decoded path, the form in which the request paths are listed, so "a%3Ab.txt" would
            // appear as "a:b.txt".
            if (request.method == "MOVE")
                line += QStringLiteral(" -> ") + QUrl(QString::fromUtf8(request.header("Destination"))).path();
            list.append(line);
        }
        return list;
    }

    Folder *folder = nullptr;
    bool settled = false;
};

// This helper and the next two find the widgets by object name. Renaming one in the dialog's form
// makes findChild() return null, which the tests use without a check.
QLabel *errorLabel(const QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("errorLabel"));
}

QLineEdit *nameField(const QDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
}

QDialogButtonBox *buttonBox(const QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
}

QPushButton *okButton(const QDialog &dialog)
{
    return buttonBox(dialog)->button(QDialogButtonBox::Ok);
}

// Shared by three rows of failures_data(): the dialog gives the same advice whether the server is
// out of reach, fails on the source or refuses the move.
const QString connectionError
    = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");

} // namespace

// Each test builds its own Fixture, with a folder and a server tree of its own, so what one row
// puts on the server or breaks there is not seen by the next.
class TestInvalidFilenameDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void permissionCheck_data()
    {
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");
        const QString refused = QStringLiteral(
            "You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // Renaming needs both N and V among the permissions. "RGDW" lacks both and "RGDNW" lacks
        // only V, and each is refused. Status 0 stands for no fault at all.
        QTest::newRow("rename and move allowed") << QByteArray("RGDNVW") << 0 << true << QString();
        QTest::newRow("no rename") << QByteArray("RGDW") << 0 << false << refused;
        QTest::newRow("no move") << QByteArray("RGDNW") << 0 << false << refused;
        // A file the server does not have may be renamed, because only the local copy is concerned
        // then.
        QTest::newRow("not on the server") << QByteArray() << 404 << true << QString();
        QTest::newRow("server error") << QByteArray() << 500 << false
                                      << QStringLiteral("Failed to fetch permissions with error 500");
        // Status -1 makes the test drop the connection. There is no HTTP status in that case, so
        // the message reports error 0.
        QTest::newRow("no answer") << QByteArray() << -1 << false
                                   << QStringLiteral("Failed to fetch permissions with error 0");
    }

    void permissionCheck()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(int, status);
        QFETCH(bool, allowed);
        QFETCH(QString, error);
        Fixture fixture;
        QVERIFY(fixture.settled);
        fixture.dav.tree.addFile(QStringLiteral("Docs/a:b.txt"), QByteArray("server"));
        // An empty value leaves the permissions the test server gives a new file.
        if (!permissions.isEmpty())
            fixture.dav.tree.setPermissions(QStringLiteral("Docs/a:b.txt"), permissions);
        if (status > 0)
            fixture.dav.model.addFault(
                "PROPFIND", fixture.dav.davPath(QStringLiteral("Docs/a:b.txt")), Fault::status(status));
        if (status < 0)
            fixture.dav.model.addFault(
                "PROPFIND", fixture.dav.davPath(QStringLiteral("Docs/a:b.txt")), Fault::dropConnection(), -1);

        // RemoteFile makes the dialog ask the server before anything can be edited. For a
        // LocalFile the name field is usable at once, as nameCheck() shows.
        const auto dialog = fixture.dialog(QStringLiteral("Docs/a:b.txt"), InvalidFilenameDialog::RemoteFile);
        dialog->open();
        // No event loop has run since open(), so the answer cannot be in yet and the waiting state
        // can be checked without a race.
        QCOMPARE(errorLabel(*dialog)->text(), QStringLiteral("Checking rename permissions …"));
        QVERIFY(!okButton(*dialog)->isEnabled());
        QCOMPARE(okButton(*dialog)->text(), QStringLiteral("Rename file"));
        QVERIFY(!nameField(*dialog)->isEnabled());
        // In the refused rows the field is already disabled and this passes at once; it is the
        // wait for the message below that makes sure the answer has arrived.
        QTRY_COMPARE(nameField(*dialog)->isEnabled(), allowed);
        QTRY_COMPARE(errorLabel(*dialog)->text(), error);
        QCOMPARE(okButton(*dialog)->isEnabled(), allowed);
        // The button takes its final text only when renaming is allowed; after a refusal it stays
        // as it was during the check.
        QCOMPARE(okButton(*dialog)->text(), allowed ? QStringLiteral("OK") : QStringLiteral("Rename file"));
        // The network layer may try again after a dropped connection, so the number of requests is
        // not fixed in that row.
        if (status < 0)
            return;
        const auto request = fixture.dav.server.requests("PROPFIND", fixture.dav.davPath("Docs/a:b.txt"));
        QCOMPARE(request.size(), 1);
        const TestHelpers::DavRequestBody body = TestHelpers::parseDavRequestBody(request.first().body);
        // One question about the file is all the dialog sends: opening it changes nothing on the
        // server.
        QCOMPARE(fixture.requests(), QStringList {QStringLiteral("PROPFIND ") + fixture.dav.davPath("Docs/a:b.txt")});
        // The request names just two properties, so the server need not work out the others.
        QCOMPARE(body.properties.size(), 2);
    }

    void nameCheck_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("useInvalidName");
        const QString illegal = QStringLiteral("Filename contains illegal characters: %1");
        QTest::newRow("good name") << "a:b.txt"
                                   << "ab.txt" << true << QString() << false;
        // "<" occurs twice in the name but is reported once: each offending character is listed a
        // single time, separated by spaces.
        QTest::newRow("repeated illegal characters") << "a:b.txt"
                                                     << "a<b>c<.txt" << false << illegal.arg("< >") << false;
        QTest::newRow("every illegal character")
            << "a:b.txt"
            << "\\/:?*\"<>|" << false << illegal.arg("\\ / : ? * \" < > |") << false;
        // A full stop at the end is refused although no character is illegal, so the list in the
        // message stays empty.
        QTest::newRow("final full stop") << "a:b.txt"
                                         << "report." << false << illegal.arg(QString()) << false;
        QTest::newRow("unchanged") << "a:b.txt"
                                   << "a:b.txt" << false << illegal.arg(":") << false;
        // "x .txt" breaks none of the character rules, yet OK stays off because keeping the
        // current name would rename nothing. The message has an empty list here too.
        QTest::newRow("unchanged, valid") << "x .txt"
                                          << "x .txt" << false << illegal.arg(QString()) << false;
        // The typed text is compared with the file name alone. Comparing it with the relative path
        // "Docs/x .txt" would take the same name for a new one.
        QTest::newRow("unchanged in a subfolder") << "Docs/x .txt"
                                                  << "x .txt" << false << illegal.arg(QString()) << false;
        // Outer spaces are only a warning: OK stays enabled, and a button to keep the invalid name
        // is offered as well.
        QTest::newRow("leading space") << "a:b.txt"
                                       << " ab.txt" << true << "Filename contains leading spaces." << true;
        QTest::newRow("trailing space") << "a:b.txt"
                                        << "ab.txt " << true << "Filename contains trailing spaces." << true;
        QTest::newRow("both") << "a:b.txt"
                              << " ab.txt " << true << "Filename contains leading and trailing spaces." << true;
        // With both problems the message about spaces is shown, but the ":" still disables OK.
        QTest::newRow("spaces and illegal characters")
            << "a:b.txt"
            << " a:b " << false << "Filename contains leading and trailing spaces." << true;
        // Only real spaces count as leading or trailing; a tab brings neither the warning nor the
        // additional button.
        QTest::newRow("a tab is no space") << "a:b.txt"
                                           << "\tab.txt" << true << QString() << false;
    }

    void nameCheck()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QString, error);
        QFETCH(bool, useInvalidName);
        Fixture fixture;
        const auto dialog = fixture.dialog(relativePath);
        dialog->open();
        QVERIFY(nameField(*dialog)->isEnabled());
        // The field shows the file name without its folder, so typing can change the name but
        // starts from no path.
        QCOMPARE(nameField(*dialog)->text(), QFileInfo(relativePath).fileName());
        // QLineEdit signals a change only when the text differs. In the "unchanged" rows the field
        // already holds the text, and without this detour the check would not run.
        nameField(*dialog)->setText(QStringLiteral("something else"));
        nameField(*dialog)->setText(text);
        QCOMPARE(okButton(*dialog)->isEnabled(), enabled);
        QCOMPARE(errorLabel(*dialog)->text(), error);
        QCOMPARE(okButton(*dialog)->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
        // button() returns null for a button the box does not have, so this tells whether the
        // additional button was added or taken away again.
        const QPushButton *no = buttonBox(*dialog)->button(QDialogButtonBox::No);
        QCOMPARE(no != nullptr, useInvalidName);
        if (no)
            QCOMPARE(no->text(), QStringLiteral("Use invalid name"));
        // Checking a typed name needs no server: nothing is sent before OK.
        QVERIFY(fixture.requests().isEmpty());
    }

    void useInvalidName()
    {
        Fixture fixture;
        const auto dialog = fixture.dialog(QStringLiteral("Docs/ lead.txt"));
        // Both spies have to exist before the dialog opens, so that no early signal is missed.
        QSignalSpy acceptedName(dialog.get(), &InvalidFilenameDialog::acceptedInvalidName);
        QSignalSpy rejected(dialog.get(), &QDialog::rejected);
        dialog->open();
        // The current name's spaces are reported at once.
        QCOMPARE(errorLabel(*dialog)->text(), QStringLiteral("Filename contains leading spaces."));
        // The typed name differs from the current one to show which of the two is reported when
        // the invalid name is accepted.
        nameField(*dialog)->setText(QStringLiteral(" lead2.txt"));
        buttonBox(*dialog)->button(QDialogButtonBox::No)->click();
        QCOMPARE(acceptedName.size(), 1);
        // The signal carries the full local path with the file's current name. What was typed is
        // discarded.
        QCOMPARE(acceptedName.first().first().toString(), fixture.folder->path() + QStringLiteral("Docs/ lead.txt"));
        // Keeping the invalid name closes the dialog as rejected, since nothing was renamed; a
        // listener tells it from a plain cancel by the other signal.
        QCOMPARE(rejected.size(), 1);
        QVERIFY(!dialog->isVisible());
    }

    void texts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QVariantMap>("files");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("explanation");
        const QString onSystem = QStringLiteral("The file \"Docs/a:b.txt\" could not be synced because the name "
                                                "contains characters which are not allowed on this system.");
        const QString onServer = QStringLiteral("The file \"Docs/a:b.txt\" could not be synced because the name "
                                                "contains characters which are not allowed on the server.");
        // For the system the list is fixed text and needs no capabilities. The two spaces before
        // "<" belong to it.
        QTest::newRow("system") << int(InvalidFilenameDialog::NotAllowedOnSystem) << QVariantMap() << onSystem
                                << QStringLiteral("The following characters are not allowed on the system: \\ / : ? * "
                                                  "\"  < > | leading/trailing spaces");
        // With no restrictions in the capabilities the explanation is empty and has no headings
        // without entries.
        QTest::newRow("server, nothing forbidden")
            << int(InvalidFilenameDialog::NotAllowedOnServer) << QVariantMap() << onServer << QString();
        // A line appears only for the kinds of restriction the server names, and line breaks
        // separate them.
        QTest::newRow("server, characters and an extension")
            << int(InvalidFilenameDialog::NotAllowedOnServer)
            << QVariantMap {{QStringLiteral("forbidden_filename_characters"), QStringList {"<", ">"}},
                   {QStringLiteral("forbidden_filename_extensions"), QStringList {".part"}}}
            << onServer
            << QStringLiteral("The following characters are not allowed: < >\nThe following file extensions are not "
                              "allowed: .part");
        // One forbidden extension is a single space. The three spaces after "allowed:" are the one
        // before the list, the entry itself and the separator before ".filepart".
        QTest::newRow("server, all four")
            << int(InvalidFilenameDialog::NotAllowedOnServer)
            << QVariantMap {{QStringLiteral("forbidden_filename_characters"), QStringList {":"}},
                   {QStringLiteral("forbidden_filename_basenames"), QStringList {"con", "prn"}},
                   {QStringLiteral("forbidden_filenames"), QStringList {".htaccess"}},
                   {QStringLiteral("forbidden_filename_extensions"), QStringList {" ", ".filepart"}}}
            << onServer
            << QStringLiteral("The following characters are not allowed: :\nThe following basenames are not allowed: "
                              "con prn\nThe following filenames are not allowed: .htaccess\nThe following file "
                              "extensions are not allowed:   .filepart");
    }

    void texts()
    {
        QFETCH(int, mode);
        QFETCH(QVariantMap, files);
        QFETCH(QString, description);
        QFETCH(QString, explanation);
        Fixture fixture;
        // The capabilities have to be set before the dialog is built, because its texts are
        // checked without ever opening it.
        fixture.dav.account->setCapabilities({{QStringLiteral("files"), files}});
        const auto dialog = fixture.dialog(
            QStringLiteral("Docs/a:b.txt"), InvalidFilenameDialog::LocalFile, InvalidFilenameDialog::InvalidMode(mode));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Invalid filename"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(), description);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(), explanation);
        // The description contains the file name. As rich text a name such as "<b>.txt" would be
        // taken for markup and not be shown as it is.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->textFormat(), Qt::PlainText);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QStringList>("requests");
        const QString davRoot = TestHelpers::DavServer::davRoot;
        // The new name is looked up first, to be sure that it is free, then the old one, to learn
        // whether the server has the file. Only then does the MOVE follow.
        QTest::newRow("on the server, root folder")
            << "/" << true
            << QStringList {"PROPFIND " + davRoot + "/Docs/y.txt", "PROPFIND " + davRoot + "/Docs/a:b.txt",
                   "MOVE " + davRoot + "/Docs/a:b.txt -> " + davRoot + "/Docs/y.txt"};
        // The folder's remote path goes in front of both names: "Docs/a:b.txt" becomes
        // "/Work/Docs/a:b.txt" below the DAV root, in the Destination header as well.
        QTest::newRow("on the server, subfolder")
            << "/Work" << true
            << QStringList {"PROPFIND " + davRoot + "/Work/Docs/y.txt", "PROPFIND " + davRoot + "/Work/Docs/a:b.txt",
                   "MOVE " + davRoot + "/Work/Docs/a:b.txt -> " + davRoot + "/Work/Docs/y.txt"};
        // The server knows neither name, so no MOVE is sent and the local file is renamed instead.
        QTest::newRow("only local") << "/Work" << false
                                    << QStringList {"PROPFIND " + davRoot + "/Work/Docs/y.txt",
                                           "PROPFIND " + davRoot + "/Work/Docs/a:b.txt"};
    }

    void rename()
    {
        QFETCH(QString, remotePath);
        QFETCH(bool, onServer);
        QFETCH(QStringList, requests);
        Fixture fixture(remotePath);
        QVERIFY(fixture.settled);
        const QString serverDir
            = remotePath == QLatin1String("/") ? QStringLiteral("Docs/") : QStringLiteral("Work/Docs/");
        // The file is put on the server only after the folder has settled and the account is
        // disconnected, so no sync brings it down first.
        if (onServer)
            fixture.dav.tree.addFile(serverDir + QStringLiteral("a:b.txt"), QByteArray("server"));
        const QString local = fixture.folder->path() + QStringLiteral("Docs/a:b.txt");
        QVERIFY(FolderFixture::writeFile(local, "local"));
        fixture.dav.server.clearRequests();

        const auto dialog = fixture.dialog(QStringLiteral("Docs/a:b.txt"));
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        dialog->open();
        // Spaces around the typed name are dropped.
        nameField(*dialog)->setText(QStringLiteral(" y.txt "));
        okButton(*dialog)->click();
        // The answers arrive through the event loop, so the dialog is accepted some time after the
        // click. wait() counts only signals that come after it is called.
        QVERIFY(accepted.wait(TestTimeouts::wait));
        QCOMPARE(fixture.requests(), requests);
        QCOMPARE(fixture.dav.tree.contains(serverDir + QStringLiteral("y.txt")), onServer);
        QVERIFY(!fixture.dav.tree.contains(serverDir + QStringLiteral("a:b.txt")));
        // A rename on the server leaves the local file for the next sync.
        const QString renamed = fixture.folder->path() + QStringLiteral("Docs/y.txt");
        QCOMPARE(FolderFixture::readFile(onServer ? local : renamed), QByteArray("local"));
        // Just one of the two local names may exist: a rename on the server must not touch the
        // disk, and a local one must leave no copy behind.
        QCOMPARE(QFile::exists(onServer ? renamed : local), false);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("okEnabled");
        // The only row that ends with OK disabled, because the same name would fail again. In the
        // other rows it stays enabled, so the user can simply try once more.
        QTest::newRow("name taken on the server")
            << "taken"
            << "Cannot rename file because a file with the same name does already exist on the server. Please pick "
               "another name."
            << false;
        QTest::newRow("server unreachable") << "unreachable" << connectionError << true;
        QTest::newRow("server error on the source") << "source 500" << connectionError << true;
        QTest::newRow("move refused") << "move 500" << connectionError << true;
        // The "%1" stands for a reason that depends on the system. The test sees the placeholder
        // and then checks only the fixed start of the message.
        QTest::newRow("local file missing") << "missing"
                                            << "Could not rename local file. %1" << true;
    }

    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        QFETCH(bool, okEnabled);
        Fixture fixture;
        QVERIFY(fixture.settled);
        fixture.dav.tree.addFile(QStringLiteral("Docs/a:b.txt"), QByteArray("server"));
        const QString local = fixture.folder->path() + QStringLiteral("Docs/a:b.txt");
        if (failure == QLatin1String("taken"))
            fixture.dav.tree.addFile(QStringLiteral("Docs/y.txt"), QByteArray("other"));
        // Looking up the new name is the first step of a rename, so with each lookup failing, no
        // later step may be reached.
        if (failure == QLatin1String("unreachable"))
            fixture.dav.model.addFault("PROPFIND", QStringLiteral("*"), Fault::dropConnection(), -1);
        // Here the lookup of the new name succeeds and only that of the old one fails. A 500 must
        // not be treated like a 404, or the local file would be renamed while the server's copy
        // kept its name.
        if (failure == QLatin1String("source 500"))
            fixture.dav.model.addFault(
                "PROPFIND", fixture.dav.davPath(QStringLiteral("Docs/a:b.txt")), Fault::status(500));
        if (failure == QLatin1String("move 500"))
            fixture.dav.model.addFault("MOVE", QStringLiteral("*"), Fault::status(500));
        // Without the file on the server the dialog goes on to rename it locally, and that fails
        // because it was never written to disk either.
        if (failure == QLatin1String("missing"))
            fixture.dav.tree.remove(QStringLiteral("Docs/a:b.txt"));
        else
            QVERIFY(FolderFixture::writeFile(local, "local"));

        const auto dialog = fixture.dialog(QStringLiteral("Docs/a:b.txt"));
        // finished() is emitted for accepting and for rejecting, so one spy covers both ways of
        // closing.
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        dialog->open();
        nameField(*dialog)->setText(QStringLiteral("y.txt"));
        okButton(*dialog)->click();
        if (error.contains(QLatin1String("%1"))) {
            QTRY_VERIFY(errorLabel(*dialog)->text().startsWith(error.arg(QString())));
            // A longer text than the fixed part proves that a reason was really filled in.
            QVERIFY(errorLabel(*dialog)->text().size() > error.arg(QString()).size());
        } else {
            QTRY_COMPARE(errorLabel(*dialog)->text(), error);
        }
        QCOMPARE(okButton(*dialog)->isEnabled(), okEnabled);
        // The error has been shown by now, so the rename is over and has not closed the dialog:
        // the user can correct the name in place.
        QVERIFY(finished.isEmpty());
        QVERIFY(dialog->isVisible());
        // Nothing was renamed anywhere.
        QCOMPARE(fixture.dav.tree.contains(QStringLiteral("Docs/a:b.txt")), failure != QLatin1String("missing"));
        // In the "taken" row y.txt was there from the start; in the others its presence would mean
        // that a rename went through after all.
        QCOMPARE(fixture.dav.tree.contains(QStringLiteral("Docs/y.txt")), failure == QLatin1String("taken"));
        // readFile() gives an empty array for a file that does not exist, which is what the
        // "missing" row expects.
        QCOMPARE(
            FolderFixture::readFile(local), failure == QLatin1String("missing") ? QByteArray() : QByteArray("local"));
        QVERIFY(!QFile::exists(fixture.folder->path() + QStringLiteral("Docs/y.txt")));
    }

    // A dialog left open while the desktop turns dark takes the dark mode's background with every
    // other dialog: none of its own stays on the light one.
    void backgroundFollowsTheMode()
    {
        // In the program's style, which gives the dialogs their background; the last test here.
        installVendorLook();
        // The guard also runs when a failing check leaves the test early, so the dark mode never
        // outlives this test.
        const auto lightAgain = qScopeGuard([] { StyleTest::setDarkMode(false); });
        Fixture fixture;
        const auto dialog = fixture.dialog(QStringLiteral("Docs/a:b.txt"));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // The pixel near the corner belongs to the dialog's own background and not to one of its
        // widgets. The lambda grabs the dialog anew at each call, so it shows the current state.
        const auto background = [&dialog] { return dialog->grab().toImage().pixelColor(2, 2).name(); };
        // Comparing names such as "#rrggbb" leaves alpha and the image's pixel format out of it.
        QCOMPARE(background(), QColor(BaseTheme::instance()->dialogBackgroundColor()).name());
        StyleTest::setDarkMode(true);
        // The theme's colour depends on the mode, so it has to be read again after the switch.
        const QString dark = QColor(BaseTheme::instance()->dialogBackgroundColor()).name();
        // White must stand out clearly on the new colour. If the theme still returned the light
        // one, the checks below would pass without any change having happened.
        QVERIFY(StyleTest::contrastRatio(QColor(dark), Qt::white) > 3);
        // Once the dialog has the dark palette, it shows it.
        QTRY_COMPARE(dialog->palette().color(QPalette::Window).name(), dark);
        QCOMPARE(background(), dark);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestInvalidFilenameDialog)
#include "testinvalidfilenamedialog.moc"
