#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QSettings;

namespace Qiv {

/// The process-wide proxy: applies the proxy of the settings file to Qt's application proxy, looks
/// up the operating system's proxy off the GUI thread, and moves or removes the legacy global proxy
/// keys. Per-account proxies are the account's business.
class ClientProxy : public QObject
{
    Q_OBJECT
public:
    explicit ClientProxy(QObject *parent = nullptr);

    // The legacy global proxy keys; the settings file uses the same texts for its own values.
    static inline const QString proxyTypeC = QStringLiteral("Proxy/type");
    static inline const QString proxyHostC = QStringLiteral("Proxy/host");
    static inline const QString proxyPortC = QStringLiteral("Proxy/port");
    static inline const QString proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");
    static inline const QString proxyUserC = QStringLiteral("Proxy/user");
    /// Holds the password as Base64 of its UTF-8 text.
    static inline const QString proxyPassC = QStringLiteral("Proxy/pass");

    /// True without a settings file, else when the configured proxy type is 0 (the system's proxy).
    [[nodiscard]] static bool isUsingSystemDefault();
    /// The enumerator name of a proxy type; "NoProxy" for values outside Qt's types.
    [[nodiscard]] static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);
    /// "type://host:port", for log lines.
    [[nodiscard]] static QString printQNetworkProxy(const QNetworkProxy &proxy);
    /// Looks up the system's proxy for the URL on the global thread pool and calls `onResult` with it
    /// on the context's thread; nothing is called once the context is gone.
    static void lookupSystemProxyAsync(
        const QUrl &url, const QObject *context, std::function<void(const QNetworkProxy &)> onResult);

public Q_SLOTS:
    /// Makes the configured proxy Qt's application proxy.
    void setupQtProxyFromConfig();
    /// Copies legacy proxy keys of another settings file into the configuration; the password goes
    /// to the keychain in clear text, decoded from its stored Base64 form.
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    /// Removes the six legacy proxy keys from the settings file.
    void cleanupGlobalNetworkConfiguration();

Q_SIGNALS:
    /// The configured proxy cannot work (an HTTP or SOCKS5 proxy without host name); the text
    /// explains it to the user. The proxy is installed all the same, so no request bypasses it.
    void proxyConfigurationError(const QString &message);
};

} // namespace Qiv
