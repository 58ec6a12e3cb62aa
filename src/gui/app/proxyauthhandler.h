#pragma once

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QObject>

namespace Qiv {

/// Answers a proxy's request for credentials. Until proxy authentication is built it gives none,
/// so the request fails with the proxy's error.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();

public Q_SLOTS:
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    using QObject::QObject;
};

} // namespace Qiv
