#pragma once

#include "account/account.h"

#include <QStringList>

namespace Qiv::SslApprovals {

/// The approvals as the account's settings keep them beside the approved certificates ("CaCertificates"):
/// one entry per approval, "<SHA-256 of the certificate, hex> <host> <error codes, comma-separated>".
QStringList toSettings(const QList<CertificateApproval> &approvals);

/// The approvals of the stored entries whose certificate is among the approved ones. An approved
/// certificate without any entry (kept by an older version, which stored no host) is bound to the
/// account's own host and to the errors of an issuer the system does not know (unknownIssuerErrors):
/// an expired certificate or one for another name is asked about again. Malformed entries are skipped.
QList<CertificateApproval> fromSettings(
    const QStringList &entries, const QList<QSslCertificate> &certificates, const QString &accountHost);

/// The errors of a certificate whose issuer the system does not trust.
QList<QSslError::SslError> unknownIssuerErrors();

} // namespace Qiv::SslApprovals
