#pragma once

#include <QDebug>
#include <QMetaType>
#include <QSslCertificate>

namespace Qiv {

/// A certificate of another user as fetched from the server: a value wrapper of one
/// QSslCertificate, so that maps of them can travel through queued signals.
class CorvynSslCertificate
{
public:
    /// A null certificate.
    CorvynSslCertificate();
    explicit CorvynSslCertificate(const QSslCertificate &certificate);
    explicit CorvynSslCertificate(QSslCertificate &&certificate);

    operator QSslCertificate();
    operator QSslCertificate() const;

    QSslCertificate *get();
    const QSslCertificate *get() const;

private:
    QSslCertificate _certificate;
};

QDebug operator<<(QDebug debug, const CorvynSslCertificate &certificate);

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::CorvynSslCertificate)
