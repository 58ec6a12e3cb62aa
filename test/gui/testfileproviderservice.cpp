// What File Provider extensions report to the program's service: sync statuses from other threads,
// recorded per account before they are signalled on the GUI thread, and file-actions requests.
#include "accounts/accountmanager.h"
#include "guitestmain.h"
#include "integration/fileproviderservice.h"
#include "networkjobtesthelpers.h"

#include <QSignalSpy>
#include <QTest>
#include <thread>

using namespace Qiv;
using namespace Qiv::Mac;

namespace {

// Both ends of the tests use this identifier: it is set on the account, and each report meant for
// that account carries it. It is the only link between the two, as a report names no user.
const QString domain = QStringLiteral("0c3e8f5a-1b2c-4d5e-8f90-123456789012");

} // namespace

// The account is made once and stays registered for all tests, while each test makes its own
// service, so that no status recorded by one test is seen by the next.
class TestFileProviderService : public QObject
{
    Q_OBJECT

private:
    AccountPtr _account;

private Q_SLOTS:
    void initTestCase()
    {
        // Queued calls and signal spies carry their arguments as meta-types, so the status type is
        // registered before any service can signal one.
        qRegisterMetaType<SyncResult::Status>();
        _account = TestHelpers::makeAccount(
            QUrl(QStringLiteral("https://cloud.example.org:8443")), nullptr, QStringLiteral("alice"));
        // Without the identifier on the account, `reportSyncStatus` would find nobody for the
        // domain and `report` would wait in vain for its signal.
        _account->setFileProviderDomainIdentifier(domain);
        QVERIFY(AccountManager::instance()->addAccount(_account));
    }

    void report_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SyncResult::Status>("status");
        QTest::newRow("preparing") << "SYNC_PREPARING" << SyncResult::SyncPrepare;
        QTest::newRow("started") << "SYNC_STARTED" << SyncResult::SyncRunning;
        QTest::newRow("finished") << "SYNC_FINISHED" << SyncResult::Success;
        QTest::newRow("failed is a problem, not an error") << "SYNC_FAILED" << SyncResult::Problem;
        QTest::newRow("paused") << "SYNC_PAUSED" << SyncResult::Paused;
        // The texts are matched with their case. One that is not known is not dropped: it is
        // recorded and signalled as Undefined, replacing the status before it.
        QTest::newRow("lower case") << "sync_started" << SyncResult::Undefined;
    }

    // Reported on another thread, like the extension's calls; the listener on the GUI thread reads
    // the new status from the table.
    void report()
    {
        QFETCH(QString, text);
        QFETCH(SyncResult::Status, status);
        FileProviderService service(AccountManager::instance());
        QCOMPARE(service.latestReceivedSyncStatusForAccount(_account), SyncResult::Undefined);
        // Error is the result of no row, so a row passes only if the report really overwrote it.
        // Left at Undefined, the lower-case row could not tell a recorded status from an untouched
        // table.
        service.setLatestReceivedSyncStatus(_account->userIdAtHostWithPort(), SyncResult::Error);

        QList<std::pair<SyncResult::Status, SyncResult::Status>> seen; // signalled, then read
        // The table is read inside the slot, because a read after the wait could not tell whether
        // the status was stored before or after the signal. For "SYNC_FAILED" the pair has to be
        // Problem and Problem; a late store would give Problem and Error.
        connect(&service, &FileProviderService::syncStateChanged, this,
            [&](const AccountPtr &account, SyncResult::Status signalled) {
                QCOMPARE(QThread::currentThread(), thread());
                QCOMPARE(account, _account);
                seen.append({signalled, service.latestReceivedSyncStatusForAccount(account)});
            });
        // The warning is announced before the report that causes it, and only for the row that
        // causes it, since an announced message that never comes fails the test.
        if (status == SyncResult::Undefined)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unknown sync state received:")));
        std::thread extension([&service, text] { service.reportSyncStatus(text, domain); });
        // The thread is joined before anything can leave the function, as it uses the local
        // service by reference. The signal may still be waiting in the event loop then, which
        // QTRY_COMPARE runs.
        extension.join();
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0), std::make_pair(status, status));
        QCOMPARE(service.latestReceivedSyncStatusForAccount(_account), status);
    }

    void reportOfAnUnknownDomainChangesNothing()
    {
        FileProviderService service(AccountManager::instance());
        QSignalSpy changed(&service, &FileProviderService::syncStateChanged);
        QTest::ignoreMessage(
            QtWarningMsg, "No account state found for domain identifier: \"11111111-2222-3333-4444-555555555555\"");
        service.reportSyncStatus(
            QStringLiteral("SYNC_STARTED"), QStringLiteral("11111111-2222-3333-4444-555555555555"));
        QCoreApplication::sendPostedEvents(); // the report's turn on the GUI thread
        QCOMPARE(changed.size(), 0);
        QCOMPARE(service.latestReceivedSyncStatusForAccount(_account), SyncResult::Undefined);
    }

    void fileActionsRequest()
    {
        FileProviderService service(AccountManager::instance());
        QSignalSpy requested(&service, &FileProviderService::showFileActionsDialog);
        std::thread extension([&service] {
            service.presentFileActions(QStringLiteral("00000042"), QStringLiteral("/Users/alice/Report.pdf"),
                QStringLiteral("/Documents/Report.pdf"), domain);
            // A request without any content is passed on as well, with four empty strings, and
            // comes after the first because one thread sends both.
            service.presentFileActions({}, {}, {}, {});
        });
        extension.join();
        QTRY_COMPARE(requested.size(), 2);
        QCOMPARE(requested.at(0),
            (QVariantList {QStringLiteral("00000042"), QStringLiteral("/Users/alice/Report.pdf"),
                QStringLiteral("/Documents/Report.pdf"), domain}));
        QCOMPARE(requested.at(1), (QVariantList {QString(), QString(), QString(), QString()}));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileProviderService)
#include "testfileproviderservice.moc"
