#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

namespace Qiv {

/// Asks the operating system for the proxy of one URL on a pool thread, where a slow proxy
/// auto-configuration cannot block the GUI. Deleted by the pool after it ran.
class SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);

    void run() override;

Q_SIGNALS:
    /// The first proxy the system names, or a NoProxy value when it names none.
    void systemProxyLookedUp(const QNetworkProxy &proxy);

private:
    QUrl _url;
};

} // namespace Qiv
