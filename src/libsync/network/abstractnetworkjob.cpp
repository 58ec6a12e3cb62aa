/*
 * Drives one logical network request from sending to its final reply, across resends and
 * redirects. The sendRequest() overloads pass their reply to adoptRequest(), which replaces the
 * previous one, resets the counters and connects the signals. When a reply ends, slotFinished()
 * may send the request again, let the credentials take over or follow a redirect; otherwise it
 * calls the subclass's finished() and deletes the job if that returns true. One single-shot timer
 * watches both inactivity and transfer pace. The rest turns a failed reply into text for the user.
 */
#include "network/abstractnetworkjob.h"

#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "logline.h"
#include "network/httplogger.h"
#include "network/replysizelimit.h"
#include "timings.h"
#include "utility.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QHstsPolicy>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QXmlStreamReader>
#include <algorithm>

namespace Qiv {

Q_LOGGING_CATEGORY(lcNetworkJob, "corvyn.sync.networkjob", QtInfoMsg)

int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("BRIVEL_TIMEOUT");
bool AbstractNetworkJob::enableTimeout = true;

namespace {
constexpr int maxRedirects = 9;
// Counted over the whole job, as is the redirect limit; neither count starts again with a new
// reply.
constexpr int maxHttp2Resends = 3;
constexpr int defaultTimeoutMsec = 300 * 1000;
} // namespace

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    // The job is a QObject child of its parent, so the account must not be that parent while the
    // job also holds on to the account.
    QIV_ASSERT_X(account.data() != parent, "account != parent");

    _timer.setSingleShot(true);
    // httpTimeout is in seconds: 20 gives 20000 ms. A value of 0, which is also what an unset or
    // non-numeric variable yields, selects the default of 300000 ms.
    _timeoutMsec = httpTimeout ? httpTimeout * 1000 : defaultTimeoutMsec;
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
    // Progress, metadata and TLS events all reach the timer through this one signal.
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);

    // While other jobs of the account transfer data, this one does not time out either.
    if (account)
        connect(account.data(), &Account::propagatorNetworkActivity, this, &AbstractNetworkJob::resetTimeout);
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    // The job owns its current reply; deleting null is fine when nothing was sent.
    delete _reply.data();
}

void AbstractNetworkJob::setPath(const QString &path)
{
    _path = path;
}

void AbstractNetworkJob::setIgnoreCredentialFailure(bool ignore)
{
    _ignoreCredentialFailure = ignore;
}

void AbstractNetworkJob::setFollowRedirects(bool follow)
{
    _followRedirects = follow;
}

QByteArray AbstractNetworkJob::responseTimestamp() const
{
    return _responseTimestamp;
}

QByteArray AbstractNetworkJob::requestId() const
{
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    // Takes effect at once: the inactivity period starts again from now, even when the timer was
    // already running.
    _timeoutMsec = msec;
    const auto now = Timings::current().steadyNow();
    _lastActivity = now;
    armTimer(now);
}

void AbstractNetworkJob::resetTimeout()
{
    const auto now = Timings::current().steadyNow();
    _lastActivity = now;
    // While the timer runs, only the time of the activity is noted. slotTimeout() compares it
    // later and arms the timer for the rest, which spares a timer restart for each progress
    // signal.
    if (!_timer.isActive()) {
        // After a pause or between replies: what moved before does not count.
        startRateWindow(now);
        armTimer(now);
    }
}

void AbstractNetworkJob::armTimer(std::chrono::steady_clock::time_point now)
{
    // The timer serves two deadlines and fires at the earlier one. With activity at 10 s, a
    // timeout of 300 s and a window ending at 60 s, it is due at 60 s, so arming it at 15 s sets
    // 45 s.
    const auto due = std::min(_lastActivity + std::chrono::milliseconds(_timeoutMsec), _rateWindowEnd);
    // Rounding up keeps the timer from firing just before the deadline, and the lower bound of 0
    // covers a deadline already past.
    _timer.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(due - now), std::chrono::milliseconds(0)));
}

qint64 AbstractNetworkJob::minimumTransferRate() const
{
    return Timings::current().minimumTransferRate;
}

AbstractNetworkJob::TransferPhase AbstractNetworkJob::transferPhase() const
{
    // Needs a transfer under way: after the last byte is sent and before the first one arrives the
    // phase is None. A server that takes long to process an upload is thus subject to the
    // inactivity timeout only.
    if (_bytesSent > 0 && _bytesSent < _bytesToSend)
        return TransferPhase::Sending;
    // A negative total means that the length is unknown, in which case the reply counts as being
    // received until it ends.
    if (_bytesReceived > 0 && (_bytesToReceive < 0 || _bytesReceived < _bytesToReceive))
        return TransferPhase::Receiving;
    return TransferPhase::None;
}

qint64 AbstractNetworkJob::transferredBytes(TransferPhase phase) const
{
    return phase == TransferPhase::Sending ? _bytesSent : _bytesReceived;
}

void AbstractNetworkJob::startRateWindow(std::chrono::steady_clock::time_point now)
{
    // Takes the snapshot that rateWindowTooSlow() compares with later. The phase comes first
    // because it selects which byte count is stored.
    _rateWindowPhase = transferPhase();
    _rateWindowStartBytes = transferredBytes(_rateWindowPhase);
    _rateWindowMinimumRate = minimumTransferRate();
    _rateWindowEnd = now + Timings::current().transferRateWindow;
}

bool AbstractNetworkJob::rateWindowTooSlow() const
{
    // A window that began or ended outside a transfer, or saw its direction change, proves nothing.
    const TransferPhase phase = transferPhase();
    if (phase == TransferPhase::None || phase != _rateWindowPhase)
        return false;
    const qint64 moved = transferredBytes(phase) - _rateWindowStartBytes;
    const qint64 windowMsec = Timings::current().transferRateWindow.count();
    // The lower of the rate at the window's start and the rate now applies, so a minimum raised
    // during the window does not condemn a transfer that met the old one.
    const qint64 minimumRate = std::min(_rateWindowMinimumRate, minimumTransferRate());
    // At a minimum of 1000 bytes per second and a window of 60000 ms the limit is 60000 bytes:
    // 59999 is too slow, 60000 is enough. Zero bytes do not count as slow; a complete standstill
    // is left to the inactivity timeout.
    return moved > 0 && moved < minimumRate * windowMsec / 1000;
}

QString AbstractNetworkJob::transferName() const
{
    // Prefers the address really requested, which may differ from the job's path after a redirect.
    // The WebDAV root is cut off when the path begins with it, and the root itself is shown as a
    // single slash.
    QString path = _reply ? _reply->request().url().path(QUrl::FullyDecoded) : _path;
    if (const QString davRoot = _account->davUrl().path(QUrl::FullyDecoded); path.startsWith(davRoot))
        path = path.mid(davRoot.size());
    path = Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    return path.isEmpty() || path == u'/' ? QStringLiteral("/") : path;
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = requestBody;
    // Kept apart from the pointer so that bodyReplayable() can tell a request without a body from
    // one whose body is not available for another sending.
    _requestHasBody = requestBody != nullptr;
    _requestBodyIsMultipart = false;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, std::unique_ptr<QIODevice> requestBody)
{
    // The job keeps the body, so that resends and redirects carry it again, and deletes it with itself.
    if (requestBody)
        requestBody->setParent(this);
    return sendRequest(verb, url, req, requestBody.release());
}

QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody)
{
    // An empty array is sent as no body at all. The cast selects the QIODevice overload, since a
    // bare nullptr would fit several of them.
    if (requestBody.isEmpty())
        return sendRequest(verb, url, req, static_cast<QIODevice *>(nullptr));
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(requestBody);
    // Qt reads the body from the device, which has to be open for reading before it is handed
    // over.
    buffer->open(QIODevice::ReadOnly);
    return sendRequest(verb, url, req, std::unique_ptr<QIODevice>(std::move(buffer)));
}

QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    // A multipart body is not remembered, only the fact that there was one. bodyReplayable() then
    // refuses resends and redirects, which would otherwise go out without their body.
    _requestBody = nullptr;
    _requestHasBody = requestBody != nullptr;
    _requestBodyIsMultipart = requestBody != nullptr;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::addTimer(QNetworkReply *reply)
{
    // Lets code that holds only the reply reach this job's timer. The property is a plain pointer
    // to a member, valid only while the job lives.
    reply->setProperty("timer", QVariant::fromValue(&_timer));
    return reply;
}

void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    addTimer(reply);

    // The previous reply may be the sender of the signal being handled: it goes later, silenced.
    if (_reply && _reply != reply) {
        // Without the disconnect, late signals of the old reply would still run slotFinished() or
        // overwrite the counters of the new one.
        _reply->disconnect(this);
        _reply->deleteLater();
    }
    _reply = reply;

    // Applied to each reply anew, so a resent or redirected request is limited just like the
    // first.
    if (_maxReplySize > 0)
        ReplySizeLimit::apply(reply, _maxReplySize);
    _replyHandedOn = false;
    // The counts belong to one reply. They must be reset before startRateWindow(), which stores
    // them as its starting point; old values would distort the first measurement.
    _bytesSent = 0;
    _bytesToSend = 0;
    _bytesReceived = 0;
    _bytesToReceive = -1;
    startRateWindow(Timings::current().steadyNow());
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    // The counts are only noted here; the pace is judged when the timer runs out.
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        _bytesReceived = received;
        _bytesToReceive = total;
        Q_EMIT networkActivity();
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        _bytesSent = sent;
        _bytesToSend = total;
        Q_EMIT networkActivity();
    });
    // The manager can outlive a reply and serve the next one too. The unique connection keeps
    // resends from stacking up several connections to the same signal.
    if (auto manager = reply->manager())
        connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &AbstractNetworkJob::networkActivity, Qt::UniqueConnection);
    // Passes on redirects that Qt follows by itself, with a fixed count of 0. Those handled in
    // followRedirect() carry the job's own count instead.
    connect(
        reply, &QNetworkReply::redirected, this, [reply, this](const QUrl &url) { Q_EMIT redirected(reply, url, 0); });

    // Comes last, so the hook sees a reply that is already current, limited and connected.
    newReplyHook(reply);
}

void AbstractNetworkJob::start()
{
    // Only starts the clock and logs; no request is sent from here.
    const auto now = Timings::current().steadyNow();
    _lastActivity = now;
    armTimer(now);

    // Leaves before the strings are built when the category would discard the message.
    const QtMsgType messageType = startMessageType();
    if (!lcNetworkJob().isEnabled(messageType))
        return;
    const QUrl url = _account->url();
    // Assembled from scheme, host and path, so user information and query do not reach the log.
    const QString displayUrl = url.scheme() + QLatin1String("://") + url.host() + url.path();
    const QString parentName = parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    (LogLine() << metaObject()->className() << "created for" << displayUrl << "+" << HttpLogger::redactSecrets(path())
               << parentName)
        .write(lcNetworkJob(), messageType);
}

void AbstractNetworkJob::slotTimeout()
{
    // Returns without arming the single-shot timer again, so it rests until the next activity or
    // request starts it.
    if (!enableTimeout)
        return;
    const auto now = Timings::current().steadyNow();
    // The timer may have fired for either deadline, so both are checked: first the pace window,
    // then inactivity.
    if (now >= _rateWindowEnd) {
        // A look that comes late means that this thread was busy: the reply could not be read
        // meanwhile, so the window tells nothing about the server.
        const bool lookedInTime = now - _rateWindowEnd <= Timings::current().transferRateWindow / 2;
        if (lookedInTime && rateWindowTooSlow()) {
            // Set before onTimedOut(), because aborting can finish the reply at once and
            // errorString() asks this flag first.
            _transferTooSlow = true;
            qCWarning(lcNetworkJob) << "Network job too slow"
                                    << (_reply ? HttpLogger::loggableUrl(_reply->request().url())
                                               : HttpLogger::redactSecrets(path()))
                                    << "moved" << transferredBytes(_rateWindowPhase) - _rateWindowStartBytes
                                    << "bytes in" << Timings::current().transferRateWindow.count() << "ms";
            onTimedOut();
            return;
        }
        // Has to happen before armTimer() below. With the old end, already past, the timer would
        // be armed with 0 ms and fire again at once.
        startRateWindow(now);
    }
    // Activity since the timer was armed has moved the deadline, or only the window ended: wait
    // for the remaining time.
    if (now - _lastActivity < std::chrono::milliseconds(_timeoutMsec)) {
        armTimer(now);
        return;
    }
    _timedout = true;
    qCWarning(lcNetworkJob) << "Network job timeout"
                            << (_reply ? HttpLogger::loggableUrl(_reply->request().url())
                                       : HttpLogger::redactSecrets(path()));
    onTimedOut();
}

void AbstractNetworkJob::onTimedOut()
{
    // Aborting makes the reply emit finished, so the job ends through slotFinished() with its
    // usual error handling. Without a reply no such signal would come, and the job just removes
    // itself.
    if (_reply)
        _reply->abort();
    else
        deleteLater();
}

bool AbstractNetworkJob::bodyReplayable() const
{
    if (!_requestHasBody)
        return true;
    // A sequential device cannot be read a second time, and a multipart body was never kept. A
    // body that has since been deleted is not replayable either.
    return !_requestBodyIsMultipart && _requestBody && !_requestBody->isSequential();
}

bool AbstractNetworkJob::rewindBody()
{
    if (!_requestHasBody)
        return true;
    if (!bodyReplayable())
        return false;
    // A device that was closed after the first sending is opened again. The seek then matters
    // because the earlier attempt may have read part or all of the body.
    if (!_requestBody->isOpen() && !_requestBody->open(QIODevice::ReadOnly))
        return false;
    return _requestBody->seek(0);
}

bool AbstractNetworkJob::retry()
{
    QIV_ENFORCE(_reply);
    const QNetworkRequest request = _reply->request();
    const QUrl requestedUrl = request.url();
    // The operation alone does not name a custom verb such as PROPFIND, so the request is
    // consulted too.
    const QByteArray verb = HttpLogger::requestVerb(_reply->operation(), request);

    // Checked before anything is sent: on false the current reply stays in place and the caller
    // goes on treating it as the result.
    if (!rewindBody()) {
        qCWarning(lcNetworkJob) << "Cannot restart" << verb << HttpLogger::loggableUrl(requestedUrl)
                                << ": its body cannot be sent again";
        return false;
    }
    qCInfo(lcNetworkJob) << "Restarting" << verb << HttpLogger::loggableUrl(requestedUrl);
    // slotFinished() has stopped the timer and adoptRequest() does not arm it, so without this
    // call the new attempt would run without a timeout.
    resetTimeout();

    QNetworkRequest copy = request;
    // The access manager adds the jar's current cookies.
    copy.setRawHeader("cookie", QByteArray());
    sendRequest(verb, requestedUrl, copy, _requestBody.data());
    return true;
}

bool AbstractNetworkJob::retryAfterDroppedConnection()
{
    if (_remoteHostClosedRetried)
        return false;
    qCWarning(lcNetworkJob) << "Will retry sending the request once when we detect a remote host closed error";
    // Set even if retry() then fails, and not cleared for later replies: a job gets one such
    // attempt in its lifetime.
    _remoteHostClosedRetried = true;
    return retry();
}

void AbstractNetworkJob::slotFinished()
{
    _timer.stop();
    // Kept in a local variable because sending again replaces _reply while the old reply is still
    // being examined.
    QNetworkReply *reply = _reply;
    const QByteArray verb = HttpLogger::requestVerb(reply->operation(), reply->request());
    const auto error = reply->error();

    if (error == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    // Once part of the reply has been handed on, a repetition would deliver the same data from the
    // beginning. Both kinds of automatic resend below are therefore ruled out.
    if (_replyHandedOn && (error == QNetworkReply::ContentReSendError || error == QNetworkReply::RemoteHostClosedError))
        qCWarning(lcNetworkJob) << "Not sending the request again: its reply was handed on in part";

    // HTTP/2 servers may ask for a request to be sent again.
    if (error == QNetworkReply::ContentReSendError && !_replyHandedOn
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        const QString url = HttpLogger::loggableUrl(reply->request().url());
        // This branch and the two others all fall through to the ordinary error handling unless a
        // request was really sent.
        if (verb.isEmpty() || !bodyReplayable()) {
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable" << url << verb
                                    << _requestBody.data();
        } else if (_http2ResendCount < maxHttp2Resends) {
            qCInfo(lcNetworkJob) << "HTTP2 resending" << url;
            // Counts 0, 1 and 2 allow a resend, so the fourth such error in a job is treated as
            // final.
            ++_http2ResendCount;
            resetTimeout();
            if (rewindBody()) {
                sendRequest(verb, reply->request().url(), reply->request(), _requestBody.data());
                return;
            }
        } else {
            qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted" << url
                                    << _http2ResendCount;
        }
    }

    if (error != QNetworkReply::NoError) {
        if (error == QNetworkReply::RemoteHostClosedError && !_replyHandedOn && retryAfterDroppedConnection())
            return;

        // A true result means that the credentials have taken charge of repeating the request. The
        // job must then neither report the error nor finish.
        if (const auto credentials = _account->credentials(); credentials && credentials->retryIfNeeded(this))
            return;

        // A job that expects a 401, such as a login probe, does not log it, but networkError is
        // emitted for it all the same.
        if (!_ignoreCredentialFailure || error != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error)
                                    << errorString() << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (error == QNetworkReply::ProxyAuthenticationRequiredError)
                qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
        }
        Q_EMIT networkError(reply);
    }

    // Read before a redirect replaces the reply; the reply that ends the chain overwrites the
    // value of earlier ones.
    _responseTimestamp = reply->rawHeader("Date");

    // Comes before the credential check and finished(), so subclasses see a redirect only when it
    // was not followed.
    if (followRedirect(verb))
        return;

    // The account hears of invalid credentials before the subclass evaluates the reply, unless the
    // job was told to ignore such failures.
    if (const auto credentials = _account->credentials();
        credentials && !credentials->stillValid(reply) && !_ignoreCredentialFailure)
        _account->handleInvalidCredentials();

    // A false result keeps the job alive, and its end is then up to the subclass. The deletion is
    // deferred because this code runs inside a signal of the reply.
    if (finished()) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for"
                              << HttpLogger::redactSecrets(path());
        deleteLater();
    }
}

// Sends the request again to the redirect target and returns true if it did. On false the redirect
// reply itself is the result, and slotFinished() continues with it. The checks that need no new
// request come first, so a refused redirect is neither announced nor counted.
bool AbstractNetworkJob::followRedirect(const QByteArray &verb)
{
    QNetworkReply *reply = _reply;
    const QUrl requestedUrl = reply->request().url();
    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!_followRedirects || redirectUrl.isEmpty())
        return false;

    // A relative target is resolved against the requested address: "new/" received for "/old/x"
    // becomes "/old/new/". The scheme checks below depend on this, since a relative target has no
    // scheme.
    if (redirectUrl.isRelative())
        redirectUrl = requestedUrl.resolved(redirectUrl);
    const QString from = HttpLogger::loggableUrl(requestedUrl);
    const QString to = HttpLogger::loggableUrl(redirectUrl);

    // Only warns. The parameters stood in the query, and the target has none, so they do not
    // travel along.
    if (reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery() && !redirectUrl.hasQuery()
        && !_requestHasBody)
        qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body" << from;

    // Following would send the rest of the exchange unencrypted. The opposite direction, from http
    // to https, passes this check.
    if (requestedUrl.scheme() == QLatin1String("https") && redirectUrl.scheme() == QLatin1String("http")) {
        qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
        return false;
    }
    // Any other scheme would make a local file, a resource or inline data pass for the server's reply.
    if (redirectUrl.scheme() != QLatin1String("https") && redirectUrl.scheme() != QLatin1String("http")) {
        qCWarning(lcNetworkJob) << this << "not following a redirect to the scheme" << redirectUrl.scheme();
        return false;
    }
    // A target equal to the request is refused at once; a loop over several addresses ends by the
    // count. Counts 0 to 8 are followed, so the tenth redirect of a job is refused.
    if (requestedUrl == redirectUrl || _redirectCount >= maxRedirects) {
        qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        return false;
    }
    if (!bodyReplayable()) {
        if (_requestBody && _requestBody->isSequential())
            qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
        else
            qCWarning(lcNetworkJob) << this << "cannot redirect request: its body cannot be sent again";
        return false;
    }
    if (verb.isEmpty()) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        return false;
    }

    // Announced before the new request goes out, with the number of redirects followed so far, so
    // 0 for the first one.
    Q_EMIT redirected(reply, redirectUrl, _redirectCount);
    // Asked a second time because a receiver of the signal can call setFollowRedirects(false) to
    // stop at this reply.
    if (!_followRedirects)
        return false;

    ++_redirectCount;
    qCInfo(lcNetworkJob) << "Redirecting" << verb << from << to;
    // The timer was stopped when the reply finished and has to run again for the next request.
    resetTimeout();
    if (!rewindBody()) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request: its body cannot be sent again";
        return false;
    }

    QNetworkRequest request = reply->request();
    // The cookies sent to the first address were that origin's: the jar answers for the target.
    request.setRawHeader("Cookie", QByteArray());
    const QString fromHost = requestedUrl.host(QUrl::FullyDecoded);
    const QString toHost = redirectUrl.host(QUrl::FullyDecoded);
    // port() is -1 when the address names no port, so a written-out 443 and an implied one count
    // as different and the credentials are dropped in that case as well.
    if (fromHost != toHost || requestedUrl.port() != redirectUrl.port()) {
        qCWarning(lcNetworkJob).nospace() << "redirect target mismatches origin, removing credentials"
                                          << " origin=" << fromHost << ":" << requestedUrl.port()
                                          << " target=" << toHost << ":" << redirectUrl.port();
        // A null value removes the header. The attribute is the same mark that the login probes
        // use to go unauthenticated. Later redirects copy this request, so the mark stays even if
        // the chain leads back to the first host.
        request.setRawHeader("Authorization", QByteArray());
        request.setAttribute(QNetworkRequest::User, true);
    }
    sendRequest(verb, redirectUrl, request, _requestBody.data());
    return true;
}

// Error texts

QString AbstractNetworkJob::errorString() const
{
    // The order of these checks matters: both kinds of timeout abort the reply, which then only
    // shows a generic cancellation error, so the job's own flags are asked before the reply.
    if (_transferTooSlow) {
        return tr("The transfer of “%1” was too slow (less than %2 per second for %3 seconds) and was stopped; it "
                  "is tried again later.")
            .arg(transferName(), Utility::octetsToString(minimumTransferRate()),
                QString::number(
                    std::chrono::duration_cast<std::chrono::seconds>(Timings::current().transferRateWindow).count()));
    }
    if (_timedout) {
        return tr("The server took too long to respond. Check your connection and try syncing again. If it still "
                  "doesn’t work, reach out to your server administrator.");
    }
    if (!_reply) {
        return tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the "
                  "issue continues.");
    }
    if (replyTooLarge())
        return tr("The server's reply is larger than %1 and was not read.").arg(Utility::octetsToString(_maxReplySize));
    // A text supplied by the server in this header takes precedence over the general text for the
    // HTTP status.
    if (_reply->hasRawHeader("VU-ErrorString"))
        return QString::fromUtf8(_reply->rawHeader("VU-ErrorString"));
    if (const auto hsts = hstsErrorStringFromReply(_reply))
        return *hsts;
    return networkReplyErrorString(*_reply);
}

bool AbstractNetworkJob::replyTooLarge() const
{
    return _reply && ReplySizeLimit::wasExceeded(_reply);
}

Optional<QString> AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    // Only a failed TLS handshake can be due to the policy, and only while the manager enforces
    // strict transport security.
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError || !reply->manager()
        || !reply->manager()->isStrictTransportSecurityEnabled())
        return {};

    const QString host = reply->url().host(QUrl::FullyDecoded);
    const auto policies = reply->manager()->strictTransportSecurityHosts();
    for (const auto &policy : policies) {
        // The host has to match exactly, and an expired policy no longer explains the failure.
        if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired())
            return tr("The server enforces strict transport security and does not accept untrusted certificates.");
    }
    return {};
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    // Returns before reading, so `body` keeps the caller's value in this case.
    if (base.isEmpty() || !_reply)
        return QString();

    // Reading consumes the reply's data. A caller that needs the body afterwards must take it from
    // `body`, and can pass it on to errorStringParsingBodyException().
    const QByteArray replyBody = _reply->readAll();
    if (body)
        *body = replyBody;

    const QString message = extractErrorMessage(replyBody);
    // A message found in the body wins over the base text, except when that text came from the
    // server's own header.
    if (!message.isEmpty() && !_reply->hasRawHeader("VU-ErrorString"))
        return message;
    return base;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

QString AbstractNetworkJob::replyStatusString()
{
    QIV_ASSERT(_reply);
    // A missing reply also gives "OK" where the assertion does not stop the program.
    if (!_reply || _reply->error() == QNetworkReply::NoError)
        return QStringLiteral("OK");
    const QString enumName
        = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(_reply->error()));
    // A 404, for instance, gives "ContentNotFoundError" followed by the text for the user.
    return QStringLiteral("%1 %2").arg(enumName, errorString());
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    // Holds untranslated literals marked for the QObject context. They are translated at each
    // call, so the table itself does not depend on the language in use.
    static const QHash<int, const char *> errorStrings = {
        {400,
            QT_TRANSLATE_NOOP("QObject",
                "We couldn’t process your request. Please try syncing again later. If this keeps happening, contact "
                "your server administrator for help.")},
        {401,
            QT_TRANSLATE_NOOP("QObject",
                "You need to sign in to continue. If you have trouble with your credentials, please reach out to your "
                "server administrator.")},
        {403,
            QT_TRANSLATE_NOOP("QObject",
                "You don’t have access to this resource. If you think this is a mistake, please contact your server "
                "administrator.")},
        {404,
            QT_TRANSLATE_NOOP("QObject",
                "We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, "
                "contact your server administrator.")},
        {407,
            QT_TRANSLATE_NOOP("QObject",
                "It seems you are using a proxy that required authentication. Please check your proxy settings and "
                "credentials. If you need help, contact your server administrator.")},
        {408,
            QT_TRANSLATE_NOOP("QObject",
                "The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach "
                "out to your server administrator.")},
        {409,
            QT_TRANSLATE_NOOP("QObject",
                "Server files changed while you were working. Please try syncing again. Contact your server "
                "administrator if the issue persists.")},
        {410,
            QT_TRANSLATE_NOOP("QObject",
                "This folder or file isn’t available anymore. If you need assistance, please contact your server "
                "administrator.")},
        {412,
            QT_TRANSLATE_NOOP("QObject",
                "The request could not be completed because some required conditions were not met. Please try syncing "
                "again later. If you need assistance, please contact your server administrator.")},
        {413,
            QT_TRANSLATE_NOOP("QObject",
                "The file is too big to upload. You might need to choose a smaller file or contact your server "
                "administrator for assistance.")},
        {414,
            QT_TRANSLATE_NOOP("QObject",
                "The address used to make the request is too long for the server to handle. Please try shortening the "
                "information you’re sending or contact your server administrator for assistance.")},
        {415,
            QT_TRANSLATE_NOOP(
                "QObject", "This file type isn’t supported. Please contact your server administrator for assistance.")},
        {422,
            QT_TRANSLATE_NOOP("QObject",
                "The server couldn’t process your request because some information was incorrect or incomplete. Please "
                "try syncing again later, or contact your server administrator for assistance.")},
        {423,
            QT_TRANSLATE_NOOP("QObject",
                "The resource you are trying to access is currently locked and cannot be modified. Please try changing "
                "it later, or contact your server administrator for assistance.")},
        {428,
            QT_TRANSLATE_NOOP("QObject",
                "This request could not be completed because it is missing some required conditions. Please try again "
                "later, or contact your server administrator for help.")},
        {429,
            QT_TRANSLATE_NOOP("QObject",
                "You made too many requests. Please wait and try again. If you keep seeing this, your server "
                "administrator can help.")},
        {500,
            QT_TRANSLATE_NOOP("QObject",
                "Something went wrong on the server. Please try syncing again later, or contact your server "
                "administrator if the issue persists.")},
        {501,
            QT_TRANSLATE_NOOP("QObject",
                "The server does not recognize the request method. Please contact your server administrator for "
                "help.")},
        {502,
            QT_TRANSLATE_NOOP("QObject",
                "We’re having trouble connecting to the server. Please try again soon. If the issue persists, your "
                "server administrator can help you.")},
        {503,
            QT_TRANSLATE_NOOP("QObject",
                "The server is busy right now. Please try connecting again in a few minutes or contact your server "
                "administrator if it’s urgent.")},
        {504,
            QT_TRANSLATE_NOOP("QObject",
                "It’s taking too long to connect to the server. Please try again later. If you need help, contact your "
                "server administrator.")},
        {505,
            QT_TRANSLATE_NOOP("QObject",
                "The server does not support the version of the connection being used. Contact your server "
                "administrator for help.")},
        {507,
            QT_TRANSLATE_NOOP("QObject",
                "The server does not have enough space to complete your request. Please check how much quota your user "
                "has by contacting your server administrator.")},
        {511,
            QT_TRANSLATE_NOOP("QObject",
                "Your network needs extra authentication. Please check your connection. Contact your server "
                "administrator for help if the issue persists.")},
        {513,
            QT_TRANSLATE_NOOP("QObject",
                "You don’t have permission to access this resource. If you believe this is an error, contact your "
                "server administrator to ask for assistance.")},
    };

    // A reply without an HTTP status, as after a failed connection, gives 0. That is not in the
    // table and leads to the general text at the end.
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString httpReason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // A successful reply asked for its text (to show an unexpected status, say) is no request error.
    if (reply.error() != QNetworkReply::NoError) {
        qCWarning(lcNetworkJob) << "Network request error" << HttpLogger::redactSecrets(reply.errorString())
                                << "HTTP status" << httpStatus << "httpReason" << httpReason;
    }

    // value() returns a null pointer for a status that is not listed.
    if (const auto text = errorStrings.value(httpStatus))
        return QObject::tr(text);
    return QObject::tr("An unexpected error occurred. Please try syncing again or contact your server administrator if "
                       "the issue continues.");
}

QString extractErrorMessage(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    // An empty body or one that is not XML leaves no element name, so it ends here with an empty
    // string. Names are compared without their namespace prefix.
    if (reader.name() != QLatin1String("error"))
        return QString();

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        // False means that the end of an element was reached, not the end of the document, so the
        // search goes on. Elements that are not recognised are entered, which finds the message at
        // any depth.
        if (!reader.readNextStartElement())
            continue;
        if (reader.name() == QLatin1String("message")) {
            const QString message = reader.readElementText();
            if (!message.isEmpty())
                return message;
        } else if (reader.name() == QLatin1String("exception")) {
            // Only remembered, because a message may still follow. Exception "E" followed by
            // message "M" gives "M"; if the message is empty or absent, the result is "E".
            exception = reader.readElementText();
        }
    }
    return exception;
}

QString extractException(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error"))
        return QString();

    while (!reader.atEnd() && !reader.hasError()) {
        if (!reader.readNextStartElement())
            continue;
        // Unlike extractErrorMessage(), takes the first exception element even if it is empty, and
        // ignores messages.
        if (reader.name() == QLatin1String("exception"))
            return reader.readElementText();
    }
    return QString();
}

QString errorMessage(const QString &baseError, const QByteArray &body)
{
    QString msg = baseError;
    const QString extra = extractErrorMessage(body);
    // Base "Failed" and a body message "Locked" give "Failed (Locked)"; without a message in the
    // body the base text stays as it is.
    if (!extra.isEmpty())
        msg += QStringLiteral(" (%1)").arg(extra);
    return msg;
}

} // namespace Qiv

#include "moc_abstractnetworkjob.cpp"
