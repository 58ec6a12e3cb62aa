#pragma once

#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace Qiv::Testing {

/// A certificate with its private key (EC P-256), made at run time for the HTTPS test server: a
/// self-signed one, which clients see as untrusted until they accept it, or one signed by a test
/// authority, which clients trust once the authority joins their CA certificates.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    [[nodiscard]] bool isNull() const { return certificate.isNull() || key.isNull(); }

    /// Makes a certificate for the common name, valid from notBefore to notAfter (by default from an
    /// hour ago for a week), whose subject alternative names are the given entries in OpenSSL notation
    /// ("IP:127.0.0.1", "DNS:localhost"), signed by the issuer when one is given and self-signed
    /// otherwise. Returns a null certificate when generation fails.
    static TestCertificate generate(const QString &commonName, const QStringList &subjectAltNames,
        const TestCertificate *issuer = nullptr, const QDateTime &notBefore = {}, const QDateTime &notAfter = {});
    /// Makes a certificate authority (a self-signed CA certificate that may sign others), valid
    /// like the others.
    static TestCertificate generateAuthority(const QString &commonName);

    /// The certificate and key as a PKCS#12 bundle protected by the password; empty on failure.
    [[nodiscard]] QByteArray toPkcs12(const QString &password) const;

    /// The certificate the HTTPS test server uses unless told otherwise: for 127.0.0.1 and
    /// localhost, made once per process.
    static const TestCertificate &loopback();
    /// A certificate for 127.0.0.1 and localhost that clients of this process trust without being
    /// told: made once per process by a test authority, which the first call adds to the CA
    /// certificates of the default TLS configuration, as a public authority would be.
    static const TestCertificate &trustedLoopback();
};

} // namespace Qiv::Testing
