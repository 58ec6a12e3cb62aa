/*
 * Wraps one QSslCertificate by value: the conversions hand out copies, while get() gives access to
 * the held object itself.
 */
#include "e2ee/corvynsslcertificate.h"

#include <utility>

namespace Qiv {

CorvynSslCertificate::CorvynSslCertificate()
    : _certificate(QByteArray(), QSsl::Pem)
{
}

CorvynSslCertificate::CorvynSslCertificate(const QSslCertificate &certificate)
    : _certificate(certificate)
{
}

CorvynSslCertificate::CorvynSslCertificate(QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
{
}

CorvynSslCertificate::operator QSslCertificate()
{
    return _certificate;
}

CorvynSslCertificate::operator QSslCertificate() const
{
    return _certificate;
}

// The pointer is valid only as long as the wrapper, and changes made through it change the
// wrapper.
QSslCertificate *CorvynSslCertificate::get()
{
    return &_certificate;
}

const QSslCertificate *CorvynSslCertificate::get() const
{
    return &_certificate;
}

QDebug operator<<(QDebug debug, const CorvynSslCertificate &certificate)
{
    // The cast selects Qt's own operator; without it this function would call itself.
    return debug << static_cast<QSslCertificate>(certificate);
}

} // namespace Qiv
