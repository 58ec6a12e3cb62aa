// The checksum of a file computed behind its writing by a thread that reads the file back: the
// same result as one pass over the bytes, for every type and way of writing; no result when the
// file cannot be read back; stopping while the thread works.
#include "trailingchecksum.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

using namespace Qiv;

namespace {
constexpr qint64 mebibyte = 1024 * 1024;

QByteArray patternBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 131 + i / 4099) % 251);
    return data;
}

/// The checksum of data in one pass, computed without the class under test.
QByteArray oneShotChecksum(const QByteArray &type, const QByteArray &data)
{
    if (type == "Adler32") {
        const uLong initial = adler32(0L, Z_NULL, 0);
        return QByteArray::number(
            quint32(adler32(initial, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))), 16);
    }
    static const QHash<QByteArray, QCryptographicHash::Algorithm> algorithms {
        {"MD5", QCryptographicHash::Md5},
        {"SHA1", QCryptographicHash::Sha1},
        {"SHA256", QCryptographicHash::Sha256},
        {"SHA3-256", QCryptographicHash::Sha3_256},
    };
    return QCryptographicHash::hash(data, algorithms.value(type)).toHex();
}

/// Writes data in pieces of the sizes given (repeated until all is written), reporting each write.
bool writeInPieces(QFile &file, TrailingChecksum &checksum, const QByteArray &data, const QList<qint64> &pieces)
{
    qint64 done = 0;
    for (qsizetype i = 0; done < data.size(); ++i) {
        const qint64 length = qMin(pieces.at(i % pieces.size()), data.size() - done);
        if (file.write(data.constData() + done, length) != length)
            return false;
        checksum.addWritten(length);
        done += length;
    }
    return true;
}
} // namespace

class TestTrailingChecksum : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesOneShotChecksum_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<qint64>("prefixSize");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("pieces");

        for (const QByteArray type : {"SHA1", "SHA256", "MD5", "Adler32", "SHA3-256"}) {
            // Several wake-ups of the thread, writes crossing its blocks.
            QTest::addRow("%s, odd pieces", type.constData())
                << type << qint64(0) << 10 * mebibyte + 12345 << QList<qint64> {1, 4093, 65537, mebibyte - 3};
            // Never enough for a wake-up: the bytes are hashed when the result is asked for.
            QTest::addRow("%s, small file", type.constData()) << type << qint64(0) << qint64(3000) << QList<qint64> {7};
            QTest::addRow("%s, one large write", type.constData())
                << type << qint64(0) << 9 * mebibyte + 3 << QList<qint64> {9 * mebibyte + 3};
            QTest::addRow("%s, empty", type.constData()) << type << qint64(0) << qint64(0) << QList<qint64> {1};
        }
        // What the file held before is not part of it.
        QTest::newRow("after earlier content")
            << QByteArray("SHA1") << qint64(5000) << 5 * mebibyte << QList<qint64> {262144};
    }

    void matchesOneShotChecksum()
    {
        QFETCH(QByteArray, type);
        QFETCH(qint64, prefixSize);
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, pieces);

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(file.write(QByteArray(prefixSize, 'p')), prefixSize);
        const QByteArray data = patternBytes(size);

        TrailingChecksum checksum(&file, type);
        QCOMPARE(checksum.checksumType(), type);
        QVERIFY(writeInPieces(file, checksum, data, pieces));
        const QByteArray result = checksum.result();
        QCOMPARE(result, oneShotChecksum(type, data));
        // Asked again, the same.
        QCOMPARE(checksum.result(), result);
    }

    void bufferedFileIsFlushed()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray data = patternBytes(6 * mebibyte + 1);
        TrailingChecksum checksum(&file, "SHA1");
        QVERIFY(writeInPieces(file, checksum, data, {1000}));
        QCOMPARE(checksum.result(), oneShotChecksum("SHA1", data));
    }

    void unknownTypeGivesNoResult()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        TrailingChecksum checksum(&file, "CRC99");
        QVERIFY(writeInPieces(file, checksum, patternBytes(5 * mebibyte), {mebibyte}));
        QVERIFY(checksum.result().isNull());
    }

    // Whatever the thread hashed already, a file that cannot be read to its end gives no checksum
    // rather than a wrong one.
    void readErrorGivesNoResult_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("before the thread started") << qint64(1000);
        QTest::newRow("behind the thread") << 12 * mebibyte + 100;
    }

    void readErrorGivesNoResult()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        TrailingChecksum checksum(&file, "SHA1");
        QVERIFY(writeInPieces(file, checksum, patternBytes(size), {mebibyte}));
        QVERIFY(file.resize(size / 2));
        QVERIFY(checksum.result().isNull());
    }

    void fileThatCannotBeOpenedGivesNoResult()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // The name no longer leads to the file being written.
        QVERIFY(QFile::rename(file.fileName(), dir.filePath(QStringLiteral("g"))));
        TrailingChecksum checksum(&file, "SHA1");
        QVERIFY(writeInPieces(file, checksum, patternBytes(100), {10}));
        QVERIFY(checksum.result().isNull());
    }

    // Deleting the object in the middle stops its thread and waits for it.
    void stopsMidway()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        auto checksum = std::make_unique<TrailingChecksum>(&file, "SHA256");
        QVERIFY(writeInPieces(file, *checksum, patternBytes(64 * mebibyte), {mebibyte}));
        checksum.reset();
    }
};

QTEST_GUILESS_MAIN(TestTrailingChecksum)
#include "testtrailingchecksum.moc"
