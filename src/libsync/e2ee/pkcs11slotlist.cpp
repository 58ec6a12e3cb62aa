/*
 * Walks the tokens that libp11 finds and converts their certificates for Qt. enumerate() must
 * succeed before nextToken() has anything to search. Context, array and count are kept together
 * because libp11 needs all three both to search and to release.
 */
#include "e2ee/pkcs11slotlist.h"

#include "e2ee/bio.h"

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <utility>

namespace Qiv {

Pkcs11SlotList::~Pkcs11SlotList()
{
    reset();
}

Pkcs11SlotList::Pkcs11SlotList(Pkcs11SlotList &&other) noexcept
    : _context(std::exchange(other._context, nullptr))
    , _slots(std::exchange(other._slots, nullptr))
    , _count(std::exchange(other._count, 0))
{
}

Pkcs11SlotList &Pkcs11SlotList::operator=(Pkcs11SlotList &&other) noexcept
{
    if (&other != this) {
        reset();
        _context = std::exchange(other._context, nullptr);
        _slots = std::exchange(other._slots, nullptr);
        _count = std::exchange(other._count, 0);
    }
    return *this;
}

bool Pkcs11SlotList::enumerate(PKCS11_ctx_st *context)
{
    reset();
    // libp11 writes straight into the members. After a failure they go back to empty, so that
    // reset() does not release an array that was never handed over.
    if (PKCS11_enumerate_slots(context, &_slots, &_count) < 0) {
        _slots = nullptr;
        _count = 0;
        return false;
    }
    _context = context;
    return true;
}

void Pkcs11SlotList::reset()
{
    if (_slots)
        PKCS11_release_all_slots(_context, std::exchange(_slots, nullptr), std::exchange(_count, 0));
    _context = nullptr;
    _count = 0;
}

PKCS11_slot_st *Pkcs11SlotList::nextToken(PKCS11_slot_st *previous) const
{
    // The search resumes behind the slot it is given, so an uninitialised token is passed by
    // taking another turn. With A uninitialised and B initialised, a call with null steps over A
    // and returns B, and a call with B looks behind B.
    PKCS11_SLOT *slot = previous;
    while (_slots && (slot = PKCS11_find_next_token(_context, _slots, _count, slot))) {
        // A token that was never initialised holds nothing, and libp11 waits forever for a
        // session to log in to it.
        if (slot->token->initialized)
            return slot;
    }
    return nullptr;
}

void Pkcs11SlotList::logSlot(const QLoggingCategory &category, const PKCS11_slot_st *slot)
{
    // The token is dereferenced below, so the slot must hold one, as those from nextToken() do.
    qCDebug(category) << "Slot manufacturer......:" << slot->manufacturer;
    qCDebug(category) << "Slot description.......:" << slot->description;
    qCDebug(category) << "Slot token label.......:" << slot->token->label;
    qCDebug(category) << "Slot token manufacturer:" << slot->token->manufacturer;
    qCDebug(category) << "Slot token model.......:" << slot->token->model;
    qCDebug(category) << "Slot token serialnr....:" << slot->token->serialnr;
}

std::optional<QSslCertificate> tokenCertificate(const PKCS11_cert_st &certificate)
{
    Bio bio;
    if (PEM_write_bio_X509(bio, certificate.x509) != 1)
        return std::nullopt;
    return QSslCertificate(BIO2ByteArray(bio), QSsl::Pem);
}

QByteArray pkcs11ErrorReason()
{
    // With no error pending, OpenSSL gives a null text and the result is an empty byte array.
    return ERR_reason_error_string(ERR_get_error());
}

} // namespace Qiv
