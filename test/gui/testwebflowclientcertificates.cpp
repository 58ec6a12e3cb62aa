// Client certificates of browser-login credentials: the certificate, its key and the extra
// authorities in the keychain (slots, cut-off, entries under the older names), a login with a
// certificate from a PKCS#12 file chosen in the client certificate dialog against an HTTPS test
// server that requires one, and the dialog itself.
#include "config/theme.h"
#include "creds/webflowcredentials.h"
#include "dialogs/addcertificatedialog.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "keychain/keychainchunk.h"
#include "logintesthelpers.h"
#include "networkjobtesthelpers.h"
#include "testcertificate.h"
#include "testserver.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// Keychain names are built from the text of this URL, so the writing and the reading account must
// use the very same one, down to the final slash. The login test talks to a real test server and
// passes that server's URL instead.
const QUrl serverUrl(QStringLiteral("https://cloud.example/"));
const QString accountId = QStringLiteral("7");

// Builds the name under which one extra authority is stored. Slot 0 of alice uses
// "alice_clientCaCertificatePEM0" together with the server URL and the account id 7; the older
// form passes an empty account id instead.
QString slotKey(int slot, bool legacy = false)
{
    return AbstractCredentials::keychainKey(serverUrl.toString(),
        QStringLiteral("alice_clientCaCertificatePEM%1").arg(slot), legacy ? QString() : accountId);
}

// Numbered names make the certificates distinguishable, so comparing lists also checks their
// order.
QList<QSslCertificate> authorities(int count)
{
    QList<QSslCertificate> list;
    for (int i = 0; i < count; ++i)
        list.append(TestCertificate::generateAuthority(QStringLiteral("CA %1").arg(i)).certificate);
    return list;
}

// User name and account id are the same for each account made here. That is what lets a second
// account find what the first one stored under the same URL.
AccountPtr webFlowAccount(WebFlowCredentials *credentials, const QUrl &url = serverUrl)
{
    return makeAccount(url, credentials, QStringLiteral("alice"), accountId);
}

// True only if fetched is emitted exactly once. The first wait ends as soon as one signal has
// come; the second then gives a further one 20 milliseconds to turn up, which is also what a
// successful call costs.
bool fetch(const AccountPtr &account)
{
    QSignalSpy fetched(account->credentials(), &AbstractCredentials::fetched);
    account->credentials()->fetchFromKeychain();
    return QTest::qWaitFor([&fetched] { return fetched.size() == 1; })
        && !QTest::qWaitFor([&fetched] { return fetched.size() > 1; }, 20);
}

// Finds a field by its object name and gives null for an unknown one. Callers use the result
// directly, so the names passed in must match those in the dialog.
QLineEdit *lineEdit(const QDialog &dialog, const char *name)
{
    return dialog.findChild<QLineEdit *>(QLatin1String(name));
}

QString errorLine(const QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("labelErrorCertif"))->text();
}

} // namespace

// The slot tests write or plant keychain entries and read them back through a fresh account, while
// the login test follows a certificate from a file through the dialog to a server. They share one
// environment, whose in-memory keychain starts empty for each of them.
class TestWebFlowClientCertificates : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LoginTestEnvironment> _environment;

private Q_SLOTS:
    // A failed check in initTestCase keeps the other test functions from running, so none of them
    // meets an environment that isn't usable.
    void initTestCase()
    {
        _environment = std::make_unique<LoginTestEnvironment>();
        QVERIFY(_environment->isValid());
    }

    // Runs before each data row too. The entry counts in authoritySlots hold only if nothing is
    // left from the row before.
    void init() { _environment->keychain->entries.clear(); }

    void authoritySlots_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("three") << 3;
        QTest::newRow("twelve, cut off after ten") << 12;
    }

    void authoritySlots()
    {
        QFETCH(int, count);
        const TestCertificate client = TestCertificate::generate(QStringLiteral("alice"), {});
        const QList<QSslCertificate> cas = authorities(count);
        const AccountPtr writer = webFlowAccount(new WebFlowCredentials(
            QStringLiteral("alice"), QStringLiteral("app-secret"), client.certificate, client.key, cas));
        // Has to come before persist(), which causes the warning. It also makes the test fail if
        // the warning never comes. Slots count from 0, so slot 10 is the eleventh certificate, the
        // first one too many.
        if (count > WebFlowCredentials::maxCaCertificates)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("Maximum client CA cert count exceeded while writing slot 10")));
        // The spy must exist before persist() is called, or an early signal would be missed.
        QSignalSpy persisted(writer->credentials(), &AbstractCredentials::credentialsPersisted);
        writer->credentials()->persist();
        QTRY_COMPARE(persisted.size(), 1);

        // std::min takes references to two values of one type. The conversion to int provides a
        // temporary of that type, so the constant itself needs no address.
        const int stored = std::min(count, int(WebFlowCredentials::maxCaCertificates));
        // Looks two slots past the limit. With twelve authorities, slots 0 to 9 must hold their
        // certificates and slots 10 and 11 must be empty; value() gives an empty array for a
        // missing entry.
        for (int slot = 0; slot < WebFlowCredentials::maxCaCertificates + 2; ++slot) {
            const QByteArray pem = _environment->keychain->entries.value({Theme::instance()->appName(), slotKey(slot)});
            QCOMPARE(pem, slot < stored ? cas.at(slot).toPem() : QByteArray());
        }
        // The password comes last: once it is written, everything is.
        QCOMPARE(_environment->keychain->entries.size(), 3 + stored);

        // These credentials start without user name, password or certificate, so whatever the
        // checks below find must have come from the keychain or the account.
        const AccountPtr reader = webFlowAccount(new WebFlowCredentials);
        QVERIFY(fetch(reader));
        const auto credentials = qobject_cast<WebFlowCredentials *>(reader->credentials());
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("app-secret"));
        QCOMPARE(credentials->clientSslCertificate(), client.certificate);
        // The keys are compared in PEM form, which is the form that shows whether the key material
        // survived being stored.
        QCOMPARE(credentials->clientSslKey().toPem(), client.key.toPem());
        QCOMPARE(credentials->clientCaCertificates(), cas.mid(0, stored));

        // Removing the account leaves nothing behind.
        credentials->forgetAllSecrets();
        // Deleting goes on after the call returns, so the test waits for the keychain to become
        // empty.
        QTRY_VERIFY(_environment->keychain->entries.isEmpty());
    }

    // What an older version stored, without the account id in the names, is read and moved.
    void entriesUnderTheOlderNames()
    {
        const QList<QSslCertificate> cas = authorities(2);
        // The password's name consists of the plain user name, with the account id left empty as
        // in slotKey's older form.
        const auto legacy
            = [](const QString &key) { return AbstractCredentials::keychainKey(serverUrl.toString(), key, QString()); };
        const QString service = Theme::instance()->appName();
        _environment->keychain->entries.insert({service, legacy(QStringLiteral("alice"))}, "app-secret");
        _environment->keychain->entries.insert({service, slotKey(0, true)}, cas.at(0).toPem());
        // Only the password and two authorities are planted. Fetching must therefore also finish
        // when there is no client certificate or key to be found.
        _environment->keychain->entries.insert({service, slotKey(1, true)}, cas.at(1).toPem());

        const AccountPtr reader = webFlowAccount(new WebFlowCredentials);
        QVERIFY(fetch(reader));
        QCOMPARE(reader->credentials()->password(), QStringLiteral("app-secret"));
        QCOMPARE(qobject_cast<WebFlowCredentials *>(reader->credentials())->clientCaCertificates(), cas);
        // The move may still be going on when fetched is emitted, hence the waiting. The second
        // slot is checked because it shows that the move went past the first one.
        QTRY_COMPARE(_environment->keychain->entries.value({service, slotKey(1)}), cas.at(1).toPem());
        QTRY_VERIFY(!_environment->keychain->entries.contains({service, legacy(QStringLiteral("alice"))}));
    }

    void loginWithACertificateFromTheDialog_data()
    {
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<bool>("imported");
        // The password column is what the user types; the bundle itself is protected with
        // "bundle-secret" in both rows.
        QTest::newRow("right password") << QStringLiteral("bundle-secret") << true;
        QTest::newRow("wrong password") << QStringLiteral("guess") << false;
    }

    void loginWithACertificateFromTheDialog()
    {
        QFETCH(QString, typedPassword);
        QFETCH(bool, imported);

        const TestCertificate authority = TestCertificate::generateAuthority(QStringLiteral("client authority"));
        // Signed by the authority that the server is told to accept below, which is the link that
        // lets the later login succeed.
        const TestCertificate client = TestCertificate::generate(QStringLiteral("alice"), {}, &authority);
        QTemporaryDir dir;
        const QString bundlePath = dir.filePath(QStringLiteral("alice.p12"));
        {
            // The inner block closes the file and so writes out its contents before the dialog and
            // the import read it by path.
            QFile bundle(bundlePath);
            QVERIFY(bundle.open(QIODevice::WriteOnly));
            bundle.write(client.toPkcs12(QStringLiteral("bundle-secret")));
        }

        TestServer server(TestServer::Scheme::Https);
        // The same server certificate is used for both connections. As the second one succeeds,
        // the refusal of the first can be put down to the missing client certificate.
        server.setCertificate(TestCertificate::trustedLoopback());
        server.setClientCertificateAuthority(authority.certificate);
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200, "welcome")));

        // Without a certificate the server refuses the connection.
        const AccountPtr anonymous = webFlowAccount(
            new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-secret")), server.url());
        auto result = startJob(
            anonymous, [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/a"))); });
        QTRY_VERIFY(result->done);
        QVERIFY(result->error != QNetworkReply::NoError);
        // No request was recorded, so the connection failed before any HTTP reached the server.
        // This also leaves the list empty for the check of the last request at the end.
        QVERIFY(server.requests().isEmpty());

        AddCertificateDialog dialog;
        // Stands in for the file dialog and answers at once, within the click. It hands over the
        // bundle only if the filter offers *.p12 files; otherwise the empty URL acts like a
        // cancelled choice and the path check fails.
        dialog.setFileChooser([&bundlePath](QWidget *, const QString &, const QString &filter, const auto &chosen) {
            chosen(filter.contains(QStringLiteral("*.p12")) ? QUrl::fromLocalFile(bundlePath) : QUrl());
        });
        dialog.open();
        dialog.findChild<QPushButton *>(QStringLiteral("pushButtonBrowseCertificate"))->click();
        QCOMPARE(dialog.getCertificatePath(), bundlePath);
        lineEdit(dialog, "lineEditPWDCertificate")->setText(typedPassword);
        QCOMPARE(lineEdit(dialog, "lineEditPWDCertificate")->echoMode(), QLineEdit::Password);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // The dialog accepts either password, as it doesn't try to open the bundle. Only the
        // import below tells right from wrong.
        QCOMPARE(accepted.size(), 1);
        QVERIFY(dialog.isHidden());

        QFile file(dialog.getCertificatePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QSslKey key;
        QSslCertificate certificate;
        QList<QSslCertificate> caCertificates;
        // The import decides the row: it gets the path and password as the dialog returns them and
        // must fail for "guess".
        QCOMPARE(QSslCertificate::importPkcs12(
                     &file, &key, &certificate, &caCertificates, dialog.getCertificatePasswd().toUtf8()),
            imported);
        // Without a certificate there is nothing to log in with, so this row ends once the dialog
        // shows the caller's error text.
        if (!imported) {
            dialog.showErrorMessage(QStringLiteral("Could not load certificate. Maybe wrong password?"));
            QCOMPARE(errorLine(dialog), QStringLiteral("Could not load certificate. Maybe wrong password?"));
            return;
        }

        // Uses the certificate and key read from the file, not the generated ones, so the login
        // proves the whole way through the bundle.
        const AccountPtr account = webFlowAccount(
            new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-secret"), certificate, key),
            server.url());
        result
            = startJob(account, [&server](TestJob &job) { job.sendRequest("GET", server.url(QStringLiteral("/b"))); });
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::NoError);
        QCOMPARE(result->body, QByteArray("welcome"));
        // The server saw the very certificate that was generated, so it was really presented and
        // not just loaded.
        QCOMPARE(server.requests().last().clientCertificate, client.certificate);
        dialog.reinit();
    }

    void dialogFields()
    {
        AddCertificateDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("SSL client certificate authentication"));
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        QVERIFY(errorLine(dialog).isEmpty());

        // A file outside the sandbox's reach (a path that does not exist) is refused, the path kept.
        lineEdit(dialog, "lineEditCertificatePath")->setText(QStringLiteral("/earlier.p12"));
        QUrl chosen = QUrl::fromLocalFile(QStringLiteral("/no/such/folder/alice.p12"));
        // The chooser holds a reference to the variable, so assigning a new URL changes the answer
        // to the next click without installing another chooser.
        dialog.setFileChooser(
            [&chosen](QWidget *, const QString &, const QString &, const auto &answer) { answer(chosen); });
        auto browse = dialog.findChild<QPushButton *>(QStringLiteral("pushButtonBrowseCertificate"));
        browse->click();
        QCOMPARE(errorLine(dialog), QStringLiteral("Could not access the selected certificate file."));
        QCOMPARE(dialog.getCertificatePath(), QStringLiteral("/earlier.p12"));

        // Cancelling the file dialog changes nothing, not even the error line.
        chosen = QUrl();
        // The error line still shows the earlier refusal. A cancelled choice that cleared it or
        // emptied the path would be caught by the next two checks.
        browse->click();
        QCOMPARE(errorLine(dialog), QStringLiteral("Could not access the selected certificate file."));
        QCOMPARE(dialog.getCertificatePath(), QStringLiteral("/earlier.p12"));

        // OK with empty fields is the caller's to judge.
        lineEdit(dialog, "lineEditPWDCertificate")->setText(QStringLiteral("secret"));
        // The error text, the path and the password are all set at this point, so the checks below
        // show that reinit() clears each of them.
        dialog.reinit();
        QVERIFY(errorLine(dialog).isEmpty());
        QVERIFY(dialog.getCertificatePath().isEmpty());
        QVERIFY(dialog.getCertificatePasswd().isEmpty());
        dialog.open();
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // The dialog closes as accepted even with both fields empty, so a caller has to check path
        // and password itself.
        QCOMPARE(accepted.size(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestWebFlowClientCertificates)
#include "testwebflowclientcertificates.moc"
