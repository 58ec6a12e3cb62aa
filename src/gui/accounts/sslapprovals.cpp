/*
 * Converts certificate approvals between the account's in-memory list and the string list kept in
 * its settings. An entry names its certificate by digest only, so reading also needs the stored
 * certificates and pairs the two by comparing digests. Both directions share the digest helper and
 * the separators, so a format change on one side must be made on the other as well.
 */
#include "accounts/sslapprovals.h"

#include <QCryptographicHash>

namespace Qiv::SslApprovals {

namespace {
QByteArray digestOf(const QSslCertificate &certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toHex();
}
} // namespace

QStringList toSettings(const QList<CertificateApproval> &approvals)
{
    QStringList entries;
    for (const CertificateApproval &approval : approvals) {
        QStringList codes;
        for (const QSslError::SslError error : approval.errors)
            codes += QString::number(int(error));
        entries += QStringList {QString::fromLatin1(digestOf(approval.certificate)), approval.host,
            codes.join(QLatin1Char(','))}
                       .join(QLatin1Char(' '));
    }
    return entries;
}

QList<CertificateApproval> fromSettings(
    const QStringList &entries, const QList<QSslCertificate> &certificates, const QString &accountHost)
{
    QList<CertificateApproval> approvals;
    QList<QSslCertificate> bound;
    for (const QString &entry : entries) {
        const QStringList fields = entry.split(QLatin1Char(' '));
        // Empty parts are kept by the split, so an entry whose code list is empty still has three
        // fields. It gives an approval that covers no error.
        if (fields.size() != 3 || fields.at(1).isEmpty())
            continue;
        const auto certificate = std::find_if(certificates.cbegin(), certificates.cend(),
            [&fields](const QSslCertificate &c) { return digestOf(c) == fields.at(0).toLatin1(); });
        if (certificate == certificates.cend())
            continue;
        CertificateApproval approval {*certificate, fields.at(1), {}};
        for (const QString &code : fields.at(2).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int value = code.toInt(&ok);
            if (ok)
                approval.errors += QSslError::SslError(value);
        }
        approvals += approval;
        // Noted even when no error code could be read. Otherwise the loop below would widen such
        // an entry to all the unknown issuer errors.
        bound += *certificate;
    }
    for (const QSslCertificate &certificate : certificates) {
        if (!bound.contains(certificate))
            approvals += CertificateApproval {certificate, accountHost, unknownIssuerErrors()};
    }
    return approvals;
}

QList<QSslError::SslError> unknownIssuerErrors()
{
    return {QSslError::UnableToGetIssuerCertificate, QSslError::UnableToGetLocalIssuerCertificate,
        QSslError::UnableToVerifyFirstCertificate, QSslError::SelfSignedCertificate,
        QSslError::SelfSignedCertificateInChain, QSslError::CertificateUntrusted};
}

} // namespace Qiv::SslApprovals
