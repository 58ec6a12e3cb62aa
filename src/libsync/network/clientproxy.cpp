/*
 * Turns the proxy settings of the configuration into Qt's process-wide application proxy.
 * setupQtProxyFromConfig() installs the configured proxy or none, or asks the system once and
 * installs its answer as a fixed proxy. The remaining functions carry legacy keys into the
 * configuration, remove them, describe a proxy for the log, and look up a system proxy on a pool
 * thread. The object keeps no state of its own.
 */
#include "network/clientproxy.h"

#include "config/configfile.h"
#include "network/systemproxyrunnable.h"

#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QThreadPool>

namespace Qiv {

Q_LOGGING_CATEGORY(lcClientProxy, "corvyn.sync.clientproxy", QtInfoMsg)

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    const ConfigFile cfg;
    return !cfg.exists() || cfg.proxyType() == QNetworkProxy::DefaultProxy;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    // Without a default label, a compiler can warn about an enumerator missing here; a number
    // outside the enum falls through to the last return.
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    }
    return "NoProxy";
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3")
        .arg(QString::fromLatin1(proxyTypeToCStr(proxy.type())), proxy.hostName())
        .arg(proxy.port());
}

void ClientProxy::setupQtProxyFromConfig()
{
    const ConfigFile cfg;
    QNetworkProxy proxy;

    if (cfg.exists()) {
        // Kept as an int because the file may hold any number; it is cast to the enum only once a
        // case has matched it.
        const int proxyType = cfg.proxyType();
        const QString host = cfg.proxyHostName();
        if (!host.isEmpty()) {
            // The type is provisional: the switch sets the real one and keeps host, port and
            // credentials.
            proxy = QNetworkProxy(QNetworkProxy::DefaultProxy, host, static_cast<quint16>(cfg.proxyPort()));
            if (cfg.proxyNeedsAuth()) {
                proxy.setUser(cfg.proxyUser());
                proxy.setPassword(cfg.proxyPassword());
            }
        }

        switch (proxyType) {
        // Leaves the switch for the system lookup below, which replaces whatever proxy was built
        // from the host above.
        case QNetworkProxy::DefaultProxy:
            break;
        case QNetworkProxy::Socks5Proxy:
        case QNetworkProxy::HttpProxy:
            proxy.setType(QNetworkProxy::ProxyType(proxyType));
            qCInfo(lcClientProxy) << "Set proxy configuration to"
                                  << (proxyType == QNetworkProxy::Socks5Proxy ? "SOCKS5" : "HTTP")
                                  << printQNetworkProxy(proxy);
            if (host.isEmpty()) {
                // Installed all the same: a proxy that cannot connect fails every request instead of
                // letting it bypass the proxy the user chose.
                qCWarning(lcClientProxy) << "The configured proxy has no host name; connections through it will fail";
                Q_EMIT proxyConfigurationError(tr(
                    "The proxy server is configured without a host name. Enter its address in the network settings."));
            }
            // The system configuration is switched off so that the fixed proxy set next is what Qt
            // uses.
            QNetworkProxyFactory::setUseSystemConfiguration(false);
            QNetworkProxy::setApplicationProxy(proxy);
            return;
        case QNetworkProxy::NoProxy:
            qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
            QNetworkProxyFactory::setUseSystemConfiguration(false);
            QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
            return;
        // The caching types and unknown numbers change nothing: the application proxy already in
        // force stays.
        default:
            return;
        }
    }

    qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
    // Asked of the system itself: once an application proxy is set, Qt's own factory would only
    // answer with that one again.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
        QNetworkProxyQuery(QStringLiteral("http"), QNetworkProxyQuery::TcpSocket));
    // The first entry is the preferred one and the others are dropped. The result is a snapshot,
    // so a later change in the system's settings is picked up by the next call.
    proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    // The type key decides whether there is anything to copy; without it the other keys are
    // ignored and the configuration stays as it is.
    if (settings.value(proxyTypeC).isNull()) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }

    // The legacy key holds Base64 of the UTF-8 password; the keychain gets the password itself.
    const QString password = QString::fromUtf8(QByteArray::fromBase64(settings.value(proxyPassC).toByteArray()));
    // Other missing keys do not stop the copy: they arrive as empty strings, port 0 and no
    // authentication.
    ConfigFile().setProxyType(settings.value(proxyTypeC).toInt(), settings.value(proxyHostC).toString(),
        settings.value(proxyPortC).toInt(), settings.value(proxyNeedsAuthC).toBool(),
        settings.value(proxyUserC).toString(), password);
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    // Removing an absent key does nothing, so repeated calls are harmless; the proxy already
    // installed in Qt is not touched.
    ConfigFile().withSettings([](QSettings &settings) {
        for (const QString &key : {proxyTypeC, proxyHostC, proxyPortC, proxyUserC, proxyPassC, proxyNeedsAuthC})
            settings.remove(key);
    });
}

void ClientProxy::lookupSystemProxyAsync(
    const QUrl &url, const QObject *context, std::function<void(const QNetworkProxy &)> onResult)
{
    auto runnable = new SystemProxyRunnable(url);
    // Connected before the start, since a fast lookup could otherwise emit its signal with nobody
    // listening.
    QObject::connect(runnable, &SystemProxyRunnable::systemProxyLookedUp, context, std::move(onResult));
    QThreadPool::globalInstance()->start(runnable);
}

} // namespace Qiv

#include "moc_clientproxy.cpp"
