#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace Qiv::Testing {

/// A self-signed certificate with its private key (EC P-256), made at run time for the HTTPS
/// test server. Clients see it as untrusted (self-signed) until they accept it.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    [[nodiscard]] bool isNull() const { return certificate.isNull() || key.isNull(); }

    /// Makes a certificate for the common name, valid from an hour ago for a week, whose subject
    /// alternative names are the given entries in OpenSSL notation ("IP:127.0.0.1", "DNS:localhost").
    /// Returns a null certificate when generation fails.
    static TestCertificate generate(const QString &commonName, const QStringList &subjectAltNames);

    /// The certificate the HTTPS test server uses unless told otherwise: for 127.0.0.1 and
    /// localhost, made once per process.
    static const TestCertificate &loopback();
};

} // namespace Qiv::Testing
