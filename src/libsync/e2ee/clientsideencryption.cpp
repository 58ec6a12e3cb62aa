#include "e2ee/clientsideencryption.h"

namespace Qiv {

ClientSideEncryption::ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const QSharedPointer<Account> &account)
{
    _account = account;
}

ClientSideEncryptionTokenSelector *ClientSideEncryption::usbTokenInformation()
{
    return &_usbTokenInformation;
}

} // namespace Qiv
