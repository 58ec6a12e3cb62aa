#pragma once

struct PKCS11_ctx_st;

namespace Qiv {

/// Owns one PKCS#11 library context (libp11).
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

    /// Frees the held context; afterwards the holder holds none.
    void clear();

    operator PKCS11_ctx_st *() const;

private:
    PKCS11_ctx_st *_pkcs11Context = nullptr;
};

} // namespace Qiv
