#pragma once

#include "services/clientstatusreportingcommon.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>
#include <memory>

namespace Qiv {

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

/// The per-account recorder of client status events. The account holds one while the server
/// enables diagnostics. It opens the account's store and, when that worked, starts the sender that
/// reports the counters to the server; when the store did not open it records nothing.
class ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();
    ClientStatusReporting(const ClientStatusReporting &) = delete;
    ClientStatusReporting &operator=(const ClientStatusReporting &) = delete;

    /// Records one occurrence of the event kind; a value outside the kinds is logged and dropped.
    void reportClientStatus(ClientStatusReportingStatus status) const;

    /// Whether the store opened and the sender runs.
    [[nodiscard]] bool isInitialized() const { return _isInitialized; }

private:
    bool _isInitialized = false;
    QHash<int, QByteArray> _statusStrings;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    std::unique_ptr<ClientStatusReportingNetwork> _reporter;
};

} // namespace Qiv
