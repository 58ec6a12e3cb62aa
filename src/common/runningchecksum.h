#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

struct evp_md_ctx_st;

namespace Qiv {

/// The checksum of a stream of bytes that arrive piece by piece: the cryptographic digests through
/// OpenSSL, Adler-32 through zlib. The type names are those of checksum headers ("SHA1", ...).
class RunningChecksum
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

    /// An unknown type gives an invalid object.
    explicit RunningChecksum(const QByteArray &checksumType);
    ~RunningChecksum();
    RunningChecksum(const RunningChecksum &) = delete;
    RunningChecksum &operator=(const RunningChecksum &) = delete;

    /// The type is known and the digest could be set up.
    [[nodiscard]] bool isValid() const { return _isInitialized; }
    [[nodiscard]] const QByteArray &checksumType() const { return _checksumType; }
    /// Adds the next bytes; false (and the object invalid) when the digest fails.
    bool addData(QByteArrayView data);
    /// The lower-case hexadecimal checksum of the bytes added so far (more may follow); a null byte
    /// array when the object is invalid.
    [[nodiscard]] QByteArray result() const;

private:
    struct DigestContextDeleter
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    QByteArray _checksumType;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    std::unique_ptr<evp_md_ctx_st, DigestContextDeleter> _digestContext;
    quint32 _adlerHash = 0;
    bool _isInitialized = false;
};

} // namespace Qiv
