#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

namespace Qiv {

class TransferReply;

/// One PUT, GET or PROPFIND as the transfer thread sends it, shared between the TransferReply on the thread of
/// its manager and the connection that sends it. What describes the request is fixed at creation;
/// the reply may go at any time: the sending side then only finds it gone (and stops).
/// The body of a download's answer goes to the reply as it arrives, while the reply holds less than
/// maxUnread() of it unread: beyond that, the connection leaves the rest in the socket (and the
/// server waits) until the reply has read half of what it holds.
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
        /// A GET of a file's content, without body: a successful answer's body has no bound and
        /// streams to the reply, and only an answer without content coding is accepted.
        bool download = false;
        /// A listing (PROPFIND) with its body in memory: a multistatus answer's body streams to the
        /// reply like a download's, and any answer may come in the "gzip" or "deflate" content
        /// coding, which is decoded before the reply gets it.
        bool listing = false;
        QByteArray body;
    };

    /// The most answer body bytes a download's reply holds unread.
    static constexpr qint64 maxUnreadBody = 1024 * 1024;
    /// The same for a listing, whose reply is parsed as it arrives: a sync lists several folders at
    /// once, while the thread that parses them is busy with the rest of the sync.
    static constexpr qint64 maxUnreadListing = 64 * 1024;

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

    // The flow of a download's answer body, callable from any thread:
    /// The connection handed that many more bytes to the reply.
    void addUnreadBody(qint64 bytes) { _unreadBody.fetch_add(bytes); }
    /// How many more bytes the reply may be handed now (0: reading waits).
    [[nodiscard]] qint64 bodyAllowance() const { return std::max<qint64>(0, maxUnread() - _unreadBody.load()); }
    /// The most answer body bytes the reply holds unread: maxUnreadBody or maxUnreadListing.
    [[nodiscard]] qint64 maxUnread() const { return _request.listing ? maxUnreadListing : maxUnreadBody; }
    /// The connection stops reading until resumeReading() is asked for; false (and reading goes
    /// on) when the reply read meanwhile.
    bool pauseReading();
    /// The reply read that many bytes; true when the connection waits for it and should read again.
    bool takeUnreadBody(qint64 bytes);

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
    std::atomic<qint64> _unreadBody = 0;
    std::atomic<bool> _readingPaused = false;
};

} // namespace Qiv
