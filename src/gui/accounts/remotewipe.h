#pragma once

#include "account/account.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace Qiv {

class AccountManager;
class AccountState;
class LocalDataWiper;

/// The client side of the server's remote wipe for one account. When the account's credentials are
/// refused, it posts the app password to "/index.php/core/wipe/check". When the server orders a
/// wipe, the local data wiper it was given (LocalDataWiper: the folder manager) removes the account's
/// folders with their data, the account is deleted from the account registry that registered it,
/// and "/index.php/core/wipe/success" is told, once.
/// Without a wiper the account is deleted at once.
/// Otherwise the account state asks the user for new credentials.
///
/// Both requests carry only the form body "token=<app password>": no credentials, no cookies. They
/// go only to the account's own server URL, with the account's TLS configuration, and never follow
/// a redirect (a redirected check counts as "no wipe"). An account on plain http is warned about
/// once in the log.
///
/// Made by its account state without a parent; it holds the state and the account weakly, and
/// deletes itself once the success notice was answered, or when its account is removed or its
/// account state destroyed without a wipe.
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    explicit RemoteWipe(AccountState *accountState, QObject *parent = nullptr);
    ~RemoteWipe() override;

    /// What removes the account's local data before the account is deleted; the account manager
    /// hands the program's to every account state it registers. Given once; later calls change
    /// nothing.
    void setLocalDataWiper(LocalDataWiper *wiper);
    /// The account registry that registers the account state, from which a wipe deletes the account
    /// and whose removal of the account ends this object. Given once; later calls change nothing.
    void setAccountManager(AccountManager *accounts);

Q_SIGNALS:
    /// The server ordered the wipe; the local data wiper removes the account's folders.
    void authorized(Qiv::AccountState *accountState);

public Q_SLOTS:
    void startCheckJobWithAppPassword(const QString &appPassword);

private Q_SLOTS:
    void slotCheckJob();
    void slotWipeDone(Qiv::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    /// Posts the token to the endpoint below the server URL, with the TLS configuration.
    QNetworkReply *post(const QString &endpoint);
    void deleteAccount();

    QPointer<AccountState> _accountState;
    QWeakPointer<Account> _account;
    QString _appPassword;
    /// Kept from the account for the success notice, which is sent while the account goes.
    QUrl _serverUrl;
    QSslConfiguration _sslConfiguration;
    QPointer<LocalDataWiper> _wiper;
    QPointer<AccountManager> _accountManager;
    bool _warnedAboutHttp = false;
    bool _notifying = false;
    QNetworkAccessManager *_networkManager;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
};

} // namespace Qiv
