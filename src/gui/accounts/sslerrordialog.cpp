/*
 * Sorts TLS errors into those the account has approvals for and those the user must judge, and
 * renders the latter as an HTML report. The check has to run before the dialog is opened, because
 * it fills the certificate list, the error list and the report. When the user accepts, done()
 * turns these lists into approvals on the account, which later checks compare against. Subject and
 * issuer names come from the certificate itself and pass through Utility::escape() before they
 * enter the HTML.
 */
#include "accounts/sslerrordialog.h"

#include "common/utility.h"
#include "config/theme.h"
#include "helpers/guiutility.h"
#include "style/basetheme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

namespace Qiv {

// Shared with the error handler, which logs its own decisions under this category.
Q_LOGGING_CATEGORY(lcSslErrorDialog, "corvyn.gui.sslerrordialog", QtInfoMsg)

namespace {
QString fingerprint(const QSslCertificate &cert, QCryptographicHash::Algorithm algorithm)
{
    return Utility::formatFingerprint(cert.digest(algorithm).toHex());
}
} // namespace

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _tbErrors(new QTextBrowser(this))
    , _cbTrustConnect(new QCheckBox(tr("Trust this certificate anyway"), this))
    , _dialogButtonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
    , _account(std::move(account))
{
    setObjectName(QStringLiteral("Qiv__SslErrorDialog"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Untrusted Certificate"));

    _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
    // Links lead to the browser, which opens http and https only; the report holds none of its own.
    _tbErrors->setOpenExternalLinks(true);
    _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
    QFont font = _cbTrustConnect->font();
    font.setPointSize(11);
    _cbTrustConnect->setFont(font);
    _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));

    auto layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    layout->addWidget(_tbErrors, 0, 0);
    layout->addWidget(_cbTrustConnect, 1, 0);
    layout->addWidget(_dialogButtonBox, 2, 0);

    QPushButton *okButton = _dialogButtonBox->button(QDialogButtonBox::Ok);
    // The box starts unchecked, and clicked carries its new state, so OK follows each click:
    // enabled after the first, disabled after the second. A setChecked() from code would not emit
    // clicked and would leave OK as it was.
    okButton->setEnabled(false);
    // If the theme forbids bad certificates, the box cannot be ticked, so OK stays disabled as
    // well and the user can only cancel.
    _cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    connect(_cbTrustConnect, &QCheckBox::clicked, okButton, &QPushButton::setEnabled);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(_dialogButtonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    // Room for a certificate's details without scrolling through every line.
    resize(560, 480);
}

SslErrorDialog::~SslErrorDialog() = default;

// Certificate, host and error code must all match one single approval. If a certificate was
// approved here as self-signed, its later expiry is a different code and is not covered. The host
// is read from the account's current URL, so approvals stop matching once the account points to
// another host.
bool SslErrorDialog::isApproved(const QSslError &error) const
{
    const QString host = _account->url().host(QUrl::FullyDecoded);
    const QList<CertificateApproval> approvals = _account->certificateApprovals();
    return std::any_of(approvals.cbegin(), approvals.cend(), [&](const CertificateApproval &approval) {
        return approval.certificate == error.certificate() && approval.host == host
            && approval.errors.contains(error.error());
    });
}

bool SslErrorDialog::checkFailingCertsKnown(const QList<QSslError> &errors)
{
    // The error handler may check the same dialog again after waiting for another one, so the
    // results of an earlier run are replaced, not extended.
    _unknownCerts.clear();
    _errors = errors;
    QStringList errorStrings;
    QStringList additionalErrorStrings;

    // A certificate with one error the user has not accepted for this host is asked about with all
    // its errors: the user decides on what the certificate shows now.
    QList<QSslCertificate> pending;
    for (const QSslError &error : errors) {
        if (!error.certificate().isNull() && !isApproved(error) && !pending.contains(error.certificate()))
            pending.append(error.certificate());
    }
    // Picks each pending certificate once, at its first error, and every error without a
    // certificate, which no approval can cover. Take certificate A with an approved and an
    // unapproved error, B with an approved one, and one error without a certificate. A is pending
    // and listed once, B is dropped, and the last error goes to the additional ones. That leaves
    // two strings, so the user is asked.
    for (const QSslError &error : errors) {
        const QSslCertificate cert = error.certificate();
        if (!cert.isNull() && (!pending.contains(cert) || _unknownCerts.contains(cert)))
            continue;
        errorStrings += error.errorString();
        if (cert.isNull())
            additionalErrorStrings += error.errorString();
        else
            _unknownCerts += cert;
    }

    // The strings collected above only tell whether anything is left to ask; the report is built
    // from the lists. An empty error list ends here too and counts as approved.
    if (errorStrings.isEmpty()) {
        _allApproved = true;
        return true;
    }

    QString msg = QStringLiteral("<html><head>");
    msg += QStringLiteral("<link rel='stylesheet' type='text/css' href='format.css'>");
    msg += QStringLiteral("</head><body>");
    msg += QStringLiteral("<h3>")
        + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(_account->url().host()))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ca_errors\">");
    for (const QSslCertificate &cert : std::as_const(_unknownCerts)) {
        msg += QStringLiteral("<div id=\"ca_error\">");
        // Shows all errors of the certificate, including those approved earlier, because accepting
        // records every one of them.
        for (const QSslError &error : errors) {
            if (error.certificate() == cert)
                msg += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
        }
        msg += QStringLiteral("</div>");
        msg += certDiv(cert);
        if (_unknownCerts.count() > 1)
            msg += QStringLiteral("<hr/>");
    }
    if (!additionalErrorStrings.isEmpty()) {
        msg += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const QString &errorString : std::as_const(additionalErrorStrings)) {
            msg += QStringLiteral("<div id=\"ca_error\">");
            msg += QStringLiteral("<p>") + errorString + QStringLiteral("</p>");
            msg += QStringLiteral("</div>");
        }
    }
    msg += QStringLiteral("</div></body></html>");

    auto doc = new QTextDocument(this);
    // The style sheet must be registered before setHtml(), which looks up the name in the link
    // element while it parses the text.
    doc->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheet());
    doc->setHtml(msg);
    _tbErrors->setDocument(doc);
    _tbErrors->show();
    return false;
}

// Builds the report's fragment for one certificate: an outer block holding one for the subject,
// with fingerprints and dates, and one for the issuer. The ids are the selectors used in
// styleSheet(), so both must be renamed together.
QString SslErrorDialog::certDiv(QSslCertificate cert) const
{
    QString msg;
    msg += QStringLiteral("<div id=\"cert\">");
    msg += QStringLiteral("<h3>")
        + tr("with Certificate %1").arg(Utility::escape(cert.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");

    msg += QStringLiteral("<div id=\"ccert\">");
    // Applied after escaping, because the placeholder already contains HTML entities. Escaping it
    // as well would show the entity text instead of the angle brackets.
    const auto orNotSpecified
        = [](const QString &value) { return value.isEmpty() ? tr("&lt;not specified&gt;") : value; };
    const QString org = orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::Organization)));
    const QString unit = orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::OrganizationalUnitName)));
    const QString country = orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::CountryName)));
    msg += QStringLiteral("<p>")
        + QStringList {tr("Organization: %1").arg(org), tr("Unit: %1").arg(unit), tr("Country: %1").arg(country)}.join(
            QStringLiteral("<br/>"))
        + QStringLiteral("</p>");

    // A certificate effective before 2016 gets three fingerprint lines, a later one two.
    msg += QStringLiteral("<p>");
    // Older certificates may still carry only SHA-1 based signatures, whose fingerprint users compare.
    if (cert.effectiveDate() < QDateTime(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC))
        msg += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha1))
            + QStringLiteral("<br/>");
    msg += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha256))
        + QStringLiteral("<br/>");
    msg += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha512))
        + QStringLiteral("<br/>");
    msg += QStringLiteral("<br/>");
    msg += tr("Effective Date: %1").arg(cert.effectiveDate().toString(Qt::TextDate)) + QStringLiteral("<br/>");
    msg += tr("Expiration Date: %1").arg(cert.expiryDate().toString(Qt::TextDate)) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");

    msg += QStringLiteral("<h3>") + tr("Issuer: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"issuer\">");
    msg += QStringLiteral("<p>")
        + QStringList {tr("Organization: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::Organization))),
            tr("Unit: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::OrganizationalUnitName))),
            tr("Country: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::CountryName)))}
              .join(QStringLiteral("<br/>"))
        + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");
    msg += QStringLiteral("</div>");
    return msg;
}

// Called for each report, so the colour is the one the theme has when the report is built. A
// report already on screen keeps its colour.
QString SslErrorDialog::styleSheet() const
{
    // The error lines in the theme's error text colour, readable in the light and the dark palette.
    return QStringLiteral("#cert {margin-left: 5px;} "
                          "#ca_error { color:%1; margin-left:5px; margin-right:5px; }"
                          "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
                          "#ccert { margin-left: 5px; }"
                          "#issuer { margin-left: 5px; }"
                          "tt { font-size: small; }")
        .arg(BaseTheme::instance()->trayErrorTextColor());
}

// When everything was approved beforehand the box was never offered, so its state says nothing and
// is not read. Otherwise only the box counts: ticking it and then cancelling still gives true
// here, which is why callers must look at result() too.
bool SslErrorDialog::trustConnection()
{
    if (_allApproved)
        return true;
    const bool stat = _cbTrustConnect->checkState() == Qt::Checked;
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << stat;
    return stat;
}

// accept() and reject() both end here, so this one override sees every way the buttons close the
// dialog. The approvals must be on the account before the base call, since that emits finished()
// and releases the handlers waiting to compare against them.
void SslErrorDialog::done(int result)
{
    if (result == QDialog::Accepted && !_allApproved && trustConnection()) {
        const QString host = _account->url().host(QUrl::FullyDecoded);
        for (const QSslCertificate &cert : std::as_const(_unknownCerts)) {
            CertificateApproval approval {cert, host, {}};
            // Gathers the distinct error codes of this certificate. If it was reported as
            // self-signed, expired and self-signed again, one approval with two codes results.
            for (const QSslError &error : std::as_const(_errors)) {
                if (error.certificate() == cert && !approval.errors.contains(error.error()))
                    approval.errors.append(error.error());
            }
            _account->addCertificateApproval(approval);
        }
    }
    QDialog::done(result);
}

} // namespace Qiv
