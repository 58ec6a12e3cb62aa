#pragma once

#include "account/account.h"

namespace Qiv {

/// The command-line client's answer to TLS errors: with --trust (the account trusts all
/// certificates) every error is accepted, otherwise only errors about certificates the account
/// approved before.
class SimpleSslErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace Qiv
