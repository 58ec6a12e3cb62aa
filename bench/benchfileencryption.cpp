// Encryption and decryption of a 1 GiB file (whole-file and streaming) against a bare OpenSSL EVP
// AES-128-GCM loop over the same file with large reads and writes (1 MiB and 4 MiB blocks; the faster
// of the two is the reference), measured in the same run: five interleaved rounds, the best of each.
// Usage: benchfileencryption [size in MiB]; the files go to $TMPDIR (default /tmp).
#include "benchtestfile.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/streamingdecryptor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <openssl/evp.h>
#include <unistd.h>

namespace {
constexpr qint64 ReferenceBlockSizes[] = {1024 * 1024, 4 * 1024 * 1024};
const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray iv = QByteArray::fromHex("cafebabefacedbaddecaf88800112233");

/// The reference: read(2) in blocks, EVP_CipherUpdate in place, write(2), and fdatasync(2) at the end
/// when `sync` is set; for decryption the last 16 bytes are the tag. True when every step succeeded
/// (and, decrypting, the tag matched).
bool referenceLoop(qint64 blockSize, bool encrypt, bool sync, const QString &inputPath, const QString &outputPath)
{
    const int input = ::open(QFile::encodeName(inputPath).constData(), O_RDONLY);
    const int output = ::open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = input >= 0 && output >= 0 && ctx
        && EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt)
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)
        && EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
            reinterpret_cast<const unsigned char *>(iv.constData()), encrypt);
    const off_t size = ok ? ::lseek(input, 0, SEEK_END) : 0;
    ::lseek(input, 0, SEEK_SET);
    qint64 remaining = encrypt ? size : size - 16;
    std::vector<unsigned char> buffer(static_cast<size_t>(blockSize));
    while (ok && remaining > 0) {
        const ssize_t read = ::read(input, buffer.data(), std::min<qint64>(buffer.size(), remaining));
        int written = 0;
        ok = read > 0 && EVP_CipherUpdate(ctx, buffer.data(), &written, buffer.data(), static_cast<int>(read))
            && ::write(output, buffer.data(), written) == written;
        remaining -= read;
    }
    unsigned char tag[16];
    if (ok && !encrypt)
        ok = ::read(input, tag, 16) == 16 && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    int finalLength = 0;
    ok = ok && EVP_CipherFinal_ex(ctx, buffer.data(), &finalLength);
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) && ::write(output, tag, 16) == 16;
    EVP_CIPHER_CTX_free(ctx);
    if (ok && sync)
        ok = ::fdatasync(output) == 0;
    ok = ::close(output) == 0 && ok;
    ::close(input);
    return ok;
}

/// The streaming decryptor fed from the file in pieces of the given size, its plain text written out.
bool streamingDecryption(qint64 pieceSize, const QString &inputPath, const QString &outputPath)
{
    QFile input(inputPath);
    QFile output(outputPath);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
        || !output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    Qiv::EncryptionHelper::StreamingDecryptor decryptor(key, iv, static_cast<quint64>(input.size()));
    QByteArray piece(pieceSize, Qt::Uninitialized);
    for (qint64 read; (read = input.read(piece.data(), piece.size())) > 0;) {
        const QByteArray plain = decryptor.chunkDecryption(piece.constData(), static_cast<quint64>(read));
        if (output.write(plain) != plain.size())
            return false;
    }
    return decryptor.isFinished();
}

/// One timed run: the output file is removed and dirty pages are written out first, so that no run
/// pays for another's writes.
double timedRun(const QString &outputPath, const std::function<bool()> &run, bool *ok)
{
    QFile::remove(outputPath);
    ::sync();
    QElapsedTimer timer;
    timer.start();
    *ok = run() && *ok;
    return timer.nsecsElapsed() / 1e9;
}

/// Runs ours and the reference loops (1 MiB and 4 MiB blocks) in turn, five rounds, and prints the
/// best time of ours beside the best time of any reference loop.
void compare(const char *name, qint64 size, const QString &outputPath, const std::function<bool()> &ours,
    const std::function<bool(qint64 blockSize)> &reference, bool *ok)
{
    double bestOurs = 0;
    double bestReference = 0;
    for (int round = 0; round < 5; ++round) {
        const double oursSeconds = timedRun(outputPath, ours, ok);
        bestOurs = round == 0 ? oursSeconds : std::min(bestOurs, oursSeconds);
        for (const qint64 blockSize : ReferenceBlockSizes) {
            const double referenceSeconds = timedRun(
                outputPath, [&] { return reference(blockSize); }, ok);
            bestReference = bestReference == 0 ? referenceSeconds : std::min(bestReference, referenceSeconds);
        }
    }
    std::printf("%-36s %7.3f s %7.1f MiB/s   reference %7.3f s %7.1f MiB/s   %5.1f%% of the reference\n", name,
        bestOurs, size / bestOurs / (1 << 20), bestReference, size / bestReference / (1 << 20),
        100.0 * bestReference / bestOurs);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * 1024 * 1024;
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.bin"));
    const QString sealed = dir.filePath(QStringLiteral("sealed.bin"));
    const QString output = dir.filePath(QStringLiteral("output.bin"));
    if (size <= 0 || !dir.isValid() || !BenchHelpers::writeTestFile(plain, size)) {
        std::fprintf(stderr, "cannot write the test file in %s\n", qPrintable(dir.path()));
        return 1;
    }
    BenchHelpers::warmCache(plain);

    bool ok = true;
    std::printf("file size: %lld bytes; best of five runs each, interleaved\n", static_cast<long long>(size));
    compare(
        "fileEncryption", size, output,
        [&] {
            QFile input(plain);
            QFile out(output);
            QByteArray tag;
            return Qiv::EncryptionHelper::fileEncryption(key, iv, &input, &out, tag);
        },
        [&](qint64 blockSize) { return referenceLoop(blockSize, true, false, plain, output); }, &ok);
    QFile::remove(output);
    ok = referenceLoop(ReferenceBlockSizes[0], true, false, plain, sealed) && ok;
    BenchHelpers::warmCache(sealed);

    // The decrypted file is synced to disk before it takes its name: its reference syncs too.
    compare(
        "fileDecryption (synced, then named)", size, output,
        [&] {
            QFile input(sealed);
            QFile out(output);
            return Qiv::EncryptionHelper::fileDecryption(key, iv, &input, &out);
        },
        [&](qint64 blockSize) { return referenceLoop(blockSize, false, true, sealed, output); }, &ok);
    for (const qint64 piece : {qint64(1024 * 1024), qint64(64 * 1024)}) {
        compare(
            qPrintable(QStringLiteral("StreamingDecryptor, %1 KiB pieces").arg(piece / 1024)), size, output,
            [&] { return streamingDecryption(piece, sealed, output); },
            [&](qint64 blockSize) { return referenceLoop(blockSize, false, false, sealed, output); }, &ok);
    }
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    return 0;
}
