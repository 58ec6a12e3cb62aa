#pragma once

#include <QByteArray>

struct PKCS11_ctx_st;

namespace Qiv {

/// Owns one PKCS#11 library context (libp11) and the module loaded into it.
class Pkcs11Context
{
public:
    enum class State {
        CreateContext = 0,
        EmptyContext = 1,
    };

    /// Creates a new context, or holds none.
    explicit Pkcs11Context(State state);
    ~Pkcs11Context();
    Pkcs11Context(const Pkcs11Context &) = delete;
    Pkcs11Context &operator=(const Pkcs11Context &) = delete;
    Pkcs11Context(Pkcs11Context &&other);
    Pkcs11Context &operator=(Pkcs11Context &&other);

    /// Loads the PKCS#11 module at the path into the context; false when it cannot be loaded.
    bool load(const QByteArray &modulePath);

    /// Unloads the module, if one was loaded, and frees the held context; afterwards the holder
    /// holds none. Release the context's slots first. Unloading finalises the module for the whole
    /// process, so sessions that other contexts hold on the same module end with it.
    void clear();

    operator PKCS11_ctx_st *() const;

private:
    PKCS11_ctx_st *_pkcs11Context = nullptr;
    bool _loaded = false;
};

} // namespace Qiv
