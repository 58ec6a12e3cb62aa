// The TLS error dialog and the desktop program's TLS error handler: the report of the failing
// certificates, which errors need the user (approvals bound to a host and to errors), HSTS hosts
// refused without a question, one question per account at a time, and approvals that go over the
// wire to the HTTPS test server and through the account settings file.
#include "accounts/accountmanager.h"
#include "accounts/sslapprovals.h"
#include "accounts/ssldialogerrorhandler.h"
#include "accounts/sslerrordialog.h"
#include "common/utility.h"
#include "configfolders.h"
#include "credentialstesthelpers.h"
#include "guitestmain.h"
#include "networkjobtesthelpers.h"
#include "style/basetheme.h"
#include "styletesthelpers.h"
#include "testcertificate.h"
#include "testserver.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHstsPolicy>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUuid>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

const QStringList loopbackNames = {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};

// An account for that address with test credentials. The host part of the URL is what approvals
// and HSTS policies in these tests are matched against.
AccountPtr accountAt(const QUrl &url)
{
    const AccountPtr account = AccountManager::createAccount();
    account->setUrl(url);
    account->setCredentials(new TestCredentials);
    return account;
}

// The document belongs to the dialog's text browser and is gone with the dialog, so the dialog has
// to outlive every use of it.
QTextDocument *report(const SslErrorDialog &dialog)
{
    return dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->document();
}

// A horizontal rule leaves no text in the plain version of a report. Qt stores it as a property of
// a text block, so the blocks are walked and those with the property counted.
int horizontalRules(const QTextDocument *document)
{
    int rules = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            ++rules;
    }
    return rules;
}

QPushButton *okButton(const QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(QDialogButtonBox::Ok);
}

/// Answers every TLS error dialog that opens, each once, and counts them; the answer may be changed
/// between questions. Works through the widgets, as a user would.
class DialogAnswerer : public QObject
{
public:
    // Has to exist before the call that opens a dialog: the handler returns the user's answer, so
    // that call does not come back until the dialog is answered. The timer then fires from the
    // event loop running inside the call.
    explicit DialogAnswerer(bool trust)
        : trust(trust)
    {
        connect(&_tick, &QTimer::timeout, this, &DialogAnswerer::answer);
        _tick.start(5);
    }

    bool trust;
    int questions = 0;
    /// Runs once when a dialog has opened.
    std::function<void(SslErrorDialog *)> whileOpen;
    /// The open dialogs are answered once this holds (by default at once).
    std::function<bool()> answerWhen;

private:
    void answer()
    {
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto dialog = qobject_cast<SslErrorDialog *>(window);
            // A closed dialog can still be among the top-level windows at the next tick, hence the
            // checks for visibility and for an answer already given.
            if (!dialog || !dialog->isVisible() || _answered.contains(dialog))
                continue;
            // Seen and answered are kept apart because answerWhen can hold a dialog open over many
            // ticks. It is counted, and whileOpen run, on the first of them.
            if (!_seen.contains(dialog)) {
                _seen.append(dialog);
                ++questions;
                if (whileOpen)
                    whileOpen(dialog);
            }
            if (answerWhen && !answerWhen())
                continue;
            // Noted before the clicks, so that a tick arriving while a click is still being
            // handled does not answer the dialog twice.
            _answered.append(dialog);
            if (trust) {
                // The box has to be ticked first: OK is disabled until then, and click() on a
                // disabled button does nothing.
                dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
                okButton(*dialog)->click();
            } else {
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            }
        }
    }

    QTimer _tick;
    // QPointer turns null when its dialog is destroyed. With plain pointers, a later dialog
    // created at the same address would be taken for one already seen and would not be counted or
    // answered.
    QList<QPointer<SslErrorDialog>> _seen;
    QList<QPointer<SslErrorDialog>> _answered;
};

// Starts a GET and returns without waiting for the reply. The caller has to let the event loop
// run, as QTRY_VERIFY on done does, and read the other fields after that.
std::shared_ptr<JobResult> get(const AccountPtr &account, const QUrl &url)
{
    return startJob(account, [url](TestJob &job) { job.sendRequest("GET", url); });
}

} // namespace

class TestSslErrorDialog : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporaryConfigFolders> _folders;

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
    }

    // Runs after each test function and each data row, so accounts restored by one do not reach
    // the next.
    void cleanup() { AccountManager::instance()->shutdown(); }

    void reportOfTheFailingCertificates_data()
    {
        QTest::addColumn<int>("certificates");
        QTest::addColumn<int>("errorsEach");
        QTest::addColumn<bool>("withoutCertificate");

        QTest::newRow("one certificate") << 1 << 1 << false;
        QTest::newRow("one certificate, two errors") << 1 << 2 << false;
        QTest::newRow("two certificates") << 2 << 1 << false;
        QTest::newRow("an error without certificate") << 1 << 1 << true;
    }

    void reportOfTheFailingCertificates()
    {
        QFETCH(int, certificates);
        QFETCH(int, errorsEach);
        QFETCH(bool, withoutCertificate);

        // The angle brackets test the escaping: put into the report's HTML as they are, they would
        // be read as a tag and the name would be incomplete in the plain text checked below.
        const TestCertificate authority = TestCertificate::generateAuthority(QStringLiteral("Issuing <CA>"));
        QList<QSslCertificate> certs;
        QList<QSslError> errors;
        for (int i = 0; i < certificates; ++i) {
            certs.append(TestCertificate::generate(QStringLiteral("host-%1").arg(i), {}, &authority).certificate);
            errors.append(QSslError(QSslError::UnableToGetLocalIssuerCertificate, certs.last()));
            if (errorsEach > 1)
                errors.append(QSslError(QSslError::CertificateExpired, certs.last()));
        }
        // An error that names no certificate has no block to go into. It must show up under the
        // additional errors and add nothing to unknownCerts().
        if (withoutCertificate)
            errors.append(QSslError(QSslError::HostNameMismatch));

        const AccountPtr account = accountAt(QUrl(QStringLiteral("https://cloud.example.org")));
        SslErrorDialog dialog(account);
        QVERIFY(!dialog.checkFailingCertsKnown(errors));
        // One entry per certificate, in order of first appearance: two errors on host-0 still give
        // one entry.
        QCOMPARE(dialog.unknownCerts(), certs);

        const QTextDocument *document = report(dialog);
        const QString text = document->toPlainText();
        QVERIFY(text.contains(QStringLiteral("Cannot connect securely to cloud.example.org:")));
        for (int i = 0; i < certificates; ++i) {
            QVERIFY(text.contains(QStringLiteral("with Certificate host-%1").arg(i)));
            QCOMPARE(text.count(QStringLiteral("Fingerprint (SHA-256): ")
                         + Utility::formatFingerprint(certs.at(i).digest(QCryptographicHash::Sha256).toHex())),
                1);
        }
        // Each block lists its certificate's errors; the subject's missing values say so, the issuer's stay empty.
        QCOMPARE(text.count(QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString()), certificates);
        QCOMPARE(text.count(QSslError(QSslError::CertificateExpired).errorString()), errorsEach > 1 ? certificates : 0);
        QCOMPARE(text.count(QStringLiteral("Organization: <not specified>")), certificates);
        QCOMPARE(text.count(QStringLiteral("Issuer: Issuing <CA>")), certificates);
        QCOMPARE(text.count(QStringLiteral("Organization: \n")), certificates);
        // A single certificate gets no rule, while two certificates get two, one for each block.
        QCOMPARE(horizontalRules(document), certificates > 1 ? certificates : 0);
        QCOMPARE(text.contains(QStringLiteral("Additional errors:")), withoutCertificate);
        QCOMPARE(text.contains(QSslError(QSslError::HostNameMismatch).errorString()), withoutCertificate);
        QVERIFY(!text.contains(QStringLiteral("Fingerprint (SHA1)")));
    }

    // The error lines stand out from the report's background in the light and the dark palette:
    // contrast of at least 4.5:1, in the theme's error text colour.
    void errorLinesReadableInBothPalettes_data()
    {
        QTest::addColumn<bool>("dark");

        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void errorLinesReadableInBothPalettes()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        // A failing QCOMPARE or QVERIFY returns from the function at once; the guard brings back
        // the light mode on that path too, so later tests do not run dark.
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        const TestCertificate certificate = TestCertificate::generate(QStringLiteral("host"), {});
        const QSslError error(QSslError::SelfSignedCertificate, certificate.certificate);
        SslErrorDialog dialog(accountAt(QUrl(QStringLiteral("https://cloud.example.org"))));
        QVERIFY(!dialog.checkFailingCertsKnown({error}));

        QColor errorColour;
        // Looks for the block consisting of just the error text and takes the colour of its first
        // fragment. If there is no such block, errorColour stays invalid and the comparison with
        // the theme's colour fails.
        for (QTextBlock block = report(dialog)->begin(); block.isValid(); block = block.next()) {
            if (block.text() == error.errorString())
                errorColour = block.begin().fragment().charFormat().foreground().color();
        }
        QCOMPARE(errorColour, QColor(BaseTheme::instance()->trayErrorTextColor()));
        const QColor background
            = dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->palette().base().color();
        QVERIFY2(StyleTest::contrastRatio(errorColour, background) >= 4.5,
            qPrintable(errorColour.name() + QLatin1String(" on ") + background.name()));
    }

    void sha1LineForCertificatesBefore2016_data()
    {
        QTest::addColumn<QDateTime>("effective");
        QTest::addColumn<bool>("sha1");

        // The limit is exclusive: a certificate valid from 23:59:59 UTC on 31 December 2015 gets
        // the SHA1 line, one valid from midnight does not.
        const QDateTime cut(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("a second before") << cut.addSecs(-1) << true;
        QTest::newRow("at the instant") << cut << false;
    }

    void sha1LineForCertificatesBefore2016()
    {
        QFETCH(QDateTime, effective);
        QFETCH(bool, sha1);
        const QSslCertificate cert
            = TestCertificate::generate(QStringLiteral("old"), {}, nullptr, effective, effective.addYears(20))
                  .certificate;
        // Makes sure the start date came through the certificate unchanged. An error of a second
        // could move a row to the other side of the limit.
        QCOMPARE(cert.effectiveDate(), effective);

        SslErrorDialog dialog(accountAt(QUrl(QStringLiteral("https://cloud.example.org"))));
        QVERIFY(!dialog.checkFailingCertsKnown({QSslError(QSslError::SelfSignedCertificate, cert)}));
        const QString line = QStringLiteral("Fingerprint (SHA1): ")
            + Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex());
        QCOMPARE(report(dialog)->toPlainText().contains(line), sha1);
    }

    void knownCertificatesNeedNobody_data()
    {
        QTest::addColumn<QString>("approvedHost");
        QTest::addColumn<QList<QSslError::SslError>>("approvedErrors");
        QTest::addColumn<QList<QSslError::SslError>>("errors");
        QTest::addColumn<bool>("known");

        using E = QSslError;
        const QString host = QStringLiteral("cloud.example.org");
        QTest::newRow("none") << QString() << QList<E::SslError>() << QList<E::SslError>() << true;
        QTest::newRow("approved here for this error") << host << QList<E::SslError> {E::SelfSignedCertificate}
                                                      << QList<E::SslError> {E::SelfSignedCertificate} << true;
        QTest::newRow("approved for another host")
            << QStringLiteral("other.example.org") << QList<E::SslError> {E::SelfSignedCertificate}
            << QList<E::SslError> {E::SelfSignedCertificate} << false;
        // An approval has to cover all errors now reported: self-signed alone does not cover
        // self-signed plus expired. The other way round, in the next row, expired alone lies
        // within the approved pair.
        QTest::newRow("newly expired") << host << QList<E::SslError> {E::SelfSignedCertificate}
                                       << QList<E::SslError> {E::SelfSignedCertificate, E::CertificateExpired} << false;
        QTest::newRow("fewer errors than approved")
            << host << QList<E::SslError> {E::SelfSignedCertificate, E::CertificateExpired}
            << QList<E::SslError> {E::CertificateExpired} << true;
    }

    void knownCertificatesNeedNobody()
    {
        QFETCH(QString, approvedHost);
        QFETCH(QList<QSslError::SslError>, approvedErrors);
        QFETCH(QList<QSslError::SslError>, errors);
        QFETCH(bool, known);

        const QSslCertificate cert = TestCertificate::loopback().certificate;
        // The URL has a path, the approvals do not: matching goes by the bare host,
        // cloud.example.org.
        const AccountPtr account = accountAt(QUrl(QStringLiteral("https://cloud.example.org/sub")));
        if (!approvedHost.isEmpty())
            account->setCertificateApprovals({{cert, approvedHost, approvedErrors}});
        QList<QSslError> sslErrors;
        for (const QSslError::SslError error : errors)
            sslErrors.append(QSslError(error, cert));

        SslErrorDialog dialog(account);
        QCOMPARE(dialog.checkFailingCertsKnown(sslErrors), known);
        QCOMPARE(dialog.unknownCerts(), known ? QList<QSslCertificate>() : QList<QSslCertificate> {cert});
        QCOMPARE(dialog.trustConnection(), known);
        if (known)
            return;
        // Asked again, the user sees every error of the certificate.
        QCOMPARE(report(dialog)->toPlainText().count(QSslError(errors.first(), cert).errorString()), 1);
    }

    void okFollowsTheTrustBox()
    {
        SslErrorDialog dialog(accountAt(QUrl(QStringLiteral("https://cloud.example.org"))));
        QVERIFY(!dialog.checkFailingCertsKnown(
            {QSslError(QSslError::SelfSignedCertificate, TestCertificate::loopback().certificate)}));
        auto box = dialog.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
        QVERIFY(box->isEnabled());
        // The box starts unticked, so the dialog cannot be accepted by pressing OK alone. Trust
        // and OK then follow the box in both directions.
        QVERIFY(!okButton(dialog)->isEnabled());
        box->click();
        QVERIFY(okButton(dialog)->isEnabled());
        QVERIFY(dialog.trustConnection());
        box->click();
        QVERIFY(!okButton(dialog)->isEnabled());
        QVERIFY(!dialog.trustConnection());
    }

    void hstsHostsAreRefusedWithoutAQuestion_data()
    {
        QTest::addColumn<bool>("policyForTheAccountsHost");
        QTest::addColumn<int>("expiresInSecs");
        QTest::addColumn<bool>("asked");

        QTest::newRow("active") << true << 3600 << false;
        // A negative offset puts the expiry an hour into the past. Such a policy no longer binds,
        // so the user is asked as if there were none.
        QTest::newRow("expired") << true << -3600 << true;
        QTest::newRow("another host") << false << 3600 << true;
    }

    void hstsHostsAreRefusedWithoutAQuestion()
    {
        QFETCH(bool, policyForTheAccountsHost);
        QFETCH(int, expiresInSecs);
        QFETCH(bool, asked);

        // The access managers keep their policies in a store on disk: a host of its own keeps this
        // row apart from the policies earlier rows (and other programs) left there.
        const QString host = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".example.org");
        // The other host is a subdomain of the account's. A policy for a subdomain says nothing
        // about its parent, so it must not stop the question.
        const QString policyHost = policyForTheAccountsHost ? host : QStringLiteral("other.") + host;
        const AccountPtr account = accountAt(QUrl(QStringLiteral("https://") + host));
        QNetworkAccessManager *manager = account->networkAccessManager();
        // QNetworkAccessManager has HSTS off by default; it is switched on here so that the rows
        // do not depend on how the account sets up its manager.
        manager->setStrictTransportSecurityEnabled(true);
        manager->addStrictTransportSecurityHosts(
            {QHstsPolicy(QDateTime::currentDateTimeUtc().addSecs(expiresInSecs), {}, policyHost)});

        // This answerer would trust, so in the active row a refusal cannot come from the user, and
        // zero questions show that no dialog was answered.
        DialogAnswerer answerer(true);
        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs;
        const QSslCertificate cert = TestCertificate::loopback().certificate;
        QCOMPARE(handler.handleErrors({QSslError(QSslError::SelfSignedCertificate, cert)}, {}, &certs, account), asked);
        QCOMPARE(answerer.questions, asked ? 1 : 0);
        QCOMPARE(certs, asked ? QList<QSslCertificate> {cert} : QList<QSslCertificate>());
    }

    void handlerWithoutOutputOrAccountRefuses()
    {
        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs;
        const QList<QSslError> errors {
            QSslError(QSslError::SelfSignedCertificate, TestCertificate::loopback().certificate)};
        QTest::ignoreMessage(QtCriticalMsg, "Certs parameter required but is NULL!");
        QVERIFY(!handler.handleErrors(errors, {}, nullptr, accountAt(QUrl(QStringLiteral("https://a.example.org")))));
        // No DialogAnswerer runs in this test, so a dialog opened by one of these calls would wait
        // for an answer that does not come.
        QVERIFY(!handler.handleErrors(errors, {}, &certs, AccountPtr()));
        QVERIFY(handler.handleErrors({}, {}, &certs, accountAt(QUrl(QStringLiteral("https://a.example.org")))));
        QVERIFY(certs.isEmpty());
    }

    void approvalIsBoundToItsHost()
    {
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200, "trusted")));
        const AccountPtr account = accountAt(server.url());
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        // Refused: the request fails and nothing is stored.
        DialogAnswerer answerer(false);
        auto result = get(account, server.url(QStringLiteral("/a")));
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(answerer.questions, 1);
        QVERIFY(account->approvedCerts().isEmpty());
        QVERIFY(account->certificateApprovals().isEmpty());

        // Accepted: stored for this host and the error the user saw.
        account->resetRejectedCertificates();
        // Together with the line above this undoes the refusal: the rejection is forgotten and the
        // cached connection dropped, so the next request meets the same certificate in a new
        // handshake and the question is put again.
        account->clearQNAMCache();
        answerer.trust = true;
        result = get(account, server.url(QStringLiteral("/b")));
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::NoError);
        QCOMPARE(result->body, QByteArray("trusted"));
        QCOMPARE(answerer.questions, 2);
        const QSslCertificate cert = server.certificate().certificate;
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate> {cert});
        // The stored host carries neither port nor scheme, and the errors are those reported at
        // the question, not a general approval of the certificate.
        QCOMPARE(account->certificateApprovals(),
            QList<CertificateApproval>({{cert, QStringLiteral("127.0.0.1"), {QSslError::SelfSignedCertificate}}}));
        QVERIFY(!saved.isEmpty());

        // A new connection to the same host passes without a question.
        account->clearQNAMCache();
        result = get(account, server.url(QStringLiteral("/c")));
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::NoError);
        QCOMPARE(answerer.questions, 2);

        // The same certificate under another name of the server is asked about again, and stored once.
        QUrl other = server.url();
        // Only the name differs; it is the same server with the same certificate. The result is
        // two approvals, one per host, next to a single entry in approvedCerts().
        other.setHost(QStringLiteral("localhost"));
        account->setUrl(other);
        account->clearQNAMCache();
        result = get(account, QUrl(other.toString() + QStringLiteral("d")));
        QTRY_VERIFY(result->done);
        QCOMPARE(result->error, QNetworkReply::NoError);
        QCOMPARE(answerer.questions, 3);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate> {cert});
        QCOMPARE(account->certificateApprovals().size(), 2);
        QCOMPARE(account->certificateApprovals().last().host, QStringLiteral("localhost"));
    }

    void twoFailingRepliesGiveOneQuestion()
    {
        TestServer server(TestServer::Scheme::Https);
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(200, "ok")));
        const AccountPtr account = accountAt(server.url());
        const QSslCertificate cert = server.certificate().certificate;

        DialogAnswerer answerer(true);
        // A second report arrives while the question is open (another connection of the account):
        // it waits for the answer, which settles it.
        bool secondStarted = false;
        bool secondResult = false;
        QList<QSslCertificate> secondCerts;
        auto handler = new SslDialogErrorHandler;
        account->setSslErrorHandler(handler);
        answerer.whileOpen = [&](SslErrorDialog *) {
            if (secondStarted)
                return;
            // Deferred through the event loop because whileOpen runs inside the answerer's tick.
            // Called directly, handleErrors() would wait there for an answer that this very tick
            // has yet to give.
            QTimer::singleShot(0, [&] {
                // Set before the call, since handleErrors() does not return while the question is
                // open and the answer is held back until this flag is set. Set afterwards, each
                // would wait for the other.
                secondStarted = true;
                secondResult = handler->handleErrors(
                    {QSslError(QSslError::SelfSignedCertificate, cert)}, {}, &secondCerts, account);
            });
        };
        answerer.answerWhen = [&] { return secondStarted; };

        auto first = get(account, server.url(QStringLiteral("/1")));
        auto second = get(account, server.url(QStringLiteral("/2")));
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(first->error, QNetworkReply::NoError);
        QCOMPARE(second->error, QNetworkReply::NoError);
        QVERIFY(secondResult);
        // The second caller is told yes but gets no certificates: the answer was given to the
        // first report, and the account ends up with the certificate approved once.
        QVERIFY(secondCerts.isEmpty());
        QCOMPARE(answerer.questions, 1);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate> {cert});
    }

    void approvalsInTheSettingsFile()
    {
        const QSslCertificate cert = TestCertificate::loopback().certificate;
        const QSslCertificate second = TestCertificate::generate(QStringLiteral("second"), loopbackNames).certificate;
        AccountManager::instance()->shutdown();
        {
            // The block ends before the restore below: QSettings writes its pending changes when
            // it is destroyed, and the restore has to find them in the file.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.clear();
            settings.beginGroup(QStringLiteral("Accounts/1"));
            settings.setValue(QStringLiteral("version"), 13);
            settings.setValue(QStringLiteral("url"), QStringLiteral("https://cloud.example.org:8443/sub"));
            settings.setValue(QStringLiteral("authType"), QStringLiteral("webflow"));
            settings.setValue(QStringLiteral("webflow_user"), QStringLiteral("alice"));
            // As an older version left it: certificates without hosts.
            settings.setValue(
                QStringLiteral("General/CaCertificates"), QByteArray(cert.toPem() + '\n' + second.toPem()));
        }
        CredentialsTest::TestKeychain keychain(false);
        QCOMPARE(AccountManager::instance()->restore(true), AccountManager::AccountsRestoreSuccess);
        AccountPtr account = AccountManager::instance()->accounts().first()->account();
        // Certificates stored without a host are bound to the host of the account's URL, here
        // without port 8443 and path, and to the list of unknown issuer errors. Both certificates
        // of the one value come back in file order.
        const QList<CertificateApproval> legacy
            = {{cert, QStringLiteral("cloud.example.org"), SslApprovals::unknownIssuerErrors()},
                {second, QStringLiteral("cloud.example.org"), SslApprovals::unknownIssuerErrors()}};
        QCOMPARE(account->certificateApprovals(), legacy);

        // The same certificate for two hosts with different errors: an approval is told apart by
        // certificate and host, so neither entry may swallow the other on the way through the
        // file.
        const QList<CertificateApproval> approvals
            = {{cert, QStringLiteral("cloud.example.org"),
                   {QSslError::SelfSignedCertificate, QSslError::CertificateExpired}},
                {cert, QStringLiteral("other.example.org"), {QSslError::HostNameMismatch}}};
        account->setApprovedCerts({cert});
        account->setCertificateApprovals(approvals);
        AccountManager::instance()->save(false);
        // Shutting down and restoring makes the next comparison read what was written to the file
        // rather than the objects still in memory. The account pointer is fetched anew for the
        // same reason.
        AccountManager::instance()->shutdown();
        QCOMPARE(AccountManager::instance()->restore(true), AccountManager::AccountsRestoreSuccess);
        account = AccountManager::instance()->accounts().first()->account();
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate> {cert});
        QCOMPARE(account->certificateApprovals(), approvals);

        // Withdrawn approvals leave nothing behind.
        account->setApprovedCerts({});
        AccountManager::instance()->save(false);
        // Opened after the save and without a group, so the keys are given in full. Both must be
        // absent, not just empty.
        const QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("Accounts/1/General/CaCertificates")));
        QVERIFY(!settings.contains(QStringLiteral("Accounts/1/General/CaCertificateApprovals")));
        AccountManager::instance()->shutdown();
        CredentialsTest::settle();
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSslErrorDialog)
#include "testsslerrordialog.moc"
