#include "e2ee/clientsideencryptiontokenselector.h"

namespace Qiv {

QByteArray ClientSideEncryptionTokenSelector::sha256Fingerprint() const
{
    return _sha256Fingerprint;
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    _sha256Fingerprint = sha256Fingerprint;
}

} // namespace Qiv
