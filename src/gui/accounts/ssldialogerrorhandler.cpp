/*
 * Turns a list of TLS errors into a yes or no while the caller is held in a local event loop. The
 * dialog lives on the stack of the call that shows it, and _openDialog lets calls that arrive
 * during its loop find it. Each call that gets past the early refusals makes a dialog, because the
 * dialog also compares the errors with the account's approvals.
 */
#include "accounts/ssldialogerrorhandler.h"

#include "accounts/sslerrordialog.h"

#include <QEventLoop>
#include <QHstsPolicy>
#include <QNetworkAccessManager>

namespace Qiv {

namespace {
bool isUnderHsts(const Account &account)
{
    const QNetworkAccessManager *manager = account.networkAccessManager();
    if (!manager || !manager->isStrictTransportSecurityEnabled())
        return false;
    // Both host names are taken fully decoded, so an internationalized name is compared in one
    // form.
    const QString host = account.url().host(QUrl::FullyDecoded);
    const QList<QHstsPolicy> policies = manager->strictTransportSecurityHosts();
    return std::any_of(policies.cbegin(), policies.cend(),
        [&host](const QHstsPolicy &policy) { return policy.host(QUrl::FullyDecoded) == host && !policy.isExpired(); });
}

/// Returns once the dialog has finished (or is gone).
void waitFor(SslErrorDialog *dialog)
{
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

bool SslDialogErrorHandler::handleErrors(
    QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf)
    if (!certs) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account)
        return false;
    if (isUnderHsts(*account)) {
        qCInfo(lcSslErrorDialog) << "SSL certificate error, but HSTS is active. Rejecting connection.";
        return false;
    }

    SslErrorDialog dialog(account);
    // A false result also leaves the unknown certificates and the report in the dialog, so it can
    // be opened below without further preparation.
    bool known = dialog.checkFailingCertsKnown(errors);
    while (!known && _openDialog) {
        const QPointer<SslErrorDialog> other = _openDialog;
        waitFor(other);
        if (!other) {
            known = dialog.checkFailingCertsKnown(errors);
            continue;
        }
        const bool refused = other->result() != QDialog::Accepted || !other->trustConnection();
        const QList<QSslCertificate> asked = other->unknownCerts();
        const QList<QSslCertificate> mine = dialog.unknownCerts();
        if (refused && std::any_of(mine.cbegin(), mine.cend(), [&asked](const auto &c) { return asked.contains(c); }))
            return false;
        known = dialog.checkFailingCertsKnown(errors);
    }
    if (known)
        return true;

    // Set before the loop starts, because a further error report can only arrive while it runs.
    _openDialog = &dialog;
    dialog.open();
    waitFor(&dialog);
    _openDialog.clear();
    if (dialog.result() != QDialog::Accepted || !dialog.trustConnection())
        return false;

    // The approvals (certificate and host) were recorded as the dialog closed; the account stores the
    // certificates it does not hold yet, and saves both.
    const QList<QSslCertificate> approved = account->approvedCerts();
    const QList<QSslCertificate> accepted = dialog.unknownCerts();
    for (const QSslCertificate &cert : accepted) {
        if (!approved.contains(cert))
            certs->append(cert);
    }
    // When a certificate the account already holds is accepted with a new error, such as having
    // expired, nothing is appended to the list. The new approval then needs this signal to be
    // saved.
    if (certs->isEmpty())
        Q_EMIT account->wantsAccountSaved(account);
    return true;
}

} // namespace Qiv
