/*
 * Runs one validation of an account as a chain of asynchronous steps: proxy choice, a redirect
 * probe, status.php, an authenticated PROPFIND, capabilities, terms of service, user data and the
 * end-to-end encryption set-up. The result of a step either starts the next or ends the chain
 * through reportResult() with a status and the collected error texts. On the way the steps write
 * what they learn into the shared account: proxy, URL, server version and capabilities. The object
 * serves for one verdict and then deletes itself, so a caller has to connect to connectionResult
 * before starting it.
 */
#include "accounts/connectionvalidator.h"

#include "accounts/accountstate.h"
#include "accounts/userinfo.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "e2ee/clientsideencryption.h"
#include "jobs/dav/propfindjob.h"
#include "jobs/ocs/jsonapijob.h"
#include "jobs/probes/checkredirectcostfreeurljob.h"
#include "jobs/probes/checkserverjob.h"
#include "network/clientproxy.h"
#include "network/httplogger.h"
#include "timings.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcConnectionValidator, "corvyn.sync.connectionvalidator", QtInfoMsg)

namespace {
// Compared exactly with the exception name found in the body of a 403 reply, to tell unsigned
// terms from other refusals.
const QString termsNotSignedExceptionC = QStringLiteral("VuA\\TermsOfService\\TermsNotSignedException");

// An explicit port wins; otherwise https gives 443 and every other scheme 80. An https URL without
// a port therefore equals the same URL with port 443.
int defaultPort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}
} // namespace

// The counted pointer keeps the account state alive while the validation runs. A null account
// state is accepted: the account is then null too, and checkServerAndAuth() reports NotConfigured.
ConnectionValidator::ConnectionValidator(
    AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(accountState)
    , _account(accountState ? accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
{
    // Lets queued connections that spell the type this way carry the status.
    qRegisterMetaType<ConnectionValidator::Status>("ConnectionValidator::Status");
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
}

ConnectionValidator::~ConnectionValidator() = default;

// Without an account the verdict is emitted inside this call; otherwise it follows asynchronously.
void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        //: The placeholder will be the application name. Please keep it
        _errors.append(tr("No %1 account configured").arg(Theme::instance()->appNameGUI()));
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Makes slotAuthSuccess() go on to the capabilities instead of reporting Connected at once.
    _isCheckingServerAndAuth = true;

    // A system proxy can depend on the target, so it is looked up for the account's URL, and the
    // first request waits for the answer.
    if (ClientProxy::isUsingSystemDefault() || _account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(
            _account->url(), this, [this](const QNetworkProxy &proxy) { systemProxyLookupDone(proxy); });
    } else {
        // DefaultProxy makes the manager follow the application-wide proxy and replaces a proxy
        // that an earlier system lookup may have set on it.
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        // Queued, so that this branch also returns to the caller before the first request starts.
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }
    if (proxy.type() != QNetworkProxy::NoProxy)
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy"
                                      << ClientProxy::printQNetworkProxy(proxy);
    else
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    // Has to be set before the first probe, or that request would bypass the looked-up proxy.
    _account->networkAccessManager()->setProxy(proxy);
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    const auto job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(Timings::current().connectionValidationTimeout.count());
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this,
        &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    // A 302, for example, ends the validation before status.php is requested. Codes outside 301 to
    // 307 decide nothing here; the status request does.
    if (statusCode >= 301 && statusCode <= 307) {
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    const auto job = new CheckServerJob(_account, this);
    job->setTimeout(Timings::current().connectionValidationTimeout.count());
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    // Where the status document leads decides where the credentials go next: only the same host
    // with the same or a stronger scheme is followed.
    connect(job, &AbstractNetworkJob::redirected, this, [this, job](QNetworkReply *reply, const QUrl &targetUrl, int) {
        // Decided while the redirect is being announced, so that following can still be switched
        // off for this job.
        if (!mayAdoptRedirect(targetUrl)) {
            qCWarning(lcConnectionValidator)
                << "status.php was redirected to" << HttpLogger::loggableUrl(targetUrl) << "not following it";
            job->setFollowRedirects(false);
            return;
        }
        const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString suffix = QStringLiteral("/status.php");
        const QString path = targetUrl.path(QUrl::FullyDecoded);
        // Remembers a permanent move to another scheme, which after the check above can only be
        // http to https. A target path of /files/status.php yields the base path /files, without
        // the query. Temporary redirects such as 302 leave no trace here.
        if ((httpCode == 301 || httpCode == 308) && targetUrl.scheme() != _account->url().scheme()
            && path.endsWith(suffix)) {
            QUrl moved = targetUrl;
            moved.setPath(path.chopped(suffix.size()), QUrl::DecodedMode);
            moved.setQuery(QString());
            _upgradedUrl = moved;
        }
    });
    job->start();
}

// The host must match regardless of case. With the same scheme the effective ports must match as
// well. Otherwise only http on port 80 to https on port 443 passes: http on 8080 to https is
// refused, and so is https to http.
bool ConnectionValidator::mayAdoptRedirect(const QUrl &url) const
{
    const QUrl accountUrl = _account->url();
    if (url.host().compare(accountUrl.host(), Qt::CaseInsensitive) != 0)
        return false;
    if (url.scheme() == accountUrl.scheme())
        return defaultPort(url) == defaultPort(accountUrl);
    // http to https on the standard ports of both schemes.
    return accountUrl.scheme() == QLatin1String("http") && url.scheme() == QLatin1String("https")
        && accountUrl.port(80) == 80 && url.port(443) == 443;
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    const QString version = CheckServerJob::version(info);
    qCInfo(lcConnectionValidator) << "** Application: Corvyn found: " << HttpLogger::loggableUrl(url)
                                  << " with version " << CheckServerJob::versionString(info) << "(" << version << ")";

    QUrl foundUrl = url;
    // A URL that the job itself reports as different takes precedence; the remembered upgrade
    // counts only when the job still reports the account's URL.
    if (foundUrl == _account->url() && !_upgradedUrl.isEmpty())
        foundUrl = _upgradedUrl;
    if (foundUrl != _account->url()) {
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << HttpLogger::loggableUrl(foundUrl);
        // Set before checkAuthentication() runs, so that the authenticated request already goes to
        // the new URL; the signal asks for the change to be stored.
        _account->setUrl(foundUrl);
        Q_EMIT _account->wantsAccountSaved(_account);
    }

    if (!version.isEmpty())
        setAndCheckServerVersion(version);

    // Going through QVariant also accepts a string such as "true" or a nonzero number, which
    // QJsonValue::toBool() would read as false. A missing entry counts as no maintenance.
    if (info.value(QLatin1String("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }
    // Deferred to the event loop, so the status job's signal handling ends before the next
    // request. The call is dropped if the validator is destroyed first.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    const auto job = qobject_cast<AbstractNetworkJob *>(sender());
    // peek() leaves the body in the reply for later readers.
    qCWarning(lcConnectionValidator) << reply->error() << reply->errorString() << (job ? job->errorString() : QString())
                                     << reply->peek(1024);

    const QUrl redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // Tested first, because after a failed TLS handshake there is no HTTP answer to judge. The
    // HSTS text is added only when there is one.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply))
            _errors.append(*hsts);
        reportResult(SslError);
        return;
    }
    if (!redirectTarget.isEmpty()) {
        // The target may be relative, so it is resolved against the reply's URL to show a complete
        // one.
        const QUrl target = reply->url().resolved(redirectTarget);
        _errors.append(tr("The server's status was redirected to %1, which is not followed for this account.")
                           .arg(HttpLogger::loggableUrl(target)));
    } else if (_account->credentials()->stillValid(reply)) {
        // Refused credentials change only the error text at this stage; the status stays
        // StatusNotFound.
        _errors.append(job ? job->errorString() : reply->errorString());
    } else {
        _errors.append(tr("Authentication error: Either username or password are wrong."));
    }
    reportResult(StatusNotFound);
}

// Serves the redirect probe and the status request. The PROPFIND has no such connection; its
// failures go to slotAuthFailed().
void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    Q_UNUSED(url)
    _errors.append(tr("Timeout"));
    reportResult(Timeout);
}

void ConnectionValidator::checkAuthentication()
{
    const auto credentials = _account->credentials();
    // Checked before the request, since a PROPFIND without usable credentials would say nothing
    // about whether they are right.
    if (!credentials || !credentials->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }
    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    const auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(Timings::current().connectionValidationTimeout.count());
    // One small property is enough: only the success of the request matters, not its content.
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

// Must be reached through a PropfindJob's signal, because the sender is used for the error texts.
void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    const auto job = qobject_cast<PropfindJob *>(sender());
    // Also the verdict for errors that no branch below classifies: a 500 with credentials still
    // valid is reported as Timeout, together with its error text.
    Status status = Timeout;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        _errors.append(job->errorStringParsingBody());
        status = SslError;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError
        || !_account->credentials()->stillValid(reply)) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error() << job->errorString();
        _errors.append(tr("The provided credentials are not correct"));
        status = CredentialsWrong;
    } else if (reply->error() != QNetworkReply::NoError) {
        QByteArray body;
        // This call also fills body, which the exception lookup below parses, so the order
        // matters. A 403 without the terms exception falls through to the last branch.
        const QString errorText = job->errorStringParsingBody(&body);
        if (httpStatus == 403 && job->errorStringParsingBodyException(body) == termsNotSignedExceptionC) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            _errors.append(errorText);
            status = NeedToSignTermsOfService;
        } else if (httpStatus == 503) {
            _errors.append(errorText);
            _errors.clear();
            status = ServiceUnavailable;
        } else {
            _errors.append(errorText);
        }
    }
    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    // Drops texts gathered by earlier steps, so that a later Connected does not carry them.
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    checkServerCapabilities();
}

void ConnectionValidator::checkServerCapabilities()
{
    const auto job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(Timings::current().connectionValidationTimeout.count());
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

// Missing levels turn into empty objects, so a reply without the expected structure gives empty
// capabilities rather than a failure, and the chain goes on.
void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    const QJsonObject caps = json.object()
                                 .value(QLatin1String("ocs"))
                                 .toObject()
                                 .value(QLatin1String("data"))
                                 .toObject()
                                 .value(QLatin1String("capabilities"))
                                 .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const QString serverVersion = caps.value(QLatin1String("core"))
                                      .toObject()
                                      .value(QLatin1String("status"))
                                      .toObject()
                                      .value(QLatin1String("version"))
                                      .toString();
    // Replaces the version taken from status.php; an empty one leaves that in place.
    if (!serverVersion.isEmpty())
        setAndCheckServerVersion(serverVersion);

    const QJsonObject directEditing
        = caps.value(QLatin1String("files")).toObject().value(QLatin1String("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QLatin1String("url")).toString()),
        directEditing.value(QLatin1String("etag")).toString());

    checkServerTermsOfService();

    // Public links start the encryption set-up without waiting for the user's data, so it runs
    // beside the terms check.
    if (_account->isPublicShareLink()) {
        connect(_account->e2e(), &ClientSideEncryption::initializationFinished, this,
            &ConnectionValidator::reportConnected);
        _account->e2e()->initialize(nullptr);
    }
}

void ConnectionValidator::checkServerTermsOfService()
{
    _termsOfServiceChecker.start();
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    // Unsigned terms end the chain before any user data is requested.
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    fetchUser();
}

void ConnectionValidator::fetchUser()
{
    // UserInfo gets a plain pointer; the counted pointer held by this validator keeps the account
    // state alive meanwhile.
    const auto userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    userInfo->setActive(true);
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    // The object is stopped and then deleted later, not at once, because it may still be emitting
    // the signal that led here. A null pointer just skips this.
    if (userInfo) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    // Connected before initialize(), so that a set-up finishing within that call is not missed.
    // The connection ends with this validator, even though the encryption object belongs to the
    // account.
    connect(
        _account->e2e(), &ClientSideEncryption::initializationFinished, this, &ConnectionValidator::reportConnected);
    _account->e2e()->initialize(nullptr);
}

// Call it directly from a slot of a network job: sender() then yields the job whose reply tells
// whether HTTP/2 was used. With another sender or no reply the HTTP/2 flag stays as it was. No
// version is rejected, so the result is true.
bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url().toString() << "has server version" << version;
    _account->setServerVersion(version);
    if (const auto job = qobject_cast<AbstractNetworkJob *>(sender()); job && job->reply())
        _account->setHttp2Supported(job->reply()->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    return true;
}

void ConnectionValidator::reportConnected()
{
    reportResult(Connected);
}

void ConnectionValidator::reportResult(Status status)
{
    // Public-link accounts may finish the encryption set-up while the terms are still checked:
    // the first verdict is the only one.
    if (_reported)
        return;
    // Set before the signal, so that a receiver causing another report from its slot cannot
    // produce a second verdict.
    _reported = true;
    Q_EMIT connectionResult(status, _errors);
    // Errors equal to those of the previous validation are not logged again, which keeps repeated
    // checks of an unreachable server quiet. The signal carries them regardless.
    if (!_errors.isEmpty() && _errors != _previousErrors)
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    // Deferred, because this usually runs inside a signal of a child job, which an immediate
    // delete would destroy while it is still emitting.
    deleteLater();
}

} // namespace Qiv
