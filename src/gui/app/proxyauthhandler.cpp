/*
 * Logs a warning when a proxy asks for credentials and leaves the authenticator untouched, so none
 * are supplied.
 */
#include "app/proxyauthhandler.h"

#include <QLoggingCategory>
#include <QNetworkProxy>

namespace Qiv {

Q_LOGGING_CATEGORY(lcProxyAuth, "corvyn.gui.credentials.proxy", QtInfoMsg)

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    // Built on the first call and shared by later ones.
    static ProxyAuthHandler handler;
    return &handler;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    qCWarning(lcProxyAuth) << "The proxy" << proxy.hostName() << "asks for credentials, which this version cannot give";
}

} // namespace Qiv

#include "moc_proxyauthhandler.cpp"
