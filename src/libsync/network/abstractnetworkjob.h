#pragma once

#include "account/accountfwd.h"
#include "result.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>

class QHttpMultiPart;
class QIODevice;

namespace Qiv {

/// The base of every request job: one logical request to the server of one account, reported once.
/// The base supplies an inactivity timeout, a minimum pace of transfer (see transferTooSlow()),
/// redirects under the system's rules (at most 9, never from https to http, no credentials to
/// another origin, the cookies of the target's origin only), up to 3 HTTP/2 resends, one retry
/// after the server closed the connection, the hand-off of authentication failures to the
/// credentials, and self-deletion when finished() says the job is done. A request whose body
/// cannot be sent again is never repeated without it: it fails instead.
class AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    /// Starts the timeout; subclasses send their request and then call the base.
    virtual void start();

    [[nodiscard]] AccountPtr account() const { return _account; }

    void setPath(const QString &path);
    [[nodiscard]] QString path() const { return _path; }

    [[nodiscard]] QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore);
    [[nodiscard]] bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }

    void setFollowRedirects(bool follow);
    /// Bounds the body of every reply of the job (0: no bound, the default); set it before start().
    /// A reply over it is aborted without being read further, and errorString() says so.
    void setMaxReplySize(qint64 bytes) { _maxReplySize = bytes; }
    [[nodiscard]] qint64 maxReplySize() const { return _maxReplySize; }
    /// Whether the current reply was aborted for passing maxReplySize().
    [[nodiscard]] bool replyTooLarge() const;
    [[nodiscard]] bool followRedirects() const { return _followRedirects; }

    /// The "Date" header of the last finished reply.
    [[nodiscard]] QByteArray responseTimestamp() const;
    /// The "X-Request-ID" of the current reply's request; empty without reply.
    [[nodiscard]] QByteArray requestId() const;

    /// The inactivity timeout: the job times out once that long has passed without network activity.
    [[nodiscard]] qint64 timeoutMsec() const { return _timeoutMsec; }
    [[nodiscard]] bool timedOut() const { return _timedout; }
    /// Whether the current reply was aborted because its transfer stayed below
    /// minimumTransferRate() through a whole window of Timings::transferRateWindow spent sending the
    /// request's body, or spent receiving the answer's: some bytes moved, but too few. A window in
    /// which nothing moved is left to the inactivity timeout, since the server may be working on its
    /// answer, and so is one that ended while this thread was busy elsewhere. errorString() then
    /// names the request's file or folder.
    [[nodiscard]] bool transferTooSlow() const { return _transferTooSlow; }

    /// The user-facing error text: time-out text, the server's "VU-ErrorString", the
    /// strict-transport-security text, or the text for the HTTP status.
    [[nodiscard]] virtual QString errorString() const;
    /// Like errorString(), but a message in the reply's XML error body is preferred to the
    /// status text. Reads the remaining body (stored into `body` when given).
    [[nodiscard]] QString errorStringParsingBody(QByteArray *body = nullptr);
    [[nodiscard]] QString errorStringParsingBodyException(const QByteArray &body) const;
    /// "OK", or the name of the reply's network error and errorString().
    [[nodiscard]] QString replyStatusString();
    /// The strict-transport-security text for a TLS handshake failure with a host under an
    /// unexpired policy.
    [[nodiscard]] static Optional<QString> hstsErrorStringFromReply(QNetworkReply *reply);

    /// Sends the current request once more. False, with nothing sent, when its body cannot be
    /// sent again (a multipart body, a sequential device or a device that is gone).
    bool retry();
    /// Sends the current request once more after the server closed the connection before the
    /// whole reply arrived; only once per job. False when it was retried before or retry() failed.
    bool retryAfterDroppedConnection();

    /// The seconds after which a job without network activity is aborted; 0 means 300.
    /// Starts from the environment variable BRIVEL_TIMEOUT.
    static int httpTimeout;
    /// When false, no job times out.
    static bool enableTimeout;

public Q_SLOTS:
    /// Sets the inactivity timeout and counts it from now.
    void setTimeout(qint64 msec);
    /// Network activity: the timeout counts from now. A stopped timer starts again.
    void resetTimeout();

Q_SIGNALS:
    /// The reply ended in a network error that was neither retried nor resent.
    void networkError(QNetworkReply *reply);
    void networkActivity();
    /// Emitted before a redirect is followed; a receiver may stop it with setFollowRedirects(false).
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    /// Called for every reply the job adopts (first request, resends, retries, redirects).
    virtual void newReplyHook(QNetworkReply *) { }
    /// The subclass's handling of the finished reply: true when the job is done and may be deleted.
    virtual bool finished() = 0;
    /// Aborts the current reply (or deletes a job without reply). Also called when the transfer was
    /// too slow.
    virtual void onTimedOut();
    /// The slowest pace, in bytes per second, that the transfer may keep: Timings::minimumTransferRate,
    /// or less for a transfer that a bandwidth limit holds back.
    [[nodiscard]] virtual qint64 minimumTransferRate() const;
    /// The level of the line that start() logs: a job made for every synchronised file logs less.
    [[nodiscard]] virtual QtMsgType startMessageType() const { return QtInfoMsg; }

    /// Sends a request whose body device stays the caller's: it must live until the job has
    /// finished, and resends and redirects read it again from its start.
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);
    /// Sends a request whose body device the job takes over; it lives as long as the job.
    QNetworkReply *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, std::unique_ptr<QIODevice> requestBody);
    QNetworkReply *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody);
    QNetworkReply *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody);
    /// Makes a reply created elsewhere the job's current reply.
    void adoptRequest(QNetworkReply *reply);
    /// What the current reply delivered has been handed on to the job's receivers: the request is
    /// then not sent again after a dropped connection or an HTTP/2 resend request, which would hand
    /// it on twice; such a failure goes to finished() instead.
    void setReplyHandedOn() { _replyHandedOn = true; }
    QNetworkReply *addTimer(QNetworkReply *reply);

    [[nodiscard]] QUrl makeAccountUrl(const QString &relativePath) const;
    [[nodiscard]] QUrl makeDavUrl(const QString &relativePath) const;

    QByteArray _responseTimestamp;
    bool _timedout = false;

protected Q_SLOTS:
    void slotFinished();
    void slotTimeout();

private:
    /// Whether the current request's body, if any, can be sent again from its start.
    [[nodiscard]] bool bodyReplayable() const;
    /// Rewinds the body for another sending; false when that is impossible.
    bool rewindBody();
    /// Follows a redirect of the finished reply when the rules allow; true when a new request went out.
    bool followRedirect(const QByteArray &verb);
    /// Starts the timer so that it runs out at the next moment the job must look at itself: the end
    /// of its timeout, or the end of the pace check's window.
    void armTimer(std::chrono::steady_clock::time_point now);

    /// What the current reply is busy with, for the pace check.
    enum class TransferPhase : quint8 { None, Sending, Receiving };
    [[nodiscard]] TransferPhase transferPhase() const;
    [[nodiscard]] qint64 transferredBytes(TransferPhase phase) const;
    /// Starts a window of the pace check from what the reply has transferred by now.
    void startRateWindow(std::chrono::steady_clock::time_point now);
    /// Ends the window: true when the transfer was too slow through it.
    [[nodiscard]] bool rateWindowTooSlow() const;
    /// The request's file or folder as the user knows it: its path below the account's WebDAV root.
    [[nodiscard]] QString transferName() const;

    bool _followRedirects = true;
    AccountPtr _account;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    bool _remoteHostClosedRetried = false;
    bool _replyHandedOn = false;
    QString _path;
    /// Runs out at the earliest when the timeout would end. Activity does not restart it, which
    /// would cost a timer restart for every piece of progress of every job of the account: it notes
    /// the time, and the timer, when it runs out, times the job out or runs on for the rest. It is
    /// the job's child, for NetworkJobTimeoutPauser.
    QTimer _timer {this};
    qint64 _timeoutMsec = 0;
    std::chrono::steady_clock::time_point _lastActivity;

    // The pace check: the current reply's progress, and where its window started.
    qint64 _bytesSent = 0;
    qint64 _bytesToSend = 0;
    qint64 _bytesReceived = 0;
    qint64 _bytesToReceive = -1;
    TransferPhase _rateWindowPhase = TransferPhase::None;
    qint64 _rateWindowStartBytes = 0;
    // The slowest pace allowed when the window started: a bandwidth limit lifted within the window
    // does not make the bytes moved under it count against the pace without the limit.
    qint64 _rateWindowMinimumRate = 0;
    std::chrono::steady_clock::time_point _rateWindowEnd = std::chrono::steady_clock::time_point::max();
    bool _transferTooSlow = false;
    qint64 _maxReplySize = 0;
    int _redirectCount = 0;
    int _http2ResendCount = 0;
    QPointer<QIODevice> _requestBody;
    /// The current request was sent with a body (a device, non-empty bytes or a multipart).
    bool _requestHasBody = false;
    /// The current request's body is a multipart, which cannot be sent again.
    bool _requestBodyIsMultipart = false;
};

/// The user-facing text for the HTTP status of a failed reply; logs the reply's own error, when it has one.
QString networkReplyErrorString(const QNetworkReply &reply);
/// The message of an XML error body ("message", else the last "exception"); empty for other bodies.
QString extractErrorMessage(const QByteArray &errorResponse);
/// The first "exception" text of an XML error body.
QString extractException(const QByteArray &errorResponse);
/// The base text, followed by " (message)" when the body carries an error message.
QString errorMessage(const QString &baseError, const QByteArray &body);

} // namespace Qiv
