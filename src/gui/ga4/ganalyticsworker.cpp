/*
 * Sends queued usage events one at a time as POST requests with an empty body, carrying the whole
 * event in the URL query. Queuing an event starts the timer, whose tick runs the send step: it
 * drops events that are too old, then sends the first one left. The finished handler removes that
 * entry after a 2xx status and runs the send step again directly, so a backlog drains reply by
 * reply without waiting for ticks. After any other status the entry stays first and the timer
 * brings the next attempt. The timer and the request in flight take turns: the timer does not run
 * while a reply is awaited.
 */
#include "ga4/ganalyticsworker.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkReply>
#include <QScreen>

namespace Qiv {

Q_LOGGING_CATEGORY(lcGAnalyticsWorker, "corvyn.gui.ga4.ganalytics_worker", QtInfoMsg)

namespace {
// Thirty seconds. An event queued on an idle client waits this long for its first attempt, unless
// the interval was changed or the send step is run directly.
constexpr int initialSendIntervalMsec = 30000;
} // namespace

// The application's name and version are read once here and also go into the user agent, so both
// must be set before the client is first made.
GAnalyticsWorker::GAnalyticsWorker(GAnalytics *parent)
    : QObject(parent)
    , _analytics(parent)
    , _appName(QCoreApplication::applicationName())
    , _appVersion(QCoreApplication::applicationVersion())
    , _collectionHost(GAnalytics::configuredCollectionHost())
{
    _request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    _request.setHeader(QNetworkRequest::UserAgentHeader, getUserAgent());
    // A system locale of "de_DE" becomes "de-de".
    _language = QLocale::system().name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    _screenResolution = getScreenResolution();
    _timer.setInterval(initialSendIntervalMsec);
    connect(&_timer, &QTimer::timeout, this, &GAnalyticsWorker::postMessage);
}

QString GAnalyticsWorker::getUserAgent() const
{
    // The platform text is fixed: the collection service sees the same system on every machine.
    return QStringLiteral(
        "Mozilla/5.0 (%1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 %2/%3")
        .arg(QStringLiteral("Macintosh; Intel Mac OS X 13_0"), _appName, _appVersion);
}

// Qt reports the size in device-independent pixels: a 3840 by 2160 screen at a scale factor of 2
// gives "1920x1080". Without a screen the text is "0x0".
QString GAnalyticsWorker::getScreenResolution()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() : QSize(0, 0);
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

void GAnalyticsWorker::logMessage(GAnalytics::LogLevel level, const QString &message) const
{
    // The level starts at Error, so Debug and Info messages are dropped here until it is lowered.
    // Debug text must also pass the logging category, whose own threshold is Info by default.
    if (level < _logLevel)
        return;
    const QString text = QStringLiteral("[Analytics]") + message;
    switch (level) {
    case GAnalytics::Debug:
        qCDebug(lcGAnalyticsWorker).noquote() << text;
        break;
    case GAnalytics::Info:
        qCInfo(lcGAnalyticsWorker).noquote() << text;
        break;
    case GAnalytics::Error:
        qCCritical(lcGAnalyticsWorker).noquote() << text;
        break;
    }
}

void GAnalyticsWorker::enable(bool state)
{
    // Switching on needs no timer start: nothing is queued while sending is off, so the queue is
    // empty at that moment.
    if (state == _isEnabled)
        return;
    _isEnabled = state;
    if (!state) {
        // Withdrawn consent: nothing queued before may leave any more.
        _timer.stop();
        _messageQueue.clear();
    }
}

// The event name comes first here, the reverse of GAnalytics::sendEvent, which takes the screen
// name first. Both are strings, so the compiler does not notice a swap.
void GAnalyticsWorker::enqueQueryWithCurrentTime(const QString &eventName, const QString &screenName)
{
    if (!_isEnabled)
        return;
    // The time is that of queuing, not of sending, so the age limit counts from the event itself.
    // Ids start at 1 and are not reused after the queue is cleared.
    _messageQueue.append({eventName, screenName, _now(), _nextId++});
    // A running timer is left alone, since restarting it for each event would let a steady stream
    // of events postpone the send again and again. While a request is in flight its reply handler
    // decides what follows.
    if (!_timer.isActive() && !_inFlight)
        _timer.start();
}

void GAnalyticsWorker::setStaticQueryValues(QList<QPair<QString, QString>> &query) const
{
    const auto one = QStringLiteral("1");
    query.append({QStringLiteral("v"), QStringLiteral("2")});
    query.append({QStringLiteral("tid"), _measurementId});
    query.append({QStringLiteral("cid"), _clientID});
    query.append({QStringLiteral("sid"), one});
    query.append({QStringLiteral("_s"), one});
    query.append({QStringLiteral("sct"), one});
    query.append({QStringLiteral("uid"), _userID});
    query.append({QStringLiteral("ul"), _language});
    query.append({QStringLiteral("sr"), _screenResolution});
    query.append({QStringLiteral("uamb"), QStringLiteral("0")});
    query.append({QStringLiteral("uap"), QStringLiteral("MacOS")});
    query.append({QStringLiteral("_et"), QStringLiteral("100")});
    query.append({QStringLiteral("ep.app_name"), _appName});
    query.append({QStringLiteral("ep.software_version"), _appVersion});
}

void GAnalyticsWorker::setDynamicQueryValues(
    QList<QPair<QString, QString>> &query, const QString &eventName, const QString &screenName) const
{
    query.append({QStringLiteral("en"), eventName});
    query.append({QStringLiteral("ep.screen_name"), screenName});
}

QUrl GAnalyticsWorker::hitUrl(const QueryBuffer &entry) const
{
    QList<QPair<QString, QString>> items;
    setStaticQueryValues(items);
    setDynamicQueryValues(items, entry.eventName, entry.screenName);
    // A null value is sent as the bare key, an empty one as "key=".
    QStringList pairs;
    // Encoding keeps a value from breaking up the query: a screen name "a b&c" gives
    // "ep.screen_name=a%20b%26c".
    for (const auto &[key, value] : std::as_const(items)) {
        pairs.append(
            value.isNull() ? key : key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    // The host is parsed as part of a whole URL so that it may carry a port, as in
    // "localhost:8443".
    QUrl url(QStringLiteral("https://") + _collectionHost);
    url.setPath(_isValidation ? QStringLiteral("/debug/g/collect") : QStringLiteral("/g/collect"));
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

void GAnalyticsWorker::postMessage()
{
    if (!_isEnabled || _inFlight) {
        _timer.stop();
        return;
    }
    // Each round either drops one expired event or leaves the loop with a head that may be sent.
    for (;;) {
        if (_messageQueue.isEmpty()) {
            // Idle: the next queued event starts the timer again.
            _timer.stop();
            return;
        }
        _timer.stop();
        if (!_account.toStrongRef()) {
            logMessage(GAnalytics::Error, QStringLiteral("account is not set!"));
            return;
        }
        // The head counts too, so two entries mean that another hit follows this one and the
        // connection is worth keeping. A dropped event brings a new round, which works this out
        // again.
        const QByteArray connection = _messageQueue.size() >= 2 ? "keep-alive" : "close";
        const QueryBuffer &head = _messageQueue.constFirst();
        // The limit is 14,400,000 ms; an event of exactly that age is still sent, one a
        // millisecond older is not.
        if (head.time.msecsTo(_now()) > maximumAgeMsec) {
            _messageQueue.removeFirst();
            continue;
        }
        _request.setRawHeader("Connection", connection);
        _request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        break;
    }
    // The loop ends by break only with an entry in the queue, so taking the first one below is
    // valid. A missing id costs that entry, whereas a missing account above leaves the queue as it
    // is.
    if (_measurementId.isEmpty()) {
        logMessage(GAnalytics::Error, QStringLiteral("google analytics measurement id was not set!"));
        _messageQueue.removeFirst();
        return;
    }
    if (_clientID.isEmpty()) {
        logMessage(GAnalytics::Error, QStringLiteral("client id was not set!"));
        _messageQueue.removeFirst();
        return;
    }
    const QueryBuffer &head = _messageQueue.constFirst();
    const QUrl url = hitUrl(head);
    _request.setUrl(url);
    logMessage(GAnalytics::Debug, QString(url.toString() + QLatin1Char('\n')).left(511));

    // The attribute is set on a copy, so the shared template does not keep it.
    QNetworkRequest request = _request;
    request.setAttribute(QNetworkRequest::User, true);
    _inFlightId = head.id;
    // Checked above, in this same call.
    _inFlight = _account.toStrongRef()->sendRawRequest("POST", url, request, QByteArray());
    connect(_inFlight.data(), &QNetworkReply::finished, this, &GAnalyticsWorker::postMessageFinished);
}

void GAnalyticsWorker::postMessageFinished()
{
    // The reply is found through sender(), so this works only as a slot called by a signal; a
    // direct call returns without effect.
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // The reply is still emitting its signal, so it is deleted later, from the event loop, and
    // stays readable below.
    reply->deleteLater();
    if (reply != _inFlight)
        return;
    // This must come before the send step at the end, which would otherwise take the finished
    // request for one still under way and send nothing.
    _inFlight.clear();

    // Without an HTTP response the attribute is empty and converts to 0, so network failures take
    // the error branch together with statuses such as 302 or 500.
    const int httpStatusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatusCode < 200 || httpStatusCode > 299) {
        logMessage(GAnalytics::Error, QStringLiteral("Error posting message: %1").arg(reply->errorString()));
        if (_isEnabled && !_messageQueue.isEmpty())
            _timer.start();
        return;
    }
    logMessage(GAnalytics::Debug, QStringLiteral("Message sent"));
    if (_isValidation) {
        const QByteArray body = reply->readAll();
        logMessage(GAnalytics::Debug,
            QStringLiteral("Status Code:%1\nReply: %2\n").arg(httpStatusCode).arg(QString::fromUtf8(body)).left(255));
    }
    // Only the entry this request carried; consent may have been withdrawn meanwhile.
    if (!_messageQueue.isEmpty() && _messageQueue.constFirst().id == _inFlightId)
        _messageQueue.removeFirst();
    postMessage();
}

} // namespace Qiv
