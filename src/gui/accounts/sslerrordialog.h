#pragma once

#include "account/account.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslError>

class QCheckBox;
class QDialogButtonBox;
class QTextBrowser;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcSslErrorDialog)

/// Asks the user whether to trust the certificates a connection to the account's server failed
/// with. checkFailingCertsKnown() sorts the errors: those of certificates the user already approved
/// for this host and for these very errors need nobody; the others are shown as a report of each
/// certificate's details with a "Trust this certificate anyway" box, and OK is enabled only while
/// the box is checked.
///
/// Accepting with the box checked records, before finished() is emitted, one approval per reported
/// certificate with the account (the certificate, the host of the account's server URL and the
/// certificate's errors). The certificates themselves go to the account through the error handler.
/// GUI thread only.
class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    /// True when every error concerns a certificate approved for this host and this error; otherwise
    /// prepares the report and returns false.
    bool checkFailingCertsKnown(const QList<QSslError> &errors);
    /// Whether the user trusts the connection (always after checkFailingCertsKnown() returned true).
    bool trustConnection();
    /// The distinct failing certificates that need the user, in the order of their first error.
    [[nodiscard]] QList<QSslCertificate> unknownCerts() const { return _unknownCerts; }

    /// Records the approvals when accepted with the box checked, then closes.
    void done(int result) override;

private:
    [[nodiscard]] QString styleSheet() const;
    [[nodiscard]] QString certDiv(QSslCertificate cert) const;
    [[nodiscard]] bool isApproved(const QSslError &error) const;

    bool _allApproved = false;
    QList<QSslCertificate> _unknownCerts;
    QList<QSslError> _errors;
    QTextBrowser *_tbErrors;
    QCheckBox *_cbTrustConnect;
    QDialogButtonBox *_dialogButtonBox;
    AccountPtr _account;
};

} // namespace Qiv
