#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <memory>
#include <optional>

namespace Qiv {

class UploadDevice;
class TransferExchange;

/// The reply to a PUT whose body is an UploadDevice, to the GET of a file's content or to the PROPFIND
/// of a folder's listing, sent by the
/// transfer thread on a connection of its own (HTTP/1.1, keep-alive) instead of by the network
/// access manager: a PUT's body goes from the file to the socket in large blocks without passing
/// through the caller's thread, and the answer is read in blocks as it arrives. To its callers it
/// is a QNetworkReply like the manager's own: the same errors for the same answers, attributes,
/// headers, body, signals, cookies and certificate decisions.
class TransferReply : public QNetworkReply
{
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    /// The request's header fields as this reply sends them, when it can send the request: a PUT
    /// of an open UploadDevice that is not held back by a bandwidth limit, or a GET without body
    /// marked with AccessManager::DownloadAttribute that accepts the content as stored, to an http
    /// or https URL without proxy, without a strict transport security upgrade, with manual
    /// redirects, over HTTP/1.1 and with header fields that cannot break the request's head; or a
    /// PROPFIND marked with AccessManager::ListingAttribute whose body (read where it stands, not
    /// consumed) is at most 64 KiB and that leaves the content codings to it (it asks for "gzip"
    /// and "deflate", and decodes them), under the same conditions. For
    /// any other request, nothing: it stays with the network access manager.
    static std::optional<QByteArray> sendableHeaderFields(const QNetworkAccessManager &manager,
        QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QIODevice *body);
    /// The reply to a request that sendableHeaderFields() accepted, with the fields it gave. The
    /// request is sent at once, with the cookies of the manager's jar for its URL, and the manager
    /// becomes the reply's parent.
    static TransferReply *create(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
        const QNetworkRequest &request, QIODevice *body, QByteArray headerFields);
    ~TransferReply() override;

    /// The error the network access manager gives a reply with that HTTP status.
    static NetworkError errorForStatus(int status);

    void abort() override;
    void close() override;
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override;
    void ignoreSslErrors() override;

    // What the transfer thread reports, on the reply's thread:
    void setEncrypted(const QSslConfiguration &configuration);
    void setUploadProgress(qint64 sent, qint64 total, bool allSent);
    void setAnswerHead(int status, const QByteArray &reasonPhrase, const QList<Header> &headers);
    /// More of the answer's body; `received` counts all of it so far.
    void appendAnswerBody(const QByteArray &bytes, qint64 received);
    /// The answer is complete.
    void finishAnswer();
    /// Certificate errors that ended the handshake of a session with that configuration (the
    /// peer's chain): the handlers decide; when they ignore all of them, the request is sent
    /// again on a connection that ignores exactly these, and so does, from its first handshake,
    /// every later connection to the origin for an AccessManager (see
    /// AccessManager::approvedTransferSslErrors()).
    void setSslErrors(
        const QList<QSslError> &errors, const QSslConfiguration &configuration, const QString &handshakeError);
    void setFailure(NetworkError error, const QString &errorString);
    /// The body could not be read: the device reports it as its own read failure.
    void setReadFailure(const QString &errorString);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override;
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;

private:
    /// headerFields: the request's fields as sent, without those the connection writes itself;
    /// listingBody: a listing's request body.
    TransferReply(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
        const QNetworkRequest &request, UploadDevice *device, QByteArray headerFields, QByteArray listingBody);

    void finish(NetworkError error, const QString &errorString);
    /// The Last-Modified field, its date read as UTC by HttpDate::parse(): the reply's own parse
    /// reads it through the local time zone, with a look at the zone's file each time, and loses a
    /// time that falls into a daylight-saving gap there.
    void setLastModified(const QByteArray &name, const QByteArray &value);

    std::shared_ptr<TransferExchange> _exchange;
    /// A PUT's body; none for a GET.
    QPointer<UploadDevice> _device;
    /// The answer's body bytes that arrived and were not read yet, from _bodyRead on.
    QByteArray _body;
    qint64 _bodyRead = 0;
    /// The answer's body bytes received, and the last count reported as progress.
    qint64 _bodyReceived = 0;
    qint64 _reportedReceived = -1;
    /// The session's, once the connection is encrypted or its certificate errors are reported.
    std::optional<QSslConfiguration> _sslConfiguration;
    QList<QSslError> _ignoredSslErrors;
    bool _ignoreAllSslErrors = false;
    bool _encrypted = false;
    bool _requestSent = false;
};

} // namespace Qiv
