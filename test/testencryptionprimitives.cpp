// Random bytes and names, key derivation, the stored private-key text and the string reader, PEM
// normalisation and the end-to-end API path, checked against an independent reference.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/wordlist.h"
#include "e2eetesthelpers.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <openssl/rand.h>

using namespace Qiv;
using namespace TestHelpers;

namespace {
const QString password = QStringLiteral("Ünïcode passphrase with spaces");

/// Makes OpenSSL's random generator fail while it lives.
class FailingRandomGenerator
{
public:
    FailingRandomGenerator()
        : _previous(RAND_get_rand_method())
    {
        _failing.bytes = [](unsigned char *, int) { return 0; };
        _failing.status = [] { return 0; };
        RAND_set_rand_method(&_failing);
    }
    ~FailingRandomGenerator() { RAND_set_rand_method(_previous); }
    FailingRandomGenerator(const FailingRandomGenerator &) = delete;
    FailingRandomGenerator &operator=(const FailingRandomGenerator &) = delete;

private:
    const RAND_METHOD *_previous;
    RAND_METHOD _failing {};
};

QByteArray replaceSeparators(QByteArray text)
{
    return text.replace("|", "fA==");
}

QByteArray derive(const QByteArray &digest, int iterations, const QString &text, const QByteArray &salt)
{
    if (digest == "sha256")
        return EncryptionHelper::generatePassword(text, salt);
    return iterations == 1024 ? EncryptionHelper::deprecatedGeneratePassword(text, salt)
                              : EncryptionHelper::deprecatedSha1GeneratePassword(text, salt);
}
} // namespace

class TestEncryptionPrimitives : public QObject
{
    Q_OBJECT

    QTemporaryDir _certificates;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_certificates.isValid());
        QVERIFY_REFERENCE(runReference({QStringLiteral("certificates"), _certificates.path()}));
    }

    void e2eeBaseUrl_data()
    {
        QTest::addColumn<QVariant>("version");
        QTest::addColumn<QString>("path");
        QTest::newRow("1.2") << QVariant(1.2) << QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/");
        QTest::newRow("2.0") << QVariant(QStringLiteral("2.0"))
                             << QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/");
        QTest::newRow("2.1") << QVariant(2.1) << QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/");
        QTest::newRow("no capability") << QVariant() << QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/");
    }

    void e2eeBaseUrl()
    {
        QFETCH(QVariant, version);
        QFETCH(QString, path);
        const AccountPtr account = Account::create();
        if (version.isValid()) {
            account->setCapabilities(
                {{"end-to-end-encryption", QVariantMap {{"enabled", true}, {"api-version", version}}}});
        }
        QCOMPARE(Qiv::e2eeBaseUrl(account), path);
    }

    void e2eeBaseUrlWithoutAccount()
    {
        QTest::ignoreMessage(QtWarningMsg, "Account must be not null!");
        QCOMPARE(Qiv::e2eeBaseUrl({}), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"));
    }

    void randomFilename()
    {
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        const QByteArray first = EncryptionHelper::generateRandomFilename();
        const QByteArray second = EncryptionHelper::generateRandomFilename();
        QVERIFY(hex.match(QString::fromLatin1(first)).hasMatch());
        QVERIFY(hex.match(QString::fromLatin1(second)).hasMatch());
        QVERIFY(first != second);
        QVERIFY(EncryptionHelper::isRandomFilename(QString::fromLatin1(first)));
    }

    void randomFilenameForm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("random");
        QTest::newRow("32 hexadecimal digits") << "0123456789abcdef0123456789abcdef" << true;
        QTest::newRow("upper-case digits") << "0123456789ABCDEF0123456789abcdef" << false;
        QTest::newRow("31 digits") << "0123456789abcdef0123456789abcde" << false;
        QTest::newRow("33 digits") << "0123456789abcdef0123456789abcdef0" << false;
        QTest::newRow("another letter") << "0123456789abcdef0123456789abcdeg" << false;
        QTest::newRow("a plain name") << "report.txt" << false;
        QTest::newRow("empty") << "" << false;
    }

    void randomFilenameForm()
    {
        QFETCH(QString, name);
        QFETCH(bool, random);
        QCOMPARE(EncryptionHelper::isRandomFilename(name), random);
    }

    void randomBytes()
    {
        QCOMPARE(EncryptionHelper::generateRandom(40).size(), 40);
        QVERIFY(EncryptionHelper::generateRandom(16) != EncryptionHelper::generateRandom(16));
        QVERIFY(EncryptionHelper::generateRandom(0).isEmpty());
    }

    // A failing random generator gives no bytes, so that nothing uses zeros as keys, salts or IVs.
    void randomGeneratorFailureAborts()
    {
        const FailingRandomGenerator failing;
        QVERIFY(EncryptionHelper::generateRandom(16).isEmpty());
        QVERIFY(EncryptionHelper::encryptStringSymmetric(QByteArray(16, 'k'), "data").isEmpty());
        QVERIFY(EncryptionHelper::encryptPrivateKey(QByteArray(32, 'k'), "key", "salt").isEmpty());
        QCOMPARE(WordList::getRandomNumber(2048), -1);
        QVERIFY(WordList::getRandomWords(12).isEmpty());
        ClientSideEncryption engine;
        engine.generateMnemonic();
        QVERIFY(engine.getMnemonic().isEmpty());
        QVERIFY(!engine.isInitialized());
    }

    void keyDerivation_data()
    {
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<int>("iterations");
        QTest::newRow("generatePassword") << QByteArray("sha256") << 600000;
        QTest::newRow("deprecatedSha1GeneratePassword") << QByteArray("sha1") << 600000;
        QTest::newRow("deprecatedGeneratePassword") << QByteArray("sha1") << 1024;
    }

    void keyDerivation()
    {
        QFETCH(QByteArray, digest);
        QFETCH(int, iterations);
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray key = derive(digest, iterations, password, salt);
        QCOMPARE(key.size(), 32);
        const auto reference = runReference({QStringLiteral("pbkdf2"), QString::fromLatin1(digest),
            QString::number(iterations), password, QString::fromLatin1(salt.toHex())});
        QVERIFY_REFERENCE(reference);
        QCOMPARE(key.toHex(), reference.output);
    }

    void privateKeyText()
    {
        const QByteArray key = EncryptionHelper::generateRandom(32);
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray privateKey = readFile(_certificates.filePath(QStringLiteral("valid.key")));
        const QByteArray text = EncryptionHelper::encryptPrivateKey(key, privateKey, salt);

        const QList<QByteArray> parts = text.split('|');
        QCOMPARE(parts.size(), 3);
        // The key's base64 text is encrypted: the first part holds that many bytes and the tag.
        QCOMPARE(QByteArray::fromBase64(parts.at(0)).size(), privateKey.toBase64().size() + 16);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 12);
        QCOMPARE(QByteArray::fromBase64(parts.at(2)), salt);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(text), salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, text), privateKey);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(replaceSeparators(text)), salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, replaceSeparators(text)), privateKey);
    }

    // The reference reads what we store, with the key from the passphrase.
    void privateKeyTextReadByReference()
    {
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray privateKey = readFile(_certificates.filePath(QStringLiteral("valid.key")));
        const QByteArray text
            = EncryptionHelper::encryptPrivateKey(EncryptionHelper::generatePassword(password, salt), privateKey, salt);
        const auto reference
            = runReference({QStringLiteral("private-key-decrypt"), password, QString::fromLatin1(text)});
        QVERIFY_REFERENCE(reference);
        QCOMPARE(reference.output, privateKey.trimmed());
    }

    // Texts stored with each accepted derivation are read with the matching key.
    void privateKeyTextFromReference_data() { keyDerivation_data(); }

    void privateKeyTextFromReference()
    {
        QFETCH(QByteArray, digest);
        QFETCH(int, iterations);
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QString keyFile = _certificates.filePath(QStringLiteral("valid.key"));
        const auto reference = runReference({QStringLiteral("private-key-encrypt"), QString::fromLatin1(digest),
            QString::number(iterations), password, QString::fromLatin1(salt.toHex()), keyFile});
        QVERIFY_REFERENCE(reference);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(reference.output), salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(derive(digest, iterations, password, salt), reference.output),
            readFile(keyFile));
    }

    void privateKeyTextRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");

        const QByteArray key(32, 'k');
        const QByteArray text = EncryptionHelper::encryptPrivateKey(key, "private key", "salt");
        QList<QByteArray> parts = text.split('|');
        const QByteArray sealed = QByteArray::fromBase64(parts.at(0));
        const auto withFirstPart = [&parts](const QByteArray &first) {
            return QList<QByteArray> {first.toBase64(), parts.at(1), parts.at(2)}.join('|');
        };
        QByteArray changed = parts.at(0);
        changed[2] = changed.at(2) == 'A' ? 'B' : 'A';

        QTest::newRow("other key") << QByteArray(32, 'o') << text << "Tag did not match!";
        QTest::newRow("changed character")
            << key << withFirstPart(QByteArray::fromBase64(changed)) << "Tag did not match!";
        QTest::newRow("tag cut short") << key << withFirstPart(sealed.chopped(1)) << "Tag did not match!";
        QTest::newRow("only part of the tag") << key << withFirstPart(sealed.right(15)) << "shorter than its tag";
        QTest::newRow("one-byte tag") << key << withFirstPart(sealed.right(1)) << "shorter than its tag";
        QTest::newRow("no separator") << key << parts.at(0) << "Not enough parts found";
        QTest::newRow("empty") << key << QByteArray() << "Not enough parts found";
        QTest::newRow("short key") << QByteArray(16, 'k') << text << "wrong length";
        QTest::newRow("long key") << QByteArray(33, 'k') << text << "wrong length";
        QTest::newRow("short IV") << key
                                  << QList<QByteArray> {parts.at(0), QByteArray(4, 'i').toBase64(), parts.at(2)}.join(
                                         '|')
                                  << "wrong length";
        QTest::newRow("empty IV") << key << QList<QByteArray> {parts.at(0), QByteArray(), parts.at(2)}.join('|')
                                  << "wrong length";
    }

    void privateKeyTextRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const CryptoLogCapture log;
        QVERIFY(EncryptionHelper::decryptPrivateKey(key, text).isEmpty());
        QVERIFY2(log.contains(message), qPrintable(log.all().join(QLatin1Char('\n'))));
    }

    // A text that holds only the tag carries no plain text.
    void privateKeyTextOfTagOnly()
    {
        const QByteArray key(32, 'k');
        const QByteArray text = EncryptionHelper::encryptPrivateKey(key, QByteArray(), "salt");
        QCOMPARE(QByteArray::fromBase64(text.split('|').at(0)).size(), 16);
        QVERIFY(EncryptionHelper::decryptPrivateKey(key, text).isEmpty());
    }

    void saltOfTwoPartText()
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^found parts:")));
        QTest::ignoreMessage(QtInfoMsg, "Not enough parts found");
        QVERIFY(EncryptionHelper::extractPrivateKeySalt("abcd|efgh").isEmpty());
    }

    // Keys, IVs, the parts of stored texts, salts and passphrases appear in the log by length at most.
    void noSecretsInLog()
    {
        const CryptoLogCapture log;
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray key = EncryptionHelper::deprecatedGeneratePassword(password, salt);
        const QByteArray privateKey = "-----BEGIN PRIVATE KEY-----secret-----END PRIVATE KEY-----";
        const QByteArray text = EncryptionHelper::encryptPrivateKey(key, privateKey, salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, replaceSeparators(text)), privateKey);
        QVERIFY(EncryptionHelper::decryptPrivateKey(EncryptionHelper::generateRandom(32), text).isEmpty());
        const QByteArray stringKey = EncryptionHelper::generateRandom(16);
        const QByteArray string = EncryptionHelper::encryptStringSymmetric(stringKey, "metadata key");
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(stringKey, string), QByteArray("metadata key"));

        QVERIFY(!log.all().isEmpty());
        QStringList secrets = {password, QString::fromLatin1(key.toBase64()), QString::fromLatin1(key.toHex()),
            QString::fromLatin1(stringKey.toBase64()), QString::fromLatin1(privateKey), QStringLiteral("metadata key")};
        for (const QByteArray &part : text.split('|') + string.split('|'))
            secrets.append(QString::fromLatin1(part));
        for (const QString &secret : std::as_const(secrets))
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }

    void privateKeyToPem()
    {
        const QString traditional = _certificates.filePath(QStringLiteral("self-signed.key"));
        QVERIFY(readFile(traditional).startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), traditional});
        QVERIFY(openssl.waitForFinished());
        QCOMPARE(openssl.exitCode(), 0);
        QCOMPARE(EncryptionHelper::privateKeyToPem(readFile(traditional)), openssl.readAllStandardOutput());

        const QByteArray pkcs8 = readFile(_certificates.filePath(QStringLiteral("valid.key")));
        QCOMPARE(EncryptionHelper::privateKeyToPem(pkcs8), pkcs8);
        QVERIFY(EncryptionHelper::privateKeyToPem("not a key").isEmpty());
        QVERIFY(
            EncryptionHelper::privateKeyToPem(readFile(_certificates.filePath(QStringLiteral("valid.pem")))).isEmpty());
    }

    // Wiping leaves other holders of the same bytes alone.
    void wipe()
    {
        QByteArray bytes = "key material";
        const QByteArray copy = bytes;
        EncryptionHelper::wipe(bytes);
        QVERIFY(bytes.isEmpty());
        QCOMPARE(copy, QByteArray("key material"));
        QByteArray detached = copy;
        detached.detach();
        EncryptionHelper::wipe(detached);
        QVERIFY(detached.isEmpty());

        QString text = QStringLiteral("a mnemonic");
        const QString textCopy = text;
        EncryptionHelper::wipe(text);
        QVERIFY(text.isEmpty());
        QCOMPARE(textCopy, QStringLiteral("a mnemonic"));
    }

    void engineInitialisedByMnemonic()
    {
        ClientSideEncryption engine;
        QVERIFY(!engine.isInitialized());
        QVERIFY(!engine.useTokenBasedEncryption());
        engine.generateMnemonic();
        QVERIFY(engine.isInitialized());
        QVERIFY(!engine.useTokenBasedEncryption());
    }
};

QTEST_GUILESS_MAIN(TestEncryptionPrimitives)
#include "testencryptionprimitives.moc"
