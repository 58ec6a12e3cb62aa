// Checksum headers, the server-list choice, the file checksum engine and checksums over a stream.
#include "checksumcalculator.h"
#include "checksums.h"
#include "childtestrun.h"
#include "runningchecksum.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

using namespace Qiv;
using TestHelpers::writeTestFile;

namespace {
// An independent reference: the whole buffer hashed at once, or zlib's Adler-32 over it.
QByteArray referenceChecksum(const QByteArray &type, const QByteArray &data)
{
    // The inner call with Z_NULL returns Adler-32's starting value, 1, so empty data gives "1".
    // The number is written in hex without padding, unlike the digests below, which keep their
    // leading zeros.
    if (type == "Adler32") {
        const auto value = adler32(
            adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), static_cast<uInt>(data.size()));
        return QByteArray::number(static_cast<quint32>(value), 16);
    }
    // Looking up a type that is not listed gives the enum's zero value and not an error, so a
    // digest type added to allTypes needs an entry here as well.
    static const QHash<QByteArray, QCryptographicHash::Algorithm> algorithms = {
        {"MD5", QCryptographicHash::Md5},
        {"SHA1", QCryptographicHash::Sha1},
        {"SHA256", QCryptographicHash::Sha256},
        {"SHA3-256", QCryptographicHash::Sha3_256},
    };
    return QCryptographicHash::hash(data, algorithms.value(type)).toHex();
}

// The fixed seed gives the same bytes in each run, so a failure can be repeated, and a shorter
// buffer is a prefix of a longer one.
QByteArray randomBytes(qsizetype size)
{
    // Leaving the buffer uninitialized is fine because the loop below writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(4711);
    for (auto &byte : data)
        byte = static_cast<char>(generator.bounded(256));
    return data;
}

// The spelling matters: the calculator rejects "sha1" and "ADLER32", as
// unknownTypeNeverOpensTheFile() shows.
const QByteArray allTypes[] = {"MD5", "SHA1", "SHA256", "SHA3-256", "Adler32"};
} // namespace

// Goes from the pure string functions to checksums computed over files and over pieces of data. A
// slot with a matching _data() partner runs once for each row of that table. Computed results are
// held against referenceChecksum() or fixed digests, and failures are expected as a null result,
// usually together with a particular warning.
class TestChecksums : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The parts are joined as they are, without changing case. If either is empty the whole header
    // is empty, so a half header such as "SHA1:" is never produced.
    void makeHeader_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("both") << QByteArray("SHA1") << QByteArray("abc") << QByteArray("SHA1:abc");
        QTest::newRow("case kept") << QByteArray("sha1") << QByteArray("ABC") << QByteArray("sha1:ABC");
        QTest::newRow("empty value") << QByteArray("SHA1") << QByteArray() << QByteArray();
        QTest::newRow("empty type") << QByteArray() << QByteArray("abc") << QByteArray();
    }

    void makeHeader()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QFETCH(QByteArray, header);
        QCOMPARE(makeChecksumHeader(type, checksum), header);
    }

    void parseHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        // A failed parse leaves the outputs as they were ("old").
        QTest::newRow("plain") << QByteArray("SHA1:abc") << true << QByteArray("SHA1") << QByteArray("abc");
        // The split is at the first colon, so the rest, "ab:cd", stays together as the value.
        QTest::newRow("colon in value") << QByteArray("SHA1:ab:cd") << true << QByteArray("SHA1")
                                        << QByteArray("ab:cd");
        // Parsing is more lenient than making: an empty type or value is accepted here although
        // makeChecksumHeader() would not write such a header.
        QTest::newRow("empty value") << QByteArray("SHA1:") << true << QByteArray("SHA1") << QByteArray("");
        QTest::newRow("empty type") << QByteArray(":abc") << true << QByteArray("") << QByteArray("abc");
        QTest::newRow("no colon") << QByteArray("SHA1abc") << false << QByteArray("old") << QByteArray("old");
        // No header at all counts as success and overwrites both outputs with empty values; only
        // text without a colon is a failure.
        QTest::newRow("empty header") << QByteArray() << true << QByteArray("") << QByteArray("");
    }

    void parseHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, ok);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        // Starting from "old" makes it visible whether the parser left an output alone or set it
        // to empty.
        QByteArray parsedType("old");
        QByteArray parsedChecksum("old");
        QCOMPARE(parseChecksumHeader(header, &parsedType, &parsedChecksum), ok);
        QCOMPARE(parsedType, type);
        QCOMPARE(parsedChecksum, checksum);
        // The type-only variant has no way to report failure, so "SHA1abc" gives an empty type
        // here, where the full parser returns false and leaves "old" in place.
        QCOMPARE(parseChecksumHeaderType(header), ok && !header.isEmpty() ? type : QByteArray());
    }

    void bestChecksum_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("best");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // The order in the list does not count: MD5 comes first, but SHA1 is preferred and is
        // returned together with its value.
        QTest::newRow("preference beats position") << QByteArray("MD5:x SHA1:y") << QByteArray("SHA1:y");
        QTest::newRow("case kept from input") << QByteArray("md5:aa sha1:bb") << QByteArray("sha1:bb");
        // With no space after it, the value ends at the "<", so closing markup is dropped.
        QTest::newRow("markup without space") << QByteArray("SHA1:aa<") << QByteArray("SHA1:aa");
        // A space takes precedence as the end of the value: the text is cut there and the "</x>"
        // in front of it stays in the result.
        QTest::newRow("markup before a space") << QByteArray("SHA1:abc</x> <y>") << QByteArray("SHA1:abc</x>");
        QTest::newRow("single") << QByteArray("SHA256:cc") << QByteArray("SHA256:cc");
        QTest::newRow("sha3 first") << QByteArray("SHA256:ff SHA3-256:ee") << QByteArray("SHA3-256:ee");
        // The SHA3-256 entry must be found under its own name and returned whole, not mistaken for
        // a SHA256 one.
        QTest::newRow("sha3 is not sha256") << QByteArray("SHA3-256:ee MD5:aa") << QByteArray("SHA3-256:ee");
        // The type is found inside markup and in any case, but the result keeps the spelling of
        // the input.
        QTest::newRow("adler any case") << QByteArray("<p>adler32:1a2b</p>") << QByteArray("adler32:1a2b");
        QTest::newRow("server list") << QByteArray("<oc:checksum>SHA1:1 MD5:2 ADLER32:3</oc:checksum>")
                                     << QByteArray("SHA1:1");
    }

    void bestChecksum()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, best);
        QCOMPARE(findBestChecksum(list), best);
    }

    void bestChecksumNoneKnown()
    {
        // A list without a known type gives an empty result and a warning that quotes the input.
        // The test fails if the warning does not come, so both are checked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to parse \"CRC32:dd\"$")));
        QCOMPARE(findBestChecksum("CRC32:dd"), QByteArray());
    }

    void sha256()
    {
        // Empty input gives an empty result, not the digest of zero bytes. ChecksumCalculator
        // differs: it returns a real checksum for an empty file.
        QCOMPARE(calcSha256(QByteArray()), QByteArray());
        QCOMPARE(calcSha256("abc"), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // Every type over files around the chunk boundary, against a digest of the whole buffer.
    void fileChecksum_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<qsizetype>("size");
        // The sizes cover no data, a single byte, exactly one full chunk, one byte left over for a
        // second chunk, and three full chunks with a short fourth.
        const qsizetype sizes[] = {0, 1, ChecksumCalculator::chunkSize, ChecksumCalculator::chunkSize + 1,
            3 * ChecksumCalculator::chunkSize + 17};
        for (const auto &type : allTypes) {
            for (const auto size : sizes)
                QTest::addRow("%s %lld", type.constData(), static_cast<long long>(size)) << type << size;
        }
    }

    void fileChecksum()
    {
        QFETCH(QByteArray, type);
        QFETCH(qsizetype, size);
        QTemporaryDir dir;
        const QByteArray data = randomBytes(size);
        const QString path = writeTestFile(dir, QStringLiteral("file.bin"), data);
        QVERIFY(!path.isEmpty());

        const QByteArray checksum = ChecksumCalculator(path, type).calculate();
        // Null is how calculate() reports failure, so even the empty file has to give a value that
        // is not null.
        QVERIFY(!checksum.isNull());
        QCOMPARE(checksum, referenceChecksum(type, data));
        QVERIFY(!checksum.startsWith('0') || checksum == "0");
    }

    // Bytes added piece by piece give the checksum of all of them; asking for it on the way changes nothing.
    void runningChecksum_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<qsizetype>("pieceSize");
        for (const auto &type : allTypes) {
            // One byte at a time, everything at once, and a size that does not divide the data: 24
            // pieces of 4093 bytes make 98232, which leaves a last piece of 1768.
            for (const qsizetype pieceSize : {qsizetype(1), qsizetype(4093), qsizetype(100000)})
                QTest::addRow("%s %lld", type.constData(), static_cast<long long>(pieceSize)) << type << pieceSize;
        }
    }

    void runningChecksum()
    {
        QFETCH(QByteArray, type);
        QFETCH(qsizetype, pieceSize);
        const QByteArray data = randomBytes(100000);
        RunningChecksum checksum(type);
        QVERIFY(checksum.isValid());
        QCOMPARE(checksum.checksumType(), type);
        // Before any data is added, the result is already the checksum of zero bytes, for example
        // "1" for Adler32.
        QCOMPARE(checksum.result(), referenceChecksum(type, QByteArray()));
        for (qsizetype done = 0; done < data.size(); done += pieceSize) {
            // sliced() requires a range inside the data, so the last piece is cut to what is left.
            QVERIFY(checksum.addData(QByteArrayView(data).sliced(done, qMin(pieceSize, data.size() - done))));
            // Asks for the result midway, after the first piece. If result() closed the
            // calculation for good, the pieces added later would be lost and the final comparison
            // would fail.
            if (done == 0)
                QCOMPARE(checksum.result(), referenceChecksum(type, data.left(pieceSize)));
        }
        QCOMPARE(checksum.result(), referenceChecksum(type, data));
    }

    void runningChecksumOfUnknownType()
    {
        // Registered before the object exists, so that a warning logged by the constructor is
        // already expected.
        QTest::ignoreMessage(QtWarningMsg, "_algorithmType is Undefined, impossible to init Checksum Algorithm");
        RunningChecksum checksum("CRC32");
        QVERIFY(!checksum.isValid());
        QVERIFY(!checksum.addData("abc"));
        // An unknown type gives null, which cannot be confused with the checksum of no data.
        QVERIFY(checksum.result().isNull());
    }

    // Fixed digests complement referenceChecksum(): that helper relies on Qt's and zlib's own
    // implementations, so a mistake shared with them would pass there but not here.
    void knownVectors_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("checksum");
        QTest::newRow("MD5 empty") << QByteArray("MD5") << QByteArray()
                                   << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("MD5") << QByteArray("MD5") << QByteArray("abc")
                             << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("SHA1") << QByteArray("SHA1") << QByteArray("abc")
                              << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("SHA256") << QByteArray("SHA256") << QByteArray("abc")
                                << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // FIPS 202 SHA3, not the original Keccak padding.
        QTest::newRow("SHA3-256 empty") << QByteArray("SHA3-256") << QByteArray()
                                        << QByteArray(
                                               "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
        QTest::newRow("SHA3-256") << QByteArray("SHA3-256") << QByteArray("abc")
                                  << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        // Adler-32 starts with a = 1 and b = 0, which makes 0x00000001. For "abc" below, a becomes
        // 1 + 97 + 98 + 99 = 295 (0x127) and b becomes 98 + 196 + 295 = 589 (0x24d).
        QTest::newRow("Adler32 empty") << QByteArray("Adler32") << QByteArray() << QByteArray("1");
        // 0x024d0127: written without its leading zero.
        QTest::newRow("Adler32") << QByteArray("Adler32") << QByteArray("abc") << QByteArray("24d0127");
    }

    void knownVectors()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, checksum);
        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("file.bin"), data);
        QVERIFY(!path.isEmpty());
        QCOMPARE(ChecksumCalculator(path, type).calculate(), checksum);
    }

    void unknownTypeNeverOpensTheFile_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("lower case") << QByteArray("sha1");
        // findBestChecksum() accepts this spelling from a server list, but the calculator matches
        // type names exactly and knows only "Adler32".
        QTest::newRow("list marker spelling") << QByteArray("ADLER32");
        QTest::newRow("empty") << QByteArray();
    }

    void unknownTypeNeverOpensTheFile()
    {
        QFETCH(QByteArray, type);
        QTemporaryDir dir;
        QTest::ignoreMessage(QtWarningMsg, "_algorithmType is Undefined, impossible to init Checksum Algorithm");
        // The path does not exist: an attempt to open it would log a warning and fail the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not open file")));
        ChecksumCalculator calculator(dir.filePath(QStringLiteral("missing")), type);
        QVERIFY(calculator.calculate().isNull());
    }

    void unopenableFile_data()
    {
        QTest::addColumn<QString>("name");
        // This name is never created, while "folder" is, so the two rows cover a path that does
        // not exist and one that exists but is not a file.
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("directory") << QStringLiteral("folder");
    }

    void unopenableFile()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        // The pattern contains the row's name, so the warning has to say which path could not be
        // opened.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^Could not open file .*%1.* for reading to compute a checksum").arg(name)));
        QVERIFY(ChecksumCalculator(dir.filePath(name), "SHA1").calculate().isNull());
    }

    // A file that cannot be read gives no checksum rather than the digest of what was read before the error.
    void readErrorGivesNoChecksum()
    {
        // Reading this process's memory at offset 0 fails with an I/O error.
        const QString path = QStringLiteral("/proc/self/mem");
        if (!QFileInfo::exists(path))
            QSKIP("no /proc/self/mem on this system");
        // Here opening succeeds and the read fails, so the warning differs from the one in
        // unopenableFile().
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not read file")));
        QVERIFY(ChecksumCalculator(path, "SHA1").calculate().isNull());
    }

    // A file that ends before the size it had when it was opened (as one truncated while it is being
    // read does) gives no checksum rather than the digest of a part of it.
    void shortFileGivesNoChecksum()
    {
        // sysfs attributes claim a size of one page but hold only a few bytes.
        const QString path = QStringLiteral("/sys/devices/system/cpu/online");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            QSKIP("no sysfs on this system");
        // The stated size and the real content are compared first, because the test means
        // something only if the file really ends early; otherwise it is skipped.
        const qint64 claimedSize = file.size();
        const QByteArray content = file.readAll();
        if (content.isEmpty() || content.size() >= claimedSize)
            QSKIP("the sysfs attribute does not end before its stated size here");

        for (const auto &type : allTypes) {
            // One registration covers one message, so it is repeated for each type inside the
            // loop.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^File .* ended after")));
            QVERIFY2(ChecksumCalculator(path, type).calculate().isNull(), type.constData());
        }
    }

    void uploadSwitch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unset") << QByteArray() << true;
        // An empty value counts like an unset one; the upload is switched off only by the row with
        // a non-empty value.
        QTest::newRow("empty") << QByteArray("") << true;
        QTest::newRow("set") << QByteArray("1") << false;
    }

    void uploadSwitch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, enabled);
        // Read once per process: each row runs in a child process started with the variable.
        MERRIXDESK_RUN_IN_CHILD_PROCESS(QStringLiteral("BRIVEL_DISABLE_CHECKSUM_UPLOAD"), value);
        QCOMPARE(uploadChecksumEnabled(), enabled);
        // Read once: a later change of the environment is not seen.
        qputenv("BRIVEL_DISABLE_CHECKSUM_UPLOAD", enabled ? "1" : "");
        // The line above sets the opposite of what this process started with: "1" where uploads
        // were enabled, empty where they were not. An unchanged answer therefore shows that the
        // first reading was kept.
        QCOMPARE(uploadChecksumEnabled(), enabled);
    }
};

// The slots need an event-capable application object but no display, so the main function without
// GUI is enough.
QTEST_GUILESS_MAIN(TestChecksums)
#include "testchecksums.moc"
