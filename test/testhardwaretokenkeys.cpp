// A key pair on a PKCS#11 token (SoftHSM2): the token form of the certificate information, RSA and
// signatures with the token's private key, checked against an independent reference.
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2eetesthelpers.h"
#include "softhsmtesthelpers.h"

#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

using SoftHsm::run;

// All tests share one token, opened in initTestCase() and not changed afterwards, and each takes
// the certificates it needs from it by stem. No account or server is involved: where an engine is
// needed, the test makes its own and gives it the certificate directly.
class TestHardwareTokenKeys : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString file(const QString &name) const { return _dir.filePath(name); }

    // Declared after _dir because its initialiser uses the directory's path.
    SoftHsm::CertificateToken _token {_dir.path()};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY_REFERENCE(runReference({QStringLiteral("certificates"), _dir.path()}));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(readFile(file(QStringLiteral("ca.pem"))), QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(configuration);

        // Comes last, when the certificate files exist and the test CA is trusted.
        _token.open();
    }

    void tokenCertificateFlags()
    {
        const CertificateInformation valid = _token.certificate(QStringLiteral("valid"));
        // The private key is available only through the token: there is a PKCS#11 key, while the
        // key data checked below is empty.
        QVERIFY(valid.getPkcs11PrivateKey());
        QVERIFY(valid.canEncrypt());
        QVERIFY(valid.canDecrypt());
        QVERIFY(!valid.userCertificateNeedsMigration());
        QVERIFY(valid.getPrivateKeyData().isEmpty());

        // An expired certificate can still decrypt, so data encrypted earlier stays readable, but
        // it must not encrypt anything new and asks for migration.
        const CertificateInformation expired = _token.certificate(QStringLiteral("expired"));
        QVERIFY(!expired.canEncrypt());
        QVERIFY(expired.canDecrypt());
        QVERIFY(expired.userCertificateNeedsMigration());
    }

    // With the token's key in use, the account needs no mnemonic and pads with PKCS #1 v1.5.
    void engineWithTokenKey()
    {
        ClientSideEncryption engine;
        // Watches from before the first certificate is set. "valid" leaves the migration state as
        // it was and gives no signal; replacing it with "expired" on the same engine changes the
        // state and gives exactly one.
        QSignalSpy migration(&engine, &ClientSideEncryption::userCertificateNeedsMigrationChanged);
        engine.setEncryptionCertificate(_token.certificate(QStringLiteral("valid")));
        QVERIFY(engine.useTokenBasedEncryption());
        QVERIFY(engine.isInitialized());
        QVERIFY(engine.getMnemonic().isEmpty());
        QCOMPARE(engine.paddingMode(), 1);
        QVERIFY(engine.canEncrypt());
        QVERIFY(engine.canDecrypt());
        QVERIFY(!engine.userCertificateNeedsMigration());
        QVERIFY(migration.isEmpty());

        engine.setEncryptionCertificate(_token.certificate(QStringLiteral("expired")));
        QVERIFY(!engine.canEncrypt());
        QVERIFY(engine.userCertificateNeedsMigration());
        QCOMPARE(migration.size(), 1);
    }

    void decryptionWithTokenKey()
    {
        ClientSideEncryption engine;
        const CertificateInformation valid = _token.certificate(QStringLiteral("valid"));
        engine.setEncryptionCertificate(valid);
        const QByteArray data = EncryptionHelper::generateRandom(64);
        // The reference encrypts with the certificate's public key alone, so only the matching
        // private key on the token can recover the 64 bytes.
        const auto reference = runReference({QStringLiteral("rsa-encrypt"), QStringLiteral("pkcs1"),
            file(QStringLiteral("valid.pem")), QString::fromLatin1(data.toHex())});
        QVERIFY_REFERENCE(reference);
        const auto decrypted
            = EncryptionHelper::decryptStringAsymmetric(valid, engine.paddingMode(), engine, reference.output);
        QVERIFY(decrypted);
        // The decrypted result is Base64 text and has to be decoded first.
        QCOMPARE(QByteArray::fromBase64(*decrypted), data);
        QVERIFY(engine.checkEncryptionIsWorking(valid));
    }

    void signatureWithTokenKey()
    {
        ClientSideEncryption engine;
        engine.setEncryptionCertificate(_token.certificate(QStringLiteral("valid")));
        const QByteArray document = "eyJtZXRhZGF0YSI6e319";
        // The signature does not carry the document along, so both verifications below are given
        // the document separately and need exactly the same bytes.
        const QByteArray signature = engine.generateSignatureCryptographicMessageSyntax(document);
        QVERIFY(!signature.isEmpty());
        QVERIFY(engine.verifySignatureCryptographicMessageSyntax(
            signature, document, {readFile(file(QStringLiteral("valid.pem")))}));
        QVERIFY(writeFile(file(QStringLiteral("signature.der")), signature));
        QVERIFY(writeFile(file(QStringLiteral("document")), document));
        // Checks the signature with a second implementation, so that signing and verifying in the
        // engine cannot agree on a shared mistake. -content supplies the document, -noverify
        // leaves out the check of the signer's certificate chain but not that of the signature,
        // and the content that openssl would print is discarded.
        QVERIFY(run(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"), QStringLiteral("DER"),
                QStringLiteral("-in"), file(QStringLiteral("signature.der")), QStringLiteral("-content"),
                file(QStringLiteral("document")), QStringLiteral("-noverify"), QStringLiteral("-out"),
                QStringLiteral("/dev/null")}));
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestHardwareTokenKeys)
#include "testhardwaretokenkeys.moc"
