// Detached CMS signatures of metadata: ours verified by the openssl program, and the program's
// verified by us against the listed certificates only.
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2eetesthelpers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

// Checks detached CMS signatures in both directions: the engine signs and the openssl program
// verifies, then the program signs and the engine verifies against a list of PEM certificates.
// Keys and certificates sit in one folder that initTestCase() has filled once, while init() hands
// out a fresh scratch folder for documents and signatures. Tests name a certificate by its stem,
// from which the helpers build the .pem and .key paths. The signing tests give the engine a key
// and certificate first; the tests of foreign signatures use an engine that has neither.
class TestCmsSignatures : public QObject
{
    Q_OBJECT

    QTemporaryDir _certificates;
    // Replaced by init() before each data row. Assigning the new pointer destroys the previous
    // folder with its files, so a signature left by one row can't be read by the next.
    std::unique_ptr<QTemporaryDir> _dir;
    // 40 characters repeated 20 times, 800 bytes without a line end. Keep it that way: the cms
    // command is run without -binary and then turns line ends into CRLF before signing, so a
    // newline here would make the two sides sign different bytes.
    const QByteArray _document = QByteArray("eyJtZXRhZGF0YSI6eyJ2ZXJzaW9uIjoiMi4wIn19").repeated(20);

    QString file(const QString &name) const { return _certificates.filePath(name); }
    QByteArray certificatePem(const QString &stem) const { return readFile(file(stem + QStringLiteral(".pem"))); }
    void useCertificate(ClientSideEncryption &engine, const QString &stem) const
    {
        engine.setEncryptionCertificate(CertificateInformation(CertificateInformation::SoftwareCorvynCertificate,
            readFile(file(stem + QStringLiteral(".key"))), QSslCertificate(certificatePem(stem), QSsl::Pem)));
    }

    /// Runs the openssl program; its exit code, or -1 when it did not run.
    static int openssl(const QStringList &arguments)
    {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("openssl"), arguments);
        // waitForFinished() also returns false when the program could not be started. The -1
        // differs from both exit codes the tests expect, 0 and 4, so a missing program can't pass
        // for a rejected signature.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    /// A signature made by the openssl program for the document with the certificate and its key.
    QByteArray opensslSignature(const QString &stem)
    {
        const QString data = _dir->filePath(QStringLiteral("document"));
        const QString signature = _dir->filePath(QStringLiteral("signature.der"));
        // Without -nodetach the DER output holds no copy of the document, so the verifier has to
        // be given it separately. A failed write or a nonzero exit gives an empty array, which
        // verification() checks before going on.
        if (!writeFile(data, _document)
            || openssl({QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-in"), data,
                   QStringLiteral("-signer"), file(stem + QStringLiteral(".pem")), QStringLiteral("-inkey"),
                   file(stem + QStringLiteral(".key")), QStringLiteral("-outform"), QStringLiteral("DER"),
                   QStringLiteral("-out"), signature})
                != 0)
            return {};
        return readFile(signature);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_certificates.isValid());
        // The folder is empty until this command has been given its path, so the files behind the
        // stems used below, such as "valid", "expired" and "twin", have to come from it.
        QVERIFY_REFERENCE(runReference({QStringLiteral("certificates"), _certificates.path()}));
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void signatureVerifiedByOpenssl_data()
    {
        QTest::addColumn<QByteArray>("signedData");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("same data") << _document << 0;
        // The cms command exits with 4 when verification fails and with other codes for bad
        // options or unreadable input, so asking for exactly 4 shows that the signature was what
        // failed.
        QTest::newRow("other data") << QByteArray(_document + "x") << 4;
    }

    void signatureVerifiedByOpenssl()
    {
        QFETCH(QByteArray, signedData);
        QFETCH(int, exitCode);
        ClientSideEncryption engine;
        useCertificate(engine, QStringLiteral("valid"));
        const QByteArray signature = engine.generateSignatureCryptographicMessageSyntax(_document);
        // 0x30 is the tag of an ASN.1 SEQUENCE, with which DER output starts. PEM text or an empty
        // result stops here.
        QVERIFY(signature.startsWith('\x30'));
        const QString signatureFile = _dir->filePath(QStringLiteral("signature.der"));
        const QString dataFile = _dir->filePath(QStringLiteral("document"));
        QVERIFY(writeFile(signatureFile, signature));
        QVERIFY(writeFile(dataFile, signedData));
        // -noverify skips the check of the signer's certificate chain but not that of the
        // signature over the content. The 4 for the row with the extra "x" therefore comes from
        // the changed data.
        QCOMPARE(openssl({QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
                     QStringLiteral("DER"), QStringLiteral("-in"), signatureFile, QStringLiteral("-content"), dataFile,
                     QStringLiteral("-noverify"), QStringLiteral("-out"), QStringLiteral("/dev/null")}),
            exitCode);
        // The engine has to agree with the program on the same bytes: exit code 0 goes with true,
        // 4 with false.
        QCOMPARE(engine.verifySignatureCryptographicMessageSyntax(signature, signedData, {certificatePem("valid")}),
            exitCode == 0);
    }

    void verification_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("signer listed") << "valid" << QStringList {"valid"} << true;
        // The match comes last, so a verifier that stopped at the first entry would fail this row.
        QTest::newRow("signer after others") << "valid" << QStringList {"no-usage", "expired", "valid"} << true;
        QTest::newRow("signer not listed") << "valid" << QStringList {"no-usage"} << false;
        QTest::newRow("nothing listed") << "valid" << QStringList {} << false;
        // A CMS signer can be identified by issuer and serial number, and by those two this
        // certificate would fit. The row makes sure that the key decides.
        QTest::newRow("same issuer and serial, other key") << "valid" << QStringList {"twin"} << false;
        QTest::newRow("self-signed signer listed") << "self-signed" << QStringList {"self-signed"} << true;
        // Being listed is enough: this row and the one above expect success without a trusted
        // issuer.
        QTest::newRow("untrusted signer listed") << "untrusted" << QStringList {"untrusted"} << true;
    }

    void verification()
    {
        QFETCH(QString, signer);
        QFETCH(QStringList, listed);
        QFETCH(bool, valid);
        const QByteArray signature = opensslSignature(signer);
        QVERIFY(!signature.isEmpty());
        QList<QByteArray> pems;
        for (const QString &stem : std::as_const(listed))
            pems.append(certificatePem(stem));
        // No key or certificate is set, since verifying depends on the passed list and not on the
        // account's own pair.
        const ClientSideEncryption engine;
        QCOMPARE(engine.verifySignatureCryptographicMessageSyntax(signature, _document, pems), valid);
    }

    void unreadableEntriesSkipped()
    {
        const QByteArray signature = opensslSignature(QStringLiteral("valid"));
        const ClientSideEncryption engine;
        // Both unreadable entries stand before the good one, so they have to be stepped over
        // rather than end the search.
        QVERIFY(engine.verifySignatureCryptographicMessageSyntax(
            signature, _document, {"not a certificate", QByteArray(), certificatePem("valid")}));
        // The signature that has just passed is refused as Base64 text, because raw DER is
        // expected.
        QVERIFY(!engine.verifySignatureCryptographicMessageSyntax(
            signature.toBase64(), _document, {certificatePem("valid")}));
        QVERIFY(!engine.verifySignatureCryptographicMessageSyntax(QByteArray(), _document, {certificatePem("valid")}));
    }

    void roundTrip()
    {
        ClientSideEncryption engine;
        // An expired certificate still signs and verifies: its dates play no part in either
        // direction.
        useCertificate(engine, QStringLiteral("expired"));
        const QByteArray signature = engine.generateSignatureCryptographicMessageSyntax(_document);
        QVERIFY(engine.verifySignatureCryptographicMessageSyntax(signature, _document, {certificatePem("expired")}));
        // One byte less, 799 of 800, has to break the signature.
        QVERIFY(!engine.verifySignatureCryptographicMessageSyntax(
            signature, _document.chopped(1), {certificatePem("expired")}));
    }

    // The account reads its key and certificate once: a new key or certificate signs from then on.
    void signingFollowsTheAccountsKeys()
    {
        ClientSideEncryption engine;
        useCertificate(engine, QStringLiteral("valid"));
        const QByteArray first = engine.generateSignatureCryptographicMessageSyntax(_document);
        QVERIFY(engine.verifySignatureCryptographicMessageSyntax(first, _document, {certificatePem("valid")}));

        useCertificate(engine, QStringLiteral("twin"));
        const QByteArray second = engine.generateSignatureCryptographicMessageSyntax(_document);
        QVERIFY(engine.verifySignatureCryptographicMessageSyntax(second, _document, {certificatePem("twin")}));
        // Checking against the former certificate as well shows that the second signature no
        // longer uses the first key.
        QVERIFY(!engine.verifySignatureCryptographicMessageSyntax(second, _document, {certificatePem("valid")}));

        // The same certificate with another key: the key in use signs, and the certificate no longer
        // matches it.
        engine.setPrivateKey(readFile(file(QStringLiteral("valid.key"))));
        const QByteArray third = engine.generateSignatureCryptographicMessageSyntax(_document);
        QVERIFY(!engine.verifySignatureCryptographicMessageSyntax(third, _document, {certificatePem("twin")}));
        QVERIFY(!engine.verifySignatureCryptographicMessageSyntax(third, _document, {certificatePem("valid")}));
        // Certificate and key can be replaced one at a time. With this call the two match again,
        // and signatures verify.
        engine.setCertificate(QSslCertificate(certificatePem("valid"), QSsl::Pem));
        const QByteArray fourth = engine.generateSignatureCryptographicMessageSyntax(_document);
        QVERIFY(engine.verifySignatureCryptographicMessageSyntax(fourth, _document, {certificatePem("valid")}));
    }

    void noCertificate()
    {
        const ClientSideEncryption engine;
        // This is an expectation too: the test fails if the message is not logged with exactly
        // this text.
        QTest::ignoreMessage(QtInfoMsg, "Could not read the certificate to sign with");
        QVERIFY(engine.generateSignatureCryptographicMessageSyntax(_document).isEmpty());
    }
};

// No widgets are involved, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestCmsSignatures)
#include "testcmssignatures.moc"
