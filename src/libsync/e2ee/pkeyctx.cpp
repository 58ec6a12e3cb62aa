/*
 * Allocates OpenSSL operation contexts, from a key type id or for an existing key, and frees each
 * one once. A failed allocation leaves the handle null, so test it before use.
 */
#include "e2ee/pkeyctx.h"

#include <openssl/evp.h>
#include <utility>

namespace Qiv {

PKeyCtx::PKeyCtx(int id, ENGINE *engine)
    : _ctx(EVP_PKEY_CTX_new_id(id, engine))
{
}

PKeyCtx PKeyCtx::forKey(EVP_PKEY *pkey, ENGINE *engine)
{
    PKeyCtx ctx;
    ctx._ctx = EVP_PKEY_CTX_new(pkey, engine);
    return ctx;
}

PKeyCtx::~PKeyCtx()
{
    EVP_PKEY_CTX_free(_ctx);
}

PKeyCtx::PKeyCtx(PKeyCtx &&other)
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

PKeyCtx &PKeyCtx::operator=(PKeyCtx &&other)
{
    if (&other != this) {
        EVP_PKEY_CTX_free(_ctx);
        _ctx = std::exchange(other._ctx, nullptr);
    }
    return *this;
}

PKeyCtx::operator EVP_PKEY_CTX *()
{
    return _ctx;
}

} // namespace Qiv
