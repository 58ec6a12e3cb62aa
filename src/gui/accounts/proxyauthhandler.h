#pragma once

#include "keychain/keychainbackend.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <memory>

class QSettings;

namespace Qiv {

class ConfigFile;
class ProxyAuthDialog;

/// Answers the proxies that ask the accounts' network access managers for credentials. It keeps
/// the credentials of the current proxy ("host:port") in memory, loads them from storage (the
/// user name in the settings file's "Proxy/Credentials" group, the password in the keychain) and
/// otherwise asks the user with ProxyAuthDialog, storing what the user entered. Credentials that a
/// manager got and that the proxy refuses again are dropped, and the dialog asks anew. Proxies that
/// the account or the global settings name explicitly, and a proxy whose dialog the user cancelled,
/// get no credentials.
///
/// The answer must be given inside the manager's signal, so the keychain and the dialog are awaited
/// in nested event loops, during which further requests may arrive and share the same dialog or
/// keychain read. While the dialog is open, socket notifiers are not served: network traffic pauses.
/// An account (and its manager) that goes away during a wait is released only after the wait.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

    /// The dialog, once a proxy has needed the user's answer (for tests that fill it).
    [[nodiscard]] ProxyAuthDialog *dialog() const;

public Q_SLOTS:
    /// Fills the authenticator, or leaves it alone when no credentials are to be given. The sender
    /// is the account whose manager asks.
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

Q_SIGNALS:
    /// The running keychain job has finished (wakes the calls that wait for it).
    void keychainJobFinished();

private Q_SLOTS:
    void slotSenderDestroyed(QObject *object);

private:
    ProxyAuthHandler();

    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();
    [[nodiscard]] QString keychainUsernameKey() const;
    [[nodiscard]] QString keychainPasswordKey() const;
    /// Starts a keychain request whose answer lands in _keychainReply and wakes the waiters.
    void startKeychainJob(const KeychainBackend::Request &request);
    /// Runs a nested event loop until the signal of the sender comes, counting the wait.
    template<typename Sender, typename Signal>
    void execAwait(const Sender *sender, Signal signal, int &counter,
        QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    /// The answer of the running (or last) keychain job; unset while one runs.
    std::optional<KeychainBackend::Reply> _keychainReply;
    std::unique_ptr<ConfigFile> _configFile;
    QSet<QObject *> _gaveCredentialsTo;
};

} // namespace Qiv
