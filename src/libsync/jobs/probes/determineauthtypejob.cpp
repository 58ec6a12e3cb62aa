/*
 * Probes a server with three independent requests and turns the answers into one login type.
 * start() sends them, each handler stores its finding and sets its own done flag, and
 * checkAllDone() runs after every answer but decides only once all three flags are set. The
 * answers may arrive in any order, so the decision rests on the stored members and never on which
 * probe came last.
 */
#include "jobs/probes/determineauthtypejob.h"

#include "account/account.h"
#include "jobs/http/simplenetworkjob.h"
#include "jobs/ocs/jsonapijob.h"
#include "network/httplogger.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Qiv {

Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "corvyn.sync.networkjob.determineauthtype", QtInfoMsg)

namespace {
constexpr int probeTimeoutMsec = 30 * 1000;
constexpr int loginFlowV2MinimumServerVersion = Account::makeServerVersion(16, 0, 0);

/// A request that the credentials leave without any authorisation.
QNetworkRequest unauthenticated(QNetworkRequest request = QNetworkRequest())
{
    request.setAttribute(QNetworkRequest::User, true);
    // Manual keeps Qt from adding credentials it cached from earlier requests, which would hide
    // the challenge the probes look for.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return request;
}
} // namespace

DetermineAuthTypeJob::DetermineAuthTypeJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << HttpLogger::loggableUrl(_account->davUrl());

    const QNetworkRequest request = unauthenticated();
    auto getJob = _account->sendRequest("GET", _account->url(), request);
    auto propfindJob = _account->sendRequest("PROPFIND", _account->davUrl(), request);
    auto capabilitiesJob = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"), this);
    // The login type is asked before the user has logged in: the capabilities go unauthenticated too.
    capabilitiesJob->request() = unauthenticated(capabilitiesJob->request());

    for (AbstractNetworkJob *job : std::initializer_list<AbstractNetworkJob *> {getJob, propfindJob, capabilitiesJob}) {
        job->setTimeout(probeTimeoutMsec);
        // A 401 is an expected answer here. Without this flag the base job could report it to the
        // account as invalid credentials.
        job->setIgnoreCredentialFailure(true);
    }

    connect(getJob, &SimpleNetworkJob::finishedSignal, this, &DetermineAuthTypeJob::getProbeFinished);
    connect(propfindJob, &SimpleNetworkJob::finishedSignal, this, &DetermineAuthTypeJob::propfindProbeFinished);
    connect(capabilitiesJob, &JsonApiJob::jsonReceived, this, &DetermineAuthTypeJob::capabilitiesReceived);

    // Comes after the connections, so no answer can be missed. The other two jobs come from
    // sendRequest() and are not started here.
    capabilitiesJob->start();
}

void DetermineAuthTypeJob::getProbeFinished(QNetworkReply *reply)
{
    const QByteArray challenge = reply->rawHeader("WWW-Authenticate");
    // Both parts are needed: a 401 error and a challenge that begins with one of the two schemes,
    // in exactly this spelling.
    const bool basicChallenge = reply->error() == QNetworkReply::AuthenticationRequiredError
        && (challenge.startsWith("Basic") || challenge.startsWith("Bearer"));
    // The condition groups as (share link or challenge), so a public share link yields Basic
    // whatever the server replied.
    _resultGet = _account->isPublicShareLink() || basicChallenge ? Basic : LoginFlowV2;
    _getDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::propfindProbeFinished(QNetworkReply *reply)
{
    const QByteArray challenge = reply->rawHeader("WWW-Authenticate").toLower();
    if (!challenge.isEmpty())
        qCWarning(lcDetermineAuthTypeJob) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << challenge;
    else
        qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
    // The challenge only affects the log. This value counts in checkAllDone() when the GET did not
    // settle on Basic and the server is older than the login flow minimum.
    _resultPropfind = Basic;
    _propfindDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::capabilitiesReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode == 200) {
        const QJsonObject capabilities = json.object()
                                             .value(QLatin1String("ocs"))
                                             .toObject()
                                             .value(QLatin1String("data"))
                                             .toObject()
                                             .value(QLatin1String("capabilities"))
                                             .toObject();
        // A missing level in the JSON becomes an empty object, so the lookup ends in an undefined
        // value instead of failing. The capabilities lead to a warning at most and leave the login
        // type alone.
        const QJsonValue desktopLogin
            = capabilities.value(QLatin1String("globalscale")).toObject().value(QLatin1String("desktoplogin"));
        if (!desktopLogin.isUndefined() && desktopLogin.toInt() == 1)
            qCWarning(lcDetermineAuthTypeJob)
                << "Server does only support flow1, but this client was compiled without support for flow1";
    }
    _capabilitiesDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!_getDone || !_propfindDone || !_capabilitiesDone)
        return;

    // With no basic challenge in the GET, a server below 16.0.0 ends as Basic through the PROPFIND
    // result, and one at 16.0.0 or above keeps LoginFlowV2.
    AuthType result = LoginFlowV2;
    if (_resultGet == Basic)
        result = Basic;
    else if (_account->serverVersionInt() < loginFlowV2MinimumServerVersion)
        result = _resultPropfind;

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << HttpLogger::loggableUrl(_account->davUrl()) << "is" << result;
    Q_EMIT authType(result);
    deleteLater();
}

} // namespace Qiv

#include "moc_determineauthtypejob.cpp"
