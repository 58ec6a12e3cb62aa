#pragma once

#include "e2ee/clientsideencryptiontokenselector.h"

#include <QObject>
#include <QSharedPointer>
#include <QWeakPointer>

namespace Qiv {

class Account;

/// The end-to-end-encryption keys of one account. The account holds one and binds it right after
/// it is created; keys, certificates and their storage are added with the encryption subsystem.
class ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    ClientSideEncryption();

    /// Binds the object to its account (a weak reference: the account owns this object).
    void setAccount(const QSharedPointer<Account> &account);

    /// The hardware token chosen for the keys.
    [[nodiscard]] ClientSideEncryptionTokenSelector *usbTokenInformation();

Q_SIGNALS:
    void userCertificateNeedsMigrationChanged();

private:
    QWeakPointer<Account> _account;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
};

} // namespace Qiv
