/*
 * Stores the shared account pointer; a later call replaces it.
 */
#include "clientsideencryption.h"

namespace Qiv {

ClientSideEncryption::ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const QSharedPointer<Account> &account)
{
    _account = account;
}

} // namespace Qiv
