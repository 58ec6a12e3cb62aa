#pragma once

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <memory>

struct evp_md_ctx_st;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcChecksumCalculator)

/// Streams one file through one checksum algorithm: the cryptographic digests through OpenSSL,
/// Adler-32 through zlib. Made for a single computation: construct it,
/// call calculate() once, destroy it (never while calculate() runs on another thread).
class ChecksumCalculator
{
public:
    enum class AlgorithmType {
        Undefined = -1,
        MD5,
        SHA1,
        SHA256,
        SHA3_256,
        Adler32,
    };

    /// Size of the pieces the file is read in.
    static constexpr qint64 chunkSize = 500 * 1024;

    ChecksumCalculator(const QString &filePath, const QByteArray &checksumType);
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    /// The lower-case hexadecimal checksum of the whole file. A null byte array when the type is
    /// unknown, the file cannot be opened, or it could not be read to its end (a read error, or a
    /// file that ended before the size it had when it was opened): a partial digest is never returned.
    [[nodiscard]] QByteArray calculate();

private:
    void initChecksumAlgorithm();
    bool addChunk(const QByteArray &chunk, qint64 size);
    [[nodiscard]] QByteArray digestResult();

    std::unique_ptr<QFile> _file;
    struct DigestContextDeleter
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, DigestContextDeleter> _digestContext;
    quint32 _adlerHash = 0;
    bool _isInitialized = false;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _fileMutex;
};

} // namespace Qiv
