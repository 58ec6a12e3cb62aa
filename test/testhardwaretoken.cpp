// End-to-end keys on a PKCS#11 hardware token (SoftHSM2 tokens made for each test): the token set-up
// with its PIN, the choice of the certificate, the certificates it refuses, the search that lists a
// token's certificates without logging in, and a token that goes away while in use.
#include "e2ee/encryptionhelper.h"
#include "e2eekeystesthelpers.h"
#include "e2eetesthelpers.h"
#include "softhsmtesthelpers.h"

#include <QDir>
#include <QSslConfiguration>
#include <QTest>

using namespace Qiv;
using namespace E2eeKeysTest;
using namespace TestHelpers;

using SoftHsm::module;
using SoftHsm::pin;

namespace {
// Milliseconds, as QSignalSpy::wait() takes them. It is only an upper limit: the wait ends as soon
// as the signal arrives, so a large value costs time only when a set-up never finishes.
constexpr int setUpTimeout = 60000;
} // namespace

// The certificates are made once in initTestCase(), while each test that needs tokens builds its
// own with makeTokens() and a fresh account with tokenAccount(). The PIN answers go into the
// prompt's queue before the set-up starts, since it asks for them while it runs. Afterwards the
// tests compare what the prompt, the test server and the engine recorded. A new test that uses
// tokens has to call makeTokens() first, or it depends on what the test before it left.
class TestHardwareToken : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Has to stay below _dir: members are initialised in the order of their declaration, and this
    // initialiser already calls _dir.path().
    SoftHsm::Tokens _tokens {_dir.path()};

    QString file(const QString &name) const { return _dir.filePath(name); }
    QString tokenFolder() const { return _tokens.tokenFolder(); }

    QByteArray certificatePem(const QString &stem) const { return readFile(file(stem + QStringLiteral(".pem"))); }
    QByteArray fingerprint(const QString &stem) const
    {
        // The Base64 text of the 32 digest bytes (44 characters), not the usual hex form. The
        // tests compare it directly with the fingerprints held by the account, the engine and the
        // selector.
        return QSslCertificate(certificatePem(stem), QSsl::Pem).digest(QCryptographicHash::Sha256).toBase64();
    }

    /// Makes a token for each "label:stem,stem" (a stem ending in "!" goes without its key).
    bool makeTokens(const QStringList &tokens) const
    {
        // Comes first so that the rows of a data-driven test do not build on each other's tokens.
        if (!_tokens.clear())
            return false;
        // Runs on over all tokens of the call, so no two certificates share an id: "A:valid" and
        // "B:twin" get 01 and 02, though they are on different tokens.
        int id = 1;
        for (const QString &token : tokens) {
            const QString label = token.section(QLatin1Char(':'), 0, 0);
            if (!_tokens.makeToken(label))
                return false;
            // Everything after the colon is split at the commas. Skipping empty parts matters for
            // "A:", which has to give a token with no certificates and not one certificate with an
            // empty stem.
            const QStringList stems = token.section(QLatin1Char(':'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
            // The stem is a copy because the loop edits it. The mark has to be read before it is
            // removed: "twin!" first gives withKey = false and then becomes the file stem "twin".
            for (QString stem : stems) {
                const bool withKey = !stem.endsWith(QLatin1Char('!'));
                stem.remove(QLatin1Char('!'));
                // The id is written in decimal with at least two digits, so 1 becomes "01" and 10
                // stays "10".
                if (!_tokens.store(label, stem, QStringLiteral("%1").arg(id++, 2, 10, QLatin1Char('0')), withKey))
                    return false;
            }
        }
        return true;
    }

    /// An account on the test server whose keys come from the token.
    std::unique_ptr<E2eeServerFixture> tokenAccount()
    {
        // The driver path is set before the caller can start a set-up or a search. A test that
        // needs another driver replaces it afterwards, as searchFindsNothing() does.
        auto fixture = std::make_unique<E2eeServerFixture>();
        fixture->account->setEncryptionHardwareTokenDriverPath(module);
        return fixture;
    }

    /// Runs the token set-up; true when it ended (with false, as every token set-up does).
    static bool setUpToken(E2eeServerFixture &fixture)
    {
        // The spy has to exist before the set-up starts, since the signal may be emitted before
        // the call returns. For the same reason the result looks at the signals already caught
        // before it waits for one.
        QSignalSpy finished(&fixture.engine(), &ClientSideEncryption::initializationFinished);
        fixture.engine().initializeHardwareTokenEncryption(nullptr);
        // The signal's argument is false for a good set-up as well as a failed one, so true from
        // here says only that the set-up ended. Callers have to ask isInitialized() for the
        // outcome. The argument is read only after a signal was caught, as first() must not be
        // called on an empty spy.
        return (!finished.isEmpty() || finished.wait(setUpTimeout)) && !finished.first().first().toBool();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Writes the certificate files into _dir. It has to run before anything reads a PEM file,
        // beginning with the CA certificate just below.
        QVERIFY_REFERENCE(runReference({QStringLiteral("certificates"), _dir.path()}));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(certificatePem(QStringLiteral("ca")), QSsl::Pem));
        // defaultConfiguration() returned a copy, so the added CA counts only once it is set back.
        // The default is shared by the whole process, and the test CA therefore stays trusted for
        // all later tests.
        QSslConfiguration::setDefaultConfiguration(configuration);
        QVERIFY(_tokens.configure());
    }

    // The certificate chosen by fingerprint (the first one found without a choice), over one or two
    // tokens; expired and untrusted certificates are refused with a warning and never reach the server.
    void setUp_data()
    {
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QString>("chosen"); // a stem; empty: no choice
        QTest::addColumn<QString>("taken"); // empty: the set-up fails
        QTest::addColumn<QStringList>("warnings");

        const QStringList none;
        const QStringList refused {QStringLiteral("Certificate not usable")};
        QTest::newRow("no choice") << QStringList {QStringLiteral("A:valid")} << QString() << QStringLiteral("valid")
                                   << none;
        // The wanted certificate is stored second, so taking the first one found without looking
        // at the fingerprint could not be relied on to pass.
        QTest::newRow("chosen") << QStringList {QStringLiteral("A:twin,valid")} << QStringLiteral("valid")
                                << QStringLiteral("valid") << none;
        // The order of the slots is the module's: each token's certificate is chosen once.
        QTest::newRow("two tokens, one chosen") << QStringList {QStringLiteral("A:valid"), QStringLiteral("B:twin")}
                                                << QStringLiteral("valid") << QStringLiteral("valid") << none;
        QTest::newRow("two tokens, the other chosen")
            << QStringList {QStringLiteral("A:valid"), QStringLiteral("B:twin")} << QStringLiteral("twin")
            << QStringLiteral("twin") << none;
        // The fingerprint belongs to a real certificate that was not put on the token. Nothing
        // matches, so the set-up ends without keys and, unlike for a refused certificate, without
        // a warning.
        QTest::newRow("chosen certificate on no token")
            << QStringList {QStringLiteral("A:valid")} << QStringLiteral("no-usage") << QString() << none;
        QTest::newRow("expired") << QStringList {QStringLiteral("A:expired")} << QString() << QString() << refused;
        QTest::newRow("untrusted") << QStringList {QStringLiteral("A:untrusted")} << QString() << QString() << refused;
        // Also ends without keys, but with no warning: a self-signed certificate is passed over,
        // whereas the untrusted one above is considered and then refused.
        QTest::newRow("self-signed only")
            << QStringList {QStringLiteral("A:self-signed")} << QString() << QString() << none;
        // Here "valid" has its key and "twin" does not. The expected result is still no keys at
        // all, and no warning.
        QTest::newRow("certificate without key")
            << QStringList {QStringLiteral("A:valid,twin!")} << QString() << QString() << none;
        QTest::newRow("no certificates") << QStringList {QStringLiteral("A:")} << QString() << QString() << none;
    }

    void setUp()
    {
        QFETCH(QStringList, tokens);
        QFETCH(QString, chosen);
        QFETCH(QString, taken);
        QFETCH(QStringList, warnings);

        QVERIFY(makeTokens(tokens));
        auto fixture = tokenAccount();
        QVERIFY(fixture->server.listening);
        if (!chosen.isEmpty())
            fixture->account->setEncryptionCertificateFingerprint(fingerprint(chosen));
        // One PIN is enough for every row, including those with two tokens and those that end
        // without keys; the count of questions below holds the set-up to that.
        fixture->prompt.pins.enqueue(pin);

        QVERIFY(setUpToken(*fixture));
        QCOMPARE(fixture->prompt.pinQuestions, 1);
        QCOMPARE(fixture->prompt.warnings, warnings);
        QCOMPARE(fixture->engine().isInitialized(), !taken.isEmpty());
        QCOMPARE(fixture->engine().useTokenBasedEncryption(), !taken.isEmpty());
        if (taken.isEmpty()) {
            // A set-up that fails sends no request. The account's fingerprint has to be empty even
            // in the row that chose "no-usage", so a failed set-up also drops the choice made
            // before it.
            QVERIFY(fixture->requestLog().isEmpty());
            QVERIFY(fixture->model.publicKey(user).isEmpty());
            QVERIFY(fixture->account->encryptionCertificateFingerprint().isEmpty());
            return;
        }
        // A certificate that is new to the server needs the upload alone. The read that follows it
        // in certificateOnServerAlready() must not appear here.
        QCOMPARE(fixture->requestLog(), QStringList {QStringLiteral("PUT public-key")});
        QCOMPARE(fixture->model.publicKey(user), certificatePem(taken));
        QCOMPARE(fixture->engine().certificateSha256Fingerprint(), fingerprint(taken));
        // The engine knows the fingerprint of the certificate it took, but without a choice the
        // account's own setting stays empty: the set-up does not turn the first certificate found
        // into a lasting choice.
        QCOMPARE(
            fixture->account->encryptionCertificateFingerprint(), chosen.isEmpty() ? QByteArray() : fingerprint(taken));
        // 1 stands for PKCS #1 v1.5 padding. The decryption below passes the same value, and the
        // reference has to encrypt with the matching "pkcs1".
        QCOMPARE(fixture->engine().paddingMode(), 1);
        // The kept session decrypts with the token's key.
        const QByteArray data = EncryptionHelper::generateRandom(32);
        // The reference gets only the certificate, so decrypting its output shows that the private
        // key in the session belongs to the certificate taken. The data travels as hex, 64
        // characters for the 32 bytes.
        const auto encrypted = runReference({QStringLiteral("rsa-encrypt"), QStringLiteral("pkcs1"),
            file(taken + QStringLiteral(".pem")), QString::fromLatin1(data.toHex())});
        QVERIFY_REFERENCE(encrypted);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
            fixture->engine().getCertificateInformation(), 1, fixture->engine(), encrypted.output);
        QVERIFY(decrypted);
        // decryptStringAsymmetric() hands back the plain data as Base64, so it is decoded before
        // the comparison.
        QCOMPARE(QByteArray::fromBase64(*decrypted), data);
    }

    // A wrong PIN is reported and asked again; cancelling ends the set-up without forgetting the
    // keychain entries.
    void wrongPinThenCancel()
    {
        QVERIFY(makeTokens({QStringLiteral("A:valid")}));
        auto fixture = tokenAccount();
        // Stored beforehand only to see whether it outlives the cancelled set-up.
        QVERIFY(fixture->setEntry(QStringLiteral("_e2e-mnemonic"), "kept"));
        // The answers are used in order: a wrong PIN first, then a null string, which is how the
        // prompt reports that the user cancelled.
        fixture->prompt.pins << QStringLiteral("0000") << QString();

        QVERIFY(setUpToken(*fixture));
        QCOMPARE(fixture->prompt.pinQuestions, 2);
        QCOMPARE(fixture->prompt.warnings, QStringList {QStringLiteral("Invalid PIN. Login failed")});
        QVERIFY(!fixture->engine().isInitialized());
        QVERIFY(fixture->requestLog().isEmpty());
        // Both checks are needed: this one shows that no deletion was even requested, the next
        // that the entry can still be read.
        QVERIFY(fixture->keychain->keys(KeychainBackend::Operation::Delete).isEmpty());
        QVERIFY(fixture->entry(QStringLiteral("_e2e-mnemonic")));
    }

    // A PIN typed once is used again until the keys are forgotten.
    void cachedPin()
    {
        QVERIFY(makeTokens({QStringLiteral("A:valid")}));
        auto fixture = tokenAccount();
        QVERIFY(fixture->server.listening);
        // Two PINs are queued for three set-ups. The second one is meant to stay in the queue
        // until forgetSensitiveData() has been called.
        fixture->prompt.pins << pin << pin;

        QVERIFY(setUpToken(*fixture));
        QVERIFY(fixture->engine().isInitialized());
        // Runs on the same engine with nothing forgotten, so the number of questions has to stay
        // at 1.
        QVERIFY(setUpToken(*fixture));
        QVERIFY(fixture->engine().isInitialized());
        QCOMPARE(fixture->prompt.pinQuestions, 1);

        // The keys are gone at once, before another set-up runs. The PIN is dropped with them,
        // which the next set-up shows by asking a second time.
        fixture->engine().forgetSensitiveData();
        QVERIFY(!fixture->engine().isInitialized());
        QVERIFY(setUpToken(*fixture));
        QCOMPARE(fixture->prompt.pinQuestions, 2);
        QVERIFY(fixture->engine().isInitialized());
    }

    // The server holding a certificate for the user already (409) is success only when it is the
    // token's.
    void certificateOnServerAlready_data()
    {
        QTest::addColumn<QString>("onServer");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the same") << QStringLiteral("valid") << true;
        QTest::newRow("another") << QStringLiteral("twin") << false;
    }

    void certificateOnServerAlready()
    {
        QFETCH(QString, onServer);
        QFETCH(bool, kept);
        QVERIFY(makeTokens({QStringLiteral("A:valid")}));
        auto fixture = tokenAccount();
        QVERIFY(fixture->server.listening);
        // Put on the server before the set-up, so that the upload meets a certificate that is
        // already there.
        fixture->model.setPublicKey(user, certificatePem(onServer));
        fixture->prompt.pins.enqueue(pin);

        QVERIFY(setUpToken(*fixture));
        // The refused upload is followed by a read, which gives the set-up the server's
        // certificate to compare with the token's. With "twin" on the server and "valid" on the
        // token they differ, and the account is left without keys.
        QCOMPARE(
            fixture->requestLog(), (QStringList {QStringLiteral("PUT public-key"), QStringLiteral("GET public-key")}));
        QCOMPARE(fixture->engine().isInitialized(), kept);
        // Holds for both rows: the set-up never replaces the certificate on the server.
        QCOMPARE(fixture->model.publicKey(user), certificatePem(onServer));
    }

    // The token goes away while its session is in use: the operation fails, the set-up is run
    // again and, finding no key, leaves the account without keys.
    void tokenRemovedMidSession()
    {
        QVERIFY(makeTokens({QStringLiteral("A:valid")}));
        auto fixture = tokenAccount();
        QVERIFY(fixture->server.listening);
        fixture->prompt.pins.enqueue(pin);
        QVERIFY(setUpToken(*fixture));
        QVERIFY(fixture->engine().isInitialized());

        // The token's files go only after the set-up, while the engine still holds the session and
        // the key it opened.
        QVERIFY(QDir(tokenFolder()).removeRecursively());
        // Made after the first set-up, so it counts only the one that the failing operation
        // starts.
        QSignalSpy finished(&fixture->engine(), &ClientSideEncryption::initializationFinished);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(fixture->engine().getCertificateInformation(),
            1, fixture->engine(), EncryptionHelper::generateRandom(256).toBase64());
        QVERIFY(!decrypted);
        // Checked without waiting: the repeated set-up has to be over by the time the decryption
        // returns.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!finished.first().first().toBool());
        QVERIFY(!fixture->engine().isInitialized());
        QVERIFY(!fixture->engine().useTokenBasedEncryption());
    }

    // The search lists the usable certificates newest first and chooses the first that verifies;
    // self-signed ones and those without the e-mail usage are not listed.
    void search()
    {
        QVERIFY(
            makeTokens({QStringLiteral("A:expired,valid,not-yet-valid,untrusted,self-signed,server-usage,no-usage")}));
        auto fixture = tokenAccount();
        ClientSideEncryptionTokenSelector &selector = *fixture->engine().usbTokenInformation();
        QSignalSpy setUp(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        // The search returns a future. Once it has finished, the list can be read directly, while
        // the signals may still need the event loop, hence the QTRY_COMPARE below.
        selector.searchForCertificates(fixture->account).waitForFinished();

        QStringList listed;
        const auto certificates = selector.discoveredCertificates();
        for (const QVariant &certificate : certificates)
            listed.append(certificate.toMap().value(QStringLiteral("label")).toString());
        // Seven certificates are on the token and four remain: "self-signed", "server-usage" and
        // "no-usage" are left out. Those that are expired, not yet valid or untrusted are listed
        // all the same, as listing does not depend on verification.
        QCOMPARE(listed.size(), 4);
        // Only the two ends of the order are fixed here. The set comparison covers the other two
        // without saying which of them comes first.
        QCOMPARE(listed.first(), QStringLiteral("not-yet-valid"));
        QCOMPARE(listed.last(), QStringLiteral("expired"));
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()),
            (QSet<QString> {QStringLiteral("not-yet-valid"), QStringLiteral("valid"), QStringLiteral("untrusted"),
                QStringLiteral("expired")}));
        // The set comparison above has shown that "valid" is in the list, so indexOf() cannot give
        // -1 here.
        const QVariantMap valid = certificates.at(listed.indexOf(QStringLiteral("valid"))).toMap();
        QCOMPARE(valid.value(QStringLiteral("sha256Fingerprint")).toByteArray(), fingerprint(QStringLiteral("valid")));
        QCOMPARE(valid.value(QStringLiteral("certificate")).value<QSslCertificate>().toPem(),
            certificatePem(QStringLiteral("valid")));

        // "not-yet-valid" heads the list but does not verify, so the choice has to move on to
        // "valid".
        QCOMPARE(selector.sha256Fingerprint(), fingerprint(QStringLiteral("valid")));
        QTRY_COMPARE(setUp.size(), 1);
        QVERIFY(failed.isEmpty());
    }

    void searchFindsNothing_data()
    {
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("failure");
        QTest::newRow("no module") << QStringList {QStringLiteral("A:valid")} << QString() << true;
        // The path exists but cannot be loaded as a library, which has to count as a failure just
        // like having no driver path.
        QTest::newRow("not a module") << QStringList {QStringLiteral("A:valid")} << QStringLiteral("/dev/null") << true;
        // The driver works and there is simply nothing to list. That is an empty result, not a
        // failure, so failedToInitialize must not be emitted.
        QTest::newRow("token without certificates") << QStringList {QStringLiteral("A:")} << module << false;
    }

    void searchFindsNothing()
    {
        QFETCH(QStringList, tokens);
        QFETCH(QString, driver);
        QFETCH(bool, failure);
        QVERIFY(makeTokens(tokens));
        auto fixture = tokenAccount();
        // Replaces the working module that tokenAccount() has set.
        fixture->account->setEncryptionHardwareTokenDriverPath(driver);
        ClientSideEncryptionTokenSelector &selector = *fixture->engine().usbTokenInformation();
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        selector.searchForCertificates(fixture->account).waitForFinished();
        QTRY_COMPARE(failed.size(), failure ? 1 : 0);
        QVERIFY(selector.discoveredCertificates().isEmpty());
        QVERIFY(!selector.isSetup());
    }

    // The selector counts as set up while it holds a fingerprint. Setting the same value twice
    // gives one change signal, and clear() empties the selector without another. Setting a
    // fingerprint by hand does not emit isSetupChanged, which search() does expect after a search.
    void selectorFingerprint()
    {
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy changed(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy setUp(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        selector.setSha256Fingerprint("abc");
        selector.setSha256Fingerprint("abc");
        QVERIFY(selector.isSetup());
        QCOMPARE(changed.size(), 1);
        QVERIFY(setUp.isEmpty());
        selector.clear();
        QVERIFY(!selector.isSetup());
        QCOMPARE(changed.size(), 1);
    }

    // The account's set-up with a hardware token: without a chosen certificate it searches the
    // tokens first, when the user may be asked.
    void initializeWithToken_data()
    {
        QTest::addColumn<bool>("mayAsk");
        QTest::newRow("user may be asked") << true;
        QTest::newRow("connection check") << false;
    }

    void initializeWithToken()
    {
        QFETCH(bool, mayAsk);
        QVERIFY(makeTokens({QStringLiteral("A:valid")}));
        auto fixture = tokenAccount();
        QVERIFY(fixture->server.listening);
        // Both permissions follow the row, so the "connection check" row allows neither making
        // keys nor asking the user.
        fixture->account->setE2eEncryptionKeysGenerationAllowed(mayAsk);
        fixture->account->setAskUserForMnemonic(mayAsk);
        fixture->prompt.pins.enqueue(pin);
        QSignalSpy searching(&fixture->engine(), &ClientSideEncryption::startingDiscoveryEncryptionUsbToken);
        QSignalSpy searched(&fixture->engine(), &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken);
        QSignalSpy finished(&fixture->engine(), &ClientSideEncryption::initializationFinished);

        // Token and certificate are usable in both rows, so the outcome depends on the permissions
        // alone: without them the set-up ends with no search, no PIN question and no keys.
        fixture->engine().initialize(nullptr);
        QVERIFY(!finished.isEmpty() || finished.wait(setUpTimeout));
        QCOMPARE(fixture->engine().isInitialized(), mayAsk);
        QCOMPARE(fixture->prompt.pinQuestions, mayAsk ? 1 : 0);
        if (mayAsk) {
            QTRY_COMPARE(searched.size(), 1);
            QCOMPARE(searching.size(), 1);
            // The certificate found by the search is saved as the account's choice. This differs
            // from the "no choice" row of setUp(), where the token set-up is started directly and
            // the setting stays empty.
            QCOMPARE(fixture->account->encryptionCertificateFingerprint(), fingerprint(QStringLiteral("valid")));
        } else {
            QVERIFY(searching.isEmpty());
        }
    }
};

QTEST_MAIN(TestHardwareToken)
#include "testhardwaretoken.moc"
