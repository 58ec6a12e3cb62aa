/*
 * Drives a set-up from the typed server address to a registered account with its sync folder,
 * reacting to the wizard's signals and answering through the wizard's methods. The address is
 * checked first (proxy, server probe, login kind), then the login is tested, then the local and
 * remote folders are prepared, and last the account and the folder are added. The steps share the
 * one account held by the wizard, so an address or credentials set by one step are what the next
 * one uses. Syncing is switched off when a set-up starts and comes back in finish(), which reports
 * the result a single time.
 */
#include "wizard/brivelsetupwizard.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/credentialsfactory.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "helpers/guiutility.h"
#include "jobs/dav/entityexistsjob.h"
#include "jobs/dav/mkcoljob.h"
#include "jobs/dav/propfindjob.h"
#include "jobs/http/simplenetworkjob.h"
#include "jobs/ocs/jsonapijob.h"
#include "jobs/probes/checkserverjob.h"
#include "jobs/probes/determineauthtypejob.h"
#include "network/clientproxy.h"
#include "settings/folderwizard.h"
#include "wizard/brivelsetuppage.h"
#include "wizard/brivelwizard.h"
#include "wizard/wizardcommon.h"

#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace Qiv {

namespace {
// The one set-up that may run at a time. A QPointer turns null by itself when the object is
// destroyed, so callers find either a live set-up or none.
QPointer<BrivelSetupWizard> runningWizard;

constexpr int httpsProbeTimeoutMsec = 30000;
constexpr int otherProbeTimeoutMsec = 10000;
constexpr qint64 redirectCheckTimeoutMsec = 2000;
// Compared whole with the exception name parsed from the body of a 403 answer. The doubled
// backslashes stand for single ones.
const QString termsNotSignedException = QStringLiteral("VuA\\TermsOfService\\TermsNotSignedException");

// QUrl keeps schemes in lower case, so a plain comparison is enough. An address without a scheme
// gets the shorter timeout.
int probeTimeout(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") ? httpsProbeTimeoutMsec : otherProbeTimeoutMsec;
}

/// Whether the login gave the account a user and a secret; a public share link may have no password.
bool hasCredentials(const Account &account)
{
    const AbstractCredentials *credentials = account.credentials();
    // The user name is required for share links too; only the password may be missing there.
    if (!credentials || credentials->user().isEmpty())
        return false;
    return account.isPublicShareLink() || !credentials->password().isEmpty();
}

/// Whether a failed check looks like a server that demands a TLS client certificate: the TLS
/// handshake failed, or the server closed the connection before any HTTP answer (with TLS 1.3 a
/// server checks the client's certificate only after the handshake, and then hangs up).
bool mayWantClientCertificate(const QUrl &url, const QNetworkReply *reply)
{
    // A client certificate is part of TLS, so an address without https cannot be asking for one.
    // The reply may be null.
    if (!reply || url.scheme() != QLatin1String("https"))
        return false;
    // The status attribute is set only once an HTTP answer has arrived. A server that answers,
    // say, 403 and then closes the connection is therefore not taken for one that wants a
    // certificate.
    return reply->error() == QNetworkReply::SslHandshakeFailedError
        || (reply->error() == QNetworkReply::RemoteHostClosedError
            && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}
} // namespace

BrivelSetupWizard::BrivelSetupWizard(FolderMan *folderMan, AccountManager *accountManager, QObject *parent)
    : QObject(parent)
    , _folderMan(folderMan)
    , _accountManager(accountManager)
    , _vuWizard(new BrivelWizard(folderMan))
    , _remoteFolder(Theme::instance()->defaultServerFolder())
{
    connect(_vuWizard, &BrivelWizard::determineAuthType, this, &BrivelSetupWizard::slotCheckServer);
    connect(_vuWizard, &BrivelWizard::connectToVuUrl, this, &BrivelSetupWizard::slotConnectToVuUrl);
    connect(_vuWizard, &BrivelWizard::createLocalAndRemoteFolders, this,
        &BrivelSetupWizard::slotCreateLocalAndRemoteFolders);
    // Queued, so that slotAssistantFinished(), which may close the wizard, runs only after the
    // code that emitted the signal has returned.
    connect(_vuWizard, &BrivelWizard::basicSetupFinished, this, &BrivelSetupWizard::slotAssistantFinished,
        Qt::QueuedConnection);
    // The set-up lives no longer than its dialog. The deletion waits for the event loop, so code
    // that calls done() on the wizard can still call finish() afterwards.
    connect(_vuWizard, &QDialog::finished, this, &QObject::deleteLater);
    connect(_vuWizard, &BrivelWizard::skipFolderConfiguration, this, &BrivelSetupWizard::slotSkipFolderConfiguration);
}

BrivelSetupWizard::~BrivelSetupWizard()
{
    // A set-up that ends without an answer (the object is destroyed) still reports, so that
    // syncing runs again.
    finish(QDialog::Rejected);
    // The wizard was created by this object and ends with it. Deferring the deletion allows for a
    // destructor that runs while a signal of the wizard is still being handled.
    _vuWizard->deleteLater();
}

// Null when no set-up is running.
BrivelSetupWizard *BrivelSetupWizard::current()
{
    return runningWizard;
}

// Starts a set-up and returns while its dialog is open; the result reaches onDone later. If one is
// already running, its dialog is raised and the new receiver and onDone are dropped. Destroying
// parent ends the set-up, which the destructor then reports as rejected.
void BrivelSetupWizard::runWizard(FolderMan *folderMan, AccountManager *accountManager, QObject *receiver,
    std::function<void(int)> onDone, QWidget *parent)
{
    if (runningWizard) {
        Utility::raiseDialog(runningWizard->_vuWizard);
        return;
    }

    runningWizard = new BrivelSetupWizard(folderMan, accountManager, parent);
    const ConfigFile config;
    if (const QString overrideUrl = config.overrideServerUrl(); !overrideUrl.isEmpty()) {
        // The address given on the command line holds for this set-up; the program's own comes back
        // once it has added the account.
        Theme *theme = Theme::instance();
        // Read before applyThemeOverride() replaces them. finish() puts them back after an
        // accepted set-up.
        runningWizard->_themeBeforeOverride = ThemeOverride {theme->overrideServerUrl(),
            theme->forceOverrideServerUrl(), theme->isVfsEnabled(), theme->startLoginFlowAutomatically()};
        applyThemeOverride({overrideUrl, true, config.isVfsEnabled(), true});
    }
    // The receiver is the connection's context: if it is destroyed first, onDone is not called.
    if (receiver && onDone)
        connect(runningWizard.data(), &BrivelSetupWizard::BrivelWizardDone, receiver, std::move(onDone));
    // Forgets the set-up as soon as the wizard closes, without waiting for the object to be
    // deleted, so that the next runWizard() starts a new one instead of raising a closed dialog.
    connect(runningWizard->_vuWizard, &BrivelWizard::wizardClosed, receiver ? receiver : runningWizard.data(),
        [] { runningWizard.clear(); });

    // Stays off until finish() switches it on again, at the latest from the destructor.
    if (folderMan)
        folderMan->setSyncEnabled(false);
    runningWizard->startWizard();
}

// The return value tells the caller whether a set-up was there to raise, so that it can do
// something else when there was none.
bool BrivelSetupWizard::bringWizardToFrontIfVisible()
{
    if (!runningWizard)
        return false;
    Utility::raiseDialog(runningWizard->_vuWizard);
    return true;
}

// Serves both directions: runWizard() puts the command line's values in with it, and finish() puts
// the saved ones back.
void BrivelSetupWizard::applyThemeOverride(const ThemeOverride &values)
{
    Theme *theme = Theme::instance();
    theme->setOverrideServerUrl(values.serverUrl);
    theme->setForceOverrideServerUrl(values.forceServerUrl);
    theme->setVfsEnabled(values.vfsEnabled);
    theme->setStartLoginFlowAutomatically(values.startLoginFlowAutomatically);
}

// The first call wins. After endAssistant() has reported Accepted, for instance, the destructor's
// finish(Rejected) returns at once and sends no second result.
void BrivelSetupWizard::finish(int result)
{
    if (_finished)
        return;
    // Set before the signal below, so that a receiver whose reaction leads back here finds the
    // set-up already finished.
    _finished = true;
    if (result == QDialog::Accepted) {
        // The forced address and local folder were for this one set-up: the next is free.
        ConfigFile config;
        // Skipped after a rejection: the stored address and folder then still hold for the next
        // attempt.
        config.setOverrideServerUrl(QString());
        config.setOverrideLocalDir(QString());
        if (_themeBeforeOverride)
            applyThemeOverride(*_themeBeforeOverride);
    }
    if (_folderMan)
        _folderMan->setSyncEnabled(true);
    // Emitted last, so that receivers already find the theme restored and syncing switched on.
    Q_EMIT BrivelWizardDone(result);
}

// Gives the wizard a fresh account and the starting values, then shows it. The account is not
// known to the account manager until applyAccountChanges() adds it.
void BrivelSetupWizard::startWizard()
{
    const AccountPtr account = AccountManager::createAccount();
    // A placeholder until the login; slotConnectToVuUrl() replaces it with the credentials of the
    // login page.
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    const Theme *theme = Theme::instance();
    // With several servers to choose from, none is filled in beforehand.
    const QString serverUrl = theme->multipleOverrideServers() ? QString() : theme->overrideServerUrl();
    account->setUrl(QUrl(serverUrl, QUrl::TolerantMode));
    _vuWizard->setAccount(account);
    _vuWizard->setVuUrl(account->url().toString());

    _remoteFolder = theme->defaultServerFolder();
    // Emptied first, so that no earlier folder stays when no override is configured.
    // finalizeSetup() reads the same property.
    _vuWizard->setProperty("localFolder", QString());
    if (const QString overrideLocalDir = ConfigFile().overrideLocalDir(); !overrideLocalDir.isEmpty())
        _vuWizard->setProperty("localFolder", overrideLocalDir);
    _vuWizard->setRemoteFolder(_remoteFolder);

    // The start page has to be set before restart(), which is what goes to it.
    _vuWizard->setStartId(WizardCommon::PageIdServer);
    _vuWizard->restart();
    _vuWizard->adjustWizardSize();
    // open() returns at once, so the rest of the set-up is driven by signals.
    _vuWizard->open();
    Utility::raiseDialog(_vuWizard);
}

// Prepares the shared account for an attempt at this address. It may run several times in one
// set-up, so whatever an earlier attempt left in the proxy, TLS settings or connections is reset
// before the search starts.
void BrivelSetupWizard::slotCheckServer(
    const QUrl &url, const WizardProxySettingsDialog::WizardProxySettings &proxySettings)
{
    const AccountPtr account = _vuWizard->account();
    account->setUrl(url);
    account->setProxyType(proxySettings.proxyType);
    // Removes the proxy of an earlier attempt; slotSystemProxyLookupDone() sets the one for this
    // address.
    account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    // Starting from the default configuration drops what an earlier attempt had put in. The client
    // certificate is then added again from the wizard, which keeps it between attempts.
    account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QSslConfiguration sslConfiguration = account->getOrCreateSslConfig();
    // A client certificate chosen for this server goes with every request of the set-up.
    if (const BrivelWizard::ClientCertificate &clientCertificate = _vuWizard->clientCertificate();
        !clientCertificate.isNull()) {
        sslConfiguration.setLocalCertificate(clientCertificate.certificate);
        sslConfiguration.setPrivateKey(clientCertificate.key);
    }
    // The changes above were made to a local copy and reach the account only through this call.
    account->setSslConfiguration(sslConfiguration);
    // Connections kept open were made with the old TLS settings and proxy. Without this, the next
    // request could reuse one and never present the client certificate.
    account->networkAccessManager()->clearConnectionCache();

    if (ClientProxy::isUsingSystemDefault()) {
        qCDebug(lcWizard) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(
            account->url(), this, [this](const QNetworkProxy &proxy) { slotSystemProxyLookupDone(proxy); });
    } else {
        // Queued, so that the search begins only after this slot has returned to the page that
        // asked for the check.
        QMetaObject::invokeMethod(this, &BrivelSetupWizard::slotFindServer, Qt::QueuedConnection);
    }
}

void BrivelSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy)
        qCInfo(lcWizard) << "No system proxy set by OS";
    else
        qCInfo(lcWizard) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    // Set in either case; a NoProxy answer leaves the direct connection in place.
    _vuWizard->account()->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

// Probes the account's current address. Success and timeout are handled alike for both probes of a
// search; only the reaction to "not found" differs: the first probe looks for a redirect, the
// second one reports the error.
void BrivelSetupWizard::startCheckServer(std::function<void(QNetworkReply *)> onNotFound)
{
    const AccountPtr account = _vuWizard->account();
    const auto job = new CheckServerJob(account, this);
    // The account holds only placeholder credentials at this point, so a credential failure says
    // nothing about whether a server is there.
    job->setIgnoreCredentialFailure(true);
    job->setTimeout(probeTimeout(account->url()));
    connect(job, &CheckServerJob::instanceFound, this, &BrivelSetupWizard::slotFoundServer);
    connect(job, &CheckServerJob::instanceNotFound, this, std::move(onNotFound));
    // A timeout is shown as an error of its own; this signal does not lead to the redirect search.
    connect(job, &CheckServerJob::timeout, this, &BrivelSetupWizard::slotNoServerFoundTimeout);
    job->start();
}

void BrivelSetupWizard::slotFindServer()
{
    // Each search starts unauthenticated.
    _vuWizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    startCheckServer([this](QNetworkReply *) { slotFindServerBehindRedirect(); });
}

// Second chance after a failed probe: a plain GET on the address shows whether it redirects
// elsewhere, and the server check is then repeated at the address that results.
void BrivelSetupWizard::slotFindServerBehindRedirect()
{
    const AccountPtr account = _vuWizard->account();
    const auto job = account->sendRequest("GET", account->url());
    // The GET serves only to learn of redirects, so it may take at most two seconds; a shorter
    // timeout of the job is kept.
    job->setTimeout(qMin(job->timeoutMsec(), redirectCheckTimeoutMsec));

    // Only an unbroken series of permanent redirects from the start moves the address.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(job, &AbstractNetworkJob::redirected, this,
        [this, permanentRedirects](QNetworkReply *reply, const QUrl &targetUrl, int redirectCount) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The counter equals redirectCount only while each redirect so far was permanent. With
            // counts 0, 1, 2 for the answers 301, 302, 301, the first moves the address and raises
            // the counter to 1, the second fails on its status, and the third fails because 2 is
            // not 1.
            if (redirectCount == *permanentRedirects && (status == 301 || status == 308)) {
                const AccountPtr account = _vuWizard->account();
                qCInfo(lcWizard) << account->url().toDisplayString() << " was redirected to"
                                 << targetUrl.toDisplayString();
                account->setUrl(targetUrl);
                ++*permanentRedirects;
            }
        });
    // Runs whether or not the GET succeeded, and probes the possibly moved address. This time a
    // failure goes to slotNoServerFound(), so the search cannot go round in circles.
    connect(job, &SimpleNetworkJob::finishedSignal, this,
        [this] { startCheckServer([this](QNetworkReply *reply) { slotNoServerFound(reply); }); });
}

// Takes over the version and the address at which the server answered, then finds out how to log
// in.
void BrivelSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    const AccountPtr account = _vuWizard->account();
    // Text sent by the server goes into a rich-text log, so it is escaped to show as plain text.
    _vuWizard->appendToConfigurationLog(
        tr("<font color=\"green\">Successfully connected to %1: %2 version %3 (%4)</font><br/><br/>")
            .arg(Utility::escape(url.toDisplayString()), Utility::escape(Theme::instance()->appNameGUI()),
                Utility::escape(CheckServerJob::versionString(info)), Utility::escape(CheckServerJob::version(info))));
    account->setServerVersion(CheckServerJob::version(info));

    if (url != account->url()) {
        account->setUrl(url);
        qCInfo(lcWizard) << " was redirected to" << url.toDisplayString();
    }
    // Kept so that slotConnectToVuUrl() can notice a login that moved the account to another
    // server.
    _probedUrl = account->url();

    // The login kind of a share link is known from the start, so it needs no probe.
    if (account->isPublicShareLink())
        _vuWizard->setAuthType(DetermineAuthTypeJob::Basic);
    else
        slotDetermineAuthType();
}

void BrivelSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    // The job's own error text is preferred. The cast gives null when the slot is not running for
    // a CheckServerJob signal, and the reply's text is used then.
    const auto job = qobject_cast<CheckServerJob *>(sender());
    const AccountPtr account = _vuWizard->account();
    QString message;
    if (!account->url().isValid()) {
        message = tr("Invalid URL");
    } else {
        message = tr("Failed to connect to %1 at %2:<br/>%3")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()),
                          Utility::escape(account->url().toDisplayString()),
                          Utility::escape(job ? job->errorString() : reply->errorString()));
    }
    _vuWizard->displayError(message);
    // A TLS question is asked again on the next try.
    account->resetRejectedCertificates();
    // The error is already on the page when the dialog opens. An accepted certificate makes the
    // page submit the address again, and slotCheckServer() then adds it to the requests.
    if (mayWantClientCertificate(account->url(), reply)) {
        qCInfo(lcWizard) << "The server may want a TLS client certificate:" << reply->errorString();
        _vuWizard->serverPage()->askForClientCertificate();
    }
}

void BrivelSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    _vuWizard->displayError(
        tr("Timeout while trying to connect to %1 at %2.")
            .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(url.toDisplayString())));
}

// The answer goes straight to the wizard, which shows the matching login page. This class takes
// over again when that page emits connectToVuUrl.
void BrivelSetupWizard::slotDetermineAuthType()
{
    const auto job = new DetermineAuthTypeJob(_vuWizard->account(), this);
    connect(job, &DetermineAuthTypeJob::authType, _vuWizard, &BrivelWizard::setAuthType);
    job->start();
}

// Takes the login over into the account and checks it. A share link goes straight to the WebDAV
// test; otherwise the user is fetched first, and before that the server is probed anew if the
// login changed it.
void BrivelSetupWizard::slotConnectToVuUrl(const QString &url)
{
    // The address may carry a password typed as user:password@host: only its display form is logged.
    qCInfo(lcWizard) << "Connect to url: " << QUrl::fromUserInput(url).toDisplayString();
    const AccountPtr account = _vuWizard->account();
    // If the page has no credentials to give, the account keeps those it has.
    if (AbstractCredentials *credentials = _vuWizard->getCredentials()) {
        account->setCredentials(credentials);
        credentials->persist();
    }

    // The user name in the credentials serves as DAV user and display name, so the user query is
    // left out.
    if (account->isPublicShareLink()) {
        account->setDavUser(account->credentials()->user());
        account->setDavDisplayName(account->credentials()->user());
        testBrivelConnect();
        return;
    }

    if (!_probedUrl.isEmpty() && !account->isOwnOrigin(_probedUrl)) {
        // The login named another server: it must be one before anything goes on.
        qCInfo(lcWizard) << "The login moved the account to" << account->url().toDisplayString()
                         << ", checking the server there";
        const auto job = new CheckServerJob(account, this);
        job->setIgnoreCredentialFailure(true);
        job->setTimeout(probeTimeout(account->url()));
        connect(job, &CheckServerJob::instanceFound, this, [this](const QUrl &foundUrl, const QJsonObject &info) {
            const AccountPtr account = _vuWizard->account();
            account->setServerVersion(CheckServerJob::version(info));
            if (foundUrl != account->url())
                account->setUrl(foundUrl);
            // Moves on with the address, so that a later login on the same server is not probed
            // again.
            _probedUrl = account->url();
            fetchUserAndTestConnection();
        });
        // Shared by "not found" and timeout. The message is built before the address is put back,
        // because it has to name the refused server.
        const auto refuse = [this] {
            const AccountPtr account = _vuWizard->account();
            const QString message = tr("The login named the server %1, where no server answers.")
                                        .arg(Utility::escape(account->url().toDisplayString()));
            // Back to the server that did answer, so that another login attempt starts from there.
            account->setUrl(_probedUrl);
            _vuWizard->bringToTop();
            if (_vuWizard->currentId() == WizardCommon::PageIdBrowserLogin)
                _vuWizard->back();
            _vuWizard->displayError(message);
        };
        connect(job, &CheckServerJob::instanceNotFound, this, refuse);
        connect(job, &CheckServerJob::timeout, this, refuse);
        job->start();
        return;
    }
    fetchUserAndTestConnection();
}

// Asks the server who logged in, stores the answer in the account and goes on with the WebDAV
// test.
void BrivelSetupWizard::fetchUserAndTestConnection()
{
    const AccountPtr account = _vuWizard->account();
    const auto job = new JsonApiJob(account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        // 100 is the success code of OCS version 1. Another code is only logged; the WebDAV test
        // that follows decides whether the login works.
        if (statusCode != 100)
            qCWarning(lcWizard) << "Could not fetch username.";
        job->deleteLater();
        const QJsonObject data
            = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        const AccountPtr account = _vuWizard->account();
        // The id reported by the server is used, not the name typed at login. It has to be set
        // before testBrivelConnect() sends its request for this user.
        account->setDavUser(data.value(QStringLiteral("id")).toString());
        account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());

        const QUrl url = account->url();
        _vuWizard->setField(QStringLiteral("VuUrl"), url.toString());
        _vuWizard->appendToConfigurationLog(
            tr("Trying to connect to %1 at %2 …").arg(Theme::instance()->appNameGUI(), url.toDisplayString()));
        testBrivelConnect();
    });
    job->start();
}

// Asks for one property of the user's WebDAV root, which needs a working login. An answer takes
// the wizard to its next step; an error goes to slotAuthError(), except for terms of service not
// yet accepted.
void BrivelSetupWizard::testBrivelConnect()
{
    const auto job = new PropfindJob(_vuWizard->account(), QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect must come back as an error, because slotAuthError() reads its target to correct
    // the account's address.
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, _vuWizard, &BrivelWizard::successfulStep);
    connect(job, &PropfindJob::finishedWithError, this, [this, job](QNetworkReply *reply) {
        if (reply && reply->error() == QNetworkReply::ContentAccessDenied) {
            QByteArray body;
            // Called for the body it fills in, which the exception check below needs; the text
            // itself is not used.
            [[maybe_unused]] const QString errorText = job->errorStringParsingBody(&body);
            if (job->errorStringParsingBodyException(body) == termsNotSignedException) {
                qCInfo(lcWizard) << "Terms of service not accepted yet!  Will prompt the user in the next step";
                // Set before successfulStep(), so that the wizard knows of it when it moves on.
                _vuWizard->setNeedsToAcceptTermsOfService(true);
                _vuWizard->successfulStep();
                return;
            }
        }
        // Must be a direct call: slotAuthError() finds the job through sender(), which is valid
        // only while the job's signal is being delivered.
        slotAuthError();
    });
    job->start();
}

// Sorts the failures of the WebDAV test: a redirect that keeps the WebDAV path corrects the
// address and tests again, a missing root counts as a working login, and the rest ends in a
// message on the page.
void BrivelSetupWizard::slotAuthError()
{
    const auto job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        qCWarning(lcWizard) << "Cannot check for authed redirects. This slot should be invoked from PropfindJob!";
        return;
    }
    QNetworkReply *reply = job->reply();
    const AccountPtr account = _vuWizard->account();
    QString errorMsg;

    const QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirectUrl.isEmpty()) {
        qCInfo(lcWizard) << "Authed request was redirected to" << redirectUrl.toDisplayString();
        // The target may be relative; it is resolved against the address of the request.
        const QUrl target = reply->url().resolved(redirectUrl);
        QString path = target.path();
        // davPath() starts with its own "/".
        const QString expectedPath = account->davPath();
        if (path.endsWith(expectedPath)) {
            path.chop(expectedPath.size());
            QUrl shortened = target;
            shortened.setPath(path);
            qCInfo(lcWizard) << "Setting account url to" << shortened.toDisplayString();
            account->setUrl(shortened);
            testBrivelConnect();
            return;
        }
        errorMsg = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server "
                      "is misconfigured.")
                       .arg(Utility::escape(target.toDisplayString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // The user may see the WebDAV root but it is missing: the login itself worked.
        _vuWizard->successfulStep();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        // With credentials that still hold, the server's own explanation is the useful one.
        // Otherwise the user gets a link to try the access in a browser.
        if (account->credentials()->stillValid(reply)) {
            errorMsg = job->errorStringParsingBody();
        } else {
            errorMsg = tr("Access forbidden by server. To verify that you have proper access, <a href=\"%1\">click "
                          "here</a> to access the service with your browser.")
                           .arg(Utility::escape(account->url().toString()));
        }
    } else {
        // Reached when the network reports no error and no redirect, yet the job could not use the
        // answer.
        errorMsg = tr("There was an invalid response to an authenticated WebDAV request");
    }

    _vuWizard->bringToTop();
    // The browser login page is left, so that the user can start the login anew; the error is
    // shown after the page change.
    if (_vuWizard->currentId() == WizardCommon::PageIdBrowserLogin)
        _vuWizard->back();
    _vuWizard->displayError(errorMsg);
}

// Makes sure that the local folder exists, then asks the server about the remote one. Each path
// ends in finalizeSetup(), either here or in the slots that handle the server's answers.
void BrivelSetupWizard::slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder)
{
    if (_vuWizard->useVirtualFileSync()) {
        qCInfo(lcWizard) << "Not creating local/remote folders as because macOS File Provider uses its own sync root";
        finalizeSetup(true);
        return;
    }
    qCInfo(lcWizard) << "Setup local sync folder for new vU connection " << localFolder;

    const QDir folder(localFolder);
    if (folder.exists()) {
        // An existing folder keeps its permissions: it is the user's, made before this set-up.
        qCInfo(lcWizard) << "The local folder exists, its permissions stay as they are";
        Utility::setupFavLink(localFolder);
        _vuWizard->appendToConfigurationLog(tr("Local sync folder %1 already exists, setting it up for sync.<br/><br/>")
                                                .arg(Utility::escape(localFolder)));
    } else {
        QString logLine = tr("Creating local sync folder %1 …").arg(localFolder);
        if (QDir().mkpath(localFolder)) {
            // Applied only to a folder created just now.
            FileSystem::setFolderMinimumPermissions(localFolder);
            Utility::setupFavLink(localFolder);
            logLine += tr("OK");
        } else {
            logLine += tr("failed.");
            qCWarning(lcWizard) << "Failed to create " << localFolder;
            _vuWizard->displayError(tr("Could not create local folder %1").arg(Utility::escape(localFolder)));
            _vuWizard->appendToConfigurationLog(logLine);
            // Ends the attempt before the server is contacted, so no remote folder is created for
            // a local one that failed.
            finalizeSetup(false);
            return;
        }
        _vuWizard->appendToConfigurationLog(logLine);
    }

    const AccountPtr account = _vuWizard->account();
    QString davPath = account->davPath();
    QString remote = remoteFolder;
    qCInfo(lcWizard) << "Sanitize got URL path:"
                     << account->url().toDisplayString() + QLatin1Char('/') + davPath + remote;
    // Strips slashes at both ends, so that the parts can be joined with exactly one. "/dav/u" and
    // "/Docs/" become "dav/u/Docs"; a remote folder of "/" becomes empty and gives "dav/u/".
    const auto trimSlashes = [](QString &path) {
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
    };
    trimSlashes(davPath);
    trimSlashes(remote);
    const QString checkPath = davPath + QLatin1Char('/') + remote;
    qCInfo(lcWizard) << "Sanitized to URL path:" << account->url().toDisplayString() + QLatin1Char('/') + checkPath;

    const auto job = new EntityExistsJob(account, checkPath, this);
    connect(job, &EntityExistsJob::exists, this, &BrivelSetupWizard::slotRemoteFolderExists);
    job->start();
}

void BrivelSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    const auto job = qobject_cast<EntityExistsJob *>(sender());
    QString error;
    switch (reply->error()) {
    case QNetworkReply::NoError:
        qCInfo(lcWizard) << "Remote folder found, all cool!";
        break;
    case QNetworkReply::ContentNotFoundError:
        // Only a missing folder with a name can be created.
        if (_remoteFolder.isEmpty()) {
            error = tr("No remote folder specified!");
        } else {
            createRemoteFolder();
            // No finalizeSetup() here: the answer to the creation request calls it.
            return;
        }
        break;
    default:
        error = tr("Error: %1").arg(job ? job->errorString() : reply->errorString());
        break;
    }
    // An empty text stands for success here and in the call below.
    if (!error.isEmpty())
        _vuWizard->displayError(Utility::escape(error));
    finalizeSetup(error.isEmpty());
}

void BrivelSetupWizard::createRemoteFolder()
{
    _vuWizard->appendToConfigurationLog(tr("creating folder on Corvyn: %1").arg(_remoteFolder));
    const auto job = new MkColJob(_vuWizard->account(), _remoteFolder, this);
    connect(job, &MkColJob::finishedWithoutError, this, [this] {
        _vuWizard->appendToConfigurationLog(tr("Remote folder %1 created successfully.").arg(_remoteFolder));
        finalizeSetup(true);
    });
    // An error here need not end the set-up, since the folder may merely exist already; the slot
    // tells the cases apart.
    connect(job, &MkColJob::finishedWithError, this, &BrivelSetupWizard::slotCreateRemoteFolderFinished);
    job->start();
}

void BrivelSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const auto error = reply->error();
    qCWarning(lcWizard) << "** webdav mkdir request finished " << error;
    bool success = true;
    // Qt reports HTTP 405 with this code, and 405 is what WebDAV answers to MKCOL on a path that
    // already exists. The folder is there, so this counts as success.
    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        _vuWizard->appendToConfigurationLog(
            tr("The remote folder %1 already exists. Connecting it for syncing.").arg(_remoteFolder));
    } else if (error > QNetworkReply::ContentOperationNotPermittedError && error < 300) {
        const QString message = tr("The folder creation resulted in HTTP error code %1").arg(int(error));
        _vuWizard->displayError(message);
        _vuWizard->appendToConfigurationLog(message);
    } else if (error == QNetworkReply::OperationCanceledError) {
        _vuWizard->displayError(tr("The remote folder creation failed because the provided credentials are "
                                   "wrong!<br/>Please go back and check your credentials.</p>"));
        _vuWizard->appendToConfigurationLog(tr("<p><font color=\"red\">Remote folder creation failed probably because "
                                               "the provided credentials are wrong.</font><br/>Please go back and "
                                               "check your credentials.</p>"));
        _remoteFolder.clear();
        success = false;
    } else {
        const QString message = tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                                    .arg(Utility::escape(_remoteFolder))
                                    .arg(int(error));
        _vuWizard->appendToConfigurationLog(message);
        _vuWizard->displayError(message);
        _remoteFolder.clear();
        success = false;
    }
    finalizeSetup(success);
}

// Common end of the folder step. Success moves the wizard on; failure only adds to the log and
// leaves the wizard where it is, with the message its callers have shown.
void BrivelSetupWizard::finalizeSetup(bool success)
{
    const QString localFolder = _vuWizard->property("localFolder").toString();
    const QString appName = Theme::instance()->appNameGUI();
    if (success) {
        if (!localFolder.isEmpty() && !_remoteFolder.isEmpty()) {
            _vuWizard->appendToConfigurationLog(
                tr("A sync connection from %1 to remote directory %2 was set up.").arg(localFolder, _remoteFolder));
        }
        _vuWizard->appendToConfigurationLog(QStringLiteral(" "));
        _vuWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"green\"><b>")
            + tr("Successfully connected to %1!").arg(appName) + QStringLiteral("</b></font></p>"));
        _vuWizard->successfulStep();
    } else {
        _vuWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"red\">")
            + tr("Connection to %1 could not be established. Please check again.").arg(appName)
            + QStringLiteral("</font></p>"));
    }
}

// Runs when the wizard ends. An accepted set-up registers the account first and then deals with
// the folder; a rejected one, or one whose account could not be added, ends at once.
void BrivelSetupWizard::slotAssistantFinished(int result)
{
    // The signal is queued and may arrive after the set-up has already reported.
    if (_finished)
        return;
    if (result == QDialog::Rejected) {
        qCInfo(lcWizard) << "Rejected the new config, use the old!";
    } else if (AccountState *newState = applyAccountChanges(); !newState) {
        result = QDialog::Rejected;
    } else {
        // The questions about the local folder do not wait: the set-up ends when they are answered.
        // Meanwhile a second end of the wizard changes nothing.
        disconnect(_vuWizard, &BrivelWizard::basicSetupFinished, this, &BrivelSetupWizard::slotAssistantFinished);
        // Read now and captured by value, because the callbacks below may run after the user has
        // answered questions.
        const QString localFolder = FolderDefinition::prepareLocalPath(_vuWizard->localFolder());
        const bool startFromScratch = _vuWizard->field(QStringLiteral("VuSyncFromScratch")).toBool();
        Utility::retryAskingUser(
            this,
            [this, startFromScratch, localFolder] {
                // If the user did not choose to erase the local data, there is nothing to prepare
                // and the first attempt succeeds.
                return !startFromScratch || _folderMan->startFromScratch(localFolder);
            },
            [] { return startFromScratchQuestion().release(); },
            [this, newState, localFolder, result](bool ready) {
                // If the user gives up, the result stays Accepted: the account has been added and
                // is kept, only without a sync folder.
                if (ready)
                    addSyncFolder(newState, localFolder, result);
                else
                    endAssistant(result);
            });
        // The callbacks call endAssistant() themselves; going on would end the set-up while a
        // question is still open.
        return;
    }
    endAssistant(result);
}

// Adds the folder to the new account and stores the choices of the folder page in its journal. The
// outcome arrives in a callback, where the folder may be null; the set-up ends there in both
// cases.
void BrivelSetupWizard::addSyncFolder(AccountState *accountState, const QString &localFolder, int result)
{
    qCInfo(lcWizard) << "Adding folder definition for" << localFolder << _remoteFolder;
    FolderDefinition definition;
    definition.localPath = localFolder;
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
    definition.ignoreHiddenFiles = _folderMan->folderPaths()->ignoreHiddenFiles();
    _folderMan->addFolderAsking(accountState, definition, this, [this, localFolder, result](Folder *folder) {
        if (folder) {
            bool stored = folder->journalDb().setSelectiveSyncList(
                SyncJournalDb::SelectiveSyncBlackList, _vuWizard->selectiveSyncBlacklist());
            if (!_vuWizard->isConfirmBigFolderChecked()) {
                // Everything is confirmed: no big folder waits for the user.
                stored = folder->journalDb().setSelectiveSyncList(
                             SyncJournalDb::SelectiveSyncWhiteList, QStringList {QStringLiteral("/")})
                    && stored;
            }
            if (!stored)
                qCWarning(lcWizard) << "Could not store the selective sync lists of" << localFolder;
        }
        _vuWizard->appendToConfigurationLog(
            tr("<font color=\"green\"><b>Local sync folder %1 successfully created!</b></font>").arg(localFolder));
        endAssistant(result);
    });
}

// The wizard is closed first, so that receivers of the result no longer find it open.
void BrivelSetupWizard::endAssistant(int result)
{
    _vuWizard->done(result);
    finish(result);
}

// Ends the set-up with an account but no sync folder. Without usable credentials the wizard stays
// open and shows the error from applyAccountChanges().
void BrivelSetupWizard::slotSkipFolderConfiguration()
{
    if (!applyAccountChanges())
        return;
    // Keeps the Rejected passed to done() below from being handled by slotAssistantFinished() as a
    // cancelled set-up.
    disconnect(_vuWizard, &BrivelWizard::basicSetupFinished, this, &BrivelSetupWizard::slotAssistantFinished);
    _vuWizard->done(QDialog::Rejected);
    // The dialog itself ends as rejected, but the set-up reports Accepted because the account was
    // added.
    finish(QDialog::Accepted);
}

// Hands the wizard's account over to the account manager and saves it. Returns null, with an error
// on the page and nothing added, when the login left no usable credentials.
AccountState *BrivelSetupWizard::applyAccountChanges()
{
    // This pointer keeps the account alive while the wizard is given an empty one in its place.
    const AccountPtr newAccount = _vuWizard->account();
    if (!hasCredentials(*newAccount)) {
        qCWarning(lcWizard) << "Not adding an account without credentials";
        _vuWizard->displayError(tr("The login has not completed; the account was not added."));
        return nullptr;
    }
    // Later clean-up of the pages must not touch the registered account.
    _vuWizard->setAccount(AccountManager::createAccount());

    AccountState *newState = _accountManager->addAccount(newAccount);
    if (newAccount->isPublicShareLink())
        qCInfo(lcWizard) << "setting up public share link account";
    _accountManager->saveAccount(newAccount);
    return newState;
}

// Asked when the erased local folder could not be moved out of the way. Retry tries again; Abort
// leaves the account without a sync folder. The caller owns the box, and slotAssistantFinished()
// passes that ownership on with release().
std::unique_ptr<QMessageBox> BrivelSetupWizard::startFromScratchQuestion()
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, tr("Folder rename failed"),
        tr("Cannot remove and back up the folder because the folder or a file in it is open in another program. "
           "Please close the folder or file and hit retry or cancel the setup."),
        QMessageBox::Retry | QMessageBox::Abort);
    box->setDefaultButton(QMessageBox::Retry);
    return box;
}

} // namespace Qiv

#include "moc_brivelsetupwizard.cpp"
