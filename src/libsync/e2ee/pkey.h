#pragma once

#include <openssl/types.h>

struct PKCS11_key_st;

namespace Qiv {

class Bio;
class PKeyCtx;

/// Owns one OpenSSL key. Every factory gives a holder of null when the library returned no key;
/// callers test the handle.
class PKey
{
public:
    /// A PEM public key (subject public key info) read from the stream.
    static PKey readPublicKey(Bio &bio);
    /// An unencrypted PEM private key read from the stream; no passphrase is asked for.
    static PKey readPrivateKey(Bio &bio);
    /// The public half of a key object on a hardware token.
    static PKey readHardwarePublicKey(PKCS11_key_st *key);
    /// A key object on a hardware token, for private-key operations on the token.
    static PKey readHardwarePrivateKey(PKCS11_key_st *key);
    /// A new key made with a context prepared for key generation.
    static PKey generate(PKeyCtx &ctx);

    ~PKey();
    PKey(const PKey &) = delete;
    PKey &operator=(const PKey &) = delete;
    PKey(PKey &&other);
    PKey &operator=(PKey &&other);

    /// Another holder of the same key (OpenSSL counts the holders); null when this holds none.
    [[nodiscard]] PKey sharedCopy() const;

    operator EVP_PKEY *();
    operator EVP_PKEY *() const;

private:
    explicit PKey(EVP_PKEY *pkey);

    EVP_PKEY *_pkey = nullptr;
};

} // namespace Qiv
