// The client status reports: the per-account SQLite store (its file, the counting upsert, the
// names digest that empties it, refused values) and the sender that reports it to the server's
// diagnostics endpoint at most once per interval.
#include "account/account.h"
#include "configfolders.h"
#include "davtesthelpers.h"
#include "services/clientstatusreporting.h"
#include "services/clientstatusreportingdatabase.h"
#include "services/clientstatusreportingnetwork.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
const QString diagnosticsPath = QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics");
const QVariantMap diagnosticsCapabilities {{"security_guard", QVariantMap {{"diagnostics", true}}}};

/// Reads a store's file with a connection of its own, as another program would.
class StoreFile
{
public:
    explicit StoreFile(const QString &path)
        : _name(QStringLiteral("reader-%1").arg(++counter()))
    {
        auto database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _name);
        database.setDatabaseName(path);
        _open = database.open();
    }
    ~StoreFile()
    {
        QSqlDatabase::database(_name).close();
        QSqlDatabase::removeDatabase(_name);
    }
    StoreFile(const StoreFile &) = delete;
    StoreFile &operator=(const StoreFile &) = delete;

    [[nodiscard]] bool isOpen() const { return _open; }
    /// Each row of the query, its columns joined by "|".
    [[nodiscard]] QStringList rows(const QString &sql) const
    {
        QSqlQuery query(QSqlDatabase::database(_name));
        QStringList rows;
        if (!query.exec(sql))
            return {QStringLiteral("error: ") + sql};
        while (query.next()) {
            QStringList columns;
            for (int i = 0; i < query.record().count(); ++i)
                columns.append(query.value(i).toString());
            rows.append(columns.join(u'|'));
        }
        return rows;
    }
    void exec(const QString &sql) const { QSqlQuery(QSqlDatabase::database(_name)).exec(sql); }

private:
    static int &counter()
    {
        static int value = 0;
        return value;
    }
    QString _name;
    bool _open = false;
};

QString expectedPath(const QString &user, const QUrl &url)
{
    const QByteArray digest
        = QCryptographicHash::hash(QStringLiteral("%1@%2").arg(user, url.toString()).toUtf8(), QCryptographicHash::Md5);
    return Qiv::ConfigFile().configPath() + QStringLiteral(".userdata_") + QString::fromLatin1(digest.left(6).toHex())
        + QStringLiteral(".db");
}

ClientStatusReportingRecord record(const QByteArray &name, int status, quint64 lastOccurrence)
{
    ClientStatusReportingRecord record;
    record._name = name;
    record._status = status;
    record._lastOccurrence = lastOccurrence;
    return record;
}
} // namespace

class TestClientStatusReporting : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporaryConfigFolders> _folders;

private Q_SLOTS:
    void init()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 120000;
        ClientStatusReportingNetwork::repordSendIntervalMs = 86400000;
    }

    void cleanup()
    {
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 120000;
        ClientStatusReportingNetwork::repordSendIntervalMs = 86400000;
        _folders.reset();
    }

    void namesAndCategories()
    {
        QCOMPARE(clientStatusstatusStringFromNumber(ClientStatusReportingStatus::DownloadErrorConflictCaseClash),
            QByteArray("DownloadError.CONFLICT_CASECLASH"));
        QCOMPARE(clientStatusstatusStringFromNumber(ClientStatusReportingStatus::UploadResultVirusDetected),
            QByteArray("UploadResult.VIRUS_DETECTED"));
        QTest::ignoreMessage(QtWarningMsg, "Invalid status: 7");
        QCOMPARE(clientStatusstatusStringFromNumber(ClientStatusReportingStatus::Count), QByteArray());
        const QList<QByteArray> categories {
            "sync_conflicts", "sync_conflicts", "problems", "problems", "e2ee_errors", "problems", "virus_detected"};
        for (int status = 0; status < int(ClientStatusReportingStatus::Count); ++status)
            QCOMPARE(ClientStatusReportingNetwork::classifyStatus(ClientStatusReportingStatus(status)),
                categories.at(status));
        // The digest of the names and their number, as a file written by an older program holds it.
        QByteArray names;
        for (int status = 0; status < int(ClientStatusReportingStatus::Count); ++status)
            names += clientStatusstatusStringFromNumber(ClientStatusReportingStatus(status));
        QCOMPARE(ClientStatusReportingDatabase::statusNamesHash(),
            QCryptographicHash::hash(QByteArray(names + "7"), QCryptographicHash::Md5).toHex());
    }

    void oneFilePerUserAndServer()
    {
        const QUrl server(QStringLiteral("http://127.0.0.1:8080/cloud/"));
        const auto alice = makeAccount(server, new TestCredentials(QStringLiteral("alice")));
        const auto bob = makeAccount(server, new TestCredentials(QStringLiteral("bob")));
        const auto aliceElsewhere = makeAccount(
            QUrl(QStringLiteral("https://files.example.org/")), new TestCredentials(QStringLiteral("alice")));
        QCOMPARE(
            ClientStatusReportingDatabase::makeDbPath(alice.data()), expectedPath(QStringLiteral("alice"), server));
        QVERIFY(ClientStatusReportingDatabase::makeDbPath(alice.data())
            != ClientStatusReportingDatabase::makeDbPath(bob.data()));
        QVERIFY(ClientStatusReportingDatabase::makeDbPath(alice.data())
            != ClientStatusReportingDatabase::makeDbPath(aliceElsewhere.data()));

        {
            ClientStatusReporting aliceReporting(alice.data());
            ClientStatusReporting bobReporting(bob.data());
            QVERIFY(aliceReporting.isInitialized());
            aliceReporting.reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
            aliceReporting.reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
            bobReporting.reportClientStatus(ClientStatusReportingStatus::UploadErrorServerError);
        }
        StoreFile aliceFile(ClientStatusReportingDatabase::makeDbPath(alice.data()));
        StoreFile bobFile(ClientStatusReportingDatabase::makeDbPath(bob.data()));
        QVERIFY(aliceFile.isOpen());
        QCOMPARE(aliceFile.rows(QStringLiteral("SELECT name, status, count FROM clientstatusreporting")),
            QStringList {QStringLiteral("E2EeError.General|4|2")});
        QCOMPARE(bobFile.rows(QStringLiteral("SELECT name, status, count FROM clientstatusreporting")),
            QStringList {QStringLiteral("UploadError.SERVER_ERROR|5|1")});
        QCOMPARE(aliceFile.rows(QStringLiteral("SELECT value FROM keyvalue WHERE key = 'statusNamesHash'")),
            QStringList {QString::fromLatin1(ClientStatusReportingDatabase::statusNamesHash())});
        QVERIFY(!QFile::exists(ClientStatusReportingDatabase::makeDbPath(aliceElsewhere.data())));
    }

    void upsertCountsAndKeepsTheStatus()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1/")));
        ClientStatusReportingDatabase store(account.data());
        QVERIFY(store.isInitialized());
        QVERIFY(store.setClientStatusReportingRecord(record("Some.EVENT", 2, 1000)));
        QVERIFY(store.setClientStatusReportingRecord(record("Some.EVENT", 5, 2000)));
        const auto records = store.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()._name, QByteArray("Some.EVENT"));
        QCOMPARE(records.first()._status, 2);
        QCOMPARE(records.first()._count, quint64(2));
        QCOMPARE(records.first()._lastOccurrence, quint64(2000));
    }

    void invalidRecordsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<quint64>("lastOccurrence");
        QTest::newRow("empty name") << QByteArray() << 1 << quint64(1000);
        QTest::newRow("negative status") << QByteArray("Some.EVENT") << -1 << quint64(1000);
        QTest::newRow("no time") << QByteArray("Some.EVENT") << 1 << quint64(0);
    }

    void invalidRecordsAreRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, status);
        QFETCH(quint64, lastOccurrence);
        const auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1/")));
        ClientStatusReportingDatabase store(account.data());
        QTest::ignoreMessage(QtWarningMsg, "Failed to set ClientStatusReportingRecord");
        const auto result = store.setClientStatusReportingRecord(record(name, status, lastOccurrence));
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Invalid parameter"));
        QVERIFY(store.getClientStatusReportingRecords().isEmpty());
    }

    void invalidStatusesAreDropped_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("count") << int(ClientStatusReportingStatus::Count);
        QTest::newRow("negative") << -1;
    }

    void invalidStatusesAreDropped()
    {
        QFETCH(int, status);
        const auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1/")));
        ClientStatusReporting reporting(account.data());
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("Trying to report invalid status: %1").arg(status)));
        reporting.reportClientStatus(ClientStatusReportingStatus(status));
        StoreFile file(ClientStatusReportingDatabase::makeDbPath(account.data()));
        QCOMPARE(file.rows(QStringLiteral("SELECT * FROM clientstatusreporting")), QStringList());
    }

    void changedNamesEmptyTheStore()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1/")));
        {
            ClientStatusReporting reporting(account.data());
            reporting.reportClientStatus(ClientStatusReportingStatus::DownloadErrorServerError);
        }
        // The same program keeps the rows.
        {
            ClientStatusReportingDatabase store(account.data());
            QCOMPARE(store.getClientStatusReportingRecords().size(), 1);
        }
        // A file written with other kinds loses them before anything else is recorded.
        {
            StoreFile file(ClientStatusReportingDatabase::makeDbPath(account.data()));
            file.exec(QStringLiteral("UPDATE keyvalue SET value = 'older' WHERE key = 'statusNamesHash'"));
        }
        ClientStatusReportingDatabase store(account.data());
        QVERIFY(store.isInitialized());
        QVERIFY(store.getClientStatusReportingRecords().isEmpty());
        QCOMPARE(store.getStatusNamesHash(), ClientStatusReportingDatabase::statusNamesHash());
    }

    void schemaColumns()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1/")));
        ClientStatusReportingDatabase store(account.data());
        QCOMPARE(store.getTableColumns(QStringLiteral("clientstatusreporting")),
            QVector<QByteArray>({"name", "status", "count", "lastOccurrence"}));
        QVERIFY(store.addColumn(
            QStringLiteral("clientstatusreporting"), QStringLiteral("extra"), QStringLiteral("INTEGER"), true));
        QVERIFY(store.addColumn(
            QStringLiteral("clientstatusreporting"), QStringLiteral("extra"), QStringLiteral("INTEGER"), true));
        QCOMPARE(store.getTableColumns(QStringLiteral("clientstatusreporting")).size(), 5);
        StoreFile file(ClientStatusReportingDatabase::makeDbPath(account.data()));
        QCOMPARE(file.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name = "
                                          "'clientstatusreporting_extra'")),
            QStringList {QStringLiteral("clientstatusreporting_extra")});
    }

    void reportBody()
    {
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 10;
        DavServer dav;
        QVERIFY(dav.listening);
        dav.account->setCapabilities(diagnosticsCapabilities);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        for (const auto status : {ClientStatusReportingStatus::DownloadErrorConflictCaseClash,
                 ClientStatusReportingStatus::DownloadErrorConflictCaseClash,
                 ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters,
                 ClientStatusReportingStatus::DownloadErrorServerError,
                 ClientStatusReportingStatus::UploadErrorServerError})
            dav.account->reportClientStatus(status);

        QTRY_COMPARE(dav.server.requests("PUT", diagnosticsPath).size(), 1);
        const auto request = dav.server.requests("PUT", diagnosticsPath).first();
        QCOMPARE(request.query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        const QJsonObject report = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(report.keys(),
            QStringList({QStringLiteral("e2ee_errors"), QStringLiteral("problems"), QStringLiteral("sync_conflicts"),
                QStringLiteral("virus_detected")}));
        QCOMPARE(report.value(u"e2ee_errors").toObject(), QJsonObject());
        QCOMPARE(report.value(u"virus_detected").toObject(), QJsonObject());
        const QJsonObject conflicts = report.value(u"sync_conflicts").toObject();
        QCOMPARE(conflicts.value(u"count").toInteger(), 3);
        QVERIFY(conflicts.value(u"oldest").toInteger() >= before);
        const QJsonObject problems = report.value(u"problems").toObject();
        QCOMPARE(problems.keys(),
            QStringList({QStringLiteral("DownloadError.SERVER_ERROR"), QStringLiteral("UploadError.SERVER_ERROR")}));
        QCOMPARE(problems.value(u"UploadError.SERVER_ERROR").toObject().value(u"count").toInteger(), 1);
        QVERIFY(problems.value(u"UploadError.SERVER_ERROR").toObject().value(u"oldest").toInteger() >= before);

        // Accepted: the store is empty and remembers the time.
        ClientStatusReportingDatabase store(dav.account.data());
        QTRY_VERIFY(store.getClientStatusReportingRecords().isEmpty());
        QVERIFY(store.getLastSentReportTimestamp() >= quint64(before));
    }

    void replyDecidesWhetherRecordsGo_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ok") << 200 << 200 << true;
        QTest::newRow("created") << 200 << 201 << true;
        QTest::newRow("no content code") << 200 << 204 << true;
        QTest::newRow("refused in the envelope") << 200 << 403 << false;
        QTest::newRow("version 1 success code") << 200 << 100 << false;
        QTest::newRow("not found") << 404 << 404 << false;
        QTest::newRow("server error") << 500 << 500 << false;
        QTest::newRow("connection closed without reply") << 0 << 0 << true;
    }

    void replyDecidesWhetherRecordsGo()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, statusCode);
        QFETCH(bool, accepted);
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 10;
        DavServer dav;
        if (httpStatus == 0)
            dav.server.router().on("PUT", diagnosticsPath, respond(ServerResponse::closeConnection()));
        else
            dav.model.services().setDiagnosticsReply(httpStatus, statusCode);
        dav.account->setCapabilities(diagnosticsCapabilities);
        dav.account->reportClientStatus(ClientStatusReportingStatus::UploadResultVirusDetected);
        ClientStatusReportingDatabase store(dav.account.data());

        QTRY_VERIFY(!dav.server.requests("PUT", diagnosticsPath).isEmpty());
        if (accepted) {
            QTRY_VERIFY(store.getClientStatusReportingRecords().isEmpty());
            QVERIFY(store.getLastSentReportTimestamp() > 0);
        } else {
            // Sent again at a later try, the records kept meanwhile.
            QTRY_VERIFY(dav.server.requests("PUT", diagnosticsPath).size() >= 2);
            QCOMPARE(store.getClientStatusReportingRecords().size(), 1);
            QCOMPARE(store.getLastSentReportTimestamp(), quint64(0));
        }
    }

    void nothingSentBeforeTheInterval()
    {
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 10;
        DavServer dav;
        dav.account->setCapabilities(diagnosticsCapabilities);
        // No records: nothing to send, and no time stored.
        QVERIFY(waitPastTimersDueWithin(30));
        QCOMPARE(dav.server.requests("PUT", diagnosticsPath).size(), 0);

        dav.account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
        QTRY_COMPARE(dav.server.requests("PUT", diagnosticsPath).size(), 1);
        ClientStatusReportingDatabase store(dav.account.data());
        QTRY_VERIFY(store.getLastSentReportTimestamp() > 0);

        dav.account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
        QVERIFY(waitPastTimersDueWithin(50));
        QCOMPARE(dav.server.requests("PUT", diagnosticsPath).size(), 1);
        QCOMPARE(store.getClientStatusReportingRecords().size(), 1);

        // Once the interval has passed, the next try sends.
        ClientStatusReportingNetwork::repordSendIntervalMs = 0;
        QTRY_COMPARE(dav.server.requests("PUT", diagnosticsPath).size(), 2);
    }

    void noSecondReportWhileOneHangs()
    {
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 10;
        DavServer dav;
        dav.server.router().on("PUT", diagnosticsPath, respond(ServerResponse::hang()));
        dav.account->setCapabilities(diagnosticsCapabilities);
        dav.account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
        QTRY_COMPARE(dav.server.requests("PUT", diagnosticsPath).size(), 1);
        QVERIFY(waitPastTimersDueWithin(100));
        QCOMPARE(dav.server.requests("PUT", diagnosticsPath).size(), 1);
        QCOMPARE(dav.server.maxInFlight("PUT"), 1);
    }
};

QTEST_GUILESS_MAIN(TestClientStatusReporting)
#include "testclientstatusreporting.moc"
