#pragma once

#include <openssl/types.h>

namespace Qiv {

/// Owns one OpenSSL public-key operation context.
class PKeyCtx
{
public:
    /// A context for generating keys of the given type (an EVP_PKEY_* id).
    explicit PKeyCtx(int id, ENGINE *engine = nullptr);
    /// A context for operations with the given key.
    static PKeyCtx forKey(EVP_PKEY *pkey, ENGINE *engine = nullptr);

    ~PKeyCtx();
    PKeyCtx(const PKeyCtx &) = delete;
    PKeyCtx &operator=(const PKeyCtx &) = delete;
    PKeyCtx(PKeyCtx &&other);
    PKeyCtx &operator=(PKeyCtx &&other);

    operator EVP_PKEY_CTX *();

private:
    PKeyCtx() = default;

    EVP_PKEY_CTX *_ctx = nullptr;
};

} // namespace Qiv
