#pragma once

#include <QByteArray>

namespace Qiv {

/// The hardware token whose certificate holds an account's end-to-end-encryption key, identified
/// by the certificate's SHA-256 fingerprint.
class ClientSideEncryptionTokenSelector
{
public:
    [[nodiscard]] QByteArray sha256Fingerprint() const;
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

private:
    QByteArray _sha256Fingerprint;
};

} // namespace Qiv
