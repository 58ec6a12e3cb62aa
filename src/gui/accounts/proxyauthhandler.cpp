/*
 * One handler serves all accounts, so its members describe a single current proxy and are shared
 * by calls that can nest: while one call waits in an event loop, another can enter
 * handleProxyAuthenticationRequired(). The two counters tell a call whether to start a prompt or
 * keychain job or to join a wait. Credentials are sought in memory, then in the keychain, then
 * from the user, and _blocked closes that path until a different proxy asks.
 */
#include "accounts/proxyauthhandler.h"

#include "account/account.h"
#include "accounts/proxyauthdialog.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>

namespace Qiv {

Q_LOGGING_CATEGORY(lcProxyAuth, "corvyn.gui.credentials.proxy", QtInfoMsg)

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

// _settings is created in the body because its path comes from _configFile, which is declared
// later and so is initialised later. The two groups stay open for the object's lifetime, so all
// keys below are relative to them.
ProxyAuthHandler::ProxyAuthHandler()
    : _configFile(std::make_unique<ConfigFile>())
{
    _settings = std::make_unique<QSettings>(_configFile->configFile(), QSettings::IniFormat);
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    // The dialog has no parent that would delete it. If it is gone already, the QPointer is null
    // and the delete does nothing.
    delete _dialog;
}

ProxyAuthDialog *ProxyAuthHandler::dialog() const
{
    return _dialog;
}

// The counter is raised only while the loop runs, so a value above 0 means that some call is
// waiting. One signal quits all loops that wait for it, but they return innermost first: an outer
// call goes on only after the inner ones are done.
template<typename Sender, typename Signal>
void ProxyAuthHandler::execAwait(
    const Sender *sender, Signal signal, int &counter, QEventLoop::ProcessEventsFlags flags)
{
    if (!sender)
        return;
    QEventLoop waitLoop;
    connect(sender, signal, &waitLoop, &QEventLoop::quit);
    ++counter;
    waitLoop.exec(flags);
    --counter;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    // Neither the account nor its manager may go inside the nested event loops below, while the
    // manager's signal emission is still on the stack: the references keep them until this call
    // returns (the manager is then deleted later, the account may go with the emission's sender).
    const auto account = qobject_cast<Account *>(sender());
    const AccountPtr keepAccount = account ? account->sharedFromThis() : AccountPtr();
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());

    // Another proxy discards everything known about the previous one, a block included. If the
    // user cancelled for "a:8080" and "b:3128" asks next, a later request of "a:8080" opens the
    // dialog again. Whether the proxy is set explicitly is tested only at this change, so the
    // result holds as long as the key stays the same.
    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();

        const auto isExplicit
            = [](int type) { return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy; };
        if (account && isExplicit(account->proxyType()))
            _blocked = true;
        else if (isExplicit(_configFile->proxyType()))
            _blocked = true;
    }
    if (_blocked)
        return;

    const QSharedPointer<QNetworkAccessManager> keepManager
        = account ? account->sharedNetworkAccessManager() : QSharedPointer<QNetworkAccessManager>();
    QPointer<QNetworkAccessManager> sendingManager = keepManager.data();
    if (!sendingManager)
        qCWarning(lcProxyAuth) << "Could not get the sending QNAM for" << sender();

    qCInfo(lcProxyAuth) << "Proxy auth required for" << key << proxy.type();

    // The proxy has refused the credentials if the authenticator already carries a user or this
    // manager was answered before. While any call waits, the test is skipped: the members are just
    // being filled, and clearing them would lose the answer.
    bool invalidated = false;
    if (_waitingForDialog == 0 && _waitingForKeychain == 0
        && (!authenticator->user().isEmpty() || (sendingManager && _gaveCredentialsTo.contains(sendingManager)))) {
        qCInfo(lcProxyAuth) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    // A user name alone does not prove that the credentials are complete: getCredsFromKeychain()
    // sets it before the password has arrived. Hence a call that comes during a keychain wait
    // joins that wait. After a refusal the keychain is passed over, as it may return the same
    // credentials again.
    if (_username.isEmpty() || _waitingForKeychain > 0) {
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                // Without the block, each further request through this proxy would open the dialog
                // again.
                _blocked = true;
                return;
            }
        }
    }
    qCInfo(lcProxyAuth) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sendingManager) {
        _gaveCredentialsTo.insert(sendingManager);
        connect(
            sendingManager, &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

// The set holds bare addresses. Without the removal, a new manager at the same address would pass
// for one that was already answered.
void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    _gaveCredentialsTo.remove(object);
}

void ProxyAuthHandler::startKeychainJob(const KeychainBackend::Request &request)
{
    // An empty reply marks a job as running. The answer is stored before the signal, so that the
    // woken calls find it.
    _keychainReply.reset();
    KeychainBackend::current().start(request, this, [this](const KeychainBackend::Reply &reply) {
        _keychainReply = reply;
        Q_EMIT keychainJobFinished();
    });
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    // With the dialog open, false sends the caller on to getCredsFromDialog(), where it joins the
    // wait for the user.
    if (_waitingForDialog > 0)
        return false;

    qCDebug(lcProxyAuth) << "trying to load" << _proxy;

    if (_waitingForKeychain == 0) {
        _username = _settings->value(keychainUsernameKey()).toString();
        if (_username.isEmpty())
            return false;
        startKeychainJob({KeychainBackend::Operation::Read, Theme::instance()->appName(), keychainPasswordKey(), {}});
    }
    // The loop tests the reply, not the wake-up: an answer that is already there needs no wait,
    // and waking without one leads to another wait.
    while (!_keychainReply)
        execAwait(this, &ProxyAuthHandler::keychainJobFinished, _waitingForKeychain);

    if (_keychainReply->error == QKeychain::NoError) {
        qCInfo(lcProxyAuth) << "got creds for" << _proxy << "from keychain";
        _password = QString::fromUtf8(_keychainReply->data);
        return true;
    }

    // The caller takes a non-empty user name for usable credentials, so a name without its
    // password must not stay. A missing entry is an ordinary case and gives no warning.
    _username.clear();
    if (_keychainReply->error != QKeychain::EntryNotFound)
        qCWarning(lcProxyAuth) << "ReadPasswordJob failed with" << _keychainReply->errorString;
    return false;
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    // Only the first call resets and opens the dialog; a reset by a later one would wipe what the
    // user is typing.
    if (_waitingForDialog == 0) {
        // Made for the first proxy that needs the user's answer: the start-up of an account makes
        // no window that it does not show.
        if (!_dialog)
            _dialog = new ProxyAuthDialog;
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        _dialog->open();
    }

    if (_dialog)
        execAwait(_dialog.data(), &QDialog::finished, _waitingForDialog, QEventLoop::ExcludeSocketNotifiers);

    // The dialog may have been deleted during the wait, so the pointer is tested again.
    if (_dialog && _dialog->result() == QDialog::Accepted) {
        qCInfo(lcProxyAuth) << "got creds for" << _proxy << "from dialog";
        _username = _dialog->username();
        _password = _dialog->password();
        return true;
    }
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    // Starting a job resets _keychainReply, which would take the answer away from the calls that
    // wait for it.
    if (_waitingForKeychain > 0)
        return;

    qCInfo(lcProxyAuth) << "storing" << _proxy;
    // The user name is needed to find the password again: getCredsFromKeychain() gives up without
    // it. If storing the password fails, that is only logged, and the credentials in memory stay
    // in use.
    _settings->setValue(keychainUsernameKey(), _username);
    _settings->sync();

    startKeychainJob(
        {KeychainBackend::Operation::Write, Theme::instance()->appName(), keychainPasswordKey(), _password.toUtf8()});
    while (!_keychainReply)
        execAwait(this, &ProxyAuthHandler::keychainJobFinished, _waitingForKeychain);
    if (_keychainReply->error != QKeychain::NoError)
        qCWarning(lcProxyAuth) << "WritePasswordJob failed with" << _keychainReply->errorString;
}

// For the proxy "proxy.lan:3128" the key is "proxy.lan:3128/username"; QSettings takes the part
// before the slash as a subgroup.
QString ProxyAuthHandler::keychainUsernameKey() const
{
    return QStringLiteral("%1/username").arg(_proxy);
}

QString ProxyAuthHandler::keychainPasswordKey() const
{
    return QStringLiteral("%1/password").arg(_proxy);
}

} // namespace Qiv

#include "moc_proxyauthhandler.cpp"
