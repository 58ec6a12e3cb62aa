/*
 * Gives each OpenSSL key handle an owner that drops one reference when it goes. The factories wrap
 * what the library returns, null included, and moves pass the reference on without changing the
 * count.
 */
#include "e2ee/pkey.h"

#include "e2ee/bio.h"
#include "e2ee/pkeyctx.h"

#include <libp11.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <utility>

namespace Qiv {

PKey::PKey(EVP_PKEY *pkey)
    : _pkey(pkey)
{
}

PKey PKey::readPublicKey(Bio &bio)
{
    return PKey(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
}

PKey PKey::readPrivateKey(Bio &bio)
{
    // An empty passphrase keeps OpenSSL from prompting on the terminal for an encrypted key.
    return PKey(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char *>("")));
}

PKey PKey::readHardwarePublicKey(PKCS11_key_st *key)
{
    return PKey(PKCS11_get_public_key(key));
}

PKey PKey::readHardwarePrivateKey(PKCS11_key_st *key)
{
    return PKey(PKCS11_get_private_key(key));
}

PKey PKey::generate(PKeyCtx &ctx)
{
    // Starting from null makes OpenSSL allocate the key itself.
    EVP_PKEY *pkey = nullptr;
    if (EVP_PKEY_keygen(ctx, &pkey) <= 0)
        return PKey(nullptr);
    return PKey(pkey);
}

PKey::~PKey()
{
    EVP_PKEY_free(_pkey);
}

PKey::PKey(PKey &&other)
    : _pkey(std::exchange(other._pkey, nullptr))
{
}

PKey &PKey::operator=(PKey &&other)
{
    if (&other != this) {
        EVP_PKEY_free(_pkey);
        _pkey = std::exchange(other._pkey, nullptr);
    }
    return *this;
}

PKey PKey::sharedCopy() const
{
    // The count is raised before a second holder exists, so each destructor drops a reference of
    // its own. If raising fails the result is null, as two holders on one reference would free the
    // key twice.
    if (_pkey && EVP_PKEY_up_ref(_pkey) == 1)
        return PKey(_pkey);
    return PKey(nullptr);
}

PKey::operator EVP_PKEY *()
{
    return _pkey;
}

PKey::operator EVP_PKEY *() const
{
    return _pkey;
}

} // namespace Qiv
