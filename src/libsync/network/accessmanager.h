#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslError>

namespace Qiv {

/// The network access manager of every request to the server. It owns the account's CookieJar,
/// keeps strict-transport-security policies, and prepares each request the same way: user agent,
/// "Accept", the content type of PROPFIND, a fresh "X-Request-ID", the HTTP/2 switch and manual
/// redirects (the network jobs follow redirects under their own rules). Requests and responses go
/// to the HTTP log. Uploads of an UploadDevice and downloads of a file's content go through
/// TransferReply where it can send them.
class AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    /// Set on requests that leave the account's origin (scheme, host and port): they go out
    /// without credentials of any kind, whatever the credentials' manager added, and with no
    /// cookies but the jar's for their own origin.
    static constexpr auto CrossOriginAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
    /// Set on the GET of a file's content, which wants the bytes as stored (no content coding): it
    /// goes through TransferReply where that can send it.
    static constexpr auto DownloadAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);
    /// Set on the PROPFIND of a folder's listing: it goes through TransferReply where that can send
    /// it, its answer read as it arrives.
    static constexpr auto ListingAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 3);

    explicit AccessManager(QObject *parent = nullptr);
    ~AccessManager() override;

    /// Sends a PUT as put() does. When the reply is a TransferReply, the manager reports its
    /// finished, encrypted and sslErrors signals as its own as for any reply, but is spared the
    /// rest of put()'s work per reply.
    QNetworkReply *sendPut(const QNetworkRequest &request, QIODevice *data);
    /// Sends a GET as get() does, in the same way for a request with DownloadAttribute.
    QNetworkReply *sendGet(const QNetworkRequest &request);

    /// A random UUID without braces, such as "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
    static QByteArray generateRequestId();
    /// The origin of the URL as text: scheme, host and port (the scheme's own when it names none).
    static QString origin(const QUrl &url);

    /// The certificate errors that the sslErrors() handlers ignored for a TransferReply to that
    /// URL's origin, in this manager's life: a new transfer connection there ignores them from its
    /// first handshake. An error of another certificate is asked about again.
    [[nodiscard]] QList<QSslError> approvedTransferSslErrors(const QUrl &url) const;
    void addApprovedTransferSslErrors(const QUrl &url, const QList<QSslError> &errors);

protected:
    QNetworkReply *createRequest(
        Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;
    /// Adds the credentials to a request that createRequest() is about to prepare; none here.
    virtual void signRequest(QNetworkRequest &request) const;

private:
    /// Utility::userAgentString(), made once: every request carries it.
    const QByteArray _userAgent;
    /// A TransferReply for the request, with the manager's signals for it; null when it cannot be one.
    QNetworkReply *sendThroughTransferThread(Operation operation, const QNetworkRequest &request, QIODevice *data);

    /// Set while sendThroughTransferThread() asks for a TransferReply: createRequest() makes no other reply.
    bool _transferReplyOnly = false;
    /// By origin.
    QHash<QString, QList<QSslError>> _approvedTransferSslErrors;
};

/// The ETag of a header value: a weak marker "W/", every "-gzip" and one pair of surrounding
/// double quotes removed. A null pointer gives an empty result.
QByteArray parseEtag(const char *header);

} // namespace Qiv
