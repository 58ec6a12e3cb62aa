/*
 * Computes a checksum over data that arrives in pieces, through one interface for OpenSSL digests
 * and zlib's Adler-32. The constructor turns the type name into an algorithm and prepares its
 * state: a digest context, or a plain 32-bit sum. addData() feeds that state and result() reads it
 * without ending it. Both depend on _isInitialized, which is set only at the end of a successful
 * construction and cleared when a digest update fails.
 */
#include "runningchecksum.h"

#include "checksumcalculator.h"
#include "checksums.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace Qiv {

namespace {
RunningChecksum::AlgorithmType algorithmTypeFromName(const QByteArray &checksumType)
{
    using Type = RunningChecksum::AlgorithmType;
    if (checksumType == checksumTypeMd5)
        return Type::MD5;
    if (checksumType == checksumTypeSha1)
        return Type::SHA1;
    if (checksumType == checksumTypeSha256)
        return Type::SHA256;
    if (checksumType == checksumTypeSha3_256)
        return Type::SHA3_256;
    if (checksumType == checksumTypeAdler32)
        return Type::Adler32;
    return Type::Undefined;
}

// The first call fetches all four digests, whichever type it asks for. A fetch that fails leaves a
// null pointer for the rest of the process; EVP_DigestInit_ex then fails on the fresh context, and
// the object stays invalid.
const EVP_MD *digestOf(RunningChecksum::AlgorithmType type)
{
    using Type = RunningChecksum::AlgorithmType;
    // Fetched from the providers once per process and kept: a digest named by its built-in handle
    // is looked up among the providers again each time a computation starts.
    static EVP_MD *const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD *const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static EVP_MD *const sha3_256 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    switch (type) {
    case Type::MD5:
        return md5;
    case Type::SHA1:
        return sha1;
    case Type::SHA256:
        return sha256;
    case Type::SHA3_256:
        return sha3_256;
    case Type::Undefined:
    case Type::Adler32:
        break;
    }
    return nullptr;
}
} // namespace

void RunningChecksum::DigestContextDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

RunningChecksum::RunningChecksum(const QByteArray &checksumType)
    : _checksumType(checksumType)
    , _algorithmType(algorithmTypeFromName(checksumType))
{
    switch (_algorithmType) {
    case AlgorithmType::Undefined:
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    case AlgorithmType::Adler32:
        // With a null buffer zlib returns the start value of the sum, which is 1, not 0.
        _adlerHash = adler32(0L, Z_NULL, 0);
        break;
    case AlgorithmType::MD5:
    case AlgorithmType::SHA1:
    case AlgorithmType::SHA256:
    case AlgorithmType::SHA3_256:
        _digestContext.reset(EVP_MD_CTX_new());
        if (!_digestContext || EVP_DigestInit_ex(_digestContext.get(), digestOf(_algorithmType), nullptr) != 1) {
            qCWarning(lcChecksumCalculator) << "Could not set up the digest" << _checksumType;
            _digestContext.reset();
            return;
        }
        break;
    }
    _isInitialized = true;
}

RunningChecksum::~RunningChecksum() = default;

bool RunningChecksum::addData(QByteArrayView data)
{
    if (!_isInitialized)
        return false;
    if (_algorithmType == AlgorithmType::Adler32) {
        // zlib takes at most 4 GiB at a time.
        for (qsizetype done = 0; done < data.size();) {
            const auto length = static_cast<uInt>(qMin<qsizetype>(data.size() - done, 1 << 30));
            _adlerHash = adler32(_adlerHash, reinterpret_cast<const Bytef *>(data.data() + done), length);
            done += length;
        }
        return true;
    }
    if (EVP_DigestUpdate(_digestContext.get(), data.data(), size_t(data.size())) != 1) {
        qCWarning(lcChecksumCalculator) << "Could not add to the digest" << _checksumType;
        // Nothing sets this flag again, so later calls fail too and no checksum of partial data is
        // returned.
        _isInitialized = false;
        return false;
    }
    return true;
}

QByteArray RunningChecksum::result() const
{
    if (!_isInitialized)
        return {};
    // The number has no leading zeros: the single byte "a" sums to 0x00620062 and gives "620062".
    if (_algorithmType == AlgorithmType::Adler32)
        return QByteArray::number(_adlerHash, 16);
    // The digest finishes on a copy, so that more bytes may follow.
    std::unique_ptr<evp_md_ctx_st, DigestContextDeleter> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), _digestContext.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) {
        qCWarning(lcChecksumCalculator) << "Could not finish the digest" << _checksumType;
        return {};
    }
    // Only the bytes written count: SHA-256 fills 32 of the buffer, giving 64 hex digits.
    return QByteArray(reinterpret_cast<const char *>(digest), length).toHex();
}

} // namespace Qiv
