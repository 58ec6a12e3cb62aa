#pragma once

#include <QLoggingCategory>
#include <QSslCertificate>
#include <optional>

struct PKCS11_cert_st;
struct PKCS11_ctx_st;
struct PKCS11_slot_st;

namespace Qiv {

/// Owns the slot array that libp11 enumerated for a context, and releases it with that context and
/// slot count. The context must outlive the list.
class Pkcs11SlotList
{
public:
    /// Holds no slots.
    Pkcs11SlotList() = default;
    ~Pkcs11SlotList();
    Pkcs11SlotList(const Pkcs11SlotList &) = delete;
    Pkcs11SlotList &operator=(const Pkcs11SlotList &) = delete;
    Pkcs11SlotList(Pkcs11SlotList &&other) noexcept;
    Pkcs11SlotList &operator=(Pkcs11SlotList &&other) noexcept;

    /// Enumerates the slots of the context; false when libp11 fails (the list then holds none).
    bool enumerate(PKCS11_ctx_st *context);
    /// Releases the slots; afterwards the list holds none.
    void reset();

    [[nodiscard]] unsigned int count() const { return _count; }
    /// The next slot after `previous` (null: from the start) that holds an initialised token; null
    /// when there is none.
    [[nodiscard]] PKCS11_slot_st *nextToken(PKCS11_slot_st *previous) const;

    /// Logs the slot's and its token's manufacturer, description, label, model and serial number.
    static void logSlot(const QLoggingCategory &category, const PKCS11_slot_st *slot);

private:
    PKCS11_ctx_st *_context = nullptr;
    PKCS11_slot_st *_slots = nullptr;
    unsigned int _count = 0;
};

/// The certificate of a token object, through its PEM form; none when it cannot be written.
std::optional<QSslCertificate> tokenCertificate(const PKCS11_cert_st &certificate);

/// OpenSSL's reason text of the oldest pending error of this thread (libp11 reports through
/// OpenSSL's error queue); the error leaves the queue.
QByteArray pkcs11ErrorReason();

} // namespace Qiv
