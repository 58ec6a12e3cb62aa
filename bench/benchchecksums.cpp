// SHA1, SHA256 and MD5 of a 1 GiB file through the checksum engine, each against `openssl dgst` of the
// same type on the same file, measured in the same run.
#include "benchtestfile.h"
#include "checksumcalculator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {
// 1,073,741,824 bytes, or 1024 MiB, so a digest that takes 2 s is printed as 512.0 MiB/s.
constexpr qint64 fileSize = 1024LL * 1024 * 1024;
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("checksum-bench.bin"));
    if (!dir.isValid() || !BenchHelpers::writeTestFile(path, fileSize)) {
        std::fprintf(stderr, "cannot write the test file %s\n", qPrintable(path));
        return 1;
    }
    // Comes before any timing because our engine is measured first for each type and would
    // otherwise bear the cost of a cold file alone.
    BenchHelpers::warmCache(path);

    std::printf("file size: %lld bytes\n", static_cast<long long>(fileSize));
    int failures = 0;
    for (const char *type : {"SHA1", "SHA256", "MD5"}) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray ours = Qiv::ChecksumCalculator(path, type).calculate();
        const double oursSeconds = timer.nsecsElapsed() / 1e9;

        QProcess openssl;
        const QString option = QLatin1Char('-') + QString::fromLatin1(type).toLower();
        // Restarted before the launch, so the openssl figure includes starting the process and
        // waiting for its exit, which ours has no counterpart for.
        timer.restart();
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), option, QStringLiteral("-r"), path});
        // -1 waits without a limit; the default of 30 seconds could cut off a slow digest. A
        // program that cannot be started also ends up here.
        if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
            std::fprintf(stderr, "openssl dgst failed: %s\n", qPrintable(openssl.errorString()));
            return 1;
        }
        const double opensslSeconds = timer.nsecsElapsed() / 1e9;
        // With -r the line begins with the hex digest, then a space and the file name, so the
        // first field is the digest.
        const QByteArray theirs = openssl.readAllStandardOutput().split(' ').value(0).trimmed();

        std::printf("%-6s ChecksumCalculator: %7.3f s %8.1f MiB/s | openssl dgst: %7.3f s %8.1f MiB/s | "
                    "ours at %5.1f%% of openssl's rate\n",
            type, oursSeconds, fileSize / oursSeconds / (1 << 20), opensslSeconds,
            fileSize / opensslSeconds / (1 << 20), 100.0 * opensslSeconds / oursSeconds);
        // A mismatch is only counted, so the remaining types still run and the exit code reports
        // it at the end.
        if (ours != theirs) {
            std::fprintf(stderr, "the %s digests differ: %s != %s\n", type, ours.constData(), theirs.constData());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
