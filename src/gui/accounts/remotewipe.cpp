/*
 * Runs as a chain of signals: a retrieved app password starts the check post, and the answer
 * either hands control back to the account state or emits authorized() and leads to the account's
 * deletion. The registry's accountRemoved signal then triggers the success notice. Password,
 * server URL and TLS configuration are copied when the check starts, so the second post no longer
 * depends on the account. Wiper and registry have to be set before the check is answered to take
 * part in the wipe. _notifying marks a notice under way and keeps the removal and destruction
 * handlers from deleting the object too early.
 */
#include "accounts/remotewipe.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "accounts/localdatawiper.h"
#include "network/httplogger.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcRemoteWipe, "corvyn.gui.remotewipe", QtInfoMsg)

namespace {
/// The warning for a failed or unreadable reply of an endpoint; empty when the reply is good.
QString replyProblem(
    QNetworkReply *reply, const QJsonObject &json, const QJsonParseError &parseError, const QString &endpointName)
{
    // Both tests are needed: a 200 answer whose body is an HTML page has no network error but does
    // not parse, and ends in the last warning below.
    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError)
        return {};
    // The server's own text is preferred to Qt's generic one. For a body that did not parse, json
    // is empty and the text with it, so the later cases decide.
    const QString serverError = json.value(QLatin1String("error")).toString();
    if (!serverError.isEmpty())
        return QStringLiteral("Error returned from the server: <em>%1</em>").arg(serverError.toHtmlEscaped());
    if (reply->error() != QNetworkReply::NoError)
        return QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
            .arg(endpointName, reply->errorString().toHtmlEscaped());
    return QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>")
        .arg(parseError.errorString());
}
} // namespace

// accountState and its account must not be null, since both are dereferenced here.
RemoteWipe::RemoteWipe(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _account(accountState->account())
    , _networkManager(new QNetworkAccessManager(this))
{
    _networkManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    // Deleting this object also destroys the network manager, its child, and would abort a success
    // notice still waiting for its answer. In that case slotNotifyServerSuccessFinished() does the
    // deletion.
    connect(accountState, &QObject::destroyed, this, [this] {
        if (!_notifying)
            deleteLater();
    });

    connect(accountState->account().data(), &Account::appPasswordRetrieved, this,
        &RemoteWipe::startCheckJobWithAppPassword);
}

void RemoteWipe::setLocalDataWiper(LocalDataWiper *wiper)
{
    // A null wiper does not use up the one chance: a later call with a real one still takes
    // effect.
    if (_wiper || !wiper)
        return;
    qCDebug(lcRemoteWipe) << "FolderMan instance is present, a remote wipe will clean up local data first";
    _wiper = wiper;
    connect(this, &RemoteWipe::authorized, wiper, &LocalDataWiper::slotWipeFolderForAccount);
}

void RemoteWipe::setAccountManager(AccountManager *accounts)
{
    if (_accountManager || !accounts)
        return;
    _accountManager = accounts;
    connect(accounts, &AccountManager::accountRemoved, this, [this](AccountState *removed) {
        if (removed != _accountState)
            return;
        // slotCheckJob() sets the flag before it has the account deleted, which tells a wipe from
        // a removal by the user. If the account is already gone, the removal counts as an ordinary
        // one.
        const AccountPtr account = _account.toStrongRef();
        if (account && account->isRemoteWipeRequested())
            notifyServerSuccess();
        else if (!_notifying)
            deleteLater();
    });
}

RemoteWipe::~RemoteWipe() = default;

// Needs the values startCheckJobWithAppPassword() stored. The caller connects to the reply's
// finished() and schedules its deletion.
QNetworkReply *RemoteWipe::post(const QString &endpoint)
{
    QUrl url = Utility::concatUrlPath(QUrl(_serverUrl.toString()), endpoint);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Loading and saving are separate switches: the first keeps stored cookies out of the request,
    // the second keeps the answer's cookies out of the jar. The third does the same for cached
    // logins.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(_sslConfiguration);
    return _networkManager->post(request, Utility::formUrlEncoded(QUrlQuery {{QStringLiteral("token"), _appPassword}}));
}

// Can run more than once; each retrieved password replaces the stored values and the earlier
// check.
void RemoteWipe::startCheckJobWithAppPassword(const QString &appPassword)
{
    const AccountPtr account = _account.toStrongRef();
    if (appPassword.isEmpty() || !account) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }
    _appPassword = appPassword;
    _serverUrl = account->url();
    _sslConfiguration = account->getOrCreateSslConfig();
    if (_serverUrl.scheme() != QLatin1String("https") && !_warnedAboutHttp) {
        _warnedAboutHttp = true;
        qCWarning(lcRemoteWipe) << "The account" << account->displayName()
                                << "uses plain http: its app password travels unencrypted to the remote wipe check";
    }

    // A lambda cannot be connected uniquely, so the old connection is cut first. Otherwise a
    // second password would have each TLS error handled twice.
    disconnect(_networkManager, &QNetworkAccessManager::sslErrors, nullptr, nullptr);
    connect(_networkManager, &QNetworkAccessManager::sslErrors, this,
        [this](QNetworkReply *reply, const QList<QSslError> &errors) {
            if (const AccountPtr account = _account.toStrongRef())
                account->slotHandleSslErrors(reply, errors);
        });
    if (_networkReplyCheck)
        _networkReplyCheck->deleteLater();
    _networkReplyCheck = post(QStringLiteral("/index.php/core/wipe/check"));
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    // The reply comes from sender() because _networkReplyCheck may already point to a newer check.
    const auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();

    // Without any HTTP answer the attribute is missing and this is 0, so the network error is
    // reported by replyProblem().
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QJsonParseError parseError {};
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    bool wipe = false;
    // Tested first, because under the manual policy a redirect finishes without a network error.
    if (httpStatus >= 300 && httpStatus < 400) {
        qCWarning(lcRemoteWipe) << "The remote wipe check was redirected to"
                                << HttpLogger::loggableUrl(
                                       reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl())
                                << "which is not followed: no wipe";
    } else if (const QString problem = replyProblem(reply, json, parseError, QStringLiteral("token"));
               !problem.isEmpty()) {
        qCWarning(lcRemoteWipe).noquote() << problem;
    } else if (json.contains(QLatin1String("wipe"))) {
        // Nothing but the JSON value true orders a wipe: the string "true" and the number 1 both
        // give the default, false.
        wipe = json.value(QLatin1String("wipe")).toBool(false);
    }

    const AccountPtr account = _account.toStrongRef();
    if (!account || !_accountState)
        return;

    // Failed, redirected and unreadable checks end here as well, so they lead to the question for
    // credentials.
    if (!wipe) {
        _accountState->askCredentialsAfterWipeCheck();
        return;
    }

    qCInfo(lcRemoteWipe) << "Starting remote wipe for" << account->displayName();
    account->setRemoteWipeRequested();
    Q_EMIT authorized(_accountState);
    if (_wiper) {
        // Only this account's answer matters; the connection ends with it.
        connect(_wiper, &LocalDataWiper::wipeDone, this, &RemoteWipe::slotWipeDone, Qt::UniqueConnection);
    } else {
        deleteAccount();
    }
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    // The wiper reports on other accounts too.
    if (accountState != _accountState)
        return;
    disconnect(_wiper, &LocalDataWiper::wipeDone, this, &RemoteWipe::slotWipeDone);
    // The account stays registered and the server hears nothing. As the connection is already cut,
    // another attempt needs a new check.
    if (!dataWiped) {
        qCWarning(lcRemoteWipe).nospace()
            << "will not notify server about wipe success dataWiped=" << dataWiped << " isCurrentAccount=" << true;
        return;
    }
    deleteAccount();
}

// Sends no notice itself; that follows from the accountRemoved handler.
void RemoteWipe::deleteAccount()
{
    if (!_accountState || !_accountManager)
        return;
    qCInfo(lcRemoteWipe) << "Deleting account" << _accountState->account()->displayName();
    _accountManager->deleteAccount(_accountState);
    _accountManager->save(true);
}

void RemoteWipe::notifyServerSuccess()
{
    if (_notifying)
        return;
    // Set before the post, so that a repeated removal signal or the end of the account state
    // changes nothing from here on.
    _notifying = true;
    if (const AccountPtr account = _account.toStrongRef())
        qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << account->displayName();
    _networkReplySuccess = post(QStringLiteral("/index.php/core/wipe/success"));
    connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    const auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    QJsonParseError parseError {};
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus >= 300 && httpStatus < 400)
        qCWarning(lcRemoteWipe) << "The remote wipe success notice was redirected, which is not followed";
    else if (const QString problem = replyProblem(reply, json, parseError, QStringLiteral("success"));
             !problem.isEmpty())
        qCWarning(lcRemoteWipe).noquote() << problem;
    // Reached after a failed notice too: there is no second attempt.
    deleteLater();
}

} // namespace Qiv
