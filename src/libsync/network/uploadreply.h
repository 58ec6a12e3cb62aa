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
class UploadExchange;

/// The reply to a PUT whose body is an UploadDevice, sent by the upload thread on a connection
/// of its own (HTTP/1.1, keep-alive) instead of by the network access manager: the body goes
/// from the file to the socket in large blocks without passing through the caller's thread. To
/// its callers it is a QNetworkReply like the manager's own: the same errors for the same
/// answers, attributes, headers, body, signals, cookies and certificate decisions.
class UploadReply : public QNetworkReply
{
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    /// The request's header fields as this reply sends them, when it can send the request: a PUT
    /// of an open UploadDevice that is not held back by a bandwidth limit, to an http or https URL
    /// without proxy, without a strict transport security upgrade, with manual redirects, over
    /// HTTP/1.1 and with header fields that cannot break the request's head. For any other
    /// request, nothing: it stays with the network access manager.
    static std::optional<QByteArray> sendableHeaderFields(const QNetworkAccessManager &manager,
        QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QIODevice *body);
    /// The reply to a request that sendableHeaderFields() accepted, with the fields it gave. The
    /// request is sent at once, with the cookies of the manager's jar for its URL, and the manager
    /// becomes the reply's parent.
    static UploadReply *create(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
        const QNetworkRequest &request, QIODevice *body, QByteArray headerFields);
    ~UploadReply() override;

    /// The error the network access manager gives a reply with that HTTP status.
    static NetworkError errorForStatus(int status);

    void abort() override;
    void close() override;
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override;
    void ignoreSslErrors() override;

    // What the upload thread reports, on the reply's thread:
    void setEncrypted(const QSslConfiguration &configuration);
    void setUploadProgress(qint64 sent, qint64 total, bool allSent);
    /// The answer's body bytes received so far, before the answer is complete.
    void setAnswerProgress(qint64 received);
    void setAnswer(int status, const QByteArray &reasonPhrase, const QList<Header> &headers, const QByteArray &body);
    /// Certificate errors that ended the handshake of a session with that configuration (the
    /// peer's chain): the handlers decide; when they ignore all of them, the request is sent
    /// again on a connection that ignores exactly these.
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
    /// headerFields: the request's fields as sent, without those the connection writes itself.
    UploadReply(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
        const QNetworkRequest &request, UploadDevice *device, QByteArray headerFields);

    void finish(NetworkError error, const QString &errorString);

    std::shared_ptr<UploadExchange> _exchange;
    QPointer<UploadDevice> _device;
    QByteArray _body;
    qint64 _bodyRead = 0;
    /// The session's, once the connection is encrypted or its certificate errors are reported.
    std::optional<QSslConfiguration> _sslConfiguration;
    QList<QSslError> _ignoredSslErrors;
    bool _ignoreAllSslErrors = false;
    bool _encrypted = false;
    bool _requestSent = false;
};

} // namespace Qiv
