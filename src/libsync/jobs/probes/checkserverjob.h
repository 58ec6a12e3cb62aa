#pragma once

#include "network/abstractnetworkjob.h"

#include <QJsonObject>
#include <QUrl>

namespace Qiv {

/// Copies the parts of a TLS session that are set (peer chain, cipher, session ticket) into the
/// account's values kept for display.
void mergeSslConfigurationForSslButton(const QSslConfiguration &config, const AccountPtr &account);

/// Asks the server's status document whether a server is installed at the account's URL, which
/// version it runs and where it lives. Permanent redirects of the status document move the server
/// URL along within the account's origin; a permanent move to another origin is only reported
/// (for HTTPS servers), so that the caller can ask the user before the credentials follow it.
/// A 404 is retried once in the subdirectory "corvyn/".
class CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

    [[nodiscard]] static QString version(const QJsonObject &info);
    [[nodiscard]] static QString versionString(const QJsonObject &info);
    [[nodiscard]] static bool installed(const QJsonObject &info);

Q_SIGNALS:
    /// A server answered; `url` is the server URL in force (the account's URL, or where a permanent
    /// redirect within the same origin moved it).
    void instanceFound(const QUrl &url, const QJsonObject &info);
    /// Emitted right before instanceFound when the status document of an HTTPS server was
    /// permanently moved to another HTTPS origin. The account is left alone: only the caller may
    /// adopt `url` as the server URL, once the user agreed.
    void instanceMovedToOtherOrigin(const QUrl &url);
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;

private Q_SLOTS:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    bool _subdirFallback = false;
    QUrl _serverUrl;
    int _permanentRedirects = 0;
    /// Where permanent redirects to another HTTPS origin lead; empty while there were none.
    QUrl _otherOriginUrl;
};

} // namespace Qiv
