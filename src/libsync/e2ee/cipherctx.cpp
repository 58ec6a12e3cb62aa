/*
 * Runs AES-GCM over buffers with a single OpenSSL context. The calls have a fixed order:
 * setUpGcm(), then update() as often as needed, then finish(). An encryption asks for tag() after
 * finish(), while a decryption must hand over setExpectedTag() before it, because finish() does
 * the comparison.
 */
#include "e2ee/cipherctx.h"

#include <algorithm>
#include <climits>
#include <openssl/evp.h>

namespace Qiv::EncryptionHelper {

CipherCtx::CipherCtx()
    : _ctx(EVP_CIPHER_CTX_new())
{
}

CipherCtx::~CipherCtx()
{
    EVP_CIPHER_CTX_free(_ctx);
}

CipherCtx::operator EVP_CIPHER_CTX *() const
{
    return _ctx;
}

CipherCtx::SetUpFailure CipherCtx::setUpGcm(
    const EVP_CIPHER *cipher, Direction direction, const QByteArray &key, const QByteArray &iv)
{
    if (!_ctx)
        return SetUpFailure::Context;
    // OpenSSL takes the key as a bare pointer and reads as many bytes as the cipher needs, so a
    // shorter array would be read beyond its end.
    if (key.size() != EVP_CIPHER_get_key_length(cipher) || iv.size() < MinimumIvLength || iv.size() > MaximumIvLength)
        return SetUpFailure::KeyOrIvLength;
    const int encrypt = direction == Direction::Encrypt ? 1 : 0;
    // The cipher is chosen first without key and IV: the IV length can only be set once the cipher
    // is known, and must be set before the IV itself is read.
    if (!EVP_CipherInit_ex(_ctx, cipher, nullptr, nullptr, nullptr, encrypt))
        return SetUpFailure::Cipher;
    EVP_CIPHER_CTX_set_padding(_ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr))
        return SetUpFailure::IvLength;
    if (!EVP_CipherInit_ex(_ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
            reinterpret_cast<const unsigned char *>(iv.constData()), encrypt))
        return SetUpFailure::KeyAndIv;
    return SetUpFailure::None;
}

const char *CipherCtx::describe(SetUpFailure failure)
{
    switch (failure) {
    case SetUpFailure::None:
        break;
    case SetUpFailure::Context:
        return "Could not create context";
    case SetUpFailure::KeyOrIvLength:
        return "Refusing a key or IV of the wrong length";
    case SetUpFailure::Cipher:
        return "Could not init cipher";
    case SetUpFailure::IvLength:
        return "Could not set iv length";
    case SetUpFailure::KeyAndIv:
        return "Could not set key and iv";
    }
    return "";
}

bool CipherCtx::update(const char *input, qint64 size, char *output)
{
    // OpenSSL counts in int: long inputs go through in slices.
    constexpr qint64 maximumSlice = INT_MAX & ~qint64(15);
    // The slice limit is 2147483632, the largest multiple of 16 that fits an int. An input of
    // 3000000000 bytes goes through as 2147483632 and then 852516368 bytes.
    for (qint64 done = 0; done < size;) {
        const int slice = static_cast<int>(std::min(size - done, maximumSlice));
        int written = 0;
        if (!EVP_CipherUpdate(_ctx, reinterpret_cast<unsigned char *>(output + done), &written,
                reinterpret_cast<const unsigned char *>(input + done), slice)
            || written != slice)
            return false;
        done += slice;
    }
    return true;
}

QByteArray CipherCtx::tag()
{
    QByteArray tag(TagLength, '\0');
    if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagLength), tag.data()))
        return {};
    return tag;
}

bool CipherCtx::setExpectedTag(const QByteArray &tag)
{
    // OpenSSL would accept a shorter tag and compare only its bytes: a forged one-byte tag would
    // then pass one time in 256.
    if (tag.size() != TagLength)
        return false;
    return EVP_CIPHER_CTX_ctrl(
        _ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagLength), const_cast<char *>(tag.constData()));
}

// In a decryption update() has already written plain text by now, so the caller must discard that
// output when this returns false.
bool CipherCtx::finish()
{
    // GCM holds no block back: the final step writes nothing, but OpenSSL wants room for a block.
    unsigned char unused[EVP_MAX_BLOCK_LENGTH];
    int written = 0;
    return EVP_CipherFinal_ex(_ctx, unused, &written) > 0 && written == 0;
}

} // namespace Qiv::EncryptionHelper
