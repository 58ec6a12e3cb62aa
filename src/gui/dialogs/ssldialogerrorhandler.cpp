/*
 * Answers TLS errors with a refusal after logging the account's URL and the errors.
 */
#include "dialogs/ssldialogerrorhandler.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSslErrorHandler, "corvyn.gui.ssl", QtInfoMsg)

bool SslDialogErrorHandler::handleErrors(
    QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account)
{
    // `certs` is left untouched, so no certificate is handed back as approved.
    Q_UNUSED(conf)
    Q_UNUSED(certs)
    qCWarning(lcSslErrorHandler) << "Refusing the certificate of" << (account ? account->url() : QUrl()) << errors;
    return false;
}

} // namespace Qiv
