/*
 * Runs a browser login as a chain of requests, each started only when no other is in flight.
 * fetchNewToken() asks for a link and token, startReplyFinished() stores them and starts the
 * countdown, and slotPollTimerTimeout() counts down and then polls. pollReplyFinished() either
 * restarts the countdown or ends the login with result(). Both replies pass through
 * handleResponse(), which reports errors and returns an empty object for them. _isBusy guards the
 * time from a request to the end of its reply handler, and _hasToken tells whether there is
 * anything to poll with.
 */
#include "creds/flow2auth.h"

#include "account/account.h"
#include "common/timings.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "helpers/guiutility.h"
#include "jobs/http/simplenetworkjob.h"
#include "network/httplogger.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFlow2auth, "corvyn.sync.credentials.flow2auth", QtInfoMsg)

namespace {
constexpr qint64 requestTimeoutMsec = 30000;

// Only lowers the limit: a job set to 60000 ms goes down to 30000, one set to 10000 keeps it.
// While a request hangs, _isBusy blocks new logins and polls, so this also bounds that wait.
void capTimeout(AbstractNetworkJob *job)
{
    if (job->timeoutMsec() > requestTimeoutMsec)
        job->setTimeout(requestTimeoutMsec);
}

} // namespace

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // The timer is only configured here; the first usable start reply starts it.
    _pollTimer.setInterval(Timings::current().countdownTick);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

void Flow2Auth::start()
{
    fetchNewToken(OpenInBrowser);
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(OpenInBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(CopyToClipboard);
}

void Flow2Auth::fetchNewToken(TokenAction action)
{
    if (_isBusy || !_account)
        return;
    // Set before the signal below, so a slot that reacts to it by asking for another token is
    // ignored.
    _isBusy = true;
    // A countdown timer from an earlier link may still be running; without a token its ticks
    // return at once and cannot poll with the old one.
    _hasToken = false;
    Q_EMIT statusChanged(FetchingToken, 0);

    const QUrl url = Utility::concatUrlPath(QUrl(_account->url().toString()), QStringLiteral("/index.php/login/v2"));
    // Whatever the server names later must not lower the account's protection.
    _enforceHttps = _account->url().scheme() == QLatin1String("https");

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    const auto job = _account->sendRequest("POST", url, request);
    capTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this,
        [this, action](QNetworkReply *reply) { startReplyFinished(reply, action); });
}

void Flow2Auth::startReplyFinished(QNetworkReply *reply, TokenAction action)
{
    const QJsonObject json = handleResponse(reply);
    const QString pollToken = json.value(QStringLiteral("poll")).toObject().value(QStringLiteral("token")).toString();
    const QString pollEndpoint
        = json.value(QStringLiteral("poll")).toObject().value(QStringLiteral("endpoint")).toString();
    const QUrl loginUrl(json.value(QStringLiteral("login")).toString());

    // All three values are needed to go on. Stopping here leaves no token, so only a new call of
    // fetchNewToken() can resume the login.
    if (json.isEmpty() || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        _pollTimer.stop();
        _isBusy = false;
        return;
    }

    _loginUrl = loginUrl;
    // Prefills the login page with the account's user or, failing that, the name of the current
    // system user. The item is added to the query the server's link already has.
    if (_account && _account->isUsernamePrefillSupported()) {
        QString user = _account->userFromCredentials();
        if (user.isEmpty())
            user = Utility::getCurrentUserName();
        if (!user.isEmpty()) {
            QUrlQuery query(_loginUrl);
            query.addQueryItem(QStringLiteral("user"), user);
            _loginUrl.setQuery(query);
        }
    }
    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;

    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcFlow2auth) << "setting remote poll timer interval to" << interval.count() << "msec";
    // Whole seconds, rounded down: 30000 ms gives 30 and 2500 ms gives 2.
    _secondsInterval = interval.count() / 1000;
    _secondsLeft = _secondsInterval;
    Q_EMIT statusChanged(CountingDown, int(_secondsLeft));
    // After a second link was requested the timer may already be running; it then keeps its rhythm
    // and only the count starts over.
    if (!_pollTimer.isActive())
        _pollTimer.start();

    if (action == CopyToClipboard) {
        QApplication::clipboard()->setText(QString::fromUtf8(_loginUrl.toEncoded()));
        Q_EMIT statusChanged(LinkCopied, 0);
    } else if (!Utility::openBrowser(_loginUrl)) {
        // The countdown goes on: a login finished through a copied link is still picked up.
        Q_EMIT result(NotSupported);
    }

    // Cleared only after the signals above, so a directly connected slot that asks for a new link
    // during them is ignored.
    _isBusy = false;
    _hasToken = true;
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken)
        return;
    // A count of 1 makes the tick below skip the countdown branch and send the poll.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

void Flow2Auth::slotPollTimerTimeout()
{
    if (_isBusy || !_hasToken || !_account)
        return;
    _isBusy = true;

    // The count is compared before it is lowered. With an interval of 30, the first 29 ticks
    // report 29 down to 1, and the 30th finds 1 and polls.
    const qint64 before = _secondsLeft--;
    if (before >= 2) {
        Q_EMIT statusChanged(CountingDown, int(_secondsLeft));
        _isBusy = false;
        return;
    }
    Q_EMIT statusChanged(Polling, 0);

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const QUrlQuery token(QStringLiteral("token=%1").arg(_pollToken));
    auto body = std::make_unique<QBuffer>();
    body->setData(token.query(QUrl::FullyEncoded).toLatin1());
    const auto job = _account->sendRequest("POST", QUrl(_pollEndpoint), request, std::move(body));
    capTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::pollReplyFinished);
}

void Flow2Auth::pollReplyFinished(QNetworkReply *reply)
{
    const QJsonObject json = handleResponse(reply);
    const QUrl serverUrl(json.value(QStringLiteral("server")).toString());
    const QString loginName = json.value(QStringLiteral("loginName")).toString();
    const QString appPassword = json.value(QStringLiteral("appPassword")).toString();

    // Covers an access not granted yet as well as a failed poll: the timer still runs, so the next
    // poll follows after a full interval.
    if (json.isEmpty() || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty() || !_account) {
        _secondsLeft = _secondsInterval;
        _isBusy = false;
        return;
    }

    _pollTimer.stop();
    // Run before result() is emitted on either path, so a receiver can start a new login at once
    // and the used token is no longer held. The values that result() needs are local copies.
    const auto forget = [this] {
        _loginUrl.clear();
        _pollToken.clear();
        _pollEndpoint.clear();
        _isBusy = false;
        _hasToken = false;
    };

    // With the Refuse policy, the account's address is left untouched and the app password is not
    // passed on.
    if (!_account->isOwnOrigin(serverUrl) && _otherOrigin == OtherOrigin::Refuse) {
        qCWarning(lcFlow2auth) << "The login named another server than the account's, refused:"
                               << serverUrl.toDisplayString();
        forget();
        Q_EMIT result(Error,
            tr("The server answered the login with another address (%1) than this account's. Login will not be "
               "possible because this might be a security issue. Please contact your administrator.")
                .arg(serverUrl.toDisplayString()));
        return;
    }

    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName
                        << ", server: " << serverUrl.toDisplayString();
    // Done before result(), so receivers already see the new address. It also runs for the same
    // origin, where the path may differ.
    _account->setUrl(serverUrl);
    forget();
    Q_EMIT result(LoggedIn, QString(), loginName, appPassword);
}

QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    QJsonParseError parseError {};
    const QJsonObject json = QJsonDocument::fromJson(body, &parseError).object();

    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError && !json.isEmpty()
        && _enforceHttps) {
        // A poll reply names the address in "server", a start reply in "poll.endpoint". For an
        // https account, a non-empty object with neither is refused like an http address.
        QString checked = json.value(QStringLiteral("server")).toString();
        if (checked.isEmpty())
            checked = json.value(QStringLiteral("poll")).toObject().value(QStringLiteral("endpoint")).toString();
        if (!checked.isEmpty())
            qCDebug(lcFlow2auth) << "Server url returned is" << QUrl(checked).toDisplayString();
        if (checked.isEmpty() || QUrl(checked).scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
            Q_EMIT result(Error,
                tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
                   "Login will not be possible because this might be a security issue. Please contact your "
                   "administrator."));
            return {};
        }
    }

    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError)
        return json;

    QString errorString;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString errorMember = json.value(QStringLiteral("error")).toString();
    // Maintenance has its own text and goes first, since a 503 is also a network error. The last
    // branch is left for replies that arrived well but are not valid JSON.
    if (httpStatus == 503) {
        errorString = tr("The server is temporarily unavailable because it is in maintenance mode. Please try again "
                         "once maintenance has finished.");
    } else if (!errorMember.isEmpty() || reply->error() != QNetworkReply::NoError) {
        errorString = tr("An unexpected error occurred when trying to access the server. Please try to access it "
                         "again later or contact your server administrator if the issue continues.");
        if (!errorMember.isEmpty()) {
            qCWarning(lcFlow2auth) << "Error returned from JSON:" << errorMember;
        } else {
            const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply);
            qCWarning(lcFlow2auth) << "Error string returned from the server:" << (hsts ? *hsts : reply->errorString());
        }
    } else {
        errorString = tr("We couldn't parse the server response. Please try connecting again later or contact your "
                         "server administrator if the issue continues.");
    }
    qCWarning(lcFlow2auth) << "Error when requesting:" << HttpLogger::loggableUrl(reply->url())
                           << "- http status code:" << httpStatus << "- error:" << parseError.errorString();

    // A 404 emits no error, because pollReplyFinished() takes it as access not granted yet and
    // counts down again. It is still logged above.
    if (reply->error() != QNetworkReply::ContentNotFoundError)
        Q_EMIT result(Error, errorString);
    return {};
}

} // namespace Qiv

#include "moc_flow2auth.cpp"
