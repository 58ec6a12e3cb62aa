/*
 * Turns a client event into a counter update in the account's store and keeps the sender that
 * shares this store. The constructor opens the store first and creates the sender only if that
 * worked; otherwise _isInitialized stays false and reportClientStatus() returns at once. A failed
 * write is logged and not passed on to the caller.
 */
#include "services/clientstatusreporting.h"

#include "services/clientstatusreportingdatabase.h"
#include "services/clientstatusreportingnetwork.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "corvyn.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    for (int status = 0; status < static_cast<int>(ClientStatusReportingStatus::Count); ++status)
        _statusStrings.insert(
            status, clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status)));

    _database = QSharedPointer<ClientStatusReportingDatabase>::create(account);
    if (!_database->isInitialized())
        return;
    _reporter = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    _isInitialized = _reporter->isInitialized();
}

ClientStatusReporting::~ClientStatusReporting()
{
    // The sender was given the store, so it goes before this object drops its own reference.
    _reporter.reset();
    _database.reset();
}

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (!_isInitialized)
        return;
    // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295, and Count,
    // which is 7, is refused as well.
    if (static_cast<unsigned int>(status) >= static_cast<unsigned int>(ClientStatusReportingStatus::Count)) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << static_cast<int>(status);
        return;
    }
    ClientStatusReportingRecord record;
    record._name = _statusStrings.value(static_cast<int>(status));
    record._status = static_cast<int>(status);
    record._lastOccurrence = quint64(QDateTime::currentMSecsSinceEpoch());
    if (const auto stored = _database->setClientStatusReportingRecord(record); !stored)
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << stored.error();
}

} // namespace Qiv
