// The account's network access: its access manager, the requests sent through it and the cookie jar.
#include "account/account.h"
#include "asserts.h"
#include "creds/abstractcredentials.h"
#include "jobs/http/simplenetworkjob.h"
#include "network/accessmanager.h"
#include "network/cookiejar.h"

#include <QAuthenticator>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>

namespace Qiv {

// Creates, replaces and shares the account's network access manager and sends the account's
// requests through it. Each sendRawRequest() overload first passes its request through
// prepareRequest(), which sets the address and TLS configuration and marks requests that leave the
// account's origin, and then picks the manager call that fits the verb. The sendRequest()
// overloads wrap this in a job. When the manager is replaced, its cookie jar and any explicit
// proxy move to the new one before the old one's replies are aborted.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace {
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
        // The empty lambda is there for its capture: the copied shared pointer keeps the manager
        // alive until the connection goes after its single shot. It must be connected before
        // abort(), which can emit finished() at once.
        QObject::connect(
            reply, &QNetworkReply::finished, manager.data(), [manager] {}, Qt::SingleShotConnection);
        reply->abort();
    }
}

// Fills in the default port so that addresses with and without it compare equal: https without a
// port gives 443, the same as an explicit 443. Other schemes without a port give -1.
int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}
} // namespace

QNetworkAccessManager *Account::networkAccessManager() const
{
    return _networkAccessManager.data();
}

// A holder of this pointer keeps the manager alive even after the account has moved on to a new
// one, so a long-lived copy may refer to a manager the account no longer uses.
QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager() const
{
    return _networkAccessManager;
}

void Account::resetNetworkAccessManager()
{
    // Before setCredentials() has run there is nothing to reset, and the credentials are needed to
    // create the replacement.
    if (!_credentials || !_networkAccessManager)
        return;

    qCDebug(lcAccount) << "Resetting QNAM";
    replaceNetworkAccessManager();
}

void Account::replaceNetworkAccessManager()
{
    // The new manager is in place before anything is done to the old one, so code triggered by the
    // aborts below already finds it. The deleter is deleteLater because the last reference may be
    // released inside one of the manager's own signals.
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
    // The new manager takes the jar as its child and discards the one it was created with.
    _networkAccessManager->setCookieJar(jar);
    const QNetworkProxy proxy = previous->proxy();
    // DefaultProxy means that no proxy was set on the old manager, so the new one keeps what
    // createQNAM() gave it.
    if (proxy.type() != QNetworkProxy::DefaultProxy)
        _networkAccessManager->setProxy(proxy);
    // Deleting a manager deletes its replies without finishing them: their jobs would wait for
    // their timeout, holding the account and with it the new manager and its thread. Requests that
    // the aborted jobs send again go through the new manager.
    abortRunningReplies(previous);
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

// Scheme, host and port must all match. Letter case in scheme and host doesn't matter, so the same
// server written differently still counts as the account's own.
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
    // A request to another origin is still sent, but with two attributes that tell it apart from
    // requests to the account's server. A new way of sending has to call prepareRequest() too, or
    // that mark would be missing.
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
    // The dedicated calls for HEAD, GET and DELETE are used without a body only; with one, the
    // request goes to sendCustomRequest() at the end, which can carry it.
    if (verb == "HEAD" && !data)
        return _networkAccessManager->head(req);
    if (verb == "GET" && !data) {
        // AccessManager has its own way of sending GET, and likewise PUT below. Any other manager
        // type makes the cast null and gets the plain Qt call.
        if (const auto manager = qobject_cast<AccessManager *>(_networkAccessManager.data()))
            return manager->sendGet(req);
        return _networkAccessManager->get(req);
    }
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
    // An empty byte array counts as no body here, as a null device does in the overload above.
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

// The manager does not take over the multipart object: it has to stay alive until the reply has
// finished, for instance as the reply's child.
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

// Hands the device on to startRequest() for good, so the caller need not keep it alive while the
// upload runs.
SimpleNetworkJob *Account::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, std::unique_ptr<QIODevice> data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, std::move(data));
    return job;
}

// The account id is part of the file name, which gives each id its own jar: id "3" ends in
// "/cookies3.db".
QString Account::cookieJarPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1String("/cookies") + id()
        + QLatin1String(".db");
}

void Account::clearCookieJar()
{
    // setAllCookies() is protected in Qt's base jar, so the cast to the program's own jar class is
    // needed to reach it.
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
    // setCookieJar() makes the guest the jar's parent. Restoring the old parent afterwards keeps
    // the jar from being deleted together with the guest, while the guest goes on using it.
    jar->setParent(oldParent);
}

} // namespace Qiv
