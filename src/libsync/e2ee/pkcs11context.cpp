/*
 * Keeps a libp11 context together with a flag for its loaded module, so that teardown follows
 * libp11's order: unload first, then free. Moves carry pointer and flag together and leave the
 * source empty, so its destructor has nothing to release.
 */
#include "e2ee/pkcs11context.h"

#include <libp11.h>
#include <utility>

namespace Qiv {

Pkcs11Context::Pkcs11Context(State state)
    : _pkcs11Context(state == State::CreateContext ? PKCS11_CTX_new() : nullptr)
{
}

Pkcs11Context::~Pkcs11Context()
{
    clear();
}

Pkcs11Context::Pkcs11Context(Pkcs11Context &&other)
    : _pkcs11Context(std::exchange(other._pkcs11Context, nullptr))
    , _loaded(std::exchange(other._loaded, false))
{
}

Pkcs11Context &Pkcs11Context::operator=(Pkcs11Context &&other)
{
    if (&other != this) {
        clear();
        _pkcs11Context = std::exchange(other._pkcs11Context, nullptr);
        _loaded = std::exchange(other._loaded, false);
    }
    return *this;
}

bool Pkcs11Context::load(const QByteArray &modulePath)
{
    // A context takes one module: a further call returns false without touching the module already
    // loaded.
    if (!_pkcs11Context || _loaded)
        return false;
    _loaded = PKCS11_CTX_load(_pkcs11Context, modulePath.constData()) == 0;
    return _loaded;
}

void Pkcs11Context::clear()
{
    if (!_pkcs11Context)
        return;
    // The flag is cleared as it is read, and a context whose load failed or never ran is freed
    // without an unload.
    if (std::exchange(_loaded, false))
        PKCS11_CTX_unload(_pkcs11Context);
    PKCS11_CTX_free(std::exchange(_pkcs11Context, nullptr));
}

Pkcs11Context::operator PKCS11_ctx_st *() const
{
    return _pkcs11Context;
}

} // namespace Qiv
