/*
 * Adds the certificate of each TLS error to the caller's list and answers whether the connection
 * may go on.
 */
#include "simplesslerrorhandler.h"

#include <QtDebug>

namespace Qiv {

bool SimpleSslErrorHandler::handleErrors(
    QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr account)
{
    if (!account || !certs) {
        qDebug() << "account and certs parameters are required!";
        return false;
    }

    if (account->trustCertificates()) {
        for (const QSslError &error : std::as_const(errors))
            certs->append(error.certificate());
        return true;
    }

    // One certificate that was not approved settles the answer, but the loop runs on so that the
    // caller still gets the whole list.
    bool allApproved = true;
    const QList<QSslCertificate> approved = account->approvedCerts();
    for (const QSslError &error : std::as_const(errors)) {
        if (!approved.contains(error.certificate()))
            allApproved = false;
        certs->append(error.certificate());
    }
    return allApproved;
}

} // namespace Qiv
