/*
 * Shows how an account's connection is secured, as a tool button with a menu of details.
 * updateAccountState sets the icon and tooltip and remembers the state; the menu is filled later,
 * when aboutToShow runs slotUpdateMenu, which reads the account afresh. That slot shortens the
 * server's chain by means of the system's certificates and hands the result, from the root side
 * down, to buildCertMenu, which turns a certificate into a submenu holding an HTML table. Text
 * from a certificate is escaped on its way into that table.
 */
#include "dialogs/sslbutton.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "common/utility.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSsl, "corvyn.gui.ssl", QtInfoMsg)

namespace {
// Builds one table row, or nothing for an empty value, so that fields a certificate lacks leave no
// blank rows. A caller that passes false for escapeValue hands over markup and must have escaped
// the certificate's text itself.
QString addCertDetailsField(const QString &key, const QString &value, bool escapeValue = true)
{
    const QString shown = escapeValue ? Utility::escape(value) : value;
    if (shown.isEmpty())
        return {};
    return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + key
        + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + shown + QStringLiteral("</td></tr>");
}

// Compares names and checks no signature: issuer and subject must agree in both common name and
// organizational unit. A field missing on both sides counts as equal. The answer is used for the
// submenu's title.
bool isSelfSigned(const QSslCertificate &certificate)
{
    return certificate.issuerInfo(QSslCertificate::CommonName) == certificate.subjectInfo(QSslCertificate::CommonName)
        && certificate.issuerInfo(QSslCertificate::OrganizationalUnitName)
        == certificate.subjectInfo(QSslCertificate::OrganizationalUnitName);
}
} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    // A click opens the menu at once; the button has no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

// Makes the submenu of one certificate. `pos` is its distance from the root side of the chain and
// sets the indent of the title. The details go into a rich text label inside a widget action,
// because an ordinary menu entry shows plain text.
QMenu *SslButton::buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved,
    int pos, const QList<QSslCertificate> &systemCaCertificates)
{
    const auto joined = [](const QStringList &values) { return values.join(QLatin1Char(';')); };
    const QString cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const QString ou = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString org = joined(cert.subjectInfo(QSslCertificate::Organization));
    const QString country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const QString state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    QString issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    // An issuer without a common name is shown by its organizational unit.
    if (issuer.isEmpty())
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    const QString sha1 = Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), false);
    const QByteArray sha256 = cert.digest(QCryptographicHash::Sha256).toHex();
    // The 64 hex digits are cut into two halves of 32, formatted one by one and put on two lines
    // to keep the table narrow. The line break is markup, so the halves are escaped here and the
    // row is added without further escaping.
    const QString sha256escaped = Utility::escape(Utility::formatFingerprint(sha256.left(sha256.length() / 2), false))
        + QStringLiteral("<br/>") + Utility::escape(Utility::formatFingerprint(sha256.mid(sha256.length() / 2), false));
    const QString serial = QString::fromUtf8(cert.serialNumber());
    const QString effectiveDate = cert.effectiveDate().date().toString(Qt::TextDate);
    const QString expiryDate = cert.expiryDate().date().toString(Qt::TextDate);
    const QStringList altNames = cert.subjectAlternativeNames().values();

    QString details;
    details += QStringLiteral("<html><body>");
    details += tr("<h3>Certificate Details</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Common Name (CN):"), cn);
    // The order matters: the names are escaped first, then the spaces that join them become line
    // breaks. Escaping afterwards would show the breaks as text.
    details += addCertDetailsField(tr("Subject Alternative Names:"),
        Utility::escape(altNames.join(QLatin1Char(' '))).replace(QLatin1Char(' '), QStringLiteral("<br/>")), false);
    details += addCertDetailsField(tr("Organization (O):"), org);
    details += addCertDetailsField(tr("Organizational Unit (OU):"), ou);
    details += addCertDetailsField(tr("State/Province:"), state);
    details += addCertDetailsField(tr("Country:"), country);
    details += addCertDetailsField(tr("Serial:"), serial);
    details += QStringLiteral("</table>");
    details += tr("<h3>Issuer</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Issuer:"), issuer);
    details += addCertDetailsField(tr("Issued on:"), effectiveDate);
    details += addCertDetailsField(tr("Expires on:"), expiryDate);
    details += QStringLiteral("</table>");
    details += tr("<h3>Fingerprints</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("SHA-256:"), sha256escaped, false);
    details += addCertDetailsField(tr("SHA-1:"), sha1);
    details += QStringLiteral("</table>");
    if (userApproved.contains(cert))
        details += tr("<p><b>Note:</b> This certificate was manually approved</p>");
    details += QStringLiteral("</body></html>");

    QString txt;
    // Position 0 gets no indent; position 2 gets four spaces, the arrow and one more space.
    if (pos > 0)
        txt += QString(2 * pos, QLatin1Char(' ')) + QChar(0x21AA) + QLatin1Char(' ');
    const QString certId = cn.isEmpty() ? ou : cn;
    // Asked before the self-signed test, since root certificates are normally self-signed too: one
    // that the system holds shows its plain name, and the mark is left for those it does not hold.
    if (systemCaCertificates.contains(cert))
        txt += certId;
    else if (isSelfSigned(cert))
        txt += tr("%1 (self-signed)").arg(certId);
    else
        txt += tr("%1").arg(certId);

    auto label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);
    auto action = new QWidgetAction(parent);
    action->setDefaultWidget(label);
    auto menu = new QMenu(parent);
    menu->menuAction()->setText(txt);
    menu->addAction(action);
    return menu;
}

void SslButton::updateAccountState(AccountState *accountState)
{
    // A null or unconnected state hides the button and returns before the assignment below, so the
    // state remembered earlier stays in place.
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    _accountState = accountState;

    const AccountPtr account = _accountState->account();
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->_sessionCipher;
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    // Without this the entries of the previous opening would still be listed above the new ones.
    _menu->clear();
    // The QPointer turns null when the state object is destroyed; the menu then stays empty.
    if (!_accountState)
        return;

    const AccountPtr account = _accountState->account();
    // The information lines are disabled actions: they can be read but not chosen.
    _menu->addAction(tr("Server version: %1").arg(account->serverVersion()))->setEnabled(false);
    if (account->isHttp2Supported())
        _menu->addAction(QStringLiteral("HTTP/2"))->setEnabled(false);

    // Without https there are no cipher and no certificates to list, so the menu ends with this
    // line.
    if (account->url().scheme() != QLatin1String("https")) {
        _menu->addAction(tr("The connection is not secure"))->setEnabled(false);
        return;
    }

    const QSslCipher cipher = account->_sessionCipher;
    _menu
        ->addAction(QStringList {cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
            cipher.encryptionMethod()}
                        .join(QStringLiteral(", ")))
        ->setEnabled(false);
    if (account->_sessionTicket.isEmpty())
        _menu->addAction(tr("No support for SSL session tickets/identifiers"))->setEnabled(false);

    const QList<QSslCertificate> chain = account->_peerCertificateChain;
    // This return also protects constLast() below, which needs at least one certificate.
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    _menu->addAction(tr("Certificate information:"))->setEnabled(false);

    const QList<QSslCertificate> systemCerts = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> tmpChain;
    // Copies the chain up to and including the first certificate the system holds. If the server
    // sends its own certificate, an intermediate and a root, and the system holds the
    // intermediate, the root is left out here.
    for (const QSslCertificate &cert : chain) {
        tmpChain << cert;
        if (systemCerts.contains(cert))
            break;
    }

    // Shows where the chain is anchored; nothing is verified here.
    const QSslCertificate &last = tmpChain.constLast();
    const auto anchor = std::find_if(systemCerts.cbegin(), systemCerts.cend(), [&last](const QSslCertificate &ca) {
        return ca.issuerInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
            && ca.issuerInfo(QSslCertificate::Organization) == last.issuerInfo(QSslCertificate::Organization);
    });
    if (anchor != systemCerts.cend())
        tmpChain << *anchor;

    const QList<QSslCertificate> approved = account->approvedCerts();
    int i = 0;
    // The chain starts with the server's own certificate, so it is walked backwards: the root side
    // gets position 0 and no indent, and the server's certificate comes last with the deepest one.
    for (auto it = tmpChain.crbegin(); it != tmpChain.crend(); ++it, ++i)
        _menu->addMenu(buildCertMenu(_menu, *it, approved, i, systemCerts));
}

} // namespace Qiv
