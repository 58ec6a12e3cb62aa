// The account's file locks: one request per file and lock state at a time, the messages of failed
// requests, a request that never answers, and the journal's answers to "is it locked" and "may
// this user unlock it".
#include "account/account.h"
#include "davtesthelpers.h"
#include "journaltestsupport.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

namespace {

/// A WebDAV server with file locks, an account on it and the journal of a sync folder at the root.
struct LockServer
{
    // Docs/doc.txt has the same file name as the doc.txt at the root, which shows whether a
    // message names a file by its path or by its bare name.
    LockServer()
    {
        for (const auto &path :
            {QStringLiteral("doc.txt"), QStringLiteral("other.txt"), QStringLiteral("Docs/doc.txt")})
            dav.tree.addFile(path, 3);
    }

    // The etag is read from the server's tree at each call, so a repeated request passes the one
    // the file has by then. The lock type is fixed to a user lock.
    void request(const QString &path, LockStatus status)
    {
        dav.account->setLockFileState(path, QStringLiteral("/"), journal.dir.path(),
            QString::fromUtf8(dav.tree.item(path).etag), &journal.journal, status, LockOwnerType::UserLock);
    }

    // Locks and unlocks are added up, but only for the doc.txt at the root. Requests for other.txt
    // or Docs/doc.txt do not change this number.
    [[nodiscard]] qsizetype lockRequests() const
    {
        return dav.server.requests("LOCK", DavServer::davPath(QStringLiteral("doc.txt"))).size()
            + dav.server.requests("UNLOCK", DavServer::davPath(QStringLiteral("doc.txt"))).size();
    }

    /// Makes the answers to the requests of that method wait.
    void delay(const QByteArray &method, int msec)
    {
        dav.model.addFault(method, DavServer::davRoot + QLatin1Char('*'), Fault::delayed(msec), -1);
    }

    DavServer dav;
    TemporaryJournal journal;
};

// Builds the record in memory only, and the caller has to store it in a journal. The owner type is
// kept as a plain number, so a value outside the enum, such as the 7 in canBeUnlocked_data(), can
// be written too.
SyncJournalFileRecord lockedRecord(
    const QByteArray &path, LockOwnerType ownerType, const QString &ownerId, const QString &token, bool locked = true)
{
    auto record = makeRecord(path);
    record._etag = "e1";
    record._fileId = "00000001";
    record._remotePerm = RemotePermissions::fromDbValue("GWDNV");
    record._lockInfo.edit()._locked = locked;
    record._lockInfo.edit()._lockOwnerType = qint64(ownerType);
    record._lockInfo.edit()._lockOwnerId = ownerId;
    record._lockInfo.edit()._lockToken = token;
    return record;
}

} // namespace

// The tests fall into two groups. The first sends real requests through LockServer and compares
// the account's success and error signals with the requests the server counted. The second fills a
// journal and asks the account about it, with no test server running, so those answers can come
// from the journal alone.
class TestAccountLocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The second call is made while the first is still waiting for its answer. It must be dropped
    // with a warning and without a signal of its own, so one request and one success remain.
    void sameRequestRunsOnce()
    {
        LockServer server;
        QVERIFY(server.dav.listening);
        // The delay keeps the first request running when the second is made. Without it the test
        // would depend on how fast the server answers.
        server.delay("LOCK", 300);
        QSignalSpy success(server.dav.account.data(), &Account::lockFileSuccess);
        QSignalSpy errors(server.dav.account.data(), &Account::lockFileError);

        server.request(QStringLiteral("/doc.txt"), LockStatus::LockedItem);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("Already running a job with lockStatus: .*LockedItem.* for:  \"/doc.txt\"")));
        server.request(QStringLiteral("/doc.txt"), LockStatus::LockedItem);
        QTRY_COMPARE(success.size(), 1);
        // A second request could still be under way when the first success arrives, so the replies
        // are waited for before the requests are counted.
        QVERIFY(waitForRepliesHandled(server.dav.account));
        QCOMPARE(server.lockRequests(), 1);
        QCOMPARE(success.size(), 1);
        QVERIFY(errors.isEmpty());

        // Once the first one reported, the same request goes out again.
        server.request(QStringLiteral("/doc.txt"), LockStatus::LockedItem);
        // The spy is not cleared, so the totals go from 1 to 2 here.
        QTRY_COMPARE(success.size(), 2);
        QCOMPARE(server.lockRequests(), 2);
    }

    // A lock and an unlock of the same file do not block each other, because the lock state is
    // part of what makes two requests equal.
    void lockAndUnlockRunSideBySide()
    {
        LockServer server;
        QVERIFY(server.dav.listening);
        server.delay("LOCK", 300);
        server.delay("UNLOCK", 300);
        QSignalSpy success(server.dav.account.data(), &Account::lockFileSuccess);
        QSignalSpy errors(server.dav.account.data(), &Account::lockFileError);

        server.request(QStringLiteral("/doc.txt"), LockStatus::LockedItem);
        server.request(QStringLiteral("/doc.txt"), LockStatus::UnlockedItem);
        // Which request the server handles first is not fixed, and the unlock may fail if it comes
        // before the lock. The test therefore counts successes and errors together and asks only
        // that both calls report.
        QTRY_COMPARE(success.size() + errors.size(), 2);
        QCOMPARE(server.lockRequests(), 2);
    }

    // Both locks are requested while the answers are held back. If a running request blocked the
    // whole account and not just its file, the second call would be dropped and the count would
    // stay at 1.
    void otherFilesAreIndependent()
    {
        LockServer server;
        QVERIFY(server.dav.listening);
        server.delay("LOCK", 300);
        QSignalSpy success(server.dav.account.data(), &Account::lockFileSuccess);
        server.request(QStringLiteral("/doc.txt"), LockStatus::LockedItem);
        server.request(QStringLiteral("/other.txt"), LockStatus::LockedItem);
        QTRY_COMPARE(success.size(), 2);
    }

    // The lock state travels as an int and is turned back into the enum by the test. Only the
    // start of the message is compared, since the error text that follows "failed with error " is
    // not fixed here.
    void failureMessages_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requested");
        QTest::addColumn<bool>("lockedByBob");
        QTest::addColumn<QString>("expectedStart");

        // The owner has the id "bob" and the display name "Bob", and the message must show the
        // display name. An unlock refused because of someone else's lock gives the same text as a
        // lock.
        QTest::newRow("lock held by another user") << QStringLiteral("/doc.txt") << int(LockStatus::LockedItem) << true
                                                   << QStringLiteral("File doc.txt is already locked by Bob.");
        QTest::newRow("unlock of another user's lock")
            << QStringLiteral("/doc.txt") << int(LockStatus::UnlockedItem) << true
            << QStringLiteral("File doc.txt is already locked by Bob.");
        // The request names "/Docs/doc.txt", while the message has the path without its leading
        // slash but with the folder.
        QTest::newRow("failed lock in a folder")
            << QStringLiteral("/Docs/doc.txt") << int(LockStatus::LockedItem) << false
            << QStringLiteral("Lock operation on Docs/doc.txt failed with error ");
        QTest::newRow("failed unlock") << QStringLiteral("/doc.txt") << int(LockStatus::UnlockedItem) << false
                                       << QStringLiteral("Unlock operation on doc.txt failed with error ");
    }

    // The failure comes either from a lock held by Bob or from a server error, depending on the
    // row. Each request is sent twice, to check the message first and then that the failure
    // released the file.
    void failureMessages()
    {
        QFETCH(QString, path);
        QFETCH(int, requested);
        QFETCH(bool, lockedByBob);
        QFETCH(QString, expectedStart);

        LockServer server;
        QVERIFY(server.dav.listening);
        // The broken folder set up in the other branch covers only Docs. The "failed unlock" row
        // works on the doc.txt at the root and needs the handler further down to fail.
        if (lockedByBob)
            server.dav.tree.setLock(path, {QStringLiteral("bob"), QStringLiteral("Bob"), DavItem::UserLock, {}, {}});
        else
            server.dav.server.router().onPrefix(
                {}, DavServer::davRoot + QStringLiteral("/Docs"), respond(ServerResponse(500, "broken", "text/plain")));
        QSignalSpy success(server.dav.account.data(), &Account::lockFileSuccess);
        QSignalSpy errors(server.dav.account.data(), &Account::lockFileError);

        if (!lockedByBob && requested == int(LockStatus::UnlockedItem)) {
            // Unlocking a file that the server has no lock for is refused with 412 and a locked state.
            server.dav.server.router().onPrefix("UNLOCK", DavServer::davRoot,
                respond(ServerResponse(
                    412, "<d:prop xmlns:d=\"DAV:\"><x:lock xmlns:x=\"y\">1</x:lock></d:prop>", "application/xml")));
        }
        server.request(path, LockStatus(requested));
        QTRY_COMPARE(errors.size(), 1);
        const QString message = errors.first().first().toString();
        // QVERIFY2 prints the whole message on a mismatch, where a plain QVERIFY would show only
        // the expression.
        QVERIFY2(message.startsWith(expectedStart), qPrintable(message));
        QVERIFY(success.isEmpty());

        // The failed request no longer counts as running.
        server.request(path, LockStatus(requested));
        // If the first request still counted as running, this call would be dropped with a warning
        // and the number of errors would stay at 1.
        QTRY_COMPARE(errors.size(), 2);
    }

    void unansweredRequestDoesNotBlockTheFile_data()
    {
        QTest::addColumn<bool>("replaceConnection");
        // The job times out and reports the failure.
        QTest::newRow("server never answers") << false;
        // New credentials replace the network access manager, which aborts its running request: the
        // job reports the failure at once.
        QTest::newRow("request aborted with its connection") << true;
    }

    // A request without an answer must end in an error at some point, or the file could not be
    // locked again. Both rows take the same path afterwards: one error, no success, then a second
    // request that goes through.
    void unansweredRequestDoesNotBlockTheFile()
    {
        QFETCH(bool, replaceConnection);
        const int savedTimeout = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 1;
        // The timeout is static and shared by all jobs of the process. The guard puts it back even
        // when a failed check leaves the function early, so later tests are not affected.
        const auto restoreTimeout = qScopeGuard([savedTimeout] { AbstractNetworkJob::httpTimeout = savedTimeout; });
        LockServer server;
        QVERIFY(server.dav.listening);
        // Only the first LOCK is left hanging. The second must reach the normal lock handling, or
        // the success at the end could not happen.
        server.dav.server.router().onPrefix("LOCK", DavServer::davRoot, respond(ServerResponse::hang()), 1);
        QSignalSpy success(server.dav.account.data(), &Account::lockFileSuccess);
        QSignalSpy errors(server.dav.account.data(), &Account::lockFileError);

        server.request(QStringLiteral("/doc.txt"), LockStatus::LockedItem);
        // The request has to be at the server before the connection is replaced. Otherwise it
        // might be aborted before it was sent, and the count of 2 below would not hold.
        QTRY_COMPARE(server.lockRequests(), 1);
        if (replaceConnection)
            server.dav.account->setCredentials(new TestCredentials);
        QTRY_COMPARE(errors.size(), 1);
        QVERIFY(errors.first().first().toString().startsWith(
            QStringLiteral("Lock operation on doc.txt failed with error ")));
        QVERIFY(success.isEmpty());

        server.request(QStringLiteral("/doc.txt"), LockStatus::LockedItem);
        QTRY_COMPARE(success.size(), 1);
        QCOMPARE(server.lockRequests(), 2);
        // The lock on the server now belongs to alice, so the success signal stands for a lock
        // that was really set.
        QCOMPARE(server.dav.tree.item(QStringLiteral("doc.txt")).lock->ownerId, QStringLiteral("alice"));
    }

    // The locked flag alone decides the status. Bob's lock counts as locked although the account
    // belongs to another user, and a path without a record counts as unlocked.
    void lockStatusFromTheJournal()
    {
        TemporaryJournal journal;
        auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        QVERIFY(journal.journal.setFileRecord(
            lockedRecord("locked.txt", LockOwnerType::UserLock, QStringLiteral("bob"), QString())));
        QVERIFY(journal.journal.setFileRecord(
            lockedRecord("free.txt", LockOwnerType::UserLock, QString(), QString(), false)));

        QCOMPARE(account->fileLockStatus(&journal.journal, QStringLiteral("locked.txt")), LockStatus::LockedItem);
        QCOMPARE(account->fileLockStatus(&journal.journal, QStringLiteral("free.txt")), LockStatus::UnlockedItem);
        QCOMPARE(account->fileLockStatus(&journal.journal, QStringLiteral("unknown.txt")), LockStatus::UnlockedItem);
    }

    // The rule depends on the type of lock. A user lock needs a matching owner, an app lock is
    // refused even to its owner, and a token lock needs a token whoever owns it. A type outside
    // these three is allowed.
    void canBeUnlocked_data()
    {
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("ownerId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("expected");

        QTest::newRow("own user lock") << int(LockOwnerType::UserLock) << QStringLiteral("alice") << QString() << true
                                       << true;
        QTest::newRow("user lock of another user")
            << int(LockOwnerType::UserLock) << QStringLiteral("bob") << QString() << true << false;
        QTest::newRow("app lock") << int(LockOwnerType::AppLock) << QStringLiteral("alice") << QString() << true
                                  << false;
        // The two token rows are set against their owners: bob's lock with a token may be released
        // by alice, but her own lock without a token may not.
        QTest::newRow("token lock with token")
            << int(LockOwnerType::TokenLock) << QStringLiteral("bob") << QStringLiteral("t-1") << true << true;
        QTest::newRow("token lock without token")
            << int(LockOwnerType::TokenLock) << QStringLiteral("alice") << QString() << true << false;
        QTest::newRow("unknown owner type") << 7 << QStringLiteral("bob") << QString() << true << true;
        // Only the owner counts, not the locked flag.
        QTest::newRow("unlocked record of another user")
            << int(LockOwnerType::UserLock) << QStringLiteral("bob") << QString() << false << false;
    }

    void canBeUnlocked()
    {
        QFETCH(int, ownerType);
        QFETCH(QString, ownerId);
        QFETCH(QString, token);
        QFETCH(bool, locked);
        QFETCH(bool, expected);

        TemporaryJournal journal;
        auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        // The rows are written for the user alice, so this precondition is checked first. With
        // another user, "own user lock" would fail for a misleading reason.
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QVERIFY(
            journal.journal.setFileRecord(lockedRecord("doc.txt", LockOwnerType(ownerType), ownerId, token, locked)));
        QCOMPARE(account->fileCanBeUnlocked(&journal.journal, QStringLiteral("doc.txt")), expected);
    }

    // When the journal does not know the file, the answer depends on the account: false if it has
    // a user, true if it has none.
    void canBeUnlockedWithoutRecord_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("expected");
        QTest::newRow("user known") << QStringLiteral("alice") << false;
        QTest::newRow("no user") << QString() << true;
    }

    // The journal is left empty, so the lookup itself works and simply finds nothing. That differs
    // from unreadableJournal(), where the lookup fails.
    void canBeUnlockedWithoutRecord()
    {
        QFETCH(QString, user);
        QFETCH(bool, expected);
        TemporaryJournal journal;
        auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")), new TestCredentials(user, QString()));
        QCOMPARE(account->fileCanBeUnlocked(&journal.journal, QStringLiteral("nothing.txt")), expected);
    }

    void unreadableJournal()
    {
        QTemporaryDir dir;
        // A journal whose database cannot be created: its folder is a file.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SyncJournalDb journal(dir.filePath(QStringLiteral("file/.sync_0123456789ab.db")));
        // An account without a user is the telling case, since it would get true for a file that
        // is merely missing from the journal. The false below shows that a failed lookup is kept
        // apart from an empty one.
        auto account
            = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")), new TestCredentials(QString(), QString()));
        // Even an account without user (which may release unrecorded locks) gets false.
        QVERIFY(!account->fileCanBeUnlocked(&journal, QStringLiteral("doc.txt")));
        // Here a failed lookup gives the same answer as a missing record, so callers cannot take
        // UnlockedItem as proof that the journal was read.
        QCOMPARE(account->fileLockStatus(&journal, QStringLiteral("doc.txt")), LockStatus::UnlockedItem);
    }
};

// The test runs with a QCoreApplication, which provides the event loop for the waits above without
// needing a display.
QTEST_GUILESS_MAIN(TestAccountLocks)
#include "testaccountlocks.moc"
