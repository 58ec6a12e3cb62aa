// The user's certificate: validity flags and purpose against a CA made for the test, fingerprints,
// and the certificate side of the account's encryption object.
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/corvynsslcertificate.h"
#include "e2ee/pkey.h"
#include "e2eetesthelpers.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <openssl/evp.h>

using namespace Qiv;
using namespace TestHelpers;

// Exercises CertificateInformation and ClientSideEncryption with certificates and keys that
// runReference() is asked to write into a temporary directory. initTestCase() has to come first,
// as Qt Test arranges: it fills the directory and adds the CA to the process-wide default TLS
// configuration, on which the later verification results depend. Small helpers load a certificate
// or key by file stem and pair the two into a software-type object, so a slot names its material
// with one word such as "valid" or "twin". Beyond those files and that configuration the slots
// share no state; each builds its own objects.
class TestCertificateInformation : public QObject
{
    Q_OBJECT

    QTemporaryDir _certificates;

    // Data that is not valid PEM gives a null certificate instead of an error, which is why
    // initTestCase() checks one for null before the other slots build on them.
    QSslCertificate certificate(const QString &stem) const
    {
        return QSslCertificate(readFile(_certificates.filePath(stem + QStringLiteral(".pem"))), QSsl::Pem);
    }
    // Hands back the bytes of the key file unparsed, so tests can compare them one to one with
    // what the objects return as private key data.
    QByteArray privateKey(const QString &stem) const
    {
        return readFile(_certificates.filePath(stem + QStringLiteral(".key")));
    }
    // Key and certificate come from the same stem and so belong together. A test that needs a
    // mismatched pair or another type calls the constructor itself.
    CertificateInformation software(const QString &stem) const
    {
        return CertificateInformation(
            CertificateInformation::SoftwareCorvynCertificate, privateKey(stem), certificate(stem));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failed check in initTestCase() makes Qt Test skip the test functions, so a missing
        // directory does not show up as a row of misleading certificate errors.
        QVERIFY(_certificates.isValid());
        QVERIFY_REFERENCE(runReference({QStringLiteral("certificates"), _certificates.path()}));
        // The test CA joins the trusted authorities, as a system CA would be.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // This changes a copy of the default configuration; the CA counts only once the copy is
        // set back on the next line. Without it "valid" would fail verification for want of a
        // known issuer.
        configuration.addCaCertificate(certificate(QStringLiteral("ca")));
        QSslConfiguration::setDefaultConfiguration(configuration);
        QVERIFY(!certificate(QStringLiteral("valid")).isNull());
    }

    void verification_data()
    {
        QTest::addColumn<QString>("stem");
        // The whole list is compared, so the order and the number of errors matter as well as
        // their codes.
        QTest::addColumn<QList<QSslError::SslError>>("errors");
        // What a token certificate made from this stem must answer. The software variant can
        // encrypt in each row and needs no column.
        QTest::addColumn<bool>("canEncrypt");
        using E = QSslError;
        QTest::newRow("valid, e-mail protection") << "valid" << QList<E::SslError> {} << true;
        // A missing purpose is reported but does not block: this row and the next expect
        // InvalidPurpose together with canEncrypt true, while the date and trust errors further
        // down turn it off.
        QTest::newRow("valid, no usage") << "no-usage" << QList<E::SslError> {E::InvalidPurpose} << true;
        QTest::newRow("valid, server usage only") << "server-usage" << QList<E::SslError> {E::InvalidPurpose} << true;
        QTest::newRow("expired") << "expired" << QList<E::SslError> {E::CertificateExpired} << false;
        QTest::newRow("not yet valid") << "not-yet-valid" << QList<E::SslError> {E::CertificateNotYetValid} << false;
        QTest::newRow("untrusted") << "untrusted"
                                   << QList<E::SslError> {E::UnableToGetLocalIssuerCertificate,
                                          E::UnableToVerifyFirstCertificate}
                                   << false;
        QTest::newRow("self-signed") << "self-signed" << QList<E::SslError> {E::SelfSignedCertificate} << false;
    }

    // The purpose check adds one error when e-mail protection is missing; the validity flags of a
    // token certificate follow the verification alone.
    void verification()
    {
        QFETCH(QString, stem);
        QFETCH(QList<QSslError::SslError>, errors);
        QFETCH(bool, canEncrypt);
        // Only the codes are collected, because a QSslError also carries a certificate that the
        // rows do not state.
        QList<QSslError::SslError> found;
        for (const QSslError &error : software(stem).verify())
            found.append(error.error());
        QCOMPARE(found, errors);

        // The capture starts before the object is built, so a message logged during construction
        // is caught as well as one from canEncrypt().
        const CryptoLogCapture log;
        const CertificateInformation checked(CertificateInformation::HardwareCertificate, {}, certificate(stem));
        QCOMPARE(checked.canEncrypt(), canEncrypt);
        QCOMPARE(log.contains(QStringLiteral("certificate validation error")), !canEncrypt);
        // The token object was given an empty private key, and it must refuse to decrypt in each
        // row, whether or not its certificate verifies.
        QVERIFY(!checked.canDecrypt());
        QVERIFY(!checked.userCertificateNeedsMigration());

        // A software certificate is taken as it is: expired or self-signed, it can still encrypt.
        QVERIFY(software(stem).canEncrypt());
        QVERIFY(software(stem).canDecrypt());
    }

    // The purpose error carries no certificate, so code that shows or filters errors by their
    // certificate has to cope with a null one here.
    void verifyNamesThePurpose()
    {
        const QList<QSslError> errors = software(QStringLiteral("no-usage")).verify();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().error(), QSslError::InvalidPurpose);
        QVERIFY(errors.first().certificate().isNull());
        QVERIFY(software(QStringLiteral("valid")).verify().isEmpty());
    }

    // Encryption depends on the type, decryption does not: the key and certificate are the ones
    // that can do both as a software certificate, yet with type value 7 only decryption remains.
    void unknownTypeCannotEncrypt()
    {
        const CertificateInformation unknown(
            static_cast<CertificateInformation::CertificateType>(7), privateKey("valid"), certificate("valid"));
        QVERIFY(!unknown.canEncrypt());
        QVERIFY(unknown.canDecrypt());
    }

    void emptyAndCleared()
    {
        const CertificateInformation empty;
        QVERIFY(!empty.canEncrypt());
        QVERIFY(!empty.canDecrypt());
        QVERIFY(!empty.sensitiveDataRemaining());

        CertificateInformation info = software(QStringLiteral("valid"));
        QVERIFY(info.canEncrypt());
        QVERIFY(info.sensitiveDataRemaining());
        // clear() has to drop the certificate as well as the key; the checks below look at both.
        info.clear();
        QVERIFY(!info.canEncrypt());
        QVERIFY(!info.canDecrypt());
        QVERIFY(!info.sensitiveDataRemaining());
        QVERIFY(info.getCertificate().isNull());
        // Putting back the key alone is enough for canDecrypt() and makes sensitive data remain
        // again, but the certificate is still null and canEncrypt() stays false.
        info.setPrivateKeyData(privateKey(QStringLiteral("valid")));
        QVERIFY(info.canDecrypt());
        QVERIFY(!info.canEncrypt());
        QVERIFY(info.sensitiveDataRemaining());
    }

    void equalityAndFingerprint()
    {
        const QSslCertificate valid = certificate(QStringLiteral("valid"));
        const QByteArray fingerprint = QCryptographicHash::hash(valid.toDer(), QCryptographicHash::Sha256).toBase64();
        // SHA-256 gives 32 bytes; Base64 writes them as 11 groups of 4 characters, the last one
        // padded, hence 44.
        QCOMPARE(fingerprint.size(), 44);
        QCOMPARE(software(QStringLiteral("valid")).sha256Fingerprint(), fingerprint);
        // Without a certificate the fingerprint is the SHA-256 of zero bytes, not an empty string,
        // so a non-empty fingerprint does not prove that there is a certificate.
        QCOMPARE(
            CertificateInformation().sha256Fingerprint(), QByteArray("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="));

        QVERIFY(CertificateInformation() == CertificateInformation());
        // Equality looks at the certificate only: a software object with a key equals a token
        // object without one. Code that must notice a changed key has to compare the key data too.
        QVERIFY(software(QStringLiteral("valid"))
            == CertificateInformation(
                CertificateInformation::HardwareCertificate, {}, certificate(QStringLiteral("valid"))));
        QVERIFY(!(software(QStringLiteral("valid")) == software(QStringLiteral("twin"))));
    }

    void copiesKeepTheKey()
    {
        CertificateInformation info = software(QStringLiteral("valid"));
        const CertificateInformation copy = info;
        // Overwriting the source must not reach the copy. If the key bytes were wiped in a buffer
        // both objects share, the copy would lose its key here.
        info = CertificateInformation();
        QCOMPARE(copy.getPrivateKeyData(), privateKey(QStringLiteral("valid")));
        info = copy;
        QCOMPARE(info.getPrivateKeyData(), privateKey(QStringLiteral("valid")));
    }

    void openSslKeys()
    {
        const CertificateInformation info = software(QStringLiteral("valid"));
        QCOMPARE(EVP_PKEY_get_bits(info.getEvpPublicKey()), 2048);
        QCOMPARE(EVP_PKEY_get_bits(info.getEvpPrivateKey()), 2048);
        // EVP_PKEY_eq() returns 1 for a match, 0 for different keys and a negative value when it
        // cannot compare, so the result is checked against 1 and not merely for being non-zero.
        QVERIFY(EVP_PKEY_eq(info.getEvpPublicKey(), info.getEvpPrivateKey()) == 1);
        QVERIFY(!info.getPkcs11PrivateKey());
        QVERIFY(!info.isSelfSigned());
        QVERIFY(software(QStringLiteral("self-signed")).isSelfSigned());

        const CertificateInformation empty;
        // The expected message is registered before the call that logs it; the test also fails if
        // the message never comes.
        QTest::ignoreMessage(QtWarningMsg, "Public key is null. Could not encrypt.");
        QVERIFY(!empty.getEvpPublicKey());
        QTest::ignoreMessage(QtWarningMsg, "Private key is empty. Could not encrypt.");
        QVERIFY(!empty.getEvpPrivateKey());
    }

    // What was read of the keys goes with them: another key or clear() reads afresh, copies made
    // before keep theirs, and a moved-from object holds nothing.
    void readKeysFollowTheKey()
    {
        CertificateInformation info = software(QStringLiteral("valid"));
        const CertificateInformation copy = info;
        QVERIFY(EVP_PKEY_eq(info.getEvpPrivateKey(), copy.getEvpPrivateKey()) == 1);
        QVERIFY(info.getX509Certificate());
        // This compares addresses, not contents: both objects must hand out the same parsed
        // certificate, so copying does not parse it again.
        QCOMPARE(info.getX509Certificate(), copy.getX509Certificate());

        // Only the key changes; the certificate of info is still "valid". The key parsed above
        // must be dropped, or the next comparison would still see the old one.
        info.setPrivateKeyData(privateKey(QStringLiteral("twin")));
        const CertificateInformation twin = software(QStringLiteral("twin"));
        QVERIFY(EVP_PKEY_eq(info.getEvpPrivateKey(), twin.getEvpPrivateKey()) == 1);
        // The copy was made before the change and keeps the "valid" key, which the next line
        // confirms against its own public key.
        QVERIFY(EVP_PKEY_eq(copy.getEvpPrivateKey(), twin.getEvpPrivateKey()) != 1);
        QVERIFY(EVP_PKEY_eq(copy.getEvpPrivateKey(), copy.getEvpPublicKey()) == 1);

        CertificateInformation moved = std::move(info);
        QVERIFY(EVP_PKEY_eq(moved.getEvpPrivateKey(), twin.getEvpPrivateKey()) == 1);
        QVERIFY(!info.getX509Certificate()); // NOLINT(bugprone-use-after-move): what is left is defined
        moved.clear();
        QVERIFY(!moved.getX509Certificate());
        QTest::ignoreMessage(QtWarningMsg, "Private key is empty. Could not encrypt.");
        QVERIFY(!moved.getEvpPrivateKey());
    }

    // Other users' certificates are read once for the account.
    void engineCertificatesByPem()
    {
        const ClientSideEncryption engine;
        const QByteArray pem = certificate(QStringLiteral("valid")).toPem();
        const CertificateInformation first = engine.certificateInformationForPem(pem);
        QCOMPARE(first.getCertificate(), certificate(QStringLiteral("valid")));
        QVERIFY(first.canEncrypt());
        // Another user's certificate comes without a private key, so it can encrypt for that user
        // but never decrypt.
        QVERIFY(!first.canDecrypt());
        // Equal addresses show that the second request was answered from the first parse.
        QCOMPARE(engine.certificateInformationForPem(pem).getX509Certificate(), first.getX509Certificate());
        QCOMPARE(engine.certificateInformationForPem(certificate(QStringLiteral("twin")).toPem()).getCertificate(),
            certificate(QStringLiteral("twin")));
        // Unreadable input gives an object with a null certificate, so callers have to check for
        // that.
        QVERIFY(engine.certificateInformationForPem("not a certificate").getCertificate().isNull());
    }

    void engineCertificate()
    {
        ClientSideEncryption engine;
        // Signals are recorded in the order they arrive, so the comparisons below check the order
        // and also that nothing extra, such as "migration", was emitted.
        QStringList emitted;
        connect(&engine, &ClientSideEncryption::canEncryptChanged, this, [&emitted] { emitted << "canEncrypt"; });
        connect(&engine, &ClientSideEncryption::canDecryptChanged, this, [&emitted] { emitted << "canDecrypt"; });
        connect(&engine, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
            [&emitted] { emitted << "migration"; });
        QCOMPARE(engine.paddingMode(), 4);

        engine.setEncryptionCertificate(software(QStringLiteral("valid")));
        // Both signals come although canEncrypt() and canDecrypt() are false until there is a
        // mnemonic, so a receiver has to read the value again and not assume it flipped.
        QCOMPARE(emitted, (QStringList {"canEncrypt", "canDecrypt"}));
        QCOMPARE(engine.getCertificate(), certificate(QStringLiteral("valid")));
        QCOMPARE(engine.getPrivateKey(), privateKey(QStringLiteral("valid")));
        QCOMPARE(engine.getPublicKey(), certificate(QStringLiteral("valid")).publicKey());
        QCOMPARE(engine.certificateSha256Fingerprint(), software(QStringLiteral("valid")).sha256Fingerprint());
        emitted.clear();
        // Setting the same certificate and key again is no change and must stay silent.
        engine.setEncryptionCertificate(software(QStringLiteral("valid")));
        QVERIFY(emitted.isEmpty());
        QCOMPARE(engine.getPrivateKey(), privateKey(QStringLiteral("valid")));
        // The same certificate with another key is another set of keys.
        engine.setEncryptionCertificate(CertificateInformation(CertificateInformation::SoftwareCorvynCertificate,
            privateKey(QStringLiteral("twin")), certificate("valid")));
        // CertificateInformation's equality ignores the key, so the engine needs more than that
        // operator to notice this change.
        QCOMPARE(emitted, (QStringList {"canEncrypt", "canDecrypt"}));
        QCOMPARE(engine.getPrivateKey(), privateKey(QStringLiteral("twin")));
        emitted.clear();

        // Software keys: encryption is up to the mnemonic, not the certificate.
        QVERIFY(!engine.canEncrypt());
        QVERIFY(!engine.canDecrypt());
        QVERIFY(!engine.userCertificateNeedsMigration());
        // The mnemonic is what turns both answers from false to true, and each signal is emitted
        // once for it.
        engine.generateMnemonic();
        QVERIFY(engine.canEncrypt());
        QVERIFY(engine.canDecrypt());
        QCOMPARE(emitted, (QStringList {"canEncrypt", "canDecrypt"}));
    }

    void engineSetCertificateKeepsTheKey()
    {
        ClientSideEncryption engine;
        engine.setPrivateKey(privateKey(QStringLiteral("expired")));
        // The key is set first, and setting the certificate afterwards must not discard it.
        engine.setCertificate(certificate(QStringLiteral("expired")));
        QCOMPARE(engine.getPrivateKey(), privateKey(QStringLiteral("expired")));
        QCOMPARE(engine.getCertificate(), certificate(QStringLiteral("expired")));
        // A token certificate that has expired cannot encrypt, as verification() shows, so a true
        // answer here means the engine holds this one as a software certificate.
        QVERIFY(engine.getCertificateInformation().canEncrypt());
    }

    void engineLookup()
    {
        ClientSideEncryption engine;
        engine.setEncryptionCertificate(software(QStringLiteral("valid")));
        const QByteArray fingerprint = software(QStringLiteral("valid")).sha256Fingerprint();
        QCOMPARE(engine.getCertificateInformationByFingerprint(fingerprint).getPrivateKeyData(),
            privateKey(QStringLiteral("valid")));
        QCOMPARE(engine.getTokenCertificateByFingerprint(fingerprint).getCertificate(),
            certificate(QStringLiteral("valid")));
        // Neither an empty nor an unknown fingerprint falls back to the user's own certificate;
        // both give a null one.
        QVERIFY(engine.getCertificateInformationByFingerprint(QByteArray()).getCertificate().isNull());
        QVERIFY(engine.getCertificateInformationByFingerprint(software(QStringLiteral("twin")).sha256Fingerprint())
                    .getCertificate()
                    .isNull());
    }

    void tokenResetErrors_data()
    {
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<bool>("reset");
        // The colons belong to the match: this text contains ":Device removed:" and asks for a
        // reset, while the same words without colons, or in lower case, do not.
        QTest::newRow("device removed") << QByteArray("error:80000000:PKCS#11::Device removed:p11_rsa.c:1") << true;
        QTest::newRow("session handle") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("object handle") << QByteArray("x:Object handle invalid:y") << true;
        QTest::newRow("without colons") << QByteArray("Device removed") << false;
        QTest::newRow("other case") << QByteArray(":device removed:") << false;
        // A failed decryption says nothing about the state of the token, so it must not cause a
        // reset.
        QTest::newRow("other error") << QByteArray("error:02000079:rsa routines::oaep decoding error") << false;
    }

    void tokenResetErrors()
    {
        QFETCH(QByteArray, error);
        QFETCH(bool, reset);
        QCOMPARE(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(error), reset);
    }

    void wrapperOfOtherUsersCertificates()
    {
        QVERIFY(CorvynSslCertificate().get()->isNull());
        const CorvynSslCertificate wrapped(certificate(QStringLiteral("valid")));
        QCOMPARE(static_cast<QSslCertificate>(wrapped), certificate(QStringLiteral("valid")));
        // The variant holds a copy of the wrapper. get() returns a pointer, so the comparison
        // below dereferences it to compare certificates and not addresses.
        const QVariant variant = QVariant::fromValue(wrapped);
        QCOMPARE(*variant.value<CorvynSslCertificate>().get(), certificate(QStringLiteral("valid")));
    }
};

// Runs the slots with a QCoreApplication and no GUI. The include that follows is needed because
// the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestCertificateInformation)
#include "testcertificateinformation.moc"
