#pragma once

#include "services/clientstatusreportingcommon.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVariantMap>

namespace Qiv {

class Account;
class ClientStatusReportingDatabase;
class JsonApiJob;

/// Sends the counters of one account's status-report store to the server's diagnostics endpoint
/// (PUT "ocs/v2.php/apps/security_guard/diagnostics") at most once per report interval: a timer
/// tries every try interval, and a try sends when the last accepted report is old enough, the store
/// holds records and no report is on its way. An accepted report (HTTP and OCS status 0, 200, 201
/// or 204; 0 is a request that ended without a reply) empties the store and remembers the time.
class ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT
public:
    ClientStatusReportingNetwork(
        Account *account, const QSharedPointer<ClientStatusReportingDatabase> database, QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    /// Starts the send timer; does nothing once it runs.
    void init();
    [[nodiscard]] bool isInitialized() const;

    /// Milliseconds between two tries (120000); read by init().
    static int clientStatusReportingTrySendTimerInterval;
    /// Milliseconds that must pass after an accepted report before the next one (86400000).
    static quint64 repordSendIntervalMs;

    /// The category under which an event kind is reported; empty, with a warning, for none.
    [[nodiscard]] static QByteArray classifyStatus(ClientStatusReportingStatus status);

private Q_SLOTS:
    void sendReportToServer();

private:
    [[nodiscard]] QVariantMap prepareReport() const;
    void reportToServerSentSuccessfully();

    Account *_account = nullptr;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _clientStatusReportingSendTimer;
    /// The report on its way, if any: a try while it runs sends nothing.
    QPointer<JsonApiJob> _sendingJob;
};

} // namespace Qiv
