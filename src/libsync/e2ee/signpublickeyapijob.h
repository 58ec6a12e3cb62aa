#pragma once

#include "e2ee/keyapijob.h"

namespace Qiv {

/// Asks the server to sign a certificate signing request (PEM) for the user: POST "public-key"
/// with the form field "csr". The signed certificate is at "ocs" / "data" / "public-key" of the reply.
/// The caller passes the path: the account's end-to-end API base followed by the resource.
class SignPublicKeyApiJob : public KeyApiJob
{
    Q_OBJECT
public:
    SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// Sets the certificate signing request in PEM as the body; a later call replaces it.
    void setCsr(const QByteArray &csr);
};

} // namespace Qiv
