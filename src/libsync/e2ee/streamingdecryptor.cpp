/*
 * Decrypts AES-128-GCM over a stream whose length is known in advance. The constructor prepares
 * the cipher, and chunkDecryption() must then get the pieces in stream order, because the running
 * byte count decides which bytes are cipher text and which belong to the tag. The call that
 * reaches the total checks the tag and marks the stream finished.
 */
#include "e2ee/streamingdecryptor.h"

#include "e2ee/cipherctx.h"
#include "e2ee/encryptionhelper.h"

#include <algorithm>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace Qiv::EncryptionHelper {

namespace {
constexpr quint64 TagLength = CipherCtx::TagLength;
} // namespace

StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _ctx(std::make_unique<CipherCtx>())
    , _totalSize(totalSize)
{
    // A total of exactly 16 is accepted: it is an empty plain text with only its tag.
    if (totalSize < TagLength) {
        qCCritical(lcCse) << "Decryption failed. Invalid input size: " << totalSize << " !";
        return;
    }
    const CipherCtx::SetUpFailure failure = _ctx->setUpGcm(EVP_aes_128_gcm(), CipherCtx::Direction::Decrypt, key, iv);
    if (failure != CipherCtx::SetUpFailure::None) {
        qCCritical(lcCse) << CipherCtx::describe(failure);
        // OpenSSL's error queue belongs to the thread, so entries left here could be taken for
        // errors of a later, unrelated call.
        ERR_clear_error();
        return;
    }
    _isInitialized = true;
}

StreamingDecryptor::~StreamingDecryptor() = default;

QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    if (!_isInitialized) {
        qCCritical(lcCse) << "Decryption failed. Decryptor is not initialized!";
        return {};
    }
    if (!input) {
        qCCritical(lcCse) << "Decryption failed. Incorrect input!";
        return {};
    }
    if (chunkSize == 0) {
        qCCritical(lcCse) << "Decryption failed. Incorrect chunkSize!";
        return {};
    }
    if (_decryptedSoFar == 0)
        qCDebug(lcCse) << "Decryption started";
    // Compared with the remainder, because adding chunkSize to the count could wrap around. The
    // count never passes the total, so the subtraction cannot; once the total is reached, a
    // further piece is refused.
    if (chunkSize > _totalSize - _decryptedSoFar) {
        qCCritical(lcCse) << "Decryption failed. Chunk is out of range!";
        return {};
    }

    // The last 16 bytes of the stream are the tag, wherever the pieces were cut.
    const quint64 cipherTextEnd = _totalSize - TagLength;
    // With a total of 100 the cipher text ends at 84. A piece of 30 bytes at offset 60 gives 24
    // bytes to decrypt and 6 for the tag; the last 10 bytes, at offset 90, give 0 and 10.
    const quint64 cipherTextSize
        = _decryptedSoFar < cipherTextEnd ? std::min(chunkSize, cipherTextEnd - _decryptedSoFar) : 0;
    // The plain text goes into a buffer kept from piece to piece: when the caller has let go of the
    // previous piece's bytes, no new memory is needed.
    _plainText.resize(static_cast<qsizetype>(cipherTextSize));
    if (!_ctx->update(input, static_cast<qint64>(cipherTextSize), _plainText.data())) {
        qCCritical(lcCse) << "Could not decrypt";
        return {};
    }
    _tag.append(input + cipherTextSize, static_cast<qsizetype>(chunkSize - cipherTextSize));
    _decryptedSoFar += chunkSize;
    if (_decryptedSoFar < _totalSize)
        return _plainText;

    // GCM compares the tag in the final step, so the expected value must be set before finish().
    // On a mismatch the last piece's plain text is withheld and isFinished() stays false.
    if (!_ctx->setExpectedTag(_tag)) {
        qCCritical(lcCse) << "Could not set expected e2EeTag";
        return {};
    }
    if (!_ctx->finish()) {
        qCCritical(lcCse) << "Could finalize decryption";
        ERR_clear_error();
        return {};
    }
    _isFinished = true;
    qCDebug(lcCse) << "Decryption complete";
    return _plainText;
}

bool StreamingDecryptor::isInitialized() const
{
    return _isInitialized;
}

bool StreamingDecryptor::isFinished() const
{
    return _isFinished;
}

} // namespace Qiv::EncryptionHelper
