#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <optional>

namespace Qiv {

class TransferReply;

/// One PUT as the transfer thread sends it, shared between the TransferReply on the thread of its
/// manager and the connection that sends it. What describes the request is fixed at creation; the
/// reply may go at any time: the sending side then only finds it gone (and stops).
class TransferExchange
{
public:
    struct Request
    {
        QUrl url;
        /// The request line and header fields, ending with the empty line.
        QByteArray head;
        /// The body: `size` bytes of the file from `start`, read through a descriptor of its own
        /// (a duplicate of the device's, so it is the file the device opened) that the exchange closes.
        QString fileName;
        int fileDescriptor = -1;
        qint64 start = 0;
        qint64 size = 0;
        /// For "https" only: the configuration of the TLS session (client certificate included).
        std::optional<QSslConfiguration> sslConfiguration;
    };

    TransferExchange(TransferReply *reply, Request request);
    ~TransferExchange();
    TransferExchange(const TransferExchange &) = delete;
    TransferExchange &operator=(const TransferExchange &) = delete;

    [[nodiscard]] const Request &request() const { return _request; }
    [[nodiscard]] bool isEncrypted() const { return _request.url.scheme() == QLatin1String("https"); }
    /// The host and port connections are made to.
    [[nodiscard]] QString host() const { return _request.url.host(); }
    [[nodiscard]] quint16 port() const;

    /// Runs the function with the reply on the reply's thread, later, if the reply still exists
    /// by then, in the order posted. Callable from any thread.
    void post(std::function<void(TransferReply *)> function);
    /// The reply is going: nothing is posted to it any more and the sending stops. Called by the reply.
    void detach();
    /// Whether the reply was aborted or deleted. Callable from any thread.
    [[nodiscard]] bool isCancelled() const { return _cancelled.load(); }

    /// The certificate errors the reply's handlers chose to ignore for this request.
    [[nodiscard]] QList<QSslError> approvedSslErrors() const;
    void setApprovedSslErrors(const QList<QSslError> &errors);

    /// Whether the request has already been sent once more on a new connection.
    bool resent = false;

private:
    /// Runs what was posted so far, on the reply's thread.
    void runPosted(TransferReply *reply);

    const Request _request;
    mutable QMutex _mutex;
    TransferReply *_reply = nullptr;
    /// Posted and not run yet: one wake-up of the reply's thread runs all of them.
    QList<std::function<void(TransferReply *)>> _posted;
    QList<QSslError> _approvedSslErrors;
    std::atomic<bool> _cancelled = false;
};

} // namespace Qiv
