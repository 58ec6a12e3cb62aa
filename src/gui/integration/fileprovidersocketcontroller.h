#pragma once

#include "accounts/accountstate.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QLocalSocket;

namespace Qiv::Mac {

/// The program's end of one File Provider extension's connection to the socket server: a line
/// protocol in UTF-8, one message per line, the program speaking first.
///
/// start() asks the extension for its domain ("SEND_FILE_PROVIDER_DOMAIN_IDENTIFIER"); its reply
/// ("FILE_PROVIDER_DOMAIN_IDENTIFIER_REQUEST_REPLY:<identifier>") binds the controller to the
/// account of that domain, which is then sent the ignore list ("IGNORE_LIST:" and the patterns joined
/// by "_~IL$~_") and, while the account is connected, its details ("ACCOUNT_DETAILS:" and user agent,
/// user, WebDAV user id, server URL and password joined by "~"). Afterwards the controller follows
/// the account: Connected sends the details again, signed out, redirect, asking for credentials and
/// terms of service to accept send "ACCOUNT_NOT_AUTHENTICATED".
///
/// Details go only to a trusted peer (decided by the server when the connection came in), and
/// never when one of the first four fields holds the separator "~", which would shift the fields;
/// the password may hold it, as the last field. No log line shows the details.
class FileProviderSocketController : public QObject
{
    Q_OBJECT
public:
    /// Finds the account state of a domain identifier; null when no account has that domain. Without
    /// a lookup, no domain has an account.
    using AccountLookup = std::function<AccountStatePtr(const QString &domainIdentifier)>;

    /// Drives `socket` (not owned). `peerTrusted` says whether the peer may be sent account details.
    FileProviderSocketController(QLocalSocket *socket, bool peerTrusted, AccountLookup lookup, QObject *parent);

    /// The account the extension named, null before its reply or when no account has its domain.
    [[nodiscard]] AccountStatePtr accountState() const { return _accountState; }

    /// The identifier the account manager is asked for when an extension replies with `received`:
    /// an identifier that is no domain UUID and ends in a hyphen and a positive decimal number of 32
    /// bits is read as "host-port" of a user id at host, and the hyphen becomes ":".
    [[nodiscard]] static QString lookupIdentifier(const QString &received);

Q_SIGNALS:
    /// The socket is being destroyed; `socket` only identifies it.
    void socketDestroyed(const QObject *socket);

public Q_SLOTS:
    void sendMessage(const QString &message) const;
    void start();

private Q_SLOTS:
    void slotOnDisconnected();
    void slotSocketDestroyed(const QObject *object);
    void slotReadyRead();
    void slotAccountStateChanged(Qiv::AccountState::State state) const;
    void parseReceivedLine(const QString &receivedLine);
    void requestFileProviderDomainInfo() const;
    void sendAccountDetails() const;
    void sendNotAuthenticated() const;
    void sendIgnoreList() const;

private:
    QPointer<QLocalSocket> _socket;
    bool _peerTrusted;
    AccountLookup _lookup;
    AccountStatePtr _accountState;
};

} // namespace Qiv::Mac
