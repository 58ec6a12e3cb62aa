// RSA with the user's key (OAEP with SHA-256 and PKCS #1 v1.5) against an independent reference, the
// retry after a lost token session, the encryption self-test and the OpenSSL wrappers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "e2ee/bio.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/pkcs11context.h"
#include "e2ee/pkey.h"
#include "e2ee/pkeyctx.h"
#include "e2eetesthelpers.h"

#include <QTemporaryDir>
#include <QTest>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

using namespace Qiv;
using namespace TestHelpers;
using ErrorType = ClientSideEncryption::EncryptionErrorType;

namespace {
/// An RSA key whose public and private operations fail with the given OpenSSL error text, as a
/// token's key does when the token is gone.
class FailingKey
{
public:
    FailingKey(EVP_PKEY *model, const char *errorText)
    {
        // A copy of the default method keeps every other RSA operation working; just the two
        // callbacks set below are replaced.
        _method = RSA_meth_dup(RSA_get_default_method());
        RSA_meth_set_pub_enc(_method, &fail);
        RSA_meth_set_priv_dec(_method, &fail);
        // OpenSSL stores this pointer without copying the text, and fail() reads it on each call.
        // The caller's string therefore has to live as long as the key is used.
        RSA_meth_set0_app_data(_method, const_cast<char *>(errorText));
        // get1 returns a reference that belongs to the caller. EVP_PKEY_assign_RSA() passes it on
        // to _key, which is why there is no RSA_free() in this constructor.
        RSA *rsa = EVP_PKEY_get1_RSA(model);
        RSA_set_method(rsa, _method);
        _key = EVP_PKEY_new();
        EVP_PKEY_assign_RSA(_key, rsa);
    }
    ~FailingKey()
    {
        EVP_PKEY_free(_key);
        RSA_meth_free(_method);
    }
    // Both members are raw owning pointers, so a copy would free them a second time.
    FailingKey(const FailingKey &) = delete;
    FailingKey &operator=(const FailingKey &) = delete;

    operator EVP_PKEY *() const { return _key; }

private:
    // Public encryption and private decryption share this signature, so one callback serves both.
    // It finds its text through the method of the key it is called with, which lets several
    // failing keys with different texts exist side by side.
    static int fail(int, const unsigned char *, unsigned char *, RSA *rsa, int)
    {
        const auto text = static_cast<const char *>(RSA_meth_get0_app_data(RSA_get_method(rsa)));
        // The text travels as the data of an entry in OpenSSL's error queue. That is where the
        // code under test has to look for the markers of a lost session.
        ERR_raise_data(ERR_LIB_RSA, ERR_R_INTERNAL_ERROR, "%s", text);
        return -1;
    }

    RSA_METHOD *_method = nullptr;
    EVP_PKEY *_key = nullptr;
};
} // namespace

class TestAsymmetricEncryption : public QObject
{
    Q_OBJECT

    QTemporaryDir _certificates;

    QString file(const QString &name) const { return _certificates.filePath(name); }
    // Pairs a certificate with a private key from the generated files. Without keyStem both come
    // from the same stem; selfTest() passes another stem to get a key that does not belong to the
    // certificate.
    CertificateInformation software(const QString &stem, const QString &keyStem = {}) const
    {
        return CertificateInformation(CertificateInformation::SoftwareCorvynCertificate,
            readFile(file((keyStem.isEmpty() ? stem : keyStem) + QStringLiteral(".key"))),
            QSslCertificate(readFile(file(stem + QStringLiteral(".pem"))), QSsl::Pem));
    }
    /// An engine with a mnemonic, so that it may encrypt and decrypt with software keys.
    static void initialise(ClientSideEncryption &engine) { engine.generateMnemonic(); }

private Q_SLOTS:
    // Runs once before the other tests and fills the directory that file() and software() read
    // from. If it fails, QTest does not run the remaining tests, so they need no check for missing
    // files.
    void initTestCase()
    {
        QVERIFY(_certificates.isValid());
        QVERIFY_REFERENCE(runReference({QStringLiteral("certificates"), _certificates.path()}));
    }

    // QTest does not run slots ending in _data as tests, so this table can be shared by the two
    // tests below. Each row pairs the OpenSSL constant with the name by which the reference
    // program knows the same padding.
    void paddings_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<QString>("referencePadding");
        QTest::newRow("OAEP SHA-256") << RSA_PKCS1_OAEP_PADDING << QStringLiteral("oaep");
        QTest::newRow("PKCS #1 v1.5") << RSA_PKCS1_PADDING << QStringLiteral("pkcs1");
    }

    void encryptionReadByReference_data() { paddings_data(); }

    void encryptionReadByReference()
    {
        QFETCH(int, padding);
        QFETCH(QString, referencePadding);
        ClientSideEncryption engine;
        initialise(engine);
        const QByteArray data = EncryptionHelper::generateRandom(64);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(software("valid"), padding, engine, data);
        QVERIFY(encrypted);
        // The result is Base64. RSA output is as long as the modulus whatever the input, so 64
        // bytes of data give 256 bytes with this 2048-bit key.
        QCOMPARE(QByteArray::fromBase64(*encrypted).size(), 256);
        const auto reference = runReference({QStringLiteral("rsa-decrypt"), referencePadding,
            file(QStringLiteral("valid.key")), QString::fromLatin1(*encrypted)});
        QVERIFY_REFERENCE(reference);
        // The reference prints the plain text as hex, since random bytes would not pass through
        // its text output unharmed.
        QCOMPARE(QByteArray::fromHex(reference.output), data);
    }

    void decryptionOfReference_data() { paddings_data(); }

    void decryptionOfReference()
    {
        QFETCH(int, padding);
        QFETCH(QString, referencePadding);
        ClientSideEncryption engine;
        initialise(engine);
        const QByteArray data = EncryptionHelper::generateRandom(64);
        const auto reference = runReference({QStringLiteral("rsa-encrypt"), referencePadding,
            file(QStringLiteral("valid.pem")), QString::fromLatin1(data.toHex())});
        QVERIFY_REFERENCE(reference);
        // The reference's output goes in undecoded: decryptStringAsymmetric() takes its cipher
        // text as Base64, the form in which encryptStringAsymmetric() returns it.
        const auto decrypted
            = EncryptionHelper::decryptStringAsymmetric(software("valid"), padding, engine, reference.output);
        QVERIFY(decrypted);
        // The two directions are not mirror images. Encryption takes raw bytes, but decryption
        // returns the plain text as Base64, so a caller has to decode it once more.
        QCOMPARE(*decrypted, data.toBase64());
    }

    void dataTooLong()
    {
        ClientSideEncryption engine;
        initialise(engine);
        const CryptoLogCapture log;
        // OAEP with SHA-256 leaves 256 - 2 * 32 - 2 = 190 bytes for the data, so 200 are too many
        // while the 64 of the other tests fit.
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(
            software("valid"), RSA_PKCS1_OAEP_PADDING, engine, QByteArray(200, 'x')));
        QVERIFY(log.contains(QStringLiteral("Could not encrypt key.")));
        QVERIFY(log.contains(QStringLiteral("encrypt failed")));
        // Too much data stays too much on a second attempt, so this failure must not be taken for
        // a lost token session.
        QVERIFY(!log.contains(QStringLiteral("retry")));
    }

    // A failed decryption says the same whatever the padding check found (no padding oracle).
    void wrongPaddingFailsAlike_data()
    {
        // An empty cipher text tells the test to have one made by the reference. "other" is not a
        // padding but selects OAEP with the certificate of a different key.
        QTest::addColumn<QString>("referencePadding");
        QTest::addColumn<QByteArray>("cipherText");
        QTest::newRow("PKCS #1 v1.5 read as OAEP") << QStringLiteral("pkcs1") << QByteArray();
        // 256 bytes match the key size, and a leading 0x72 keeps the number below a 2048-bit
        // modulus. The input thus gets through the RSA operation itself and fails at the padding.
        QTest::newRow("random bytes") << QString() << QByteArray(256, 'r').toBase64();
        QTest::newRow("other key") << QStringLiteral("other") << QByteArray();
    }

    void wrongPaddingFailsAlike()
    {
        QFETCH(QString, referencePadding);
        QFETCH(QByteArray, cipherText);
        if (!referencePadding.isEmpty()) {
            const QString padding
                = referencePadding == QLatin1String("other") ? QStringLiteral("oaep") : referencePadding;
            const QString certificate
                = referencePadding == QLatin1String("other") ? QStringLiteral("twin.pem") : QStringLiteral("valid.pem");
            const auto reference
                = runReference({QStringLiteral("rsa-encrypt"), padding, file(certificate), QStringLiteral("00112233")});
            QVERIFY_REFERENCE(reference);
            cipherText = reference.output;
        }
        ClientSideEncryption engine;
        initialise(engine);
        const CryptoLogCapture log;
        QVERIFY(
            !EncryptionHelper::decryptStringAsymmetric(software("valid"), RSA_PKCS1_OAEP_PADDING, engine, cipherText));
        // Comparing the filtered list with the bare sentence proves two things: the message
        // appears once, and no detail is attached to it.
        QCOMPARE(log.all().filter(QStringLiteral("Could not decrypt the data.")),
            QStringList {QStringLiteral("Could not decrypt the data.")});
        QVERIFY(log.contains(QStringLiteral("decrypt failed")));
        QVERIFY(!log.contains(QStringLiteral("padding")) && !log.contains(QStringLiteral("oaep")));
    }

    // A metadata key comes with every document of a folder: its decryption is remembered, for the
    // key that made it only.
    void decryptionsRememberedPerKey()
    {
        ClientSideEncryption engine;
        initialise(engine);
        const CertificateInformation info = software(QStringLiteral("valid"));
        const QByteArray data = EncryptionHelper::generateRandom(32);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(info, RSA_PKCS1_OAEP_PADDING, engine, data);
        QVERIFY(encrypted);
        // Encrypting leaves nothing behind; an entry appears only after the decryption that
        // follows.
        QVERIFY(!info.rememberedDecryption(RSA_PKCS1_OAEP_PADDING, *encrypted));
        QCOMPARE(EncryptionHelper::decryptStringAsymmetric(info, RSA_PKCS1_OAEP_PADDING, engine, *encrypted),
            data.toBase64());

        // A copy brings the remembered results along, in the same Base64 form in which the
        // decryption returned them. The padding is part of what is looked up, so the same cipher
        // text under PKCS #1 v1.5 finds nothing.
        CertificateInformation copy = info;
        QCOMPARE(copy.rememberedDecryption(RSA_PKCS1_OAEP_PADDING, *encrypted), data.toBase64());
        QVERIFY(!copy.rememberedDecryption(RSA_PKCS1_PADDING, *encrypted));
        // Another key answers for itself: the cipher text is not its own.
        copy.setPrivateKeyData(readFile(file(QStringLiteral("twin.key"))));
        QVERIFY(!copy.rememberedDecryption(RSA_PKCS1_OAEP_PADDING, *encrypted));
        const CryptoLogCapture log;
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(copy, RSA_PKCS1_OAEP_PADDING, engine, *encrypted));
        QVERIFY(log.contains(QStringLiteral("Could not decrypt the data.")));
        // A failure is not remembered.
        QVERIFY(!copy.rememberedDecryption(RSA_PKCS1_OAEP_PADDING, *encrypted));
        // Replacing the key in the copy must not reach back into the object it was copied from,
        // whose entry is still valid for its own key.
        QCOMPARE(info.rememberedDecryption(RSA_PKCS1_OAEP_PADDING, *encrypted), data.toBase64());
    }

    void engineNotInitialised()
    {
        ClientSideEncryption engine;
        const CryptoLogCapture log;
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(software("valid"), RSA_PKCS1_OAEP_PADDING, engine, "data"));
        QVERIFY(
            !EncryptionHelper::decryptStringAsymmetric(software("valid"), RSA_PKCS1_OAEP_PADDING, engine, "ZGF0YQ=="));
        // One message for each direction: both calls are refused because this engine was never
        // given a mnemonic. "ZGF0YQ==" is the Base64 of "data", so the input is well formed and
        // not the cause.
        QCOMPARE(log.all().filter(QStringLiteral("end-to-end encryption is disabled")).size(), 2);
    }

    void emptyPrivateKey()
    {
        ClientSideEncryption engine;
        initialise(engine);
        CertificateInformation info = software("valid");
        // The certificate stays in place and just the private key goes, so the decryption can fail
        // for no other reason than the missing key.
        info.setPrivateKeyData({});
        const CryptoLogCapture log;
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(info, RSA_PKCS1_OAEP_PADDING, engine, "ZGF0YQ=="));
        QVERIFY(log.contains(QStringLiteral("Private key is empty. Could not encrypt.")));
        QVERIFY(log.contains(QStringLiteral("invalid private key handle")));
    }

    void emptyPlainText()
    {
        ClientSideEncryption engine;
        initialise(engine);
        // OAEP can wrap zero bytes, so the encryption succeeds. The decryption then yields a
        // result of length zero, which is treated as a failure: an empty text does not survive the
        // round trip.
        const auto encrypted
            = EncryptionHelper::encryptStringAsymmetric(software("valid"), RSA_PKCS1_OAEP_PADDING, engine, {});
        QVERIFY(encrypted);
        const CryptoLogCapture log;
        QVERIFY(
            !EncryptionHelper::decryptStringAsymmetric(software("valid"), RSA_PKCS1_OAEP_PADDING, engine, *encrypted));
        QVERIFY(log.contains(QStringLiteral("ERROR. Could not decrypt data")));
    }

    // The markers of a lost token session ask for a retry; any other failure is fatal.
    void tokenErrors_data()
    {
        QTest::addColumn<QByteArray>("errorText");
        QTest::addColumn<ErrorType>("expected");
        QTest::newRow("device removed") << QByteArray(":Device removed:") << ErrorType::RetryOnError;
        QTest::newRow("session handle invalid") << QByteArray(":Session handle invalid:") << ErrorType::RetryOnError;
        QTest::newRow("object handle invalid") << QByteArray(":Object handle invalid:") << ErrorType::RetryOnError;
        QTest::newRow("other error") << QByteArray("the key broke") << ErrorType::FatalError;
    }

    void tokenErrors()
    {
        QFETCH(QByteArray, errorText);
        QFETCH(ErrorType, expected);
        ClientSideEncryption engine;
        const PKey model = software("valid").getEvpPrivateKey();
        const FailingKey key(model, errorText.constData());
        // The fatal row has to log both failures, and the first message must carry the key's own
        // error text. For the retry rows the test sets no requirement on the log.
        if (expected == ErrorType::FatalError) {
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not encrypt key\\. .*the key broke")));
            QTest::ignoreMessage(QtCriticalMsg, "Could not decrypt the data.");
        }
        // The functions in internals report why they failed, which is what a caller needs to
        // choose between retrying and giving up. The tests above check the outer functions just
        // for the presence of a result.
        const auto encrypted
            = EncryptionHelper::internals::encryptStringAsymmetric(engine, key, RSA_PKCS1_PADDING, "data");
        QVERIFY(!encrypted);
        QCOMPARE(encrypted.error(), expected);
        const auto decrypted = EncryptionHelper::internals::decryptStringAsymmetric(
            engine, key, RSA_PKCS1_PADDING, QByteArray(256, 'c'));
        QVERIFY(!decrypted);
        QCOMPARE(decrypted.error(), expected);
        // An entry left in the queue would be read by the next OpenSSL call on this thread as its
        // own error, so the failing paths have to clear up after themselves.
        QCOMPARE(ERR_peek_error(), 0UL);
    }

    void selfTest_data()
    {
        QTest::addColumn<QString>("keyStem");
        QTest::addColumn<bool>("working");
        QTest::newRow("matching key") << QStringLiteral("valid") << true;
        // The data is encrypted for the certificate "valid" but decrypted with the private key of
        // "twin", so the self-test must notice that the two do not belong together.
        QTest::newRow("key of another certificate") << QStringLiteral("twin") << false;
    }

    void selfTest()
    {
        QFETCH(QString, keyStem);
        QFETCH(bool, working);
        ClientSideEncryption engine;
        initialise(engine);
        if (!working)
            QTest::ignoreMessage(QtCriticalMsg, "Could not decrypt the data.");
        QCOMPARE(engine.checkEncryptionIsWorking(software(QStringLiteral("valid"), keyStem)), working);
    }

    void wrappers()
    {
        PKeyCtx unprepared(EVP_PKEY_RSA);
        // The context was never initialised for key generation, so no key may come out. The error
        // this leaves in OpenSSL's queue is cleared next, otherwise it would blur the
        // handleErrors() checks further down.
        QVERIFY(!PKey::generate(unprepared));
        ERR_clear_error();

        PKeyCtx prepared(EVP_PKEY_RSA);
        QCOMPARE(EVP_PKEY_keygen_init(prepared), 1);
        QCOMPARE(EVP_PKEY_CTX_set_rsa_keygen_bits(prepared, 1024), 1);
        PKey generated = PKey::generate(prepared);
        QCOMPARE(EVP_PKEY_get_bits(generated), 1024);
        PKey moved = std::move(generated);
        // Reading the moved-from object is intended here. It has to be null, since otherwise both
        // wrappers would free the same key.
        QVERIFY(!static_cast<EVP_PKEY *>(generated));
        QCOMPARE(EVP_PKEY_get_bits(moved), 1024);
        PKeyCtx forKey = PKeyCtx::forKey(moved);
        QVERIFY(static_cast<EVP_PKEY_CTX *>(forKey));

        Bio bio;
        QVERIFY(bio.write("some bytes"));
        QCOMPARE(BIO2ByteArray(bio), QByteArray("some bytes"));
        // Reading consumes the content, so a second read finds nothing. The attempt to load a
        // private key from the drained buffer then fails and supplies the error for the next
        // check.
        QVERIFY(BIO2ByteArray(bio).isEmpty());
        QVERIFY(!PKey::readPrivateKey(bio));
        // The first call returns the errors and empties the queue, which is why the same call is
        // empty directly afterwards.
        QVERIFY(!handleErrors().isEmpty());
        QVERIFY(handleErrors().isEmpty());

        Pkcs11Context empty(Pkcs11Context::State::EmptyContext);
        QVERIFY(!static_cast<PKCS11_ctx_st *>(empty));
        // Clearing a context that holds nothing has to be harmless, because a wrapper may be
        // cleared without knowing its state.
        empty.clear();
        Pkcs11Context created(Pkcs11Context::State::CreateContext);
        QVERIFY(static_cast<PKCS11_ctx_st *>(created));
        // Move assignment passes the handle on and leaves the source null, so that one wrapper
        // alone releases it. The clear() further down then drops it for good.
        empty = std::move(created);
        QVERIFY(static_cast<PKCS11_ctx_st *>(empty));
        QVERIFY(!static_cast<PKCS11_ctx_st *>(created));
        empty.clear();
        QVERIFY(!static_cast<PKCS11_ctx_st *>(empty));
    }

    void debugOpenssl()
    {
        ERR_raise_data(ERR_LIB_RSA, ERR_R_INTERNAL_ERROR, "%s", "raised by the test");
        // "internal error" is OpenSSL's own text for the reason code raised above, so the warning
        // has to contain the readable form and not just a number.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("internal error")));
        EncryptionHelper::debugOpenssl();
        QCOMPARE(ERR_peek_error(), 0UL);
        // Called once more with an empty queue, to cover the path on which there is nothing to
        // report.
        EncryptionHelper::debugOpenssl();
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so moc's output has to be included below it,
// where the full definition is known.
QTEST_GUILESS_MAIN(TestAsymmetricEncryption)
#include "testasymmetricencryption.moc"
