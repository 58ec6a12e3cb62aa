/*
 * Turns the locally counted status events into one diagnostics report and clears them once the
 * server has taken it. A repeating timer started by init() drives sendReportToServer(), which
 * checks the time of the last accepted report, lets prepareReport() group the stored rows by
 * category and starts a PUT request. Only the reply handler leads on to
 * reportToServerSentSuccessfully(); a refused report leaves rows and time untouched, so a later
 * tick tries again with the counts gathered by then.
 */
#include "services/clientstatusreportingnetwork.h"

#include "account/account.h"
#include "jobs/ocs/jsonapijob.h"
#include "services/clientstatusreportingdatabase.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "corvyn.sync.clientstatusreportingnetwork", QtInfoMsg)

int ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 120000;
// One day. The try timer is much shorter, so a report goes out at the first tick after it is due,
// and a refused one is tried again about two minutes later instead of a day later.
quint64 ClientStatusReportingNetwork::repordSendIntervalMs = 86400000;

namespace {
const QByteArray syncConflictsCategory = QByteArrayLiteral("sync_conflicts");
const QByteArray problemsCategory = QByteArrayLiteral("problems");
const QByteArray virusDetectedCategory = QByteArrayLiteral("virus_detected");
const QByteArray e2eeErrorsCategory = QByteArrayLiteral("e2ee_errors");

bool isAcceptedCode(int code)
{
    return code == 0 || code == 200 || code == 201 || code == 204;
}
} // namespace

ClientStatusReportingNetwork::ClientStatusReportingNetwork(
    Account *account, const QSharedPointer<ClientStatusReportingDatabase> database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(database)
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork() = default;

void ClientStatusReportingNetwork::init()
{
    // A second run would connect the timeout again, and each tick would then call
    // sendReportToServer() twice.
    if (_isInitialized)
        return;
    _clientStatusReportingSendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(
        &_clientStatusReportingSendTimer, &QTimer::timeout, this, &ClientStatusReportingNetwork::sendReportToServer);
    _clientStatusReportingSendTimer.start();
    _isInitialized = true;
}

bool ClientStatusReportingNetwork::isInitialized() const
{
    return _isInitialized;
}

QByteArray ClientStatusReportingNetwork::classifyStatus(ClientStatusReportingStatus status)
{
    // There is no default branch, so a compiler can warn when a new kind is left out. Count, and a
    // stored number that matches no kind, end in the warning and the empty result, which
    // prepareReport() skips.
    switch (status) {
    case ClientStatusReportingStatus::DownloadErrorConflictCaseClash:
    case ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters:
        return syncConflictsCategory;
    case ClientStatusReportingStatus::DownloadErrorServerError:
    case ClientStatusReportingStatus::DownloadErrorVirtualFileHydrationFailure:
    case ClientStatusReportingStatus::UploadErrorServerError:
        return problemsCategory;
    case ClientStatusReportingStatus::E2EeErrorGeneral:
        return e2eeErrorsCategory;
    case ClientStatusReportingStatus::UploadResultVirusDetected:
        return virusDetectedCategory;
    case ClientStatusReportingStatus::Count:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << static_cast<int>(status);
    return {};
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    if (!_isInitialized) {
        qCWarning(lcClientStatusReportingNetwork)
            << "Could not send client status report to server. Status reporting is not initialized";
        return;
    }
    // The pointer clears itself when the job is deleted, which opens the way for the next try
    // without a reset here.
    if (_sendingJob) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because one is on its way";
        return;
    }
    // A stored time in the future wraps around to a huge difference: it counts as long past.
    const quint64 lastSent = _database->getLastSentReportTimestamp();
    const quint64 now = quint64(QDateTime::currentMSecsSinceEpoch());
    // With nothing sent yet the stored time is 0, so the difference is the whole time since 1970
    // and the first tick sends. After a report at time T, a tick at T + 86399999 is skipped and
    // one at T + 86400000 goes on.
    if (now - lastSent < repordSendIntervalMs) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because interval is not met";
        return;
    }
    const QVariantMap report = prepareReport();
    // Empty means that the store gave no rows: with at least one row the four categories are
    // present, even if none could be filled.
    if (report.isEmpty()) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because no records are queued";
        return;
    }

    const auto job
        = new JsonApiJob(_account->sharedFromThis(), QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics"));
    job->setBody(QJsonDocument::fromVariant(report));
    job->setVerb(SimpleApiJob::Verb::Put);
    // With this object as the context, a reply that arrives after its destruction calls nothing.
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (!isAcceptedCode(statusCode))
            return;
        const int codeFromJson = json.object()
                                     .value(QStringLiteral("ocs"))
                                     .toObject()
                                     .value(QStringLiteral("meta"))
                                     .toObject()
                                     .value(QStringLiteral("statuscode"))
                                     .toInt();
        if (isAcceptedCode(codeFromJson)) {
            reportToServerSentSuccessfully();
            return;
        }
        qCWarning(lcClientStatusReportingNetwork)
            << "Received error when sending client status report statusCode:" << statusCode
            << "codeFromJson:" << codeFromJson;
    });
    _sendingJob = job;
    job->start();
}

QVariantMap ClientStatusReportingNetwork::prepareReport() const
{
    const auto records = _database->getClientStatusReportingRecords();
    if (records.isEmpty())
        return {};

    QVariantMap report;
    QHash<QByteArray, QVariantMap> categories;
    // The four keys are put in up front, so a report names a category even when it has no events.
    for (const auto &category : {syncConflictsCategory, problemsCategory, virusDetectedCategory, e2eeErrorsCategory}) {
        report.insert(QString::fromLatin1(category), QVariantMap());
        categories.insert(category, QVariantMap());
    }

    for (const auto &record : records) {
        const QByteArray category = classifyStatus(static_cast<ClientStatusReportingStatus>(record._status));
        if (category.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:" << record._status;
            continue;
        }
        QVariantMap &entry = categories[category];
        // Problems are listed per event name, each with its own count; the other categories add
        // their kinds up into a single count.
        if (category == problemsCategory) {
            entry.insert(QString::fromUtf8(record._name),
                QVariantMap {
                    {QStringLiteral("count"), record._count}, {QStringLiteral("oldest"), record._lastOccurrence}});
        } else {
            // The first row of a category finds no count and starts from 0: rows with 3 and 2
            // occurrences give 3, then 5.
            const quint64 count = entry.value(QStringLiteral("count"), quint64(0)).toULongLong();
            entry.insert(QStringLiteral("count"), count + record._count);
            entry.insert(QStringLiteral("oldest"), record._lastOccurrence);
        }
        report.insert(QString::fromLatin1(category), entry);
    }
    return report;
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully()
{
    qCInfo(lcClientStatusReportingNetwork) << "Succesfully sent client status report";
    // A failed delete is only logged and the time is stored all the same: the next report then
    // waits the full interval and carries the remaining rows again.
    if (!_database->deleteClientStatusReportingRecords())
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    _database->setLastSentReportTimestamp(quint64(QDateTime::currentMSecsSinceEpoch()));
}

} // namespace Qiv
