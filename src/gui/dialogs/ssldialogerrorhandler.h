#pragma once

#include "account/account.h"

namespace Qiv {

/// The desktop program's decision on TLS errors. Until the TLS trust dialog exists it asks nobody
/// and refuses every certificate with errors, so that no connection goes on unchecked.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace Qiv
