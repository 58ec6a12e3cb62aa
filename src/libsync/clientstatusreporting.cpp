/*
 * Stores the account pointer that is passed to its constructor.
 */
#include "clientstatusreporting.h"

namespace Qiv {

ClientStatusReporting::ClientStatusReporting(Account *account)
    : _account(account)
{
}

} // namespace Qiv
