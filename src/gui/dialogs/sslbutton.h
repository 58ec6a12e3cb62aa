#pragma once

#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

class QMenu;

namespace Qiv {

class AccountState;

/// Shows how an account's connection to its server is secured: a closed lock with the cipher as
/// tooltip for https, a broken lock otherwise. Its menu, rebuilt each time it opens from what the
/// account recorded at its last server check, lists the server version, the TLS parameters and the
/// server's certificate chain from the root down, each certificate a submenu with its details.
/// GUI thread only.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    /// Hides the button unless the state is connected; then shows it, remembers the state and sets
    /// icon and tooltip. The menu follows when it next opens.
    void updateAccountState(AccountState *accountState);

public Q_SLOTS:
    void slotUpdateMenu();

private:
    QMenu *buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved,
        int pos, const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace Qiv
