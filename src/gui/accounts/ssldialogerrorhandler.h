#pragma once

#include "account/account.h"

#include <QPointer>

namespace Qiv {

class SslErrorDialog;

/// The desktop program's decision on TLS errors: nothing is trusted unchecked. A host under an
/// unexpired HSTS policy is refused without a question. Otherwise errors that only concern
/// certificates the user approved for this host and these errors pass; for the rest the user sees
/// an SslErrorDialog (opened with open(), waited for in a local event loop) and decides. Accepted
/// certificates go back to the account, bound to its host.
///
/// One question per account at a time: an error report that arrives while the account's dialog is
/// open waits for its answer. An accepted answer may settle it without a second dialog; a refused
/// one refuses it when it concerns a certificate the user just refused.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;

private:
    QPointer<SslErrorDialog> _openDialog;
};

} // namespace Qiv
