#include "account/account.h"

#include "account/directeditor.h"
#include "account/keychainchunk.h"
#include "account/lockfilestaterequest.h"
#include "asserts.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "e2ee/clientsideencryption.h"
#include "jobs/dav/deletejob.h"
#include "jobs/dav/lockfilejob.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/http/simplenetworkjob.h"
#include "jobs/ocs/jsonapijob.h"
#include "network/abstractnetworkjob.h"
#include "network/accessmanager.h"
#include "network/cookiejar.h"
#include "network/httplogger.h"
#include "services/clientstatusreporting.h"
#include "services/ocsuserstatusconnector.h"
#include "services/pushnotifications.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QAuthenticator>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <limits>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAccount, "corvyn.sync.account", QtInfoMsg)

namespace {
constexpr int pushNotificationsReconnectInterval = 120000;
constexpr int checksumRecalculateMinSupportedMajor = 24;
const QString appPasswordSuffix = QStringLiteral("_app-password");

/// Every account made by Account::create() that still exists (GUI thread only).
QList<QWeakPointer<Account>> &existingAccounts()
{
    static QList<QWeakPointer<Account>> accounts;
    return accounts;
}

/// Aborts the manager's running replies; the manager lives until each has finished, even when its
/// last other holder lets go of it meanwhile. The end of one reply may delete others (its job's
/// receiver may end further jobs at once): those are passed over.
void abortRunningReplies(const QSharedPointer<QNetworkAccessManager> &manager)
{
    const auto children = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    const QList<QPointer<QNetworkReply>> replies(children.cbegin(), children.cend());
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (!reply || !reply->isRunning())
            continue;
        QObject::connect(
            reply, &QNetworkReply::finished, manager.data(), [manager] {}, Qt::SingleShotConnection);
        reply->abort();
    }
}

/// ":port" for ports that are shown: set, and neither 80 nor 443.
QString shownPort(const QUrl &url)
{
    const int port = url.port();
    return port > 0 && port != 80 && port != 443 ? QStringLiteral(":%1").arg(port) : QString();
}

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}
} // namespace

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

NetworkJobTimeoutPauser::NetworkJobTimeoutPauser(QNetworkReply *reply)
{
    _timer = reply->property("timer").value<QTimer *>();
    if (_timer)
        _timer->stop();
}

NetworkJobTimeoutPauser::~NetworkJobTimeoutPauser()
{
    if (!_timer)
        return;
    // A job's timer may run for the rest of a timeout only: the job starts the whole timeout anew.
    if (auto job = qobject_cast<AbstractNetworkJob *>(_timer->parent()))
        job->resetTimeout();
    else
        _timer->start(_timer->interval());
}

Account::Account(QObject *parent)
    : QObject(parent)
    , _e2e(std::make_unique<ClientSideEncryption>())
{
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    // listRemoteFolder may be invoked by name, queued.
    qRegisterMetaType<QPromise<PlaceholderCreateInfo> *>("QPromise<Qiv::PlaceholderCreateInfo>*");
    qRegisterMetaType<SyncJournalDb *>("Qiv::SyncJournalDb*");

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
    connect(_e2e.get(), &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

Account::~Account() = default;

AccountPtr Account::create()
{
    AccountPtr acc(new Account);
    acc->setSharedThis(acc);
    acc->_e2e->setAccount(acc);
    QList<QWeakPointer<Account>> &accounts = existingAccounts();
    accounts.removeIf([](const QWeakPointer<Account> &account) { return account.isNull(); });
    accounts.append(acc);
    return acc;
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

ClientSideEncryption *Account::e2e()
{
    return _e2e.get();
}

QString Account::id() const
{
    return _id;
}

QString Account::davUser() const
{
    if (!_davUser.isEmpty())
        return _davUser;
    return _credentials ? _credentials->user() : QString();
}

void Account::setDavUser(const QString &newDavUser)
{
    if (_davUser == newDavUser)
        return;
    _davUser = newDavUser;
    Q_EMIT wantsAccountSaved(sharedFromThis());
    Q_EMIT prettyNameChanged();
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

QString Account::davDisplayName() const
{
    return _displayName;
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _displayName = newDisplayName;
    Q_EMIT accountChangedDisplayName();
    Q_EMIT prettyNameChanged();
}

QString Account::prettyName() const
{
    QString name = _isPublicLink ? tr("Public Share Link") : _displayName;
    if (name.isEmpty())
        name = davUser();
    return name;
}

QString Account::displayName() const
{
    return prettyName() + shownPort(_url);
}

QString Account::shortcutName() const
{
    return QStringLiteral("%1 - %2").arg(_url.host(QUrl::FullyDecoded) + shownPort(_url), prettyName());
}

QString Account::userIdAtHostWithPort() const
{
    return QStringLiteral("%1@%2").arg(_davUser, _url.host(QUrl::FullyDecoded) + shownPort(_url));
}

QString Account::eliedName(int width) const
{
    return QFontMetrics(QGuiApplication::font()).elidedText(prettyName(), Qt::ElideMiddle, width);
}

QImage Account::avatar() const
{
    return _avatarImg;
}

void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    Q_EMIT accountChangedAvatar();
}

QColor Account::serverColor() const
{
    return QColor(QStringLiteral("#718095"));
}

QColor Account::headerColor() const
{
    return serverColor();
}

QColor Account::headerTextColor() const
{
    return QColor(Qt::black);
}

QColor Account::accentColor() const
{
    return serverColor();
}

QUrl Account::url() const
{
    return _url;
}

void Account::setUrl(const QUrl &givenUrl)
{
    // A user name or password in the URL would travel with every URL made from it (requests, logs,
    // status locations): the credentials object holds them, the URL never does.
    const QUrl url = givenUrl.adjusted(QUrl::RemoveUserInfo);
    static const QRegularExpression publicShareLink(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const auto match = publicShareLink.match(url.toString());
    if (match.hasMatch()) {
        // The share token is the WebDAV user of a public link.
        _url = QUrl::fromUserInput(match.captured(1));
        setDavUser(match.captured(3));
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    _userVisibleUrl = url;
}

QUrl Account::publicShareLinkUrl() const
{
    return _publicShareLinkUrl;
}

bool Account::isPublicShareLink() const
{
    return _isPublicLink;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    if (_isPublicLink)
        return QStringLiteral("/public.php/webdav");
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    return Utility::concatUrlPath(_userVisibleUrl,
        QLatin1String("/index.php/f/")
            + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

void Account::setCredentials(AbstractCredentials *cred)
{
    if (_credentials.get() != cred)
        _credentials.reset(cred);

    _credentials->setAccount(this);
    connect(_credentials.get(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials.get(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    replaceNetworkAccessManager();
    trySetupPushNotifications();
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

void Account::handleInvalidCredentials()
{
    // Signing out (on invalidCredentials) deletes the keychain entries: the password still held in
    // memory is the reliable one, the keychain only the fallback.
    const QString appPassword = _credentials ? _credentials->appPassword() : QString();
    if (appPassword.isEmpty())
        retrieveAppPassword();
    else
        Q_EMIT appPasswordRetrieved(appPassword);
    Q_EMIT invalidCredentials();
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials)
        return QVariant();
    const QVariant value = _settingsMap.value(_credentials->authType() + QLatin1Char('_') + key);
    return value.isNull() ? _settingsMap.value(key) : value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (_credentials)
        _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

void Account::removeCredentialSetting(const QString &key)
{
    if (!_credentials)
        return;
    _settingsMap.remove(_credentials->authType() + QLatin1Char('_') + key);
    _settingsMap.remove(key);
}

void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        Q_EMIT credentialsFetched(_credentials.get());
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode == 100) {
            setDavUser(json.object()
                           .value(QStringLiteral("ocs"))
                           .toObject()
                           .value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString());
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        Q_EMIT credentialsFetched(_credentials.get());
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    Q_EMIT credentialsAsked(_credentials.get());
}

QString Account::appPasswordKeychainUser() const
{
    // Without a user there is no entry: the suffix alone would name one shared by all users.
    const QString user = userFromCredentials();
    return user.isEmpty() ? QString() : user + appPasswordSuffix;
}

void Account::retrieveAppPassword()
{
    const auto job = new KeychainChunk::ReadJob(this, appPasswordKeychainUser(), false);
    // The account is the context: it may be gone before the keychain answers.
    connect(job, &KeychainChunk::ReadJob::finished, this, [this](KeychainChunk::ReadJob *job) {
        const QByteArray data = job->binaryData();
        if (job->error() == QKeychain::NoError && !data.isEmpty())
            qCDebug(lcAccount) << "Found appPassword";
        Q_EMIT appPasswordRetrieved(QString::fromUtf8(data));
    });
    job->start();
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
    if (_wroteAppPassword || id().isEmpty() || appPassword.isEmpty())
        return;

    const auto job = new KeychainChunk::WriteJob(this, appPasswordKeychainUser(), appPassword.toUtf8());
    if (job->entryName().isEmpty()) {
        delete job;
        return;
    }
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *job) {
        // Only a stored password counts: after a failure the next call tries again.
        if (job->error() != QKeychain::NoError) {
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << job->errorString();
            return;
        }
        qCInfo(lcAccount) << "appPassword stored in keychain";
        _wroteAppPassword = true;
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const auto job = new KeychainChunk::DeleteJob(this, appPasswordKeychainUser(), false);
    if (job->entryName().isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        delete job;
        return;
    }
    connect(job, &KeychainChunk::DeleteJob::finished, this, [this](KeychainChunk::DeleteJob *job) {
        if (job->error() == QKeychain::EntryNotFound)
            qCInfo(lcAccount) << "no appPassword entry found";
        else if (job->error() != QKeychain::NoError)
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << job->errorString();
        else
            qCInfo(lcAccount) << "appPassword deleted from keychain";
        _wroteAppPassword = false;
    });
    job->start();
}

DeleteJob *Account::deleteAppToken()
{
    // The server accepts OCS requests only with this header; without it the request would fail as
    // if the login had been refused.
    const auto job = new DeleteJob(sharedFromThis(),
        Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")), {{"OCS-APIREQUEST", "true"}});
    connect(job, &DeleteJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (status == 200)
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
        else
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName() << " with code: " << status;
    });
    job->start();
    return job;
}

QNetworkAccessManager *Account::networkAccessManager() const
{
    return _networkAccessManager.data();
}

QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager() const
{
    return _networkAccessManager;
}

void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager)
        return;

    qCDebug(lcAccount) << "Resetting QNAM";
    replaceNetworkAccessManager();
}

void Account::replaceNetworkAccessManager()
{
    const QSharedPointer<QNetworkAccessManager> previous = std::exchange(_networkAccessManager,
        QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater));
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Account::proxyAuthenticationRequired);
    if (!previous)
        return;

    // Cookies and the proxy outlive the manager that is replaced: the jar leaves the old manager,
    // which is deleted later, once no other holder has it.
    QNetworkCookieJar *jar = previous->cookieJar();
    jar->setParent(nullptr);
    _networkAccessManager->setCookieJar(jar);
    const QNetworkProxy proxy = previous->proxy();
    if (proxy.type() != QNetworkProxy::DefaultProxy)
        _networkAccessManager->setProxy(proxy);
    // Deleting a manager deletes its replies without finishing them: their jobs would wait for
    // their timeout, holding the account and with it the new manager and its thread. Requests that
    // the aborted jobs send again go through the new manager.
    abortRunningReplies(previous);
}

void Account::abortRequestsOfEveryAccount()
{
    // A copy: the finished jobs may let go of accounts while this runs.
    const QList<QWeakPointer<Account>> accounts = existingAccounts();
    for (const QWeakPointer<Account> &weak : accounts) {
        if (const AccountPtr account = weak.toStrongRef())
            account->abortRequests();
    }
}

void Account::abortRequests()
{
    if (_networkAccessManager)
        abortRunningReplies(_networkAccessManager);
}

void Account::clearQNAMCache()
{
    _networkAccessManager->clearAccessCache();
}

bool Account::isOwnOrigin(const QUrl &url) const
{
    return url.scheme().compare(_url.scheme(), Qt::CaseInsensitive) == 0
        && url.host(QUrl::FullyDecoded).compare(_url.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(_url);
}

QNetworkRequest Account::prepareRequest(const QUrl &url, QNetworkRequest request) const
{
    request.setUrl(url);
    request.setSslConfiguration(getOrCreateSslConfig());
    if (!isOwnOrigin(url)) {
        qCInfo(lcAccount) << "Request leaves the account's origin, sending it without credentials";
        request.setAttribute(QNetworkRequest::User, true);
        request.setAttribute(AccessManager::CrossOriginAttribute, true);
    }
    return request;
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    req = prepareRequest(url, req);
    if (verb == "HEAD" && !data)
        return _networkAccessManager->head(req);
    if (verb == "GET" && !data)
        return _networkAccessManager->get(req);
    if (verb == "POST")
        return _networkAccessManager->post(req, data);
    if (verb == "PUT") {
        if (const auto manager = qobject_cast<AccessManager *>(_networkAccessManager.data()))
            return manager->sendPut(req, data);
        return _networkAccessManager->put(req, data);
    }
    if (verb == "DELETE" && !data)
        return _networkAccessManager->deleteResource(req);
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    req = prepareRequest(url, req);
    if (verb == "HEAD" && data.isEmpty())
        return _networkAccessManager->head(req);
    if (verb == "GET" && data.isEmpty())
        return _networkAccessManager->get(req);
    if (verb == "POST")
        return _networkAccessManager->post(req, data);
    if (verb == "PUT")
        return _networkAccessManager->put(req, data);
    if (verb == "DELETE" && data.isEmpty())
        return _networkAccessManager->deleteResource(req);
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data)
{
    req = prepareRequest(url, req);
    if (verb == "POST")
        return _networkAccessManager->post(req, data);
    if (verb == "PUT")
        return _networkAccessManager->put(req, data);
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

SimpleNetworkJob *Account::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, std::unique_ptr<QIODevice> data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, std::move(data));
    return job;
}

QSslConfiguration Account::getOrCreateSslConfig() const
{
    if (!_sslConfiguration.isNull())
        return _sslConfiguration;

    // Session tickets, sharing and persistence let reconnections skip the full handshake.
    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    if (_sslErrorHandler.get() != handler)
        _sslErrorHandler.reset(handler);
}

QList<QSslCertificate> Account::approvedCerts() const
{
    return _approvedCerts;
}

void Account::setApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts = certs;
}

void Account::addApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts += certs;
}

void Account::setCertificateApprovals(const QList<CertificateApproval> &approvals)
{
    _certificateApprovals = approvals;
}

void Account::addCertificateApproval(const CertificateApproval &approval)
{
    _certificateApprovals.removeIf([&approval](const CertificateApproval &known) {
        return known.certificate == approval.certificate && known.host == approval.host;
    });
    _certificateApprovals.append(approval);
}

void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

void Account::setTrustCertificates(bool trustCertificates)
{
    _trustCertificates = trustCertificates;
}

bool Account::trustCertificates() const
{
    return _trustCertificates;
}

bool Account::isHttp2Supported() const
{
    return _http2Supported;
}

void Account::setHttp2Supported(bool value)
{
    _http2Supported = value;
}

bool Account::isRemoteWipeRequested() const
{
    return _isRemoteWipeRequested;
}

void Account::setRemoteWipeRequested()
{
    _isRemoteWipeRequested = true;
}

void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    NetworkJobTimeoutPauser pauser(reply);

    QString out;
    QDebug(&out) << "SSL-Errors happened for url " << HttpLogger::loggableUrl(reply->url());
    for (const auto &error : errors)
        QDebug(&out) << "\n\t" << error.certificate() << error.errorString() << "(" << error.error() << ")";
    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    // The user trusts certificates for the account's own server only: a certificate of another
    // origin is never offered, and never stored with the account.
    if (reply->request().attribute(AccessManager::CrossOriginAttribute).toBool()) {
        qCWarning(lcAccount) << "TLS errors on a request to another origin, refused:"
                             << HttpLogger::loggableUrl(reply->url());
        return;
    }

    const bool allPreviouslyRejected = std::all_of(errors.cbegin(), errors.cend(),
        [this](const QSslError &error) { return _rejectedCertificates.contains(error.certificate()); });
    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << "called without valid SSL error handler for account" << HttpLogger::loggableUrl(url());
        return;
    }

    // The handler may run a dialog with its own event loop: the reply may go away meanwhile,
    // the manager must not.
    QPointer<QNetworkReply> guard = reply;
    const auto manager = _networkAccessManager;

    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        if (!guard)
            return;
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            Q_EMIT wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        reply->ignoreSslErrors(errors);
    } else {
        if (!guard || errors.isEmpty())
            return;
        for (const auto &error : errors) {
            if (!_rejectedCertificates.contains(error.certificate()))
                _rejectedCertificates.append(error.certificate());
        }
    }
}

QString Account::cookieJarPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1String("/cookies") + id()
        + QLatin1String(".db");
}

void Account::clearCookieJar()
{
    const auto jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
    QIV_ASSERT(jar);
    if (!jar)
        return;
    jar->setAllCookies({});
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    auto jar = _networkAccessManager->cookieJar();
    auto oldParent = jar->parent();
    guest->setCookieJar(jar);
    jar->setParent(oldParent);
}

const Capabilities &Account::capabilities() const
{
    return _capabilities;
}

QString Account::serverVersion() const
{
    return _serverVersion;
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion)
        return;
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    Q_EMIT serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    const auto component
        = [&components](qsizetype index) { return index < components.size() ? components.at(index).toInt() : 0; };
    // Parts beyond their bits would overflow the sum: the result is kept within int instead.
    const qint64 version = qint64(component(0)) * 65536 + qint64(component(1)) * 256 + component(2);
    return int(std::clamp<qint64>(version, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool Account::serverVersionUnsupported() const
{
    const int version = serverVersionInt();
    return version != 0 && version < makeServerVersion(20, 0, 0);
}

bool Account::secureFileDropSupported() const
{
    const int version = serverVersionInt();
    return version == 0 || version >= makeServerVersion(26, 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateMinSupportedMajor, 0, 0);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    return serverVersionInt() >= makeServerVersion(28, 0, 3);
}

int Account::checksumRecalculateServerVersionMinSupportedMajor()
{
    return checksumRecalculateMinSupportedMajor;
}

void Account::setCapabilities(const QVariantMap &caps)
{
    _capabilities = Capabilities(caps);
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();
    Q_EMIT capabilitiesChanged();
    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::updateServerSubcription()
{
    ConfigFile config;
    const bool validSubscription = _capabilities.serverHasValidSubscription();
    // Once seen, a valid subscription stays recorded in the settings.
    if (validSubscription && !config.serverHasValidSubscription())
        config.setServerHasValidSubscription(true);
    _serverHasValidSubscription = validSubscription;
}

void Account::updateDesktopEnterpriseChannel()
{
    ConfigFile config;
    _enterpriseUpdateChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    if (_enterpriseUpdateChannel > UpdateChannel::fromString(config.desktopEnterpriseChannel()))
        config.setDesktopEnterpriseChannel(_enterpriseUpdateChannel.toString());
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

bool Account::serverHasValidSubscription() const
{
    return _serverHasValidSubscription;
}

void Account::setServerHasValidSubscription(bool valid)
{
    _serverHasValidSubscription = valid;
}

UpdateChannel Account::enterpriseUpdateChannel() const
{
    return _enterpriseUpdateChannel;
}

void Account::setEnterpriseUpdateChannel(const UpdateChannel &channel)
{
    _enterpriseUpdateChannel = channel;
}

bool Account::serverHasIntegration() const
{
    return _serverHasIntegration;
}

void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();
    if (!_capabilities.availablePushNotifications())
        return;

    qCInfo(lcAccount) << "Try to setup push notifications";
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            Q_EMIT pushNotificationsReady(sharedFromThis());
        });
        // The client stays; the timer sets it up again after the interval.
        const auto disablePushNotifications = [this] {
            qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
            if (!_pushNotifications->isReady())
                Q_EMIT pushNotificationsDisabled(sharedFromThis());
            if (!_pushNotificationsReconnectTimer.isActive())
                _pushNotificationsReconnectTimer.start();
        };
        connect(_pushNotifications, &PushNotifications::connectionLost, this, disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, disablePushNotifications);
    }
    _pushNotifications->setup();
}

PushNotifications *Account::pushNotifications() const
{
    return _pushNotifications;
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

void Account::setupUserStatusConnector()
{
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this,
        &Account::serverUserStatusChanged);
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this, &Account::userStatusChanged);
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this, &Account::userStatusChanged);
    _userStatusConnector->fetchUserStatus();
}

std::shared_ptr<UserStatusConnector> Account::userStatusConnector() const
{
    return _userStatusConnector;
}

void Account::trySetupClientStatusReporting()
{
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    if (!_clientStatusReporting)
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting)
        _clientStatusReporting->reportClientStatus(status);
}

bool Account::e2eEncryptionKeysGenerationAllowed() const
{
    return _e2eEncryptionKeysGenerationAllowed;
}

void Account::setE2eEncryptionKeysGenerationAllowed(bool allowed)
{
    _e2eEncryptionKeysGenerationAllowed = allowed;
}

bool Account::askUserForMnemonic() const
{
    return _e2eAskUserForMnemonic;
}

void Account::setAskUserForMnemonic(bool ask)
{
    _e2eAskUserForMnemonic = ask;
    Q_EMIT askUserForMnemonicChanged();
}

bool Account::enforceUseHardwareTokenEncryption() const
{
    return !_encryptionHardwareTokenDriverPath.isEmpty();
}

QString Account::encryptionHardwareTokenDriverPath() const
{
    return _encryptionHardwareTokenDriverPath;
}

void Account::setEncryptionHardwareTokenDriverPath(const QString &path)
{
    if (path == _encryptionHardwareTokenDriverPath)
        return;
    _encryptionHardwareTokenDriverPath = path;
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

QByteArray Account::encryptionCertificateFingerprint() const
{
    return _encryptionCertificateFingerprint;
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (fingerprint == _encryptionCertificateFingerprint)
        return;
    _encryptionCertificateFingerprint = fingerprint;
    _e2e->usbTokenInformation()->setSha256Fingerprint(fingerprint);
    Q_EMIT encryptionCertificateFingerprintChanged();
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

QString Account::fileProviderDomainIdentifier() const
{
    return _fileProviderDomainIdentifier;
}

void Account::setFileProviderDomainIdentifier(const QString &identifier)
{
    if (identifier == _fileProviderDomainIdentifier)
        return;
    _fileProviderDomainIdentifier = identifier;
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

QByteArray Account::lastRootETag() const
{
    return _lastRootETag;
}

void Account::setLastRootETag(const QByteArray &etag)
{
    _lastRootETag = etag;
}

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty())
        return;

    auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonObject data
        = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    // A failed request brings no editor list and changes nothing.
    if (!data.contains(QLatin1String("editors")))
        return;

    // The account owns the editors; a reply replaces those received before, so that replies that
    // cross each other never list an editor twice.
    const auto previousEditors = findChildren<DirectEditor *>(Qt::FindDirectChildrenOnly);
    _capabilities.clearDirectEditors();
    for (const auto editor : previousEditors)
        editor->deleteLater();

    const QJsonObject editors = data.value(QLatin1String("editors")).toObject();
    const QStringList keys = editors.keys();
    for (const QString &key : keys) {
        const QJsonObject editor = editors.value(key).toObject();
        const QString id = editor.value(QLatin1String("id")).toString();
        const QString name = editor.value(QLatin1String("name")).toString();
        if (id.isEmpty() || name.isEmpty())
            continue;

        auto directEditor = new DirectEditor(id, name, this);
        for (const auto &mimeType : editor.value(QLatin1String("mimetypes")).toArray())
            directEditor->addMimetype(mimeType.toString().toLatin1());
        for (const auto &mimeType : editor.value(QLatin1String("optionalMimetypes")).toArray())
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        _capabilities.addDirectEditor(directEditor);
    }
}

LockFileStateRequest *Account::setLockFileState(const QString &serverRelativePath,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
    SyncJournalDb *journal, SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    auto &lockStatusJobInProgress = _lockStatusChangeInprogress[serverRelativePath];
    if (lockStatusJobInProgress.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus
                             << " for: " << serverRelativePath;
        return nullptr;
    }
    lockStatusJobInProgress.push_back(lockStatus);
    auto request = new LockFileStateRequest(serverRelativePath, this);

    auto job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash,
        localSyncPath, etag, lockStatus, lockOwnerType);
    // The request stays in progress until its job reports. A job that ends without reporting
    // releases the file all the same, so that a lost request never blocks it for good.
    auto reported = std::make_shared<bool>(false);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus, reported, request] {
        *reported = true;
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        Q_EMIT lockFileSuccess();
        Q_EMIT request->succeeded();
        request->deleteLater();
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [this, serverRelativePath, lockStatus, reported, request](
            int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            *reported = true;
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            const QString fileName = serverRelativePath.mid(1);
            QString errorMessage;
            if (httpErrorCode == 423)
                errorMessage = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
            else if (lockStatus == SyncFileItemEnums::LockStatus::UnlockedItem)
                errorMessage = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
            else
                errorMessage = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
            Q_EMIT lockFileError(errorMessage);
            Q_EMIT request->failed(errorMessage);
            request->deleteLater();
        });
    connect(job, &QObject::destroyed, this, [this, serverRelativePath, lockStatus, reported, request] {
        if (!*reported) {
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            Q_EMIT request->failed(
                tr("The lock request for %1 ended without an answer.").arg(serverRelativePath.mid(1)));
            request->deleteLater();
        }
    });
    job->start();
    return request;
}

void Account::removeLockStatusChangeInprogress(
    const QString &serverRelativePath, SyncFileItemEnums::LockStatus lockStatus)
{
    const auto it = _lockStatusChangeInprogress.find(serverRelativePath);
    if (it == _lockStatusChangeInprogress.end())
        return;
    it->removeAll(lockStatus);
    if (it->isEmpty())
        _lockStatusChangeInprogress.erase(it);
}

SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (journal->getFileRecord(folderRelativePath.toUtf8(), &record) && record._lockInfo._locked)
        return SyncFileItemEnums::LockStatus::LockedItem;
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

bool Account::fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(folderRelativePath.toUtf8(), &record))
        return false;

    const auto &lock = record._lockInfo;
    switch (SyncFileItemEnums::LockOwnerType(lock._lockOwnerType)) {
    case SyncFileItemEnums::LockOwnerType::UserLock:
        if (lock._lockOwnerId == davUser())
            return true;
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from" << lock._lockOwnerId;
        return false;
    case SyncFileItemEnums::LockOwnerType::AppLock:
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    case SyncFileItemEnums::LockOwnerType::TokenLock:
        if (!lock._lockToken.isEmpty())
            return true;
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    return true;
}

void Account::changeManagerProxy(const std::function<void(QNetworkProxy &)> &change)
{
    QIV_ASSERT_X(_networkAccessManager, "proxy settings need the network access manager of the credentials");
    if (!_networkAccessManager)
        return;
    QNetworkProxy proxy = _networkAccessManager->proxy();
    change(proxy);
    _networkAccessManager->setProxy(proxy);
}

void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType)
        return;
    _proxyType = proxyType;
    changeManagerProxy([this](QNetworkProxy &proxy) {
        proxy.setType(_proxyType);
        proxy.setHostName(_proxyHostName);
        proxy.setPort(static_cast<quint16>(_proxyPort));
        proxy.setUser(_proxyUser);
        proxy.setPassword(_proxyPassword);
    });
    Q_EMIT proxyTypeChanged();
}

void Account::setProxyHostName(const QString &hostName)
{
    if (_proxyHostName == hostName)
        return;
    _proxyHostName = hostName;
    changeManagerProxy([this](QNetworkProxy &proxy) { proxy.setHostName(_proxyHostName); });
    Q_EMIT proxyHostNameChanged();
}

void Account::setProxyPort(int port)
{
    if (_proxyPort == port)
        return;
    // Cutting the number to 16 bits would silently send the traffic to another port.
    if (port < 1 || port > std::numeric_limits<quint16>::max()) {
        qCWarning(lcAccount) << "Refusing proxy port outside 1 to 65535:" << port;
        return;
    }
    _proxyPort = port;
    changeManagerProxy([this](QNetworkProxy &proxy) { proxy.setPort(static_cast<quint16>(_proxyPort)); });
    Q_EMIT proxyPortChanged();
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth)
        return;
    _proxyNeedsAuth = needsAuth;
    Q_EMIT proxyNeedsAuthChanged();
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user)
        return;
    _proxyUser = user;
    changeManagerProxy([this](QNetworkProxy &proxy) { proxy.setUser(_proxyUser); });
    Q_EMIT proxyUserChanged();
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password)
        return;
    _proxyPassword = password;
    changeManagerProxy([this](QNetworkProxy &proxy) { proxy.setPassword(_proxyPassword); });
    Q_EMIT proxyPasswordChanged();
}

void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
    const QString &user, const QString &password)
{
    setProxyType(proxyType);
    setProxyHostName(hostName);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

namespace {
/// The limit mode to store: the former automatic and program-wide modes become no limit.
Account::AccountNetworkTransferLimitSetting storedLimitSetting(
    Account::AccountNetworkTransferLimitSetting setting, const char *direction)
{
    using Setting = Account::AccountNetworkTransferLimitSetting;
    if (setting == Setting::AutoLimit) {
        qCInfo(lcAccount).noquote()
            << direction
            << "limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        return Setting::NoLimit;
    }
    if (setting == Setting::LegacyGlobalLimit) {
        qCInfo(lcAccount).noquote()
            << direction
            << "limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        return Setting::NoLimit;
    }
    return setting;
}
} // namespace

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (_uploadLimitSetting == setting)
        return;
    _uploadLimitSetting = storedLimitSetting(setting, "Upload");
    Q_EMIT uploadLimitSettingChanged();
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (_downloadLimitSetting == setting)
        return;
    _downloadLimitSetting = storedLimitSetting(setting, "Download");
    Q_EMIT downloadLimitSettingChanged();
}

void Account::setUploadLimit(unsigned int kbytes)
{
    if (_uploadLimit == kbytes)
        return;
    _uploadLimit = kbytes;
    Q_EMIT uploadLimitChanged();
}

void Account::setDownloadLimit(unsigned int kbytes)
{
    if (_downloadLimit == kbytes)
        return;
    _downloadLimit = kbytes;
    Q_EMIT downloadLimitChanged();
}

void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;

    if (!credentials() || !credentials()->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        promise->finish();
        return;
    }

    auto listFolderJob = new LsColJob(sharedFromThis(), subPath);
    listFolderJob->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, sharedFromThis()));

    const auto finishWithError = [promise, subPath](QNetworkReply *reply) {
        if (reply)
            qCWarning(lcAccount) << "ls col job" << subPath << "error"
                                 << HttpLogger::redactSecrets(reply->errorString());
        else
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        promise->finish();
    };
    connect(listFolderJob, &LsColJob::networkError, this, finishWithError);
    connect(listFolderJob, &LsColJob::finishedWithError, this, finishWithError);
    connect(listFolderJob, &LsColJob::finishedWithoutError, this, [promise, subPath] {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        promise->finish();
    });

    const QString rootPrefix = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    const QString relativePath = subPath.startsWith(rootPrefix) ? subPath.mid(rootPrefix.size()) : subPath;

    connect(listFolderJob, &LsColJob::directoryListingIterated, this,
        [this, promise, listFolderJob, relativePath, journalForFolder](
            const QString &name, const QMap<QString, QString> &properties) {
            // The folder itself, wherever the listing names it.
            if (listFolderJob->isListedFolder(name))
                return;

            qCInfo(lcAccount) << "ls col job" << relativePath << "new file" << name << properties.count();

            const QString childName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
            const QString childPath = relativePath.isEmpty()
                ? childName
                : Utility::noTrailingSlashPath(relativePath) + QLatin1Char('/') + childName;

            SyncJournalFileRecord record;
            if (journalForFolder->getFileRecord(childPath.toUtf8(), &record) && record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << childPath;
                return;
            }

            RemoteInfo remoteInfo;
            remoteInfo.name = childName;
            remoteInfo.size = -1;
            const auto algorithm = serverHasMountRootProperty()
                ? RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot
                : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
            LsColJob::propertyMapToRemoteInfo(properties, algorithm, remoteInfo);
            if (remoteInfo.isDirectory)
                remoteInfo.size = 0;

            if (!remoteInfo.remotePerm.isUnset() && !remoteInfo.remotePerm.testBit(RemotePermissions::ReadAllowed)) {
                qCWarning(lcAccount) << "skip non-readable item" << childPath;
                return;
            }

            promise->addResult(PlaceholderCreateInfo {childName, childName.toStdWString(), childPath, remoteInfo});
        });

    promise->start();
    listFolderJob->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace Qiv

#include "moc_account.cpp"
