/*
 * Makes one blocking proxy lookup in run() and emits the result from that same thread, so
 * receivers must be connected before the runnable is started.
 */
#include "network/systemproxyrunnable.h"

#include <QNetworkProxyFactory>

namespace Qiv {

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{
}

void SystemProxyRunnable::run()
{
    const QList<QNetworkProxy> proxies
        = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url, QNetworkProxyQuery::UrlRequest));
    Q_EMIT systemProxyLookedUp(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());
}

} // namespace Qiv

#include "moc_systemproxyrunnable.cpp"
