// AES-128-GCM of strings and data, and gzip then encryption of metadata documents, checked against an
// independent reference.
#include "e2ee/encryptionhelper.h"
#include "e2eetesthelpers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

namespace {
// Checks EncryptionHelper in both directions against a reference program: what one side encrypts,
// the other has to decrypt. Data is sealed as cipher text followed by a 16-byte tag; the string
// form wraps this in base64 and adds an IV of its own choice, while the data and gzip forms take
// the fixed IV below, so their output can be compared or repeated. The refusal tests pair each bad
// input with a piece of the expected log message, because an empty or false result does not tell
// which check refused it.
const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// 16 bytes, not the 12 that GCM implementations commonly default to, so both sides have to set the
// IV length explicitly.
const QByteArray iv = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
} // namespace

class TestSymmetricEncryption : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    /// Runs a file command of the reference ("gcm-encrypt" and so on) over the data; its output file.
    QByteArray referenceFile(const QString &command, const QByteArray &data, bool *ok)
    {
        const QString input = _dir->filePath(QStringLiteral("input"));
        const QString output = _dir->filePath(QStringLiteral("output"));
        // Both paths are the same for every call within a test, so a leftover output could pass
        // for the result of a run that failed.
        QFile::remove(output);
        // If the input cannot be written, an empty path is passed instead of one that may still
        // hold older data.
        const auto run = runReference({command, QString::fromLatin1(key.toHex()), QString::fromLatin1(iv.toHex()),
            writeFile(input, data) ? input : QString(), output});
        *ok = run.ok;
        return readFile(output);
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so no row sees the files
    // of another; assigning the new directory deletes the one before.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void stringFormat_data()
    {
        QTest::addColumn<int>("size");
        // 1, 2 and 3 bytes give base64 with two, one and no padding characters; 1025 is one past a
        // kilobyte.
        for (const int size : {0, 1, 2, 3, 100, 1025})
            QTest::addRow("%d bytes", size) << size;
    }

    // base64(cipher text of base64(data) + tag) "|" base64(16-byte IV), read by the reference.
    void stringFormat()
    {
        QFETCH(int, size);
        const QByteArray data = patternBytes(size);
        const QByteArray text = EncryptionHelper::encryptStringSymmetric(key, data);
        const QList<QByteArray> parts = text.split('|');
        QCOMPARE(parts.size(), 2);
        // The inner base64 text is what gets encrypted, and GCM adds no padding: 100 bytes become
        // 4 * 34 = 136 characters, and with the tag 152 bytes.
        QCOMPARE(QByteArray::fromBase64(parts.at(0)).size(), 4 * ((size + 2) / 3) + 16);
        // 16 bytes in base64, with two padding characters.
        QCOMPARE(parts.at(1).size(), 24);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 16);
        // Each call has to draw a new IV, since GCM loses its protection when a key and IV pair is
        // used twice.
        QVERIFY(EncryptionHelper::encryptStringSymmetric(key, data) != text);

        const auto reference = runReference(
            {QStringLiteral("string-decrypt"), QString::fromLatin1(key.toHex()), QString::fromLatin1(text)});
        QVERIFY_REFERENCE(reference);
        // The reference prints hex, so that any byte value survives the trip through its output.
        QCOMPARE(QByteArray::fromHex(reference.output), data);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, text), data);
    }

    // Strings from the reference, in the current and the legacy form, with a third part ignored. An IV
    // whose last byte is '|' ends in the legacy separator's own text.
    void stringFromReference_data()
    {
        QTest::addColumn<QString>("iv");
        // Without an IV argument the reference picks one itself.
        QTest::newRow("random IV") << QString();
        // The last byte, 0x7c, is '|'. As the sixteenth byte it stands alone in the final base64
        // group and is written "fA==".
        QTest::newRow("IV ending in '|'") << QStringLiteral("000102030405060708090a0b0c0d0e7c");
    }
    void stringFromReference()
    {
        QFETCH(QString, iv);
        const QByteArray data = "the metadata key";
        QStringList arguments {
            QStringLiteral("string-encrypt"), QString::fromLatin1(key.toHex()), QString::fromLatin1(data.toHex())};
        if (!iv.isEmpty())
            arguments.append(iv);
        const auto reference = runReference(arguments);
        QVERIFY_REFERENCE(reference);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, reference.output), data);
        // The legacy form separates its parts with "fA==", the base64 of '|'. As '|' is no base64
        // character, the replacement touches only the separator. With the IV ending in '|', the
        // text then holds "fA==" twice, and the one at the end must not be taken for a separator.
        QCOMPARE(
            EncryptionHelper::decryptStringSymmetric(key, QByteArray(reference.output).replace("|", "fA==")), data);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, reference.output + "|ignored"), data);
    }

    void stringRefused_data()
    {
        QTest::addColumn<QByteArray>("stringKey");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        const QByteArray text = EncryptionHelper::encryptStringSymmetric(key, "secret");
        const QList<QByteArray> parts = text.split('|');
        const QByteArray sealed = QByteArray::fromBase64(parts.at(0));
        // The tag of empty data: a text holding its first byte, or all but one, as the whole tag.
        const QByteArray emptyText = EncryptionHelper::encryptStringSymmetric(key, QByteArray());
        const QList<QByteArray> emptyParts = emptyText.split('|');
        const QByteArray emptyTag = QByteArray::fromBase64(emptyParts.at(0));
        // 24 characters are 16 bytes: empty data has no cipher text, so the first part is the tag
        // alone.
        QCOMPARE(emptyParts.at(0).size(), 24);

        // Of the right length, so that it passes the length check and fails only at the tag.
        QTest::newRow("other key") << QByteArray(16, 'o') << text << "Tag did not match!";
        // The last byte of the sealed data belongs to the tag, the first one, changed in the next
        // row, to the cipher text.
        QTest::newRow("changed tag") << key
                                     << QByteArray(flipped(sealed, sealed.size() - 1).toBase64() + '|' + parts.at(1))
                                     << "Tag did not match!";
        QTest::newRow("changed cipher text")
            << key << QByteArray(flipped(sealed, 0).toBase64() + '|' + parts.at(1)) << "Tag did not match!";
        // A GCM library may compare only as many tag bytes as it is given; OpenSSL accepts short
        // tags in this way. These bytes are correct, so only a check of the length can refuse
        // them.
        QTest::newRow("one-byte tag of the right value")
            << key << QByteArray(emptyTag.left(1).toBase64() + '|' + emptyParts.at(1)) << "shorter than its tag";
        QTest::newRow("15-byte tag of the right value")
            << key << QByteArray(emptyTag.left(15).toBase64() + '|' + emptyParts.at(1)) << "shorter than its tag";
        // A valid AES-256 key length, but only 16-byte keys are accepted.
        QTest::newRow("key of 32 bytes") << QByteArray(32, 'k') << text << "wrong length";
        QTest::newRow("key of 15 bytes") << QByteArray(15, 'k') << text << "wrong length";
        QTest::newRow("IV of 17 bytes") << key << QByteArray(parts.at(0) + '|' + QByteArray(17, 'i').toBase64())
                                        << "wrong length";
        QTest::newRow("one part") << key << parts.at(0) << "Not enough parts found";
    }

    void stringRefused()
    {
        QFETCH(QByteArray, stringKey);
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        // Has to exist before the call, to catch what the call logs.
        const CryptoLogCapture log;
        QVERIFY(EncryptionHelper::decryptStringSymmetric(stringKey, text).isEmpty());
        // On a mismatch the captured lines are printed, which shows the check that refused
        // instead.
        QVERIFY2(log.contains(message), qPrintable(log.all().join(QLatin1Char('\n'))));
    }

    void stringOfEmptyData()
    {
        const QByteArray text = EncryptionHelper::encryptStringSymmetric(key, QByteArray());
        QCOMPARE(text.split('|').at(0).size(), 24);
        // Empty is the right answer here and also the sign of a failure, so a caller cannot tell
        // the two apart by the result.
        QVERIFY(EncryptionHelper::decryptStringSymmetric(key, text).isEmpty());
    }

    void stringEncryptionRefusesWrongKey()
    {
        // Logged at info level for strings, but as a warning by dataEncryption.
        QTest::ignoreMessage(
            QtInfoMsg, QRegularExpression(QStringLiteral("^Refusing a key or IV of the wrong length")));
        QVERIFY(EncryptionHelper::encryptStringSymmetric(QByteArray(15, 'k'), "data").isEmpty());
    }

    void data_data()
    {
        QTest::addColumn<int>("size");
        // Empty, a single byte, and sizes at, just past and at twice 1024.
        for (const int size : {0, 1, 1024, 1025, 2048})
            QTest::addRow("%d bytes", size) << size;
    }

    // With a fixed key and 16-byte IV the cipher text equals the reference's, byte for byte.
    void data()
    {
        QFETCH(int, size);
        const QByteArray input = patternBytes(size);
        QByteArray output;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, input, output, tag));
        bool ok = false;
        // The key and IV are fixed, so GCM has exactly one right answer and the bytes can be
        // compared directly.
        QCOMPARE(output, referenceFile(QStringLiteral("gcm-encrypt"), input, &ok));
        QVERIFY(ok);
        QCOMPARE(output.size(), size + 16);
        // The tag comes out twice: appended to the output and on its own.
        QCOMPARE(tag, output.right(16));

        QByteArray plain;
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, output, plain));
        QCOMPARE(plain, input);
    }

    void dataRefused_data()
    {
        QTest::addColumn<QByteArray>("dataKey");
        QTest::addColumn<QByteArray>("dataIv");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        QByteArray sealed;
        QByteArray tag;
        // 100 bytes of cipher text and 16 of tag, 116 in all.
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, patternBytes(100), sealed, tag));
        QByteArray emptySealed;
        // Just the tag, which the rows with short tags cut down. It overwrites the tag from above,
        // which no row uses.
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, QByteArray(), emptySealed, tag));

        QTest::newRow("changed cipher text") << key << iv << flipped(sealed, 0) << "Could not finalize decryption";
        QTest::newRow("changed tag") << key << iv << flipped(sealed, sealed.size() - 1)
                                     << "Could not finalize decryption";
        // 115 bytes are still longer than a tag, so the length check passes. The last 16 now start
        // one byte early, with the last cipher byte, and do not match.
        QTest::newRow("tag cut short") << key << iv << sealed.chopped(1) << "Could not finalize decryption";
        QTest::newRow("one-byte tag of the right value") << key << iv << emptySealed.left(1) << "shorter than a tag";
        QTest::newRow("15-byte tag of the right value") << key << iv << emptySealed.left(15) << "shorter than a tag";
        // Refused with a message of its own, unlike the short inputs above.
        QTest::newRow("empty") << key << iv << QByteArray() << "Could not set expected e2EeTag";
        QTest::newRow("other key") << QByteArray(16, 'o') << iv << sealed << "Could not finalize decryption";
        QTest::newRow("key of 8 bytes") << QByteArray(8, 'k') << iv << sealed << "wrong length";
        QTest::newRow("empty IV") << key << QByteArray() << sealed << "wrong length";
        // The IV must have 16 bytes, although GCM itself allows other lengths.
        QTest::newRow("IV of 8 bytes") << key << QByteArray(8, 'i') << sealed << "wrong length";
    }

    // Nothing unauthenticated comes out: the output stays as it was.
    void dataRefused()
    {
        QFETCH(QByteArray, dataKey);
        QFETCH(QByteArray, dataIv);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        const CryptoLogCapture log;
        // Not empty, so that a cleared output would be noticed as well as a written one.
        QByteArray output = "untouched";
        QVERIFY(!EncryptionHelper::dataDecryption(dataKey, dataIv, input, output));
        QCOMPARE(output, QByteArray("untouched"));
        QVERIFY2(log.contains(message), qPrintable(log.all().join(QLatin1Char('\n'))));
    }

    void dataEncryptionOfEmptyInput()
    {
        // Empty input is worth a warning but is no error: the call succeeds and gives the tag
        // alone.
        QTest::ignoreMessage(QtWarningMsg, "Could not use empty input data");
        QByteArray output;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, QByteArray(), output, tag));
        QCOMPARE(output.size(), 16);
        QCOMPARE(output, tag);
    }

    void dataEncryptionRefusesWrongKey()
    {
        QTest::ignoreMessage(QtWarningMsg, "Refusing a key or IV of the wrong length");
        QByteArray output;
        // An old value that has to survive the refusal; gzipThenEncryptData clears its tag in the
        // same case.
        QByteArray tag = "old";
        QVERIFY(!EncryptionHelper::dataEncryption(QByteArray(24, 'k'), iv, "data", output, tag));
        QVERIFY(output.isEmpty());
        QCOMPARE(tag, QByteArray("old"));
    }

    // The reference finds a gzip stream under the encryption and the data inside it.
    void gzipThenEncrypt()
    {
        // Repetitive on purpose: 50 times 41 bytes are 2050, which gzip has to shrink by more than
        // the 16 bytes of the tag for the size check below.
        const QByteArray document = QByteArray(R"({"metadata":{"version":"2.0"},"files":{}})").repeated(50);
        QByteArray tag;
        // Takes the data before the IV, whereas dataEncryption takes the IV first. Both are byte
        // arrays, so a swap would compile.
        const QByteArray sealed = EncryptionHelper::gzipThenEncryptData(key, document, iv, tag);
        QCOMPARE(tag.size(), 16);
        QCOMPARE(sealed.right(16), tag);
        QVERIFY(sealed.size() < document.size());
        bool ok = false;
        QCOMPARE(referenceFile(QStringLiteral("gcm-decrypt-gunzip"), sealed, &ok), document);
        QVERIFY(ok);
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key, sealed, iv), document);
    }

    void decryptThenUnGzipFromReference()
    {
        const QByteArray document = "{\"users\":[]}";
        bool ok = false;
        // The opposite direction: the reference compresses and encrypts, and the helper has to
        // read it.
        const QByteArray sealed = referenceFile(QStringLiteral("gzip-gcm-encrypt"), document, &ok);
        QVERIFY(ok);
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key, sealed, iv), document);
    }

    void decryptThenUnGzipRefused_data()
    {
        QTest::addColumn<QByteArray>("sealed");
        QTest::addColumn<QString>("message");
        QByteArray tag;
        const QByteArray sealed = EncryptionHelper::gzipThenEncryptData(key, "document", iv, tag);
        QByteArray notGzip;
        // Properly encrypted, so that decryption succeeds and only the decompression can refuse
        // it.
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, "plain text, not gzip", notGzip, tag));
        QByteArray truncatedGzip;
        const QByteArray whole = EncryptionHelper::gzipThenEncryptData(key, patternBytes(3000), iv, tag);
        QByteArray compressed;
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, whole, compressed));
        // Cut before it is encrypted again, so the tag matches. A gzip trailer has 8 bytes, so
        // cutting 10 also takes the last two of the compressed data.
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, compressed.chopped(10), truncatedGzip, tag));

        QTest::newRow("changed tag") << flipped(sealed, sealed.size() - 1) << "Could not decrypt";
        QTest::newRow("not gzip") << notGzip << "Could not decompress";
        QTest::newRow("truncated gzip") << truncatedGzip << "Could not decompress";
        // A few hundred kilobytes that would inflate without end.
        const QByteArray bomb = EncryptionHelper::gzipThenEncryptData(
            key, QByteArray(EncryptionHelper::maxDecompressedSize + 1, '\0'), iv, tag);
        // One byte over the bound before compression but small when sealed, so the size of the
        // input gives no hint and the limit has to hold for the inflated data.
        QVERIFY(bomb.size() < 1024 * 1024);
        QTest::newRow("beyond the bound") << bomb << "would exceed";
    }

    void decryptThenUnGzipRefused()
    {
        QFETCH(QByteArray, sealed);
        QFETCH(QString, message);
        const CryptoLogCapture log;
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(key, sealed, iv).isEmpty());
        QVERIFY2(log.contains(message), qPrintable(log.all().join(QLatin1Char('\n'))));
    }

    void gzipOfEmptyDocument()
    {
        QByteArray tag;
        const QByteArray sealed = EncryptionHelper::gzipThenEncryptData(key, QByteArray(), iv, tag);
        // An empty gzip stream still has a header and a trailer, so more than the tag is left.
        QVERIFY(sealed.size() > 16);
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(key, sealed, iv).isEmpty());
    }

    // A failed encryption hands out neither bytes nor a tag.
    void gzipThenEncryptRefusesWrongKey()
    {
        QTest::ignoreMessage(QtWarningMsg, "Refusing a key or IV of the wrong length");
        // Must be cleared, not kept, so that no caller goes on with the tag of an earlier
        // document.
        QByteArray tag = "old";
        QVERIFY(EncryptionHelper::gzipThenEncryptData(QByteArray(15, 'k'), "document", iv, tag).isEmpty());
        QVERIFY(tag.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSymmetricEncryption)
#include "testsymmetricencryption.moc"
