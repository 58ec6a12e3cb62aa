// A key pair on a PKCS#11 token (SoftHSM2): the token form of the certificate information, RSA and
// signatures with the token's private key, checked against an independent reference.
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/pkcs11context.h"
#include "e2eetesthelpers.h"
#include "softhsmtesthelpers.h"

#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

using SoftHsm::module;
using SoftHsm::run;
using SoftHsm::toQt;

class TestHardwareTokenKeys : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    Pkcs11Context _context {Pkcs11Context::State::CreateContext};
    PKCS11_SLOT *_slots = nullptr;
    unsigned int _slotCount = 0;
    QHash<QString, PKCS11_CERT *> _tokenCertificates;

    QString file(const QString &name) const { return _dir.filePath(name); }

    SoftHsm::Tokens _tokens {_dir.path()};

    CertificateInformation tokenCertificate(const QString &stem) const
    {
        PKCS11_CERT *certificate = _tokenCertificates.value(stem);
        return certificate ? CertificateInformation(certificate, toQt(*certificate)) : CertificateInformation();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY_REFERENCE(runReference({QStringLiteral("certificates"), _dir.path()}));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(readFile(file(QStringLiteral("ca.pem"))), QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(configuration);

        QVERIFY(_tokens.clear());
        QVERIFY(_tokens.configure());
        QVERIFY(_tokens.makeToken(QStringLiteral("T")));
        QVERIFY(_tokens.store(QStringLiteral("T"), QStringLiteral("valid"), QStringLiteral("01")));
        QVERIFY(_tokens.store(QStringLiteral("T"), QStringLiteral("expired"), QStringLiteral("02")));

        QVERIFY(_context);
        QVERIFY(_context.load(module.toLatin1()));
        QCOMPARE(PKCS11_enumerate_slots(_context, &_slots, &_slotCount), 0);
        PKCS11_SLOT *slot = PKCS11_find_token(_context, _slots, _slotCount);
        QVERIFY(slot);
        QCOMPARE(PKCS11_open_session(slot, 0), 0);
        QCOMPARE(PKCS11_login(slot, 0, qPrintable(SoftHsm::pin)), 0);
        PKCS11_CERT *certificates = nullptr;
        unsigned int count = 0;
        QCOMPARE(PKCS11_enumerate_certs(slot->token, &certificates, &count), 0);
        for (unsigned int i = 0; i < count; ++i)
            _tokenCertificates.insert(QString::fromUtf8(certificates[i].label), &certificates[i]);
        QCOMPARE(_tokenCertificates.size(), 2);
    }

    void cleanupTestCase()
    {
        if (_slots)
            PKCS11_release_all_slots(_context, _slots, _slotCount);
    }

    void tokenCertificateFlags()
    {
        const CertificateInformation valid = tokenCertificate(QStringLiteral("valid"));
        QVERIFY(valid.getPkcs11PrivateKey());
        QVERIFY(valid.canEncrypt());
        QVERIFY(valid.canDecrypt());
        QVERIFY(!valid.userCertificateNeedsMigration());
        QVERIFY(valid.getPrivateKeyData().isEmpty());

        const CertificateInformation expired = tokenCertificate(QStringLiteral("expired"));
        QVERIFY(!expired.canEncrypt());
        QVERIFY(expired.canDecrypt());
        QVERIFY(expired.userCertificateNeedsMigration());
    }

    // With the token's key in use, the account needs no mnemonic and pads with PKCS #1 v1.5.
    void engineWithTokenKey()
    {
        ClientSideEncryption engine;
        QSignalSpy migration(&engine, &ClientSideEncryption::userCertificateNeedsMigrationChanged);
        engine.setEncryptionCertificate(tokenCertificate(QStringLiteral("valid")));
        QVERIFY(engine.useTokenBasedEncryption());
        QVERIFY(engine.isInitialized());
        QVERIFY(engine.getMnemonic().isEmpty());
        QCOMPARE(engine.paddingMode(), 1);
        QVERIFY(engine.canEncrypt());
        QVERIFY(engine.canDecrypt());
        QVERIFY(!engine.userCertificateNeedsMigration());
        QVERIFY(migration.isEmpty());

        engine.setEncryptionCertificate(tokenCertificate(QStringLiteral("expired")));
        QVERIFY(!engine.canEncrypt());
        QVERIFY(engine.userCertificateNeedsMigration());
        QCOMPARE(migration.size(), 1);
    }

    void decryptionWithTokenKey()
    {
        ClientSideEncryption engine;
        const CertificateInformation valid = tokenCertificate(QStringLiteral("valid"));
        engine.setEncryptionCertificate(valid);
        const QByteArray data = EncryptionHelper::generateRandom(64);
        const auto reference = runReference({QStringLiteral("rsa-encrypt"), QStringLiteral("pkcs1"),
            file(QStringLiteral("valid.pem")), QString::fromLatin1(data.toHex())});
        QVERIFY_REFERENCE(reference);
        const auto decrypted
            = EncryptionHelper::decryptStringAsymmetric(valid, engine.paddingMode(), engine, reference.output);
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), data);
        QVERIFY(engine.checkEncryptionIsWorking(valid));
    }

    void signatureWithTokenKey()
    {
        ClientSideEncryption engine;
        engine.setEncryptionCertificate(tokenCertificate(QStringLiteral("valid")));
        const QByteArray document = "eyJtZXRhZGF0YSI6e319";
        const QByteArray signature = engine.generateSignatureCryptographicMessageSyntax(document);
        QVERIFY(!signature.isEmpty());
        QVERIFY(engine.verifySignatureCryptographicMessageSyntax(
            signature, document, {readFile(file(QStringLiteral("valid.pem")))}));
        QVERIFY(writeFile(file(QStringLiteral("signature.der")), signature));
        QVERIFY(writeFile(file(QStringLiteral("document")), document));
        QVERIFY(run(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"), QStringLiteral("DER"),
                QStringLiteral("-in"), file(QStringLiteral("signature.der")), QStringLiteral("-content"),
                file(QStringLiteral("document")), QStringLiteral("-noverify"), QStringLiteral("-out"),
                QStringLiteral("/dev/null")}));
    }
};

QTEST_GUILESS_MAIN(TestHardwareTokenKeys)
#include "testhardwaretokenkeys.moc"
