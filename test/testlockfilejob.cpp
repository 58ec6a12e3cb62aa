// The file lock job: its LOCK and UNLOCK requests, the outcomes the server's answers give, and the
// lock state it leaves in the journal and on the local file.
#include "davtesthelpers.h"
#include "jobs/dav/lockfilejob.h"
#include "journaltestsupport.h"

#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

namespace {
// Ends in a slash because run() appends the bare file name to it and also passes it to the job as
// the remote root.
const QString remoteRoot = QStringLiteral("/Sync/");
// Goes into the journal record only; the local file keeps the time at which the constructor wrote
// it.
constexpr qint64 syncedTime = 1700000000;

/// What a finished job reported.
struct Outcome
{
    // The defaults describe a job that never reported: no success, code 0 and empty texts. A test
    // that expects code 412, 423 or 500 therefore fails when no error signal came.
    bool success = false;
    int httpErrorCode = 0;
    QString errorString;
    QString lockOwnerName;
};

// Declares both prefixes on the root element, so the fragments in the tests can use d: and vu:
// without declarations of their own. An element with an undeclared prefix would make the whole
// reply unreadable as namespaced XML.
QByteArray lockBody(const QByteArray &elements)
{
    return "<?xml version=\"1.0\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:vu=\"" + DavXml::propertyNamespaces().vu + "\">"
        + elements + "</d:prop>";
}

ServerResponse lockReply(int status, const QByteArray &elements)
{
    return ServerResponse(status, lockBody(elements), "application/xml; charset=utf-8");
}

/// A sync folder at /Sync on a server with file locks, holding doc.txt as the last sync left it.
struct LockFolder
{
    // Sets up the three places that must agree before a job runs: the server's file, the local
    // file and the journal record. The ETag etag-1 is the same in all of them and in run(), so the
    // If-Match of a LOCK holds unless a test changes something. The size 7 is the length of
    // "content".
    LockFolder()
    {
        dav.tree.addFile(QStringLiteral("Sync/doc.txt"), QByteArray("content")).etag = "etag-1";
        QFile file(localPath());
        if (file.open(QIODevice::WriteOnly))
            file.write("content");
        SyncJournalFileRecord record;
        record._path = "doc.txt";
        record._type = TirvoEnums::ItemTypeFile;
        record._modtime = syncedTime;
        record._fileSize = 7;
        record._etag = "etag-1";
        record._fileId = "00000001";
        // A failed open leaves its error on the QFile, so the && skips the journal write and
        // recorded stays false. The tests see this through ready().
        recorded = file.error() == QFile::NoError && bool(journal.journal.setFileRecord(record));
    }

    /// The server listens and the journal holds doc.txt.
    [[nodiscard]] bool ready() const { return dav.listening && recorded; }

    [[nodiscard]] QString localPath() const { return journal.dir.filePath(QStringLiteral("doc.txt")); }
    // Static, because the tests also need the path for looking up recorded requests.
    [[nodiscard]] static QString serverPath() { return DavServer::davPath(QStringLiteral("Sync/doc.txt")); }

    /// Locks doc.txt on the server; its ETag stays the one the journal knows.
    void lockOnServer(const DavItem::Lock &lock)
    {
        // The ETag is put back after the lock is set, not before. With another ETag on the server,
        // the If-Match of the LOCK request would fail, and the answer would be about a changed
        // file (412) instead of the lock (423).
        dav.tree.setLock(QStringLiteral("Sync/doc.txt"), lock);
        dav.tree.item(QStringLiteral("Sync/doc.txt")).etag = "etag-1";
    }

    [[nodiscard]] const DavItem &serverFile() { return dav.tree.item(QStringLiteral("Sync/doc.txt")); }

    /// Answers every request for doc.txt with that response.
    void answer(const ServerResponse &response) { dav.server.router().on({}, serverPath(), respond(response)); }

    // Without this call the job sends no X-User-Lock-Type header, which is what the row "lock
    // types not offered" checks.
    void offerLockTypes() const
    {
        dav.account->setCapabilities({{QStringLiteral("files"),
            QVariantMap {{QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0")}}}});
    }

    /// Runs one job for doc.txt to its end (the job deleted) and returns what it reported.
    Outcome run(LockStatus requested, LockOwnerType type = LockOwnerType::UserLock)
    {
        // Stays at its defaults until a signal arrives. Success only sets the flag, so the code
        // remains 0 and the texts empty; an error replaces the whole outcome.
        Outcome outcome;
        int reports = 0;
        // The QPointer becomes null when the job is destroyed, which is how the wait below notices
        // the end. Waiting for the deletion instead of the first signal also lets a second report
        // be counted.
        QPointer job = new LockFileJob(dav.account, &journal.journal, remoteRoot + QStringLiteral("doc.txt"),
            remoteRoot, journal.dir.path(), QStringLiteral("etag-1"), requested, type);
        QObject::connect(job, &LockFileJob::finishedWithoutError, [&] {
            ++reports;
            outcome.success = true;
        });
        QObject::connect(job, &LockFileJob::finishedWithError,
            [&](int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
                ++reports;
                outcome = {false, httpErrorCode, errorString, lockOwnerName};
            });
        // The signals are connected before the start, so a report made during start() is not lost.
        job->start();
        // Runs the event loop, which the network reply needs, for at most the default five seconds
        // of qWaitFor.
        if (!QTest::qWaitFor([&] { return job.isNull(); }))
            qWarning("the lock job did not end");
        // One report per job, also when it failed.
        if (reports != 1)
            qWarning("the lock job reported %d times", reports);
        return outcome;
    }

    // Reads the journal afresh on each call. Without a row for doc.txt the returned record is not
    // valid, which lockedBySomeoneElse() relies on.
    [[nodiscard]] SyncJournalFileRecord record()
    {
        SyncJournalFileRecord found;
        journal.journal.getFileRecord(QByteArrayLiteral("doc.txt"), &found);
        return found;
    }

    // One write bit of owner, group or others is enough for true, so a false result means that all
    // three are off.
    [[nodiscard]] bool localFileWritable() const
    {
        return QFileInfo(localPath()).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
    }

    DavServer dav;
    TemporaryJournal journal;
    // Tells whether the local file and the journal record were both set up.
    bool recorded = false;
};
} // namespace

// Each test builds its own LockFolder, so the server, the journal and the local file start fresh
// every time. The test server then answers by its own lock rules, or answer() replaces them with a
// fixed reply where a status or body is needed that those rules would not give. After run() the
// tests look at the outcome, the journal record and the write permission of the local file.
class TestLockFileJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The pattern matches both warnings of run(), so a job that hangs or reports twice fails the
    // test. run() returns a value and cannot use the QVERIFY macros itself. The setting is needed
    // before each test function because Qt Test drops it at the end of one.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("the lock job"))); }

    void requestHeaders_data()
    {
        QTest::addColumn<LockStatus>("requested");
        QTest::addColumn<LockOwnerType>("type");
        QTest::addColumn<bool>("lockTypesOffered");
        QTest::addColumn<QByteArray>("method");
        // A null value means that the header must be absent, as for an application lock or a
        // server without lock types.
        QTest::addColumn<QByteArray>("typeHeader");

        QTest::newRow("user lock") << LockStatus::LockedItem << LockOwnerType::UserLock << true << QByteArray("LOCK")
                                   << QByteArray("0");
        QTest::newRow("token lock") << LockStatus::LockedItem << LockOwnerType::TokenLock << true << QByteArray("LOCK")
                                    << QByteArray("2");
        QTest::newRow("app lock") << LockStatus::LockedItem << LockOwnerType::AppLock << true << QByteArray("LOCK")
                                  << QByteArray();
        QTest::newRow("lock types not offered")
            << LockStatus::LockedItem << LockOwnerType::TokenLock << false << QByteArray("LOCK") << QByteArray();
        QTest::newRow("unlock") << LockStatus::UnlockedItem << LockOwnerType::UserLock << true << QByteArray("UNLOCK")
                                << QByteArray("0");
    }

    void requestHeaders()
    {
        QFETCH(LockStatus, requested);
        QFETCH(LockOwnerType, type);
        QFETCH(bool, lockTypesOffered);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, typeHeader);

        LockFolder folder;
        QVERIFY(folder.ready());
        if (lockTypesOffered)
            folder.offerLockTypes();
        // One fixed reply serves both methods, since only the requests matter here. Status 200 is
        // enough for the job to succeed.
        folder.answer(lockReply(200, "<vu:lock>0</vu:lock>"));
        QVERIFY(folder.run(requested, type).success);

        // The lookup goes by method, so a LOCK sent in place of an UNLOCK gives size 0 and fails
        // here.
        const auto requests = folder.dav.server.requests(method, LockFolder::serverPath());
        QCOMPARE(requests.size(), 1);
        const ServerRequest &request = requests.first();
        QCOMPARE(request.header("X-User-Lock"), QByteArray("1"));
        // Null and empty byte arrays compare equal, so the next comparison alone could not tell a
        // missing header from an empty one.
        QCOMPARE(request.hasHeader("X-User-Lock-Type"), !typeHeader.isNull());
        QCOMPARE(request.header("X-User-Lock-Type"), typeHeader);
        // The job was given the ETag without quotes, while the header has to carry it quoted. Only
        // LOCK depends on the known version of the file; UNLOCK is sent without a condition.
        if (method == "LOCK")
            QCOMPARE(request.header("If-Match"), QByteArray("\"etag-1\""));
        else
            QVERIFY(!request.hasHeader("If-Match"));
        QVERIFY(request.body.isEmpty());
    }

    // A lock of this user's own leaves the file writable; the journal holds what the server said.
    void ownLockAndUnlock()
    {
        // No fixed answer is set, so the lock really exists on the test server and can be compared
        // with the journal.
        LockFolder folder;
        QVERIFY(folder.ready());

        QVERIFY(folder.run(LockStatus::LockedItem).success);
        const auto serverLock = folder.serverFile().lock;
        QVERIFY(serverLock);
        QCOMPARE(serverLock->ownerId, QStringLiteral("alice"));
        // Copied out of the record, because record() returns a temporary that is gone at the end
        // of the statement.
        auto lock = *folder.record()._lockInfo;
        QVERIFY(lock._locked);
        QCOMPARE(lock._lockOwnerType, qint64(LockOwnerType::UserLock));
        QCOMPARE(lock._lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(lock._lockOwnerDisplayName, QStringLiteral("Alice"));
        // The time comes from the server's lock, not from the client's clock.
        QCOMPARE(lock._lockTime, serverLock->time);
        QCOMPARE(lock._lockTimeout, qint64(1800));
        QCOMPARE(folder.record()._etag, folder.serverFile().etag);
        QVERIFY(folder.localFileWritable());

        QVERIFY(folder.run(LockStatus::UnlockedItem).success);
        QVERIFY(!folder.serverFile().lock);
        // The record still has lock information after the unlock, with its fields reset; the
        // dereference depends on that.
        lock = *folder.record()._lockInfo;
        QVERIFY(!lock._locked);
        QCOMPARE(lock._lockOwnerId, QString());
        QCOMPARE(lock._lockTime, qint64(0));
        QVERIFY(folder.localFileWritable());
        // The rest of the record stays; the ETag is the server's new one.
        QCOMPARE(folder.record()._fileSize, qint64(7));
        QCOMPARE(folder.record()._etag, folder.serverFile().etag);
    }

    // The owner's id (bob) and display name (Ann) differ on purpose. The outcome must carry the
    // name and the journal the id, so a mix-up of the two shows.
    void lockedBySomeoneElse_data()
    {
        QTest::addColumn<LockStatus>("requested");
        QTest::addColumn<QString>("ownerId");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("inJournal");

        const auto user = int(DavItem::UserLock);
        const auto app = int(DavItem::AppLock);
        QTest::newRow("user lock of another user")
            << LockStatus::LockedItem << QStringLiteral("bob") << user << QStringLiteral("Ann") << true;
        QTest::newRow("unlock of another user's lock")
            << LockStatus::UnlockedItem << QStringLiteral("bob") << user << QStringLiteral("Ann") << true;
        // An application's lock holds also against its own user.
        QTest::newRow("app lock") << LockStatus::LockedItem << QStringLiteral("alice") << app
                                  << QStringLiteral("Office") << true;
        QTest::newRow("file unknown to the journal")
            << LockStatus::LockedItem << QStringLiteral("bob") << user << QStringLiteral("Ann") << false;
    }

    void lockedBySomeoneElse()
    {
        QFETCH(LockStatus, requested);
        QFETCH(QString, ownerId);
        QFETCH(int, ownerType);
        QFETCH(QString, owner);
        QFETCH(bool, inJournal);

        LockFolder folder;
        QVERIFY(folder.ready());
        // Removes the record that the constructor wrote. The job must still report the owner, but
        // must not create a record for the file.
        if (!inJournal)
            QVERIFY(folder.journal.journal.deleteFileRecord(QStringLiteral("doc.txt")));
        const bool app = ownerType == int(DavItem::AppLock);
        // A user lock has a display name and no application name; an application lock has it the
        // other way round. The reported owner is whichever of the two is set: "Ann" or "Office".
        folder.lockOnServer({ownerId, app ? QString() : QStringLiteral("Ann"), DavItem::LockOwnerType(ownerType),
            app ? QStringLiteral("Office") : QString(), QString()});

        const Outcome outcome = folder.run(requested);
        QVERIFY(!outcome.success);
        // Status 423 is "Locked". The error text stays empty here and the owner's name carries the
        // information.
        QCOMPARE(outcome.httpErrorCode, 423);
        QCOMPARE(outcome.errorString, QString());
        QCOMPARE(outcome.lockOwnerName, owner);

        // The job failed, yet what it learned is kept: the foreign lock goes into the journal and
        // the local file becomes read-only.
        if (inJournal) {
            const auto lock = *folder.record()._lockInfo;
            QVERIFY(lock._locked);
            QCOMPARE(lock._lockOwnerId, ownerId);
            QCOMPARE(lock._lockOwnerType, qint64(ownerType));
            QVERIFY(!folder.localFileWritable());
        } else {
            QVERIFY(!folder.record().isValid());
        }
    }

    void preconditionFailed_data()
    {
        QTest::addColumn<LockStatus>("requested");
        QTest::addColumn<QByteArray>("elements");
        QTest::addColumn<bool>("success");

        // Complete lock data, so the failure of the row that uses it comes from the lock itself
        // and not from missing elements.
        const QByteArray lockedByBob = "<vu:lock>1</vu:lock><vu:lock-owner-type>0</vu:lock-owner-type>"
                                       "<vu:lock-owner>bob</vu:lock-owner>"
                                       "<vu:lock-owner-displayname>Bob</vu:lock-owner-displayname>"
                                       "<vu:lock-time>1700000000</vu:lock-time>";
        // The wanted state is already there, so the 412 counts as success. A LOCK with the same
        // body fails in the last row.
        QTest::newRow("unlock of an unlocked file")
            << LockStatus::UnlockedItem << QByteArray("<vu:lock>0</vu:lock>") << true;
        QTest::newRow("unlock, still locked") << LockStatus::UnlockedItem << lockedByBob << false;
        // The server says locked without saying by whom: not usable for the journal, still locked.
        QTest::newRow("unlock, locked without owner")
            << LockStatus::UnlockedItem << QByteArray("<vu:lock>1</vu:lock>") << false;
        // The file changed on the server since the client saw it.
        QTest::newRow("lock of a changed file")
            << LockStatus::LockedItem << QByteArray("<vu:lock>0</vu:lock>") << false;
    }

    void preconditionFailed()
    {
        QFETCH(LockStatus, requested);
        QFETCH(QByteArray, elements);
        QFETCH(bool, success);

        LockFolder folder;
        QVERIFY(folder.ready());
        folder.answer(lockReply(412, elements));
        const Outcome outcome = folder.run(requested);
        QCOMPARE(outcome.success, success);
        // Other than with 423, the outcome has an error text and no owner name, even when the body
        // names bob.
        if (!success) {
            QCOMPARE(outcome.httpErrorCode, 412);
            QVERIFY(!outcome.errorString.isEmpty());
            QCOMPARE(outcome.lockOwnerName, QString());
        }
    }

    void otherFailuresLeaveTheJournal()
    {
        LockFolder folder;
        QVERIFY(folder.ready());
        // This body would be recorded if it came with status 200, as the first row of replyData
        // shows. With status 500 it must be ignored, so the journal stays unlocked and the file
        // writable.
        folder.answer(lockReply(500,
            "<vu:lock>1</vu:lock><vu:lock-owner>bob</vu:lock-owner>"
            "<vu:lock-owner-displayname>Bob</vu:lock-owner-displayname><vu:lock-time>1700000000</vu:lock-time>"));
        const Outcome outcome = folder.run(LockStatus::LockedItem);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.httpErrorCode, 500);
        QVERIFY(!outcome.errorString.isEmpty());
        QCOMPARE(outcome.lockOwnerName, QString());
        QVERIFY(!folder.record()._lockInfo->_locked);
        QVERIFY(folder.localFileWritable());
    }

    // A lock is recorded only when the reply says who holds it and since when.
    void replyData_data()
    {
        QTest::addColumn<QByteArray>("elements");
        QTest::addColumn<bool>("stored");

        const QByteArray owner = "<vu:lock-owner>bob</vu:lock-owner>";
        const QByteArray name = "<vu:lock-owner-displayname>Bob</vu:lock-owner-displayname>";
        const QByteArray editor = "<vu:lock-owner-editor>Office</vu:lock-owner-editor>";
        const QByteArray time = "<vu:lock-time>1700000000</vu:lock-time>";
        const QByteArray locked = "<vu:lock>1</vu:lock>";
        // Without a lock-owner-type element the lock counts as a user lock, which needs the owner,
        // the display name and a time other than 0.
        QTest::newRow("user lock") << locked + owner + name + time << true;
        QTest::newRow("without owner") << locked + name + time << false;
        QTest::newRow("lock time 0") << locked + owner + name + "<vu:lock-time>0</vu:lock-time>" << false;
        QTest::newRow("lock time not a number") << locked + owner + name + "<vu:lock-time>soon</vu:lock-time>" << false;
        QTest::newRow("user lock without name") << locked + owner + time << false;
        // For type 1 the editor takes the place of the display name; the next row shows that a
        // display name does not make up for a missing editor.
        QTest::newRow("app lock") << locked + "<vu:lock-owner-type>1</vu:lock-owner-type>" + owner + editor + time
                                  << true;
        QTest::newRow("app lock without editor")
            << locked + "<vu:lock-owner-type>1</vu:lock-owner-type>" + owner + name + time << false;
        // Type 2 needs neither name, only the owner and the time.
        QTest::newRow("token lock without name")
            << locked + "<vu:lock-owner-type>2</vu:lock-owner-type>" + owner + time << true;
        // A state that is not a number counts as unlocked, so the complete data after it is not
        // used.
        QTest::newRow("lock state not a number") << "<vu:lock>yes</vu:lock>" + owner + name + time << false;
    }

    void replyData()
    {
        QFETCH(QByteArray, elements);
        QFETCH(bool, stored);

        LockFolder folder;
        QVERIFY(folder.ready());
        folder.answer(lockReply(200, elements));
        // The job succeeds in every row, because the status decides the outcome; the elements only
        // decide what is recorded.
        QVERIFY(folder.run(LockStatus::LockedItem).success);
        QCOMPARE(folder.record()._lockInfo->_locked, stored);
        if (stored)
            QCOMPARE(folder.record()._lockInfo->_lockOwnerId, QStringLiteral("bob"));
        // The recorded lock belongs to bob and not to alice, so the file is read-only exactly when
        // the lock was stored.
        QCOMPARE(folder.localFileWritable(), !stored);
    }

    void replyCarriesTheNewEtag()
    {
        LockFolder folder;
        QVERIFY(folder.ready());
        // The ETag differs from the known etag-1 and the timeout from the 1800 seen with the test
        // server's own lock, so both values can only come from this reply.
        folder.answer(lockReply(200,
            "<vu:lock>1</vu:lock><vu:lock-owner>alice</vu:lock-owner>"
            "<vu:lock-owner-displayname>Alice</vu:lock-owner-displayname><vu:lock-time>1700000000</vu:lock-time>"
            "<vu:lock-token>t-1</vu:lock-token><vu:lock-timeout>60</vu:lock-timeout><d:getetag>etag-2</d:getetag>"));
        QVERIFY(folder.run(LockStatus::LockedItem).success);
        const auto record = folder.record();
        QCOMPARE(record._etag, QByteArray("etag-2"));
        QCOMPARE(record._lockInfo->_lockToken, QStringLiteral("t-1"));
        QCOMPARE(record._lockInfo->_lockTimeout, qint64(60));
        QVERIFY(folder.localFileWritable());
    }

    void encryptedFileGoesByItsEncryptedName()
    {
        LockFolder folder;
        QVERIFY(folder.ready());
        // The existing record is changed and written back, so the job finds the encrypted name in
        // the journal although run() still passes doc.txt.
        auto record = folder.record();
        record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        record._e2eMangledName = "7c4e0a9d";
        QVERIFY(folder.journal.journal.setFileRecord(record));
        // The ETag is the one run() hands to the job; with another one the LOCK would fail its
        // If-Match condition.
        folder.dav.tree.addFile(QStringLiteral("Sync/7c4e0a9d"), QByteArray("encrypted")).etag = "etag-1";

        QVERIFY(folder.run(LockStatus::LockedItem).success);
        // doc.txt still exists on the server, so a LOCK under the plain name could succeed too.
        // Only the recorded paths show which name was used.
        QCOMPARE(folder.dav.server.requests("LOCK", DavServer::davPath(QStringLiteral("Sync/7c4e0a9d"))).size(), 1);
        QVERIFY(folder.dav.server.requests("LOCK", LockFolder::serverPath()).isEmpty());
    }

    void failedJournalWriteIsOnlyLogged()
    {
        LockFolder folder;
        QVERIFY(folder.ready());
        // Must come after ready(), because the constructor itself inserts the record.
        QVERIFY(JournalTestAccess::refuse(JournalTestAccess::database(folder.journal.journal), "INSERT", "metadata"));

        // Also an expectation: Qt Test fails the test if this warning does not appear.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Error when setting the file record to the database \"doc.txt\"")));
        // The server did lock the file, so the job reports success; the journal merely keeps its
        // old, unlocked state.
        QVERIFY(folder.run(LockStatus::LockedItem).success);
        QVERIFY(!folder.record()._lockInfo->_locked);
    }
};

QTEST_GUILESS_MAIN(TestLockFileJob)
#include "testlockfilejob.moc"
