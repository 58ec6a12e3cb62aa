#include "services/clientstatusreporting.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "corvyn.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
    : _account(account)
{
}

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    qCInfo(lcClientStatusReporting) << "Client status reported:" << static_cast<int>(status);
}

} // namespace Qiv
