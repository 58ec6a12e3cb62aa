#pragma once

#include <QByteArray>
#include <openssl/types.h>

namespace Qiv::EncryptionHelper {

/// Owns one OpenSSL cipher context and runs AES in Galois/Counter Mode with it: no block padding,
/// no associated data, a 16-byte authentication tag.
class CipherCtx
{
public:
    enum class Direction {
        Encrypt,
        Decrypt,
    };
    /// The step of setUpGcm() that failed.
    enum class SetUpFailure {
        None,
        Context,
        KeyOrIvLength,
        Cipher,
        IvLength,
        KeyAndIv,
    };

    static constexpr qsizetype TagLength = 16;
    static constexpr qsizetype MinimumIvLength = 12;
    static constexpr qsizetype MaximumIvLength = 16;

    CipherCtx();
    ~CipherCtx();
    CipherCtx(const CipherCtx &) = delete;
    CipherCtx &operator=(const CipherCtx &) = delete;

    operator EVP_CIPHER_CTX *() const;

    /// Sets the context up for `cipher` (an AES-GCM cipher) in the given direction: padding off, the
    /// IV length set to the IV's size, then key and IV. A key whose length is not the cipher's, or
    /// an IV shorter than 12 or longer than 16 bytes, is refused before OpenSSL reads either.
    SetUpFailure setUpGcm(const EVP_CIPHER *cipher, Direction direction, const QByteArray &key, const QByteArray &iv);
    /// The usual log text of a failed set-up step.
    static const char *describe(SetUpFailure failure);

    /// Runs `size` bytes from `input` through the cipher into `output` (which may be `input`); GCM
    /// writes exactly as many bytes as it reads.
    bool update(const char *input, qint64 size, char *output);
    /// The tag the encryption produced; empty when OpenSSL does not give one.
    [[nodiscard]] QByteArray tag();
    /// Sets the tag that the decryption must match; only a full 16-byte tag is accepted.
    bool setExpectedTag(const QByteArray &tag);
    /// Ends the operation; for a decryption, true only when the expected tag matched.
    bool finish();

private:
    EVP_CIPHER_CTX *_ctx = nullptr;
};

} // namespace Qiv::EncryptionHelper
