// The end-to-end key set-up of an account against the test server's end-to-end API and an in-memory
// keychain: which requests each state of keychain and server leads to, the first set-up with new
// keys (checked against an independent reference), restoring the private key with the mnemonic, the
// server's failures, and forgetting the keys.
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "e2ee/encryptionhelper.h"
#include "e2eekeystesthelpers.h"
#include "e2eetesthelpers.h"
#include "network/abstractnetworkjob.h"

#include <QApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace Qiv;
using namespace E2eeKeysTest;
using namespace TestHelpers;

namespace {
// The twelve words that the prompt is given as the user's answer. They are also what fillKeychain
// stores, so a restored set-up and a filled keychain end with the same mnemonic.
const QString mnemonic
    = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");
// The words of mnemonic joined without blanks, in lower case: the form that the reference program
// takes. It must change together with mnemonic, because _storedPrivateKey is encrypted with this
// string and restored by typing the other.
const QString passphrase = QStringLiteral("abandonabilityableaboutaboveabsentabsorbabstractabsurdabuseaccessaccident");
// The order matters: presentEntries reports what it finds in this order, and the tests compare the
// result with QCOMPARE. An expected list has to keep it too, certificate before mnemonic before
// private before public.
const QStringList allEntries {QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-mnemonic"),
    QStringLiteral("_e2e-private"), QStringLiteral("_e2e-public")};
QString pin()
{
    return QStringLiteral("1234");
}
/// Generous: key derivations and RSA key generation run under the sanitizers.
constexpr int setUpTimeout = 120000;

// Matching holds the four entries made from _keys, Stale the same four made from _otherKeys, and
// WithoutMnemonic the three key entries of _keys without the words.
enum class KeychainState { Empty, Matching, Stale, WithoutMnemonic };
// CertificateOnly is a server that knows the user's certificate but has no private key to hand
// out; Keys has both.
enum class ServerState { Empty, Keys, CertificateOnly };

// The "_e2e-public" entry holds the bare public key, whereas the keys made for the tests carry a
// whole certificate, so the key is taken out of it here.
QByteArray publicKeyPem(const QByteArray &certificatePem)
{
    return QSslCertificate(certificatePem, QSsl::Pem).publicKey().toPem();
}

/// The suffixes of the user's own entries that the keychain holds.
QStringList presentEntries(const E2eeServerFixture &fixture)
{
    // Entries that are absent are left out, so an empty list means that none of the four suffixes
    // is in the keychain.
    QStringList present;
    for (const QString &suffix : allEntries) {
        if (fixture.entry(suffix))
            present.append(suffix);
    }
    return present;
}
} // namespace

// Most tests follow one path: build a fresh E2eeServerFixture, put keys into its keychain and its
// server model, run initialize, then compare the request log, the engine's state and the keychain
// entries. The key pairs are made once in initTestCase and only read afterwards, so the tests do
// not depend on each other's order.
class TestKeyLifecycle : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The keys the server knows in the states Keys and CertificateOnly, and what a successful
    // restore must give back.
    Testing::E2eeModel::UserKeys _keys;
    // A second pair for the same user. A keychain filled with it differs from the server in the
    // keys alone, not in the user's name.
    Testing::E2eeModel::UserKeys _otherKeys;
    // The private key of _keys as the server stores it, encrypted with passphrase. Only the
    // mnemonic opens it.
    QByteArray _storedPrivateKey;

    /// Puts the user's keys into the keychain as a set-up would have left them.
    void fillKeychain(E2eeServerFixture &fixture, KeychainState state) const
    {
        if (state == KeychainState::Empty)
            return;
        // Stale keys get the same mnemonic as matching ones, so the tests tell the two states
        // apart by the key material only.
        const auto &keys = state == KeychainState::Stale ? _otherKeys : _keys;
        QVERIFY(fixture.setEntry(QStringLiteral("_e2e-certificate"), keys.certificate));
        QVERIFY(fixture.setEntry(QStringLiteral("_e2e-private"), keys.privateKey));
        QVERIFY(fixture.setEntry(QStringLiteral("_e2e-public"), publicKeyPem(keys.certificate)));
        if (state != KeychainState::WithoutMnemonic)
            QVERIFY(fixture.setEntry(QStringLiteral("_e2e-mnemonic"), mnemonic.toUtf8()));
    }

    // Fills the server model. The model's "public key" is the user's certificate in PEM form, not
    // a bare key.
    void fillServer(E2eeServerFixture &fixture, ServerState state) const
    {
        if (state == ServerState::Empty)
            return;
        // CertificateOnly stops after this step, which leaves the later request for the private
        // key without anything to return.
        fixture.model.setPublicKey(user, _keys.certificate);
        if (state == ServerState::Keys)
            fixture.model.setPrivateKey(user, _storedPrivateKey);
    }

    /// Runs a set-up; returns the argument of its first initializationFinished (none when it never came).
    static std::optional<bool> initialize(E2eeServerFixture &fixture)
    {
        // The spy has to exist before initialize is called, since the signal can come from inside
        // that call, as it does in noServerSupport.
        QSignalSpy finished(&fixture.engine(), &ClientSideEncryption::initializationFinished);
        fixture.engine().initialize(nullptr);
        // QSignalSpy::wait returns true only for a further emission. Without the isEmpty check a
        // set-up that had already finished would wait for a second signal until the time ran out.
        if (finished.isEmpty() && !finished.wait(setUpTimeout))
            return std::nullopt;
        // The argument says whether a new mnemonic was made, not whether the set-up succeeded:
        // keys taken from keychain and server give false with an initialized engine.
        return finished.first().first().toBool();
    }

    // Permits both ways out of an empty keychain: making new keys, and asking for the words to
    // restore old ones. Tests that only restore set the second flag alone.
    static void allowGeneration(const AccountPtr &account)
    {
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
    }

private Q_SLOTS:
    // Qt Test runs this once before the other tests, and a failure here skips them. The key file
    // it writes stays in _dir for the whole run, because restoreFromEachDerivation encrypts it
    // again with other derivations.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _keys = Testing::E2eeModel::makeUserKeys(user);
        _otherKeys = Testing::E2eeModel::makeUserKeys(user);
        QVERIFY(!_keys.certificate.isEmpty() && !_otherKeys.certificate.isEmpty());
        // The server's copy of the private key, made by the reference with the current derivation.
        QVERIFY(writeFile(_dir.filePath(QStringLiteral("key.pem")), _keys.privateKey));
        // The arguments are digest, iterations, passphrase, 40 random bytes as 80 hex digits, and
        // the path of the key file. The digest and iterations are the same as in the first row of
        // restoreFromEachDerivation_data.
        const auto stored = runReference({QStringLiteral("private-key-encrypt"), QStringLiteral("sha256"),
            QStringLiteral("600000"), passphrase, QString::fromLatin1(EncryptionHelper::generateRandom(40).toHex()),
            _dir.filePath(QStringLiteral("key.pem"))});
        QVERIFY_REFERENCE(stored);
        _storedPrivateKey = stored.output;
    }

    // Each state of keychain and server, with and without permission to make keys: the requests in
    // order, the outcome and the keychain entries afterwards.
    void lifecycle_data()
    {
        // The columns keychain, server and generationAllowed describe the start, the others the
        // expected end. newMnemonic doubles as the expected argument of initializationFinished, so
        // it is true only where keys are generated.
        QTest::addColumn<KeychainState>("keychain");
        QTest::addColumn<ServerState>("server");
        QTest::addColumn<bool>("generationAllowed");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("newMnemonic");
        QTest::addColumn<QStringList>("entriesAfter");

        // With complete keys in the keychain, the set-up only asks whether the server still has
        // both parts. The server's key is not requested on this path.
        const QStringList check {QStringLiteral("GET public-key"), QStringLiteral("GET private-key")};
        // A restore also needs the server's key, and asks for it before the private key. A
        // certificate that this key does not validate therefore never leads to a question for the
        // words, see boundedValidation.
        const QStringList restore {
            QStringLiteral("GET public-key"), QStringLiteral("GET server-key"), QStringLiteral("GET private-key")};
        // The certificate is signed before the server's key is fetched, and the private key is
        // uploaded last.
        const QStringList generate {QStringLiteral("GET public-key"), QStringLiteral("POST public-key"),
            QStringLiteral("GET server-key"), QStringLiteral("POST private-key")};
        // What is left when a filled keychain is forgotten: certificate, private key and mnemonic
        // are deleted, the "_e2e-public" entry stays.
        const QStringList onlyPublic {QStringLiteral("_e2e-public")};
        // Restoring writes no "_e2e-public" entry. It appears after a restore only if it was there
        // before.
        const QStringList restored {
            QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-mnemonic"), QStringLiteral("_e2e-private")};

        // Runs four start states with each permission. The suffix becomes part of the row name,
        // which keeps the names distinct, for example "nowhere, generation allowed" and "nowhere,
        // generation not allowed".
        for (const bool allowed : {true, false}) {
            const char *suffix = allowed ? ", generation allowed" : ", generation not allowed";
            QTest::addRow("keychain and server%s", suffix)
                << KeychainState::Matching << ServerState::Keys << allowed << check << true << false << allEntries;
            // A server without the certificate ends the set-up after one request and the local
            // keys are forgotten. Even with permission no new keys are made in the same run.
            QTest::addRow("keychain only%s", suffix)
                << KeychainState::Matching << ServerState::Empty << allowed
                << QStringList {QStringLiteral("GET public-key")} << false << false << onlyPublic;
            // The requests are the same with and without permission, since the private key is
            // fetched before the words are needed. Without permission the set-up then ends
            // uninitialized and leaves no entries.
            QTest::addRow("server only%s", suffix) << KeychainState::Empty << ServerState::Keys << allowed << restore
                                                   << allowed << false << (allowed ? restored : QStringList());
            // Without permission the set-up stops once the first request has shown that the server
            // has no certificate either.
            QTest::addRow("nowhere%s", suffix) << KeychainState::Empty << ServerState::Empty << allowed
                                               << (allowed ? generate : QStringList {QStringLiteral("GET public-key")})
                                               << allowed << allowed << (allowed ? allEntries : QStringList());
        }
        // The first answer already shows the difference, so the private key is not requested.
        QTest::newRow("keychain keys differ from the server's")
            << KeychainState::Stale << ServerState::Keys << true << QStringList {QStringLiteral("GET public-key")}
            << false << false << onlyPublic;
        // The certificate matches, so the set-up goes on to the private key, and its absence makes
        // the engine forget the local keys as well.
        QTest::newRow("server lost the private key")
            << KeychainState::Matching << ServerState::CertificateOnly << true << check << false << false << onlyPublic;
        // Keys without the words are not enough: the full restore path runs and asks for them.
        // Four entries remain, against three in restored, because fillKeychain had put
        // "_e2e-public" there.
        QTest::newRow("keychain without mnemonic")
            << KeychainState::WithoutMnemonic << ServerState::Keys << true << restore << true << false << allEntries;
    }

    void lifecycle()
    {
        QFETCH(KeychainState, keychain);
        QFETCH(ServerState, server);
        QFETCH(bool, generationAllowed);
        QFETCH(QStringList, requests);
        QFETCH(bool, initialized);
        QFETCH(bool, newMnemonic);
        QFETCH(QStringList, entriesAfter);

        // The order below is fixed: keychain, server, permissions and the prompt's answer must be
        // in place before initialize starts to use them.
        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        fillKeychain(fixture, keychain);
        fillServer(fixture, server);
        if (generationAllowed)
            allowGeneration(fixture.account);
        // Queued in each row, also where no question is expected. In "server only, generation not
        // allowed" a question asked by mistake would be answered correctly, the engine would be
        // initialized, and the row would fail.
        fixture.prompt.passphrases.enqueue(mnemonic);

        const auto finished = initialize(fixture);
        QVERIFY(finished);
        // Compared with newMnemonic and not with initialized: the row "keychain and server" ends
        // initialized but reports false.
        QCOMPARE(*finished, newMnemonic);
        QCOMPARE(fixture.requestLog(), requests);
        // A failed set-up forgets the keys; the mnemonic goes when the keychain has deleted it.
        QTRY_COMPARE(fixture.engine().isInitialized(), initialized);
        // Polled because keychain writes and deletions may still be under way when
        // initializationFinished arrives.
        QTRY_COMPARE(presentEntries(fixture), entriesAfter);
        if (initialized) {
            QVERIFY(!fixture.engine().getPrivateKey().isEmpty());
            // The engine must end with the certificate the server holds, whether it was read from
            // the keychain, downloaded or just signed.
            QCOMPARE(fixture.engine().getCertificate().toPem(), fixture.model.publicKey(user));
        } else {
            QTRY_VERIFY(!fixture.engine().sensitiveDataRemaining());
        }
    }

    // New keys: the keychain receives mnemonic, private key and public key before the server signs,
    // then private key, certificate and mnemonic; the server's copy of the private key opens with
    // the mnemonic in the reference. In the in-memory keychain and in the system's.
    void firstSetUp_data() { CredentialsTest::addBackendRows(); }

    // Follows one generation of keys through the four places that must agree afterwards: the
    // engine, the keychain, the server model and the independent reference.
    void firstSetUp()
    {
        QFETCH(bool, systemKeychain);
        E2eeServerFixture fixture(systemKeychain);
        QVERIFY(fixture.server.listening);
        allowGeneration(fixture.account);
        // The keychain writes done when the set-up reports its end.
        QStringList writesAtEnd;
        // The order of writes can be checked only where the fixture has its in-memory keychain,
        // which records its operations. For the system's keychain just the final entries are
        // compared.
        if (fixture.keychain) {
            // Takes a copy of the list at the moment of the signal. Reading it after initialize
            // had returned could include writes made later and hide that the signal came too
            // early.
            connect(&fixture.engine(), &ClientSideEncryption::initializationFinished, this,
                [&] { writesAtEnd = fixture.keychain->keys(KeychainBackend::Operation::Write); });
        }

        const auto finished = initialize(fixture);
        QVERIFY(finished);
        // True, because new keys came with a new mnemonic.
        QVERIFY(*finished);

        if (fixture.keychain) {
            QStringList expected;
            // Mnemonic and private key appear twice: once before the signing request, so that they
            // are already stored when the server first learns of the public key, and once more
            // after the set-up has succeeded.
            for (const char *suffix :
                {"_e2e-mnemonic", "_e2e-private", "_e2e-public", "_e2e-private", "_e2e-certificate", "_e2e-mnemonic"})
                expected.append(ownEntry(fixture.account, QString::fromLatin1(suffix)));
            QCOMPARE(writesAtEnd, expected);
        }

        // The signing request's subject, as the server signed it.
        const QSslCertificate certificate = fixture.engine().getCertificate();
        // The common name has to be the user id, since certificates of other users are matched by
        // it, see otherUsersCertificates. State and locality only have to be present.
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList {user});
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CountryName), QStringList {QStringLiteral("DE")});
        QCOMPARE(certificate.subjectInfo(QSslCertificate::Organization), QStringList {QStringLiteral("Corvyn")});
        QVERIFY(!certificate.subjectInfo(QSslCertificate::StateOrProvinceName).isEmpty());
        QVERIFY(!certificate.subjectInfo(QSslCertificate::LocalityName).isEmpty());
        QCOMPARE(fixture.model.publicKey(user), certificate.toPem());
        QCOMPARE(*fixture.entry(QStringLiteral("_e2e-certificate")), certificate.toPem());
        // The keychain holds the private key in the same form as getPrivateKey returns it; it is
        // converted to PEM only for the comparison with the reference below.
        QCOMPARE(*fixture.entry(QStringLiteral("_e2e-private")), fixture.engine().getPrivateKey());

        const QString words = fixture.engine().getMnemonic();
        const QStringList wordList = words.split(QLatin1Char(' '));
        // A set drops repeated words, so twelve words with one repetition would give 11 and fail.
        QCOMPARE(QSet<QString>(wordList.cbegin(), wordList.cend()).size(), 12);
        QCOMPARE(QString::fromUtf8(*fixture.entry(QStringLiteral("_e2e-mnemonic"))), words);

        // The stored text has three parts separated by '|'. The second and third are base64 and
        // decode to 12 and 40 bytes; the first is checked by decrypting the whole with the
        // reference.
        const QByteArray stored = fixture.model.privateKey(user);
        const QList<QByteArray> parts = stored.split('|');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 12);
        QCOMPARE(QByteArray::fromBase64(parts.at(2)).size(), 40);
        // Blanks are removed and the words lowered, as in the constant passphrase: "Abandon
        // ability" would become "abandonability".
        const auto opened = runReference({QStringLiteral("private-key-decrypt"),
            QString(words).remove(QLatin1Char(' ')).toLower(), QString::fromLatin1(stored)});
        QVERIFY_REFERENCE(opened);
        // Both sides are compared as PEM text. The engine's side is trimmed because the final line
        // break that PEM ends with is not part of the reference's output.
        QCOMPARE(opened.output, EncryptionHelper::privateKeyToPem(fixture.engine().getPrivateKey()).trimmed());
    }

    // A known mnemonic is kept for the new keys.
    void generationKeepsKnownMnemonic()
    {
        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        allowGeneration(fixture.account);
        // Puts a mnemonic into memory before the set-up, while keychain and server are still
        // empty, so that initialize generates keys with the words already known.
        fixture.engine().generateMnemonic();
        const QString known = fixture.engine().getMnemonic();
        const auto finished = initialize(fixture);
        QVERIFY(finished);
        QCOMPARE(fixture.engine().getMnemonic(), known);
        // Comparing the engine's words alone would not show which ones were used. Opening the
        // uploaded private key with the known words proves that it was encrypted with them.
        const auto opened = runReference({QStringLiteral("private-key-decrypt"),
            QString(known).remove(QLatin1Char(' ')), QString::fromLatin1(fixture.model.privateKey(user))});
        QVERIFY_REFERENCE(opened);
    }

    // The server's copy made with each derivation that has been used opens with the mnemonic,
    // typed in capitals and with double spaces; nothing is uploaded again.
    void restoreFromEachDerivation_data()
    {
        // Both columns are strings because they go unchanged to the reference program as
        // arguments.
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("iterations");
        QTest::newRow("SHA-256, 600000 iterations") << QStringLiteral("sha256") << QStringLiteral("600000");
        QTest::newRow("SHA-1, 600000 iterations") << QStringLiteral("sha1") << QStringLiteral("600000");
        QTest::newRow("SHA-1, 1024 iterations") << QStringLiteral("sha1") << QStringLiteral("1024");
    }

    void restoreFromEachDerivation()
    {
        QFETCH(QString, digest);
        QFETCH(QString, iterations);
        // Encrypts the same key file as initTestCase, with the row's digest and iterations, so the
        // restored key can be compared with _keys in each row.
        const auto stored = runReference({QStringLiteral("private-key-encrypt"), digest, iterations, passphrase,
            QString::fromLatin1(EncryptionHelper::generateRandom(40).toHex()),
            _dir.filePath(QStringLiteral("key.pem"))});
        QVERIFY_REFERENCE(stored);

        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.model.setPublicKey(user, _keys.certificate);
        fixture.model.setPrivateKey(user, stored.output);
        // Asking for the words is enough for a restore; the permission to generate keys stays
        // unset.
        fixture.account->setAskUserForMnemonic(true);
        // Gives "ABANDON  ABILITY  ABLE" and so on. The engine must bring this back to the joined
        // lower-case form before deriving the key, or the stored copy would not open.
        const QString typed = mnemonic.toUpper().replace(QLatin1Char(' '), QStringLiteral("  "));
        fixture.prompt.passphrases.enqueue(typed);

        const auto finished = initialize(fixture);
        QVERIFY(finished);
        // False and yet initialized: the words were the user's own, so there is no new mnemonic to
        // report.
        QVERIFY(!*finished);
        QVERIFY(fixture.engine().isInitialized());
        QCOMPARE(fixture.engine().getPrivateKey(), _keys.privateKey);
        // The mnemonic is kept exactly as typed, capitals and double blanks included. Only the
        // derivation uses the normalized form.
        QCOMPARE(fixture.engine().getMnemonic(), typed);
        // A copy made with an older derivation stays on the server byte for byte; restoring does
        // not encrypt it anew.
        QCOMPARE(fixture.model.privateKey(user), stored.output);
        QVERIFY(!fixture.requestLog().contains(QStringLiteral("POST private-key")));
        // Polled, as the words may reach the keychain only after the set-up has reported its end.
        QTRY_COMPARE(fixture.entry(QStringLiteral("_e2e-mnemonic")), std::optional<QByteArray>(typed.toUtf8()));
        // One question means that the typed words were accepted at the first attempt, whichever
        // derivation the copy needed.
        QCOMPARE(fixture.prompt.passphraseLabels.size(), 1);
        QVERIFY(fixture.prompt.passphraseLabels.first().contains(QStringLiteral("Username: alice")));
    }

    // A wrong passphrase gets a warning and the question again, pre-filled; it never becomes the
    // mnemonic. Cancelling then forgets everything.
    void wrongPassphrase_data()
    {
        QTest::addColumn<bool>("thenRight");
        QTest::newRow("then the right one") << true;
        QTest::newRow("then cancel") << false;
    }

    void wrongPassphrase()
    {
        QFETCH(bool, thenRight);
        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        fillServer(fixture, ServerState::Keys);
        fixture.account->setAskUserForMnemonic(true);
        const QString wrong = QStringLiteral("zoo zoo zoo");
        // The prompt answers from this queue in order: first the wrong words, then either the
        // right ones or, for the cancelled row, a null string.
        fixture.prompt.passphrases.enqueue(wrong);
        fixture.prompt.passphrases.enqueue(thenRight ? mnemonic : QString());
        QList<bool> initializedWhenAsked;
        // Records the engine's state inside the signal. The single true expected below means that
        // the signal comes once, and only when the engine can already be used.
        connect(&fixture.engine(), &ClientSideEncryption::canEncryptChanged, this,
            [&] { initializedWhenAsked.append(fixture.engine().isInitialized()); });

        const auto finished = initialize(fixture);
        QVERIFY(finished);
        // The first question comes empty, the second with the rejected words, so that the user can
        // correct a typing error.
        QCOMPARE(fixture.prompt.passphrasePrefills, (QStringList {QString(), wrong}));
        QCOMPARE(fixture.prompt.warnings, QStringList {QStringLiteral("Wrong passphrase")});
        QCOMPARE(fixture.engine().isInitialized(), thenRight);
        // Checked in both rows: the rejected words must not stay behind as the mnemonic after a
        // cancellation either.
        QVERIFY(fixture.engine().getMnemonic() != wrong);
        if (thenRight) {
            QCOMPARE(fixture.engine().getMnemonic(), mnemonic);
            QCOMPARE(initializedWhenAsked, QList<bool> {true});
        } else {
            QTRY_VERIFY(!fixture.engine().sensitiveDataRemaining());
            QVERIFY(presentEntries(fixture).isEmpty());
        }
    }

    // Failures of the server: 404, 409, 423 and 500 answers and no answer at all. The set-up ends
    // with false; failures of the public key, the server key and the signing forget what was
    // loaded, those of the private key keep the certificate.
    void serverFailures_data()
    {
        // The list in requests ends with the request that fails, which shows that nothing is sent
        // after a failure.
        QTest::addColumn<ServerState>("server");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("status"); // 0: no answer
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("certificateKept");
        QTest::addColumn<QStringList>("entriesAfter");

        const QString get = QStringLiteral("GET public-key");
        const QString serverKey = QStringLiteral("GET server-key");
        QTest::newRow("public key, 500") << ServerState::Keys << QByteArray("GET") << QStringLiteral("public-key")
                                         << 500 << QStringList {get} << false << QStringList();
        QTest::newRow("public key, 423") << ServerState::Keys << QByteArray("GET") << QStringLiteral("public-key")
                                         << 423 << QStringList {get} << false << QStringList();
        QTest::newRow("public key, no answer") << ServerState::Keys << QByteArray("GET") << QStringLiteral("public-key")
                                               << 0 << QStringList {get} << false << QStringList();
        QTest::newRow("server key, 500") << ServerState::Keys << QByteArray("GET") << QStringLiteral("server-key")
                                         << 500 << QStringList {get, serverKey} << false << QStringList();
        QTest::newRow("server key, 404") << ServerState::Keys << QByteArray("GET") << QStringLiteral("server-key")
                                         << 404 << QStringList {get, serverKey} << false << QStringList();
        // The certificate has been downloaded and validated by now, so it stays in memory, though
        // the engine is not initialized and nothing is written to the keychain.
        QTest::newRow("private key, 500")
            << ServerState::Keys << QByteArray("GET") << QStringLiteral("private-key") << 500
            << QStringList {get, serverKey, QStringLiteral("GET private-key")} << true << QStringList();
        // The empty resource means that no failure is installed. The server simply has no private
        // key for this user, and the status of this row is not used.
        QTest::newRow("private key, missing")
            << ServerState::CertificateOnly << QByteArray() << QString() << 404
            << QStringList {get, serverKey, QStringLiteral("GET private-key")} << true << QStringList();
        // The empty server leads to the generation of keys. "_e2e-public" is written before the
        // signing request and is not among the entries that forgetting deletes, so it remains.
        QTest::newRow("signing, 500") << ServerState::Empty << QByteArray("POST") << QStringLiteral("public-key") << 500
                                      << QStringList {get, QStringLiteral("POST public-key")} << false
                                      << QStringList {QStringLiteral("_e2e-public")};
        // Here the certificate is already signed, but the upload of the private key fails. Unlike
        // a failed download, this drops the certificate too.
        QTest::newRow("storing the private key, 409")
            << ServerState::Empty << QByteArray("POST") << QStringLiteral("private-key") << 409
            << QStringList {get, QStringLiteral("POST public-key"), serverKey, QStringLiteral("POST private-key")}
            << false << QStringList {QStringLiteral("_e2e-public")};
    }

    void serverFailures()
    {
        QFETCH(ServerState, server);
        QFETCH(QByteArray, method);
        QFETCH(QString, resource);
        QFETCH(int, status);
        QFETCH(QStringList, requests);
        QFETCH(bool, certificateKept);
        QFETCH(QStringList, entriesAfter);

        // The timeout is a static shared by the network jobs. It is shortened so that the "no
        // answer" row ends quickly, and must be set before the set-up creates its jobs.
        const int previousTimeout = std::exchange(AbstractNetworkJob::httpTimeout, 2);
        // Restores the timeout on each way out, including the early return of a failed QVERIFY;
        // otherwise the later tests would run with the short one.
        const auto restoreTimeout
            = qScopeGuard([previousTimeout] { AbstractNetworkJob::httpTimeout = previousTimeout; });
        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        fillServer(fixture, server);
        allowGeneration(fixture.account);
        // An empty resource marks the row in which the server state itself is the failure.
        if (!resource.isEmpty())
            fixture.fail(method, resource, status);

        const auto finished = initialize(fixture);
        QVERIFY(finished);
        QVERIFY(!*finished);
        QCOMPARE(fixture.requestLog(), requests);
        // isNull is negated so that both sides say "a certificate is there".
        QCOMPARE(!fixture.engine().getCertificate().isNull(), certificateKept);
        QTRY_VERIFY(!fixture.engine().isInitialized());
        QTRY_COMPARE(presentEntries(fixture), entriesAfter);
    }

    // A server whose key never validates the user's certificate ends the set-up after three rounds.
    void boundedValidation()
    {
        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        // The last argument, false, gives a certificate that the server's key did not sign. It is
        // valid from yesterday until tomorrow, so the missing signature is the only reason to
        // reject it.
        fixture.model.setPublicKey(user,
            fixture.model
                .makeUserKeys(user, QDateTime::currentDateTimeUtc().addDays(-1),
                    QDateTime::currentDateTimeUtc().addDays(1), false)
                .certificate);
        fixture.model.setPrivateKey(user, _storedPrivateKey);
        allowGeneration(fixture.account);

        const auto finished = initialize(fixture);
        QVERIFY(finished);
        QVERIFY(!*finished);
        // Three rounds of two requests, six in all. The private key is never requested, and
        // nothing is posted although generation is allowed.
        QStringList rounds;
        for (int round = 0; round < 3; ++round)
            rounds << QStringLiteral("GET public-key") << QStringLiteral("GET server-key");
        QCOMPARE(fixture.requestLog(), rounds);
        QVERIFY(fixture.prompt.passphraseLabels.isEmpty());
    }

    // Without the end-to-end capability, initialize reports false before it returns. The count is
    // therefore checked without waiting, and neither keychain nor server is contacted.
    void noServerSupport()
    {
        E2eeServerFixture fixture;
        fixture.account->setCapabilities({});
        QSignalSpy finished(&fixture.engine(), &ClientSideEncryption::initializationFinished);
        fixture.engine().initialize(nullptr);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!finished.first().first().toBool());
        QVERIFY(fixture.keychain->requests.isEmpty());
        QVERIFY(fixture.requestLog().isEmpty());
    }

    // Without an installed prompt the questions are modal dialogs: the passphrase shown as typed
    // and pre-filled, the PIN hidden, warnings with one button.
    void defaultDialogs()
    {
        // No fixture is created here, as its prompt would answer in place of the dialogs.
        ClientSideEncryptionPrompt &dialogs = ClientSideEncryptionPrompt::current();
        QLineEdit::EchoMode echo = QLineEdit::NoEcho;
        QString prefilled;
        // Prepares the reply to the next dialog and must be called before the question is asked:
        // the question blocks until the dialog is closed.
        const auto answer = [&](const QString &text) {
            // The timer fires inside the event loop that the modal dialog runs, when the dialog is
            // the active modal widget. The text is captured by value because the lambda runs after
            // answer has returned; echo and prefilled outlive it.
            QTimer::singleShot(0, this, [&echo, &prefilled, text] {
                auto dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                echo = dialog->textEchoMode();
                prefilled = dialog->textValue();
                dialog->setTextValue(text);
                dialog->accept();
            });
        };
        answer(QStringLiteral("typed words"));
        QCOMPARE(dialogs.askPassphrase(QStringLiteral("title"), QStringLiteral("label"), QStringLiteral("last")),
            std::optional<QString>(QStringLiteral("typed words")));
        QCOMPARE(echo, QLineEdit::Normal);
        QCOMPARE(prefilled, QStringLiteral("last"));

        // The echo mode is overwritten by this second reply, so the check below sees the PIN
        // dialog and not the passphrase dialog before it.
        answer(pin());
        QCOMPARE(
            dialogs.askPin(nullptr, QStringLiteral("title"), QStringLiteral("label")), std::optional<QString>(pin()));
        QCOMPARE(echo, QLineEdit::Password);

        // Closing the dialog without accepting must give nullopt, which callers can tell apart
        // from an empty text.
        QTimer::singleShot(0, this, [] {
            auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->reject();
        });
        QCOMPARE(dialogs.askPassphrase(QStringLiteral("title"), QStringLiteral("label"), QString()), std::nullopt);

        // The warning blocks until its box is closed, so here too the reply is scheduled first.
        // Without it the test would hang.
        QTimer::singleShot(0, this, [] {
            auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            box->accept();
        });
        dialogs.showWarning(nullptr, QStringLiteral("title"), QStringLiteral("text"));
    }

    // With nothing in memory, forgetting still reports its end, and does so before it returns. It
    // announces no change of canEncrypt and leaves the keychain alone.
    void forgetNothing()
    {
        E2eeServerFixture fixture;
        QSignalSpy forgotten(&fixture.engine(), &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy canEncrypt(&fixture.engine(), &ClientSideEncryption::canEncryptChanged);
        fixture.engine().forgetSensitiveData();
        QCOMPARE(forgotten.size(), 1);
        QVERIFY(canEncrypt.isEmpty());
        QVERIFY(fixture.keychain->requests.isEmpty());
    }

    // Without credentials the keychain entries cannot be named, but nothing stays in memory.
    void forgetWithoutCredentials()
    {
        TemporaryConfigFolders configFolders;
        // An account made this way has no credentials set, so the engine is filled by hand with
        // mnemonic, private key, certificate and token fingerprint.
        const AccountPtr account = Account::create();
        ClientSideEncryption &engine = *account->e2e();
        engine.generateMnemonic();
        engine.setPrivateKey(_keys.privateKey);
        engine.setCertificate(QSslCertificate(_keys.certificate, QSsl::Pem));
        engine.usbTokenInformation()->setSha256Fingerprint("fingerprint");
        QSignalSpy forgotten(&engine, &ClientSideEncryption::sensitiveDataForgotten);

        engine.forgetSensitiveData();
        // No waiting: with no keychain entry to delete, the forgetting has to finish within the
        // call.
        QCOMPARE(forgotten.size(), 1);
        QVERIFY(!engine.sensitiveDataRemaining());
        QVERIFY(engine.getMnemonic().isEmpty());
        QVERIFY(engine.getPrivateKey().isEmpty());
        QVERIFY(!engine.usbTokenInformation()->isSetup());
    }

    // A keychain deletion that ends after a new mnemonic was set (by a restore) leaves it alone.
    void lateDeletionKeepsNewerMnemonic_data()
    {
        QTest::addColumn<bool>("newMnemonic");
        QTest::newRow("no new mnemonic") << false;
        QTest::newRow("new mnemonic meanwhile") << true;
    }

    // The mnemonic leaves memory only when the keychain reports its deletion. A restore may set
    // new words in between, and the late report must not clear them.
    void lateDeletionKeepsNewerMnemonic()
    {
        // The keychain answers after the forgetting has returned, as every keychain does.
        QFETCH(bool, newMnemonic);
        E2eeServerFixture fixture;
        fixture.engine().generateMnemonic();
        // Created before the forgetting starts, so that the report of the deletion cannot be
        // missed.
        QSignalSpy mnemonicDeleted(&fixture.engine(), &ClientSideEncryption::mnemonicDeleted);
        fixture.engine().forgetSensitiveData();
        // Falls between the start of the deletion and its report, because the event loop does not
        // run until the wait below.
        if (newMnemonic)
            fixture.engine().generateMnemonic();
        const QString current = fixture.engine().getMnemonic();
        QVERIFY(mnemonicDeleted.wait());
        QCOMPARE(fixture.engine().getMnemonic(), newMnemonic ? current : QString());
    }

    // Other users' certificates: only those asked for, whose common name is the user id, signed by
    // the server's key and currently valid.
    void otherUsersCertificates_data()
    {
        // expected has to be in alphabetical order, since the test sorts the user ids it finds.
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("onServer"); // user id, or "user=holder" for another's certificate
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("requests");

        // The server's key is requested only when a certificate for one of the users asked for has
        // arrived. If none matches, the first request is the last.
        const QStringList both {QStringLiteral("GET public-key"), QStringLiteral("GET server-key")};
        const QStringList one {QStringLiteral("GET public-key")};
        QTest::newRow("asked for") << QStringList {QStringLiteral("bob")}
                                   << QStringList {QStringLiteral("bob"), QStringLiteral("carol")}
                                   << QStringList {QStringLiteral("bob")} << both;
        QTest::newRow("two users") << QStringList {QStringLiteral("bob"), QStringLiteral("carol")}
                                   << QStringList {QStringLiteral("bob"), QStringLiteral("carol")}
                                   << QStringList {QStringLiteral("bob"), QStringLiteral("carol")} << both;
        // Carol's certificate, correctly signed, is served under bob's id. The result stays empty
        // because the common name does not match.
        QTest::newRow("certificate of another user")
            << QStringList {QStringLiteral("bob")} << QStringList {QStringLiteral("bob=carol")} << QStringList()
            << both;
        QTest::newRow("not signed by the server")
            << QStringList {QStringLiteral("bob")} << QStringList {QStringLiteral("bob=self-signed")} << QStringList()
            << both;
        QTest::newRow("expired") << QStringList {QStringLiteral("bob")} << QStringList {QStringLiteral("bob=expired")}
                                 << QStringList() << both;
        // User ids are compared with regard to case, so "Bob" finds nothing in an answer for
        // "bob".
        QTest::newRow("letter case differs")
            << QStringList {QStringLiteral("Bob")} << QStringList {QStringLiteral("bob")} << QStringList() << one;
        QTest::newRow("nobody") << QStringList() << QStringList {QStringLiteral("bob")} << QStringList() << one;
    }

    void otherUsersCertificates()
    {
        QFETCH(QStringList, asked);
        QFETCH(QStringList, onServer);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, requests);

        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QHash<QString, QByteArray> served;
        // Splits the row's entry at '=': "bob=carol" gives the user id bob and the kind carol,
        // while plain "bob" gives an empty kind and so bob's own certificate.
        for (const QString &entry : std::as_const(onServer)) {
            const QString userId = entry.section(QLatin1Char('='), 0, 0);
            const QString kind = entry.section(QLatin1Char('='), 1);
            QByteArray certificate;
            // Each kind breaks one condition only. The self-signed one has valid dates, the
            // expired one is signed but ended yesterday, and any other kind is the name of the
            // certificate's holder.
            if (kind == u"self-signed")
                certificate = fixture.model.makeUserKeys(userId, now.addDays(-1), now.addDays(1), false).certificate;
            else if (kind == u"expired")
                certificate = fixture.model.makeUserKeys(userId, now.addDays(-10), now.addDays(-1)).certificate;
            else
                certificate = fixture.model.makeUserKeys(kind.isEmpty() ? userId : kind).certificate;
            fixture.model.setPublicKey(userId, certificate);
            // Keeps the PEM text as served, so that the result can be compared with it and not
            // just its user id.
            served.insert(userId, certificate);
        }

        QSignalSpy fetched(&fixture.engine(), &ClientSideEncryption::certificatesFetchedFromServer);
        fixture.engine().getUsersPublicKeyFromServer(asked);
        QVERIFY(fetched.wait());
        const auto results = fetched.first().first().value<QHash<QString, CorvynSslCertificate>>();
        QStringList found = results.keys();
        found.sort();
        QCOMPARE(found, expected);
        // A matching user id alone would not show that the right certificate was returned, so the
        // contents are compared too.
        for (const QString &userId : std::as_const(expected))
            QCOMPARE(QSslCertificate(*results.value(userId).get()).toPem(), served.value(userId));
        QCOMPARE(fixture.requestLog(), requests);
        const auto keysRequests
            = fixture.server.server.requests("GET", fixture.model.apiPath(2) + QStringLiteral("public-key"));
        // One request serves all the users asked for, instead of one for each.
        QCOMPARE(keysRequests.size(), 1);
        // The parameter "users" is a JSON array of the ids, so bob and carol are sent as
        // ["bob","carol"]. It is fully decoded first, because the query is percent-encoded.
        const QByteArray usersQuery
            = keysRequests.first().query.queryItemValue(QStringLiteral("users"), QUrl::FullyDecoded).toUtf8();
        QCOMPARE(QJsonDocument::fromJson(usersQuery).array().toVariantList(), QVariant(asked).toList());
    }

    // Other users' certificates cached in the keychain: read back as written, checked when read.
    void cachedCertificates()
    {
        // One fixture is used throughout, as the later steps rely on the entry that the first one
        // writes for bob.
        E2eeServerFixture fixture;
        const QSslCertificate bob(fixture.model.makeUserKeys(QStringLiteral("bob")).certificate, QSsl::Pem);
        const QSslCertificate carol(fixture.model.makeUserKeys(QStringLiteral("carol")).certificate, QSsl::Pem);
        QSignalSpy written(&fixture.engine(), &ClientSideEncryption::certificateWriteComplete);
        QSignalSpy read(&fixture.engine(), &ClientSideEncryption::certificateFetchedFromKeychain);

        fixture.engine().writeCertificate(QStringLiteral("bob"), bob);
        QVERIFY(written.wait());
        QCOMPARE(written.first().first().value<QSslCertificate>(), bob);
        // Checks the entry's name as well: the application name together with a key made from the
        // account's URL, the suffixed name and the user id.
        QVERIFY(fixture.keychain->entries.contains({Theme::instance()->appName(),
            AbstractCredentials::keychainKey(
                fixture.account->url().toString(), QStringLiteral("bob_e2e-certificate"), QStringLiteral("bob"))}));

        fixture.engine().fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QVERIFY(read.wait());
        // takeFirst empties the spy, so the next read is again the first one in it.
        QCOMPARE(read.takeFirst().first().value<QSslCertificate>(), bob);

        // An entry that does not exist still ends with the signal, carrying a null certificate, so
        // a caller is not left waiting.
        fixture.engine().fetchCertificateFromKeyChain(QStringLiteral("dave"));
        QVERIFY(read.wait());
        QVERIFY(read.takeFirst().first().value<QSslCertificate>().isNull());

        // A certificate cached for bob that names carol is not bob's.
        fixture.engine().writeCertificate(QStringLiteral("bob"), carol);
        // The spy on writes has not been emptied since the first one, hence two.
        QTRY_COMPARE(written.size(), 2);
        fixture.engine().fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QVERIFY(read.wait());
        QVERIFY(read.takeFirst().first().value<QSslCertificate>().isNull());
    }
};

// The dialogs in defaultDialogs need the QApplication that this macro creates. The moc file is
// included below because the class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestKeyLifecycle)
#include "testkeylifecycle.moc"
