// Files through AES-128-GCM: whole-file encryption and decryption and the streaming decryptor,
// checked against an independent reference; tampered files, full disks and every way to cut a stream.
#include "e2ee/encryptionhelper.h"
#include "e2ee/streamingdecryptor.h"
#include "e2eetesthelpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

using namespace Qiv;
using namespace TestHelpers;
using EncryptionHelper::StreamingDecryptor;

namespace {
// Encrypts and decrypts files and byte streams with one fixed key and IV and checks the results
// against each other and against a separate reference program. sealed() builds cipher text with
// its tag in memory; the whole-file tests compare files with it or write it out as input, and the
// streaming tests cut it up with pieces() and feed it to a StreamingDecryptor. init() gives each
// test run an empty temporary folder, so the tests can check by listing the folder that a failed
// operation left nothing behind. FileSizeLimit stands in for a full disk while it is in scope.
const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray iv = QByteArray::fromHex("cafebabefacedbaddecaf88800112233");

// Returns the cipher text with its 16-byte tag at the end, the same layout the encrypted files
// have. A failure gives an empty array, which can't be mistaken for an encrypted empty text: that
// is 16 bytes long.
QByteArray sealed(const QByteArray &plain)
{
    QByteArray output;
    QByteArray tag;
    if (!EncryptionHelper::dataEncryption(key, iv, plain, output, tag))
        return {};
    return output;
}

/// Limits the size of files this process may write while it lives: writes beyond fail as on a
/// full disk (EFBIG, with the signal ignored).
class FileSizeLimit
{
public:
    // The signal is ignored before the limit drops, because a write past the limit raises SIGXFSZ,
    // whose default action ends the process. With it ignored, the write returns an error instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_previous);
        _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _previous;
        // Just the soft limit is lowered. The hard limit stays, so an ordinary process may raise
        // the soft one again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse order: the old limit is back before the old handler, so
    // the low limit is never in force while the signal can end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _previousHandler);
    }
    // A copy would restore the limit and the handler a second time, at a moment of its own, so
    // copying is ruled out.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit _previous {};
    void (*_previousHandler)(int) = nullptr;
};

/// The sizes of the pieces a stream of `total` bytes is cut into.
QList<quint64> pieces(const QString &split, quint64 total)
{
    QList<quint64> sizes;
    // Appends pieces of the given size and a shorter last one for the rest: 17 bytes cut by 7 give
    // 7, 7 and 3. The loop advances by the piece just appended, so the sizes add up to the total.
    const auto cut = [&sizes, total](quint64 size) {
        for (quint64 done = 0; done < total; done += sizes.last())
            sizes.append(std::min(size, total - done));
    };
    if (split == QLatin1String("whole")) {
        sizes.append(total);
    } else if (split == QLatin1String("1-byte pieces")) {
        cut(1);
    } else if (split == QLatin1String("7-byte pieces")) {
        cut(7);
    } else if (split == QLatin1String("1000-byte pieces")) {
        cut(1000);
    } else if (split == QLatin1String("last piece only the tag")) {
        // An encrypted empty file is 16 bytes, all of them tag. Without this check its first piece
        // would have size 0, which the decryptor refuses as an incorrect chunk size.
        if (total > 16)
            sizes.append(total - 16);
        sizes.append(16);
    } else if (split == QLatin1String("last piece shorter than the tag")) {
        // The subtraction is unsigned and needs a total of at least 5. The shortest stream used
        // here has 16 bytes and is cut into 11 and 5, so the tag's first 11 bytes arrive with the
        // piece before the last.
        sizes.append(total - 5);
        sizes.append(5);
    } else if (split == QLatin1String("tag split over pieces")) {
        // The 16 tag bytes arrive in three parts: 6 at the end of the first piece, then 4, then 6.
        // For a 17-byte stream the pieces are 7, 4 and 6.
        sizes.append(total - 10);
        sizes.append(4);
        sizes.append(6);
    }
    return sizes;
}
} // namespace

class TestFileEncryption : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString &name) const { return _dir->filePath(name); }
    // Hidden and system entries are listed too, so a leftover temporary file with a leading dot
    // would show up. QDir sorts by name by default, which lets the tests compare with a fixed
    // list.
    QStringList entries() const { return QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // Hands over two files that are not open yet; the decryption opens them itself. Both are
    // closed at the latest when this returns, so the caller can read the output by its path.
    bool decryptFile(const QByteArray &fileKey, const QByteArray &fileIv, const QString &input, const QString &output)
    {
        QFile in(input);
        QFile out(output);
        return EncryptionHelper::fileDecryption(fileKey, fileIv, &in, &out);
    }

private Q_SLOTS:
    // Runs before each data row as well as each plain test. Replacing the pointer deletes the
    // previous folder with its content, so no row sees files of an earlier one.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void encryptAndDecrypt_data()
    {
        // The sizes cover a file that encrypts to a bare tag (0), both sides of a 1024-byte
        // boundary, and 3145735 bytes, which is no multiple of the 16-byte AES block.
        QTest::addColumn<int>("size");
        for (const int size : {0, 1, 1024, 1025, 4096, 3 * 1024 * 1024 + 7})
            QTest::addRow("%d bytes", size) << size;
    }

    // The cipher text is the plain text's length plus the tag; the reference reads it.
    void encryptAndDecrypt()
    {
        QFETCH(int, size);
        const QByteArray plain = patternBytes(size);
        QVERIFY(writeFile(path(QStringLiteral("plain")), plain));
        QFile input(path(QStringLiteral("plain")));
        QFile output(path(QStringLiteral("sealed")));
        QByteArray tag;
        QVERIFY(EncryptionHelper::fileEncryption(key, iv, &input, &output, tag));
        // Both files must be closed on return. The output is read back through its path next, and
        // bytes still buffered in an open QFile would be missing there.
        QVERIFY(!input.isOpen());
        QVERIFY(!output.isOpen());
        const QByteArray encrypted = readFile(path(QStringLiteral("sealed")));
        QCOMPARE(encrypted.size(), size + 16);
        QCOMPARE(tag, encrypted.right(16));
        // GCM gives the same bytes for the same key, IV and plain text, so the file must match the
        // in-memory encryption exactly.
        QCOMPARE(encrypted, sealed(plain));

        const auto reference = runReference({QStringLiteral("gcm-decrypt"), QString::fromLatin1(key.toHex()),
            QString::fromLatin1(iv.toHex()), path(QStringLiteral("sealed")), path(QStringLiteral("reference"))});
        QVERIFY_REFERENCE(reference);
        QCOMPARE(readFile(path(QStringLiteral("reference"))), plain);

        QVERIFY(decryptFile(key, iv, path(QStringLiteral("sealed")), path(QStringLiteral("decrypted"))));
        QCOMPARE(readFile(path(QStringLiteral("decrypted"))), plain);
    }

    // The opposite direction of the reference check: the cipher text comes from outside. A mistake
    // made alike in encryption and decryption would cancel out in a plain round trip, but not
    // here.
    void decryptFromReference()
    {
        const QByteArray plain = patternBytes(5000);
        QVERIFY(writeFile(path(QStringLiteral("plain")), plain));
        const auto reference = runReference({QStringLiteral("gcm-encrypt"), QString::fromLatin1(key.toHex()),
            QString::fromLatin1(iv.toHex()), path(QStringLiteral("plain")), path(QStringLiteral("sealed"))});
        QVERIFY_REFERENCE(reference);
        QVERIFY(decryptFile(key, iv, path(QStringLiteral("sealed")), path(QStringLiteral("decrypted"))));
        QCOMPARE(readFile(path(QStringLiteral("decrypted"))), plain);
    }

    void decryptionRefused_data()
    {
        QTest::addColumn<QByteArray>("fileKey");
        QTest::addColumn<QByteArray>("fileIv");
        QTest::addColumn<QByteArray>("encrypted");
        // 3000 bytes of cipher text plus the tag make 3016, so index 1500 lies in the cipher text
        // and the last index, 3015, in the tag.
        const QByteArray good = sealed(patternBytes(3000));
        const QByteArray emptyFile = sealed(QByteArray());
        QTest::newRow("first byte changed") << key << iv << flipped(good, 0);
        QTest::newRow("middle byte changed") << key << iv << flipped(good, 1500);
        QTest::newRow("last tag byte changed") << key << iv << flipped(good, good.size() - 1);
        // With one byte missing, the last 16 bytes are the final cipher byte and 15 tag bytes.
        // With one byte added in the next row they are 15 tag bytes and the 'x'. Either way the
        // tag is read from the wrong place and can't match.
        QTest::newRow("one byte cut off") << key << iv << good.chopped(1);
        QTest::newRow("one byte added") << key << iv << good + 'x';
        // These inputs are true prefixes of the right tag. A check that compared just the bytes
        // present would accept them, so the length has to be tested as well.
        QTest::newRow("one-byte tag of the right value") << key << iv << emptyFile.left(1);
        QTest::newRow("15-byte tag of the right value") << key << iv << emptyFile.left(15);
        QTest::newRow("empty file") << key << iv << QByteArray();
        // This key has the right length, so nothing but the tag comparison can refuse it. The rows
        // below have keys and IVs of a wrong length.
        QTest::newRow("other key") << QByteArray(16, 'o') << iv << good;
        QTest::newRow("key of 32 bytes") << QByteArray(32, 'k') << iv << good;
        QTest::newRow("empty IV") << key << QByteArray() << good;
        QTest::newRow("IV of 4 bytes") << key << QByteArray(4, 'i') << good;
    }

    // A refused file leaves no plain text anywhere, and an existing file keeps its content.
    void decryptionRefused()
    {
        QFETCH(QByteArray, fileKey);
        QFETCH(QByteArray, fileIv);
        QFETCH(QByteArray, encrypted);
        QVERIFY(writeFile(path(QStringLiteral("sealed")), encrypted));
        // The first attempt has no output file to begin with, and the listing afterwards shows
        // that neither it nor a temporary file was left.
        QVERIFY(!decryptFile(fileKey, fileIv, path(QStringLiteral("sealed")), path(QStringLiteral("decrypted"))));
        QCOMPARE(entries(), QStringList {QStringLiteral("sealed")});

        // The second attempt aims at a file that already exists. Its old content must survive, so
        // the output can't be touched before the tag has been verified.
        QVERIFY(writeFile(path(QStringLiteral("existing")), "earlier content"));
        QVERIFY(!decryptFile(fileKey, fileIv, path(QStringLiteral("sealed")), path(QStringLiteral("existing"))));
        QCOMPARE(readFile(path(QStringLiteral("existing"))), QByteArray("earlier content"));
        QCOMPARE(entries(), (QStringList {QStringLiteral("existing"), QStringLiteral("sealed")}));
    }

    void encryptionOfMissingFile()
    {
        QFile input(path(QStringLiteral("missing")));
        QFile output(path(QStringLiteral("sealed")));
        QByteArray tag;
        // ignoreMessage does more than silence the warning: the test fails if the message never
        // comes.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not open input file for reading")));
        QVERIFY(!EncryptionHelper::fileEncryption(key, iv, &input, &output, tag));
        QVERIFY(tag.isEmpty());
        QVERIFY(entries().isEmpty());
    }

    // A 15-byte key is refused before the output file is created, so the folder still holds just
    // the plain file.
    void encryptionRefusesWrongKey()
    {
        QVERIFY(writeFile(path(QStringLiteral("plain")), "plain"));
        QFile input(path(QStringLiteral("plain")));
        QFile output(path(QStringLiteral("sealed")));
        QByteArray tag;
        QTest::ignoreMessage(QtWarningMsg, "Refusing a key or IV of the wrong length");
        QVERIFY(!EncryptionHelper::fileEncryption(QByteArray(15, 'k'), iv, &input, &output, tag));
        QCOMPARE(entries(), QStringList {QStringLiteral("plain")});
    }

    // A full disk fails the operation instead of leaving a truncated file behind.
    void fullDisk_data()
    {
        QTest::addColumn<bool>("encrypt");
        QTest::newRow("encryption") << true;
        QTest::newRow("decryption") << false;
    }

    void fullDisk()
    {
        QFETCH(bool, encrypt);
        const QByteArray plain = patternBytes(3 * 1024 * 1024);
        // The input is written before the limit applies, since its 3 MiB are far beyond the 64 KiB
        // allowed later.
        QVERIFY(writeFile(path(QStringLiteral("input")), encrypt ? plain : sealed(plain)));
        // Starts as true, the value that fails the check below, so the result must really come
        // from the call.
        bool done = true;
        QByteArray tag;
        {
            // The limit covers every file this process writes, so it is confined to this block,
            // and the checks on the folder run after it is lifted.
            const FileSizeLimit limit(64 * 1024);
            QFile input(path(QStringLiteral("input")));
            QFile output(path(QStringLiteral("output")));
            const CryptoLogCapture log;
            done = encrypt ? EncryptionHelper::fileEncryption(key, iv, &input, &output, tag)
                           : EncryptionHelper::fileDecryption(key, iv, &input, &output);
            QVERIFY(log.contains(QStringLiteral("Could not write the")));
        }
        QVERIFY(!done);
        // A failed encryption must not hand out a tag. In the decryption row the tag isn't passed
        // at all and stays empty.
        QVERIFY(tag.isEmpty());
        QCOMPARE(entries(), QStringList {QStringLiteral("input")});
    }

    // The whole-file work runs on the thread pool; the caller gets futures.
    void inBackground()
    {
        const QByteArray plain = patternBytes(100000);
        QVERIFY(writeFile(path(QStringLiteral("plain")), plain));
        // result() blocks until the pool thread is done, so the encrypted file is complete before
        // the next lines read it.
        const QByteArray tag = EncryptionHelper::encryptFileInBackground(
            key, iv, path(QStringLiteral("plain")), path(QStringLiteral("sealed")))
                                   .result();
        QCOMPARE(tag, readFile(path(QStringLiteral("sealed"))).right(16));
        QVERIFY(EncryptionHelper::decryptFileInBackground(
            key, iv, path(QStringLiteral("sealed")), path(QStringLiteral("decrypted")))
                    .result());
        QCOMPARE(readFile(path(QStringLiteral("decrypted"))), plain);

        // Failure is told through the result: an empty tag for encryption, false for decryption.
        // Both failing calls name the same output, which must not exist afterwards.
        QVERIFY(EncryptionHelper::encryptFileInBackground(
            key, iv, path(QStringLiteral("missing")), path(QStringLiteral("other")))
                    .result()
                    .isEmpty());
        QVERIFY(!EncryptionHelper::decryptFileInBackground(
            QByteArray(16, 'o'), iv, path(QStringLiteral("sealed")), path(QStringLiteral("other")))
                     .result());
        QVERIFY(!QFile::exists(path(QStringLiteral("other"))));
    }

    void streaming_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("split");
        const QStringList splits
            = {QStringLiteral("whole"), QStringLiteral("1-byte pieces"), QStringLiteral("7-byte pieces"),
                QStringLiteral("1000-byte pieces"), QStringLiteral("last piece only the tag"),
                QStringLiteral("last piece shorter than the tag"), QStringLiteral("tag split over pieces")};
        // Five sizes times seven ways to cut give 35 rows. Size 0 matters most for the cuts, as
        // its stream is nothing but the tag.
        for (const int size : {0, 1, 1024, 1025, 5000}) {
            for (const QString &split : splits)
                QTest::addRow("%d bytes, %s", size, qPrintable(split)) << size << split;
        }
    }

    // However the stream is cut, the pieces' plain texts make the file, and the last piece verifies the tag.
    void streaming()
    {
        QFETCH(int, size);
        QFETCH(QString, split);
        const QByteArray plain = patternBytes(size);
        const QByteArray encrypted = sealed(plain);
        StreamingDecryptor decryptor(key, iv, encrypted.size());
        QVERIFY(decryptor.isInitialized());
        QByteArray result;
        quint64 offset = 0;
        for (const quint64 piece : pieces(split, encrypted.size())) {
            // Checked before each piece, so a decryptor that declared itself finished early, with
            // tag bytes still to come, would be caught.
            QVERIFY(!decryptor.isFinished());
            // A piece may yield fewer bytes than it has, down to none when it holds just tag
            // bytes, so the results are joined and compared as a whole.
            result += decryptor.chunkDecryption(encrypted.constData() + offset, piece);
            offset += piece;
        }
        QVERIFY(decryptor.isFinished());
        QCOMPARE(result, plain);
    }

    void streamingTampered_data()
    {
        QTest::addColumn<QByteArray>("encrypted");
        const QByteArray good = sealed(patternBytes(2000));
        const QByteArray emptyFile = sealed(QByteArray());
        QTest::newRow("cipher text changed") << flipped(good, 10);
        // The tag starts 16 bytes before the end, here at index 2000 of 2016, so this changes its
        // first byte.
        QTest::newRow("tag changed") << flipped(good, good.size() - 16);
        QTest::newRow("one byte cut off") << good.chopped(1);
        QTest::newRow("tag of an empty file changed") << flipped(emptyFile, 0);
    }

    // A tampered stream never finishes, and its last piece yields nothing.
    void streamingTampered()
    {
        QFETCH(QByteArray, encrypted);
        StreamingDecryptor decryptor(key, iv, encrypted.size());
        QVERIFY(decryptor.isInitialized());
        // The last piece holds the tag and up to 4 cipher bytes. A 2016-byte stream is fed as 1996
        // and 20; the 16-byte one goes in as a single piece, and the call before it is skipped.
        const qsizetype last = std::min<qsizetype>(encrypted.size(), 20);
        if (encrypted.size() > last)
            decryptor.chunkDecryption(encrypted.constData(), encrypted.size() - last);
        QTest::ignoreMessage(QtCriticalMsg, "Could finalize decryption");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData() + encrypted.size() - last, last).isEmpty());
        QVERIFY(!decryptor.isFinished());
        // The failed last piece still counts as consumed, so one more byte lies beyond the
        // announced total. The stream can't be retried on the same object.
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Chunk is out of range!");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData(), 1).isEmpty());
    }

    void streamingNotInitialised_data()
    {
        QTest::addColumn<QByteArray>("streamKey");
        QTest::addColumn<QByteArray>("streamIv");
        QTest::addColumn<quint64>("total");
        // A total of 100 is long enough for a tag, so in these rows the key or the IV alone is to
        // blame. The last three rows have a good key and IV and a total below 16.
        QTest::newRow("empty key") << QByteArray() << iv << quint64(100);
        QTest::newRow("key of 15 bytes") << QByteArray(15, 'k') << iv << quint64(100);
        QTest::newRow("empty IV") << key << QByteArray() << quint64(100);
        QTest::newRow("IV of 8 bytes") << key << QByteArray(8, 'i') << quint64(100);
        QTest::newRow("total of 0") << key << iv << quint64(0);
        QTest::newRow("one-byte tag") << key << iv << quint64(1);
        QTest::newRow("total shorter than a tag") << key << iv << quint64(15);
    }

    void streamingNotInitialised()
    {
        QFETCH(QByteArray, streamKey);
        QFETCH(QByteArray, streamIv);
        QFETCH(quint64, total);
        const CryptoLogCapture log;
        StreamingDecryptor decryptor(streamKey, streamIv, total);
        QVERIFY(!decryptor.isInitialized());
        const QByteArray input(16, 'x');
        // The piece never exceeds the announced total, so the refusal isn't about range. With a
        // total of 0 the piece is empty, and the message about initialisation is still the
        // expected one.
        QVERIFY(decryptor.chunkDecryption(input.constData(), std::min<quint64>(total, 16)).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Decryptor is not initialized!")));
        QVERIFY(!decryptor.isFinished());
    }

    // Refused pieces must not move the decryptor's position: after three bad calls the whole
    // 116-byte stream still decrypts in one piece. Once it is finished, even a single further byte
    // is out of range.
    void streamingRefusesBadPieces()
    {
        const QByteArray encrypted = sealed(patternBytes(100));
        StreamingDecryptor decryptor(key, iv, encrypted.size());
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Incorrect input!");
        QVERIFY(decryptor.chunkDecryption(nullptr, 10).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Incorrect chunkSize!");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData(), 0).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Chunk is out of range!");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData(), encrypted.size() + 1).isEmpty());

        QCOMPARE(decryptor.chunkDecryption(encrypted.constData(), encrypted.size()), patternBytes(100));
        QVERIFY(decryptor.isFinished());
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Chunk is out of range!");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData(), 1).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileEncryption)
#include "testfileencryption.moc"
