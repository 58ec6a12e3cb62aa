// SHA1 of a 1 GiB file through the checksum engine, against `openssl dgst -sha1` on the same file.
#include "checksumcalculator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {
constexpr qint64 fileSize = 1024LL * 1024 * 1024;

bool writeTestFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(1234);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / sizeof(quint32));
    for (qint64 written = 0; written < fileSize; written += block.size()) {
        // Vary each block so that no two are alike.
        block[0] = static_cast<char>(written >> 22);
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

// Reads the file once so that both contenders find it in the page cache.
void warmCache(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray buffer(4 * 1024 * 1024, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) { }
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("checksum-bench.bin"));
    if (!dir.isValid() || !writeTestFile(path)) {
        std::fprintf(stderr, "cannot write the test file %s\n", qPrintable(path));
        return 1;
    }
    warmCache(path);

    QElapsedTimer timer;
    timer.start();
    const QByteArray ours = Qiv::ChecksumCalculator(path, "SHA1").calculate();
    const double oursSeconds = timer.nsecsElapsed() / 1e9;

    QProcess openssl;
    timer.restart();
    openssl.start(
        QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha1"), QStringLiteral("-r"), path});
    if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl dgst failed: %s\n", qPrintable(openssl.errorString()));
        return 1;
    }
    const double opensslSeconds = timer.nsecsElapsed() / 1e9;
    const QByteArray theirs = openssl.readAllStandardOutput().split(' ').value(0).trimmed();

    std::printf("file size:              %lld bytes\n", static_cast<long long>(fileSize));
    std::printf("ChecksumCalculator SHA1: %8.3f s  %8.1f MiB/s  %s\n", oursSeconds, fileSize / oursSeconds / (1 << 20),
        ours.constData());
    std::printf("openssl dgst -sha1:      %8.3f s  %8.1f MiB/s  %s\n", opensslSeconds,
        fileSize / opensslSeconds / (1 << 20), theirs.constData());
    std::printf("ratio (ours / openssl):  %8.2f\n", oursSeconds / opensslSeconds);
    if (ours != theirs) {
        std::fprintf(stderr, "the digests differ\n");
        return 1;
    }
    return 0;
}
