/*
 * Stores the account it is given; signing in does nothing here.
 */
#include "app/accountstate.h"

namespace Qiv {

AccountState::AccountState(const AccountPtr &account)
    : _account(account)
{
}

void AccountState::trySignIn() { }

} // namespace Qiv

#include "moc_accountstate.cpp"
