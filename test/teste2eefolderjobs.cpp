// The requests about one encrypted folder (metadata, lock, encrypted flag) as the test server
// receives them under both versions of the end-to-end API, and what the jobs report and record in
// the journal.
#include "e2ee/clientsideencryption.h"
#include "e2ee/deletemetadataapijob.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/getmetadataapijob.h"
#include "e2ee/lockencryptfolderapijob.h"
#include "e2ee/setencryptionflagapijob.h"
#include "e2ee/storemetadataapijob.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "e2ee/updatemetadataapijob.h"
#include "e2eefoldertesthelpers.h"
#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// Names the folder in the server model, in the request paths and in the journal. Several tests
// spell the same 4711 out in the targets they expect, so a change here has to be made there too.
const QByteArray fileId = QByteArrayLiteral("4711");
// Mixes characters that a form body has to escape (plus, slash, equals sign, space, quotes and the
// two UTF-8 bytes of é) with the four marks ~-._ that stay as they are, so a wrong or doubled
// encoding changes the text.
const QByteArray metadataText = QByteArrayLiteral("{\"metadata\":\"a+b/c=d ~-._ é\"}");

// Ends with a slash so that callers append only the rest, such as "lock/4711". The number selects
// the api/v1 or api/v2 part; the v2.php before it is the same for both.
QString apiPath(int version)
{
    return QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v%1/").arg(version);
}

} // namespace

// Each test drives one job against the server model: it picks the API version, plants the folder's
// state, attaches a spy, starts the job and waits for its signal. It then compares three records
// of what happened: the request log, the model's folder and the journal's row of the locked
// folder. The jobs answer asynchronously, so nothing may be checked before the awaited signal has
// come.
class TestE2eeFolderJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<E2eeFolderServer> _s;

    // A reference into the server's own state: tests write through it to prepare a folder and read
    // through it to see what a request changed.
    E2eeModel::Folder &folder() { return _s->e2ee.folders()[fileId]; }
    // Only 2 selects "2.0"; any other number gives "1.2", which the jobs turn into api/v1 paths.
    void setApiVersion(int version) { _s->setApiVersion(version == 2 ? QStringLiteral("2.0") : QStringLiteral("1.2")); }

    /// The logged requests below the end-to-end API, as "METHOD path?query".
    QStringList apiRequests() const
    {
        QStringList lines;
        // The filter looks at the path, but the line is built from the target, which still has its
        // query, so "?abort=true" shows up in comparisons. The order of arrival is kept, which the
        // lock tests rely on.
        for (const ServerRequest &request : _s->dav.server.requests()) {
            if (request.path.startsWith(QStringLiteral("/ocs/")))
                lines.append(QString::fromLatin1(request.method + ' ' + request.target));
        }
        return lines;
    }
    // Takes the last entry of the whole log, not only of the end-to-end API, and needs at least
    // one request to have been logged.
    const ServerRequest &lastRequest() const { return _s->dav.server.requests().constLast(); }

    /// The token as the lock job records it: encrypted for the account's own key.
    QByteArray encryptedForSelf(const QByteArray &token) const
    {
        ClientSideEncryption *e2e = _s->account()->e2e();
        return EncryptionHelper::encryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, token)
            .value_or(QByteArray());
    }
    // Gives the token back in plain form, or an empty array if the stored value can't be
    // decrypted. Callers therefore compare it with a token that is not empty.
    QByteArray decryptedRecord() const
    {
        ClientSideEncryption *e2e = _s->account()->e2e();
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, _s->journal.journal.e2EeLockedFolder(fileId));
        // What comes out of the decryption is still Base64, so it is decoded once more: a row
        // written with encryptedForSelf("left over") reads back as "left over".
        return decrypted ? QByteArray::fromBase64(*decrypted) : QByteArray();
    }

private Q_SLOTS:
    // Qt Test calls this before every data row, so no row sees the locks, requests or journal
    // entries of another.
    void init()
    {
        _s = std::make_unique<E2eeFolderServer>();
        QVERIFY(_s->dav.listening);
    }

    // Runs after a failed row as well, so a server with a lock or a failing route left in it does
    // not outlive its row.
    void cleanup() { _s.reset(); }

    void storeAndUpdate_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("update");
        QTest::newRow("store, version 1") << 1 << false;
        QTest::newRow("store, version 2") << 2 << false;
        QTest::newRow("update, version 1") << 1 << true;
        QTest::newRow("update, version 2") << 2 << true;
    }

    void storeAndUpdate()
    {
        QFETCH(int, version);
        QFETCH(bool, update);
        setApiVersion(version);
        // Plus and slash have a meaning in a URL, so the token shows whether it is escaped in the
        // version 1 query and left alone in the version 2 header.
        folder().lockToken = "token+/1";
        // An update replaces metadata that is already there, while a store starts from a folder
        // without any.
        if (update)
            folder().metadata = "old";

        // The two constructors take the token and the metadata in opposite order, and both are
        // byte arrays, so the compiler would not notice a swap. The cast gives both branches the
        // common base type whose success signal the spy needs.
        SendMetadataApiJob *job = update
            ? static_cast<SendMetadataApiJob *>(
                new UpdateMetadataApiJob(_s->account(), fileId, metadataText, "token+/1", "c2lnbmF0dXJl"))
            : new StoreMetaDataApiJob(_s->account(), fileId, "token+/1", metadataText, "c2lnbmF0dXJl");
        // The spy is attached before the start, so that the signal cannot be missed.
        QSignalSpy success(job, &SendMetadataApiJob::success);
        job->start();
        QVERIFY(success.wait(TestTimeouts::wait));
        QCOMPARE(success.first().first().toByteArray(), fileId);

        const ServerRequest &request = lastRequest();
        QCOMPARE(request.method, update ? QByteArray("PUT") : QByteArray("POST"));
        const QByteArray base = "/ocs/v2.php/apps/end_to_end_encryption/api/v" + QByteArray::number(version)
            + "/meta-data/4711?format=json";
        // Version 1 carries the token in the query, where "token+/1" becomes "token%2B%2F1";
        // version 2 leaves the query alone and uses the e2e-token header checked below.
        QCOMPARE(request.target, version == 1 ? base + "&e2e-token=token%2B%2F1" : base);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("e2e-token"), version == 2 ? QByteArray("token+/1") : QByteArray());
        // The job is given a signature under both versions, but only version 2 sends it.
        QCOMPARE(request.header("X-KUV-E2EE-SIGNATURE"), version == 2 ? QByteArray("c2lnbmF0dXJl") : QByteArray());
        QCOMPARE(request.body, "metaData=" + QUrl::toPercentEncoding(QString::fromUtf8(metadataText)));
        // A fixed fragment, independent of the encoding function used for the expected body above:
        // "+b/c=d ~-._ " has to arrive with its spaces as %20, not as plus signs.
        QVERIFY(request.body.contains("%2Bb%2Fc%3Dd%20~-._%20"));
        // The server reads back exactly what was sent.
        QCOMPARE(folder().metadata, metadataText);
    }

    void storeRefused()
    {
        setApiVersion(2);
        // The folder holds no lock, so this token matches nothing. The signature is left empty on
        // purpose: its header must then be missing altogether, not sent without a value.
        auto job = new StoreMetaDataApiJob(_s->account(), fileId, "not the lock's token", metadataText, {});
        QSignalSpy error(job, &StoreMetaDataApiJob::error);
        job->start();
        QVERIFY(error.wait(TestTimeouts::wait));
        QCOMPARE(error.first().at(1).toInt(), 403);
        QVERIFY(!lastRequest().hasHeader("X-KUV-E2EE-SIGNATURE"));
        // The refused text must not have reached the model.
        QVERIFY(folder().metadata.isEmpty());
    }

    void fetch_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("version 1") << 1;
        QTest::newRow("version 2") << 2;
    }

    void fetch()
    {
        QFETCH(int, version);
        setApiVersion(version);
        // No lock is planted, because reading needs no token: the job is given only the account
        // and the folder's id.
        folder().metadata = metadataText;
        folder().signature = "c2lnbmF0dXJl";
        auto job = new GetMetadataApiJob(_s->account(), fileId);
        QSignalSpy received(job, &GetMetadataApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(TestTimeouts::wait));
        QCOMPARE(received.first().at(1).toInt(), 200);
        const QJsonDocument json = received.first().first().value<QJsonDocument>();
        QCOMPARE(json.object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")]
                     .toString()
                     .toUtf8(),
            metadataText);
        // The model holds a signature in both rows, but under version 1 the job has to report
        // none.
        QCOMPARE(job->signature(), version == 2 ? QByteArray("c2lnbmF0dXJl") : QByteArray());
        QCOMPARE(lastRequest().target,
            "/ocs/v2.php/apps/end_to_end_encryption/api/v" + QByteArray::number(version)
                + "/meta-data/4711?format=json");
    }

    // Nothing is planted for the folder, so the server has no metadata to return; the job reports
    // this through its error signal, with the folder's id first and the HTTP status second.
    void fetchMissing()
    {
        setApiVersion(2);
        auto job = new GetMetadataApiJob(_s->account(), fileId);
        QSignalSpy error(job, &GetMetadataApiJob::error);
        job->start();
        QVERIFY(error.wait(TestTimeouts::wait));
        QCOMPARE(error.first().first().toByteArray(), fileId);
        QCOMPARE(error.first().at(1).toInt(), 404);
    }

    // The header is expected only under version 2 and for a counter other than 0; in the other
    // rows the empty value stands for no header.
    void lock_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<quint64>("counter");
        QTest::addColumn<QByteArray>("counterHeader");
        QTest::newRow("version 2") << 2 << quint64(8) << QByteArray("8");
        // The largest value, 2^64 - 1, does not fit a signed 64-bit number, so a signed conversion
        // on the way to the header would show here.
        QTest::newRow("version 2, largest counter")
            << 2 << std::numeric_limits<quint64>::max() << QByteArray("18446744073709551615");
        QTest::newRow("version 2, no counter") << 2 << quint64(0) << QByteArray();
        QTest::newRow("version 1") << 1 << quint64(8) << QByteArray();
    }

    void lock()
    {
        QFETCH(int, version);
        QFETCH(quint64, counter);
        QFETCH(QByteArray, counterHeader);
        setApiVersion(version);
        auto job
            = new LockEncryptFolderApiJob(_s->account(), fileId, _s->account()->e2e()->certificateSha256Fingerprint(),
                &_s->journal.journal, _s->account()->e2e()->getPublicKey());
        job->setCounter(counter);
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        job->start();
        QVERIFY(success.wait(TestTimeouts::wait));
        const QByteArray token = success.first().at(1).toByteArray();
        QVERIFY(!token.isEmpty());
        QCOMPARE(token, folder().lockToken);
        // A POST without a body of its own carries its query as the form body.
        QCOMPARE(apiRequests(), QStringList {QStringLiteral("POST ") + apiPath(version) + QStringLiteral("lock/4711")});
        QCOMPARE(lastRequest().body, QByteArray("format=json"));
        QCOMPARE(lastRequest().header("X-KUV-E2EE-COUNTER"), counterHeader);
        // Version 1 sends no counter, so the model's stays at 0 although the job was given 8.
        QCOMPARE(folder().counter, version == 2 ? counter : 0U);
        // The journal holds the token, readable only with the user's key.
        QVERIFY(_s->journal.journal.e2EeLockedFolder(fileId) != token);
        QCOMPARE(decryptedRecord(), token);
    }

    // A lock whose token the journal cannot keep could not be lifted after a crash: it is released.
    void lockThatCannotBeRecorded()
    {
        setApiVersion(2);
        QVERIFY(_s->journal.journal.e2EeLockedFolder(fileId).isEmpty()); // opens the journal
        // Without its table the journal can't store the token, while the server still grants the
        // lock. The table has to exist before it can be dropped, hence the read above.
        QVERIFY(
            JournalTestAccess::run(JournalTestAccess::database(_s->journal.journal), "DROP TABLE e2EeLockedFolders"));
        // The failed write logs a warning. Announcing it keeps it out of the output and also makes
        // the test fail if it never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^database error:")));
        auto job
            = new LockEncryptFolderApiJob(_s->account(), fileId, _s->account()->e2e()->certificateSha256Fingerprint(),
                &_s->journal.journal, _s->account()->e2e()->getPublicKey());
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QVERIFY(error.wait(TestTimeouts::wait));
        QVERIFY(success.isEmpty());
        // 0 instead of an HTTP status: the server granted the lock, and the failure is a local
        // one.
        QCOMPARE(error.first().at(1).toInt(), 0);
        QVERIFY(!error.first().at(2).toString().isEmpty());
        // The log is read right after the error signal, so the release must have reached the
        // server before the job reports. It has no "abort=true", as nothing was changed under this
        // lock.
        QCOMPARE(apiRequests(),
            (QStringList {QStringLiteral("POST ") + apiPath(2) + QStringLiteral("lock/4711"),
                QStringLiteral("DELETE ") + apiPath(2) + QStringLiteral("lock/4711")}));
        QVERIFY(folder().lockToken.isEmpty());
    }

    void lockRefused()
    {
        setApiVersion(2);
        // The lock belongs to another client, and the journal has no token for it, so the job has
        // nothing to lift and simply reports the 423.
        folder().lockToken = "someone else's";
        auto job = new LockEncryptFolderApiJob(_s->account(), fileId, {}, &_s->journal.journal, {});
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QVERIFY(error.wait(TestTimeouts::wait));
        QCOMPARE(error.first().at(1).toInt(), 423);
        QVERIFY(!error.first().at(2).toString().isEmpty());
        // A refused lock must leave no row behind, or the next attempt would try to lift a lock
        // this client never held.
        QVERIFY(_s->journal.journal.e2EeLockedFolder(fileId).isEmpty());
    }

    // A token in the journal means that an earlier run ended without unlocking. The job first
    // lifts that lock and rolls its changes back, then takes a new one.
    void lockLiftsPreviousLock()
    {
        setApiVersion(2);
        folder().lockToken = "left over";
        // The two texts differ so that the roll-back is visible: the aborting DELETE has to bring
        // back the one kept from the time of the lock.
        folder().metadata = "changed under the old lock";
        folder().metadataAtLock = "before the old lock";
        QVERIFY(_s->journal.journal.setE2EeLockedFolder(fileId, encryptedForSelf("left over")));

        auto job = new LockEncryptFolderApiJob(_s->account(), fileId, {}, &_s->journal.journal, {});
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        job->start();
        QVERIFY(success.wait(TestTimeouts::wait));
        QCOMPARE(apiRequests(),
            (QStringList {QStringLiteral("DELETE ") + apiPath(2) + QStringLiteral("lock/4711?abort=true"),
                QStringLiteral("POST ") + apiPath(2) + QStringLiteral("lock/4711")}));
        // The token exists on the client only in encrypted form in the journal, so this header
        // shows that the job decrypted it.
        QCOMPARE(_s->dav.server.requests().first().header("e2e-token"), QByteArray("left over"));
        QCOMPARE(folder().metadata, QByteArray("before the old lock"));
        // The new token has replaced the old one, and the account's own key reads it although the
        // job was given neither fingerprint nor public key.
        QCOMPARE(decryptedRecord(), success.first().at(1).toByteArray());
    }

    void lockWithUnreadableStoredToken()
    {
        setApiVersion(2);
        // A stored value that the account's key can't decrypt, so the token needed to lift the old
        // lock is lost.
        QVERIFY(_s->journal.journal.setE2EeLockedFolder(fileId, "bm90IGZvciB0aGlzIGtleQ=="));
        QTest::ignoreMessage(QtCriticalMsg, "Could not decrypt the data.");
        auto job = new LockEncryptFolderApiJob(_s->account(), fileId, {}, &_s->journal.journal, {});
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QVERIFY(error.wait(TestTimeouts::wait));
        QCOMPARE(error.first().at(1).toInt(), 0);
        QVERIFY(!error.first().at(2).toString().isEmpty());
        // The job gives up before it sends anything: neither an unlock without a token nor a new
        // lock.
        QVERIFY(apiRequests().isEmpty());
        // The row is dropped, so that the next lock is not blocked by it.
        QVERIFY(_s->journal.journal.e2EeLockedFolder(fileId).isEmpty());
    }

    void lockGivesUpWhenPreviousLockStays()
    {
        setApiVersion(2);
        folder().lockToken = "left over";
        QVERIFY(_s->journal.journal.setE2EeLockedFolder(fileId, encryptedForSelf("left over")));
        // The connection closes without an answer, so the client can't know whether the old lock
        // is gone.
        _s->dav.server.router().on(
            "DELETE", apiPath(2) + QStringLiteral("lock/4711"), respond(ServerResponse::closeConnection()));
        auto job = new LockEncryptFolderApiJob(_s->account(), fileId, {}, &_s->journal.journal, {});
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QVERIFY(error.wait(TestTimeouts::wait));
        QCOMPARE(error.first().at(1).toInt(), 0);
        // The number of DELETE requests is left open, since a dropped connection may be tried
        // again. What matters is that no POST follows while the old lock may still stand.
        for (const QString &line : apiRequests())
            QVERIFY2(line.startsWith(QStringLiteral("DELETE ")), qPrintable(line));
        // The row has to survive the failure, as it holds the only token that a later attempt can
        // lift the lock with.
        QCOMPARE(decryptedRecord(), QByteArray("left over"));
    }

    // The row may go once the server has settled the matter: after a 200 the lock is lifted, after
    // a 404 there was none. Without an answer the lock may still stand, so the row with its token
    // is kept.
    void unlock_data()
    {
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<QByteArray>("heldToken");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("rowKept");
        QTest::newRow("unlocked") << false << QByteArray("t1") << 200 << false;
        QTest::newRow("unlocked with roll-back") << true << QByteArray("t1") << 200 << false;
        QTest::newRow("not locked") << false << QByteArray() << 404 << false;
        QTest::newRow("no answer") << false << QByteArray("t1") << 0 << true;
    }

    void unlock()
    {
        QFETCH(bool, rollback);
        QFETCH(QByteArray, heldToken);
        QFETCH(int, status);
        QFETCH(bool, rowKept);
        setApiVersion(1);
        folder().lockToken = heldToken;
        QVERIFY(_s->journal.journal.setE2EeLockedFolder(fileId, encryptedForSelf("t1")));
        // Status 0 is no HTTP status but marks the row without an answer, and it is also the code
        // that the error signal then carries.
        if (status == 0)
            _s->dav.server.router().on(
                {}, apiPath(1) + QStringLiteral("lock/4711"), respond(ServerResponse::closeConnection()));

        auto job = new UnlockEncryptFolderApiJob(_s->account(), fileId, "t1", &_s->journal.journal);
        job->setShouldRollbackMetadataChanges(rollback);
        // One list for all three signals records their order, which separate spies would not show.
        QStringList events;
        connect(job, &UnlockEncryptFolderApiJob::done, this, [&events] { events.append(QStringLiteral("done")); });
        connect(job, &UnlockEncryptFolderApiJob::success, this,
            [&events](const QByteArray &id) { events.append(QStringLiteral("success ") + QString::fromLatin1(id)); });
        connect(job, &UnlockEncryptFolderApiJob::error, this, [&events](const QByteArray &id, int code) {
            events.append(QStringLiteral("error %1 %2").arg(QString::fromLatin1(id)).arg(code));
        });
        job->start();
        // Exactly two events are due, "done" and then either success or error, so waiting for the
        // first alone would be too early.
        QVERIFY(QTest::qWaitFor([&events] { return events.size() == 2; }, TestTimeouts::wait));
        QCOMPARE(events.first(), QStringLiteral("done"));
        QCOMPARE(events.last(),
            status == 200 ? QStringLiteral("success 4711") : QStringLiteral("error 4711 %1").arg(status));
        QCOMPARE(lastRequest().target,
            "/ocs/v2.php/apps/end_to_end_encryption/api/v1/lock/4711" + QByteArray(rollback ? "?abort=true" : ""));
        QCOMPARE(lastRequest().header("e2e-token"), QByteArray("t1"));
        QCOMPARE(_s->journal.journal.e2EeLockedFolder(fileId).isEmpty(), !rowKept);
    }

    // Here the token travels in the header even under version 1, unlike in storeAndUpdate, where
    // that version puts it in the query.
    void deleteMetadata()
    {
        setApiVersion(1);
        folder().lockToken = "t1";
        folder().metadata = metadataText;
        auto job = new DeleteMetadataApiJob(_s->account(), fileId, "t1");
        QSignalSpy success(job, &DeleteMetadataApiJob::success);
        job->start();
        QVERIFY(success.wait(TestTimeouts::wait));
        QCOMPARE(lastRequest().method, QByteArray("DELETE"));
        QCOMPARE(lastRequest().target, QByteArray("/ocs/v2.php/apps/end_to_end_encryption/api/v1/meta-data/4711"));
        QCOMPARE(lastRequest().header("e2e-token"), QByteArray("t1"));
        QVERIFY(folder().metadata.isEmpty());
    }

    void encryptionFlag_data()
    {
        QTest::addColumn<SetEncryptionFlagApiJob::FlagAction>("action");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("set") << SetEncryptionFlagApiJob::SetFlag << QByteArray("PUT");
        QTest::newRow("clear") << SetEncryptionFlagApiJob::ClearFlag << QByteArray("DELETE");
    }

    void encryptionFlag()
    {
        QFETCH(SetEncryptionFlagApiJob::FlagAction, action);
        QFETCH(QByteArray, method);
        setApiVersion(2);
        // The folder starts in the opposite state, so the last check can only hold if the request
        // changed it.
        folder().encrypted = action == SetEncryptionFlagApiJob::ClearFlag;
        auto job = new SetEncryptionFlagApiJob(_s->account(), fileId, action);
        QSignalSpy success(job, &SetEncryptionFlagApiJob::success);
        job->start();
        QVERIFY(success.wait(TestTimeouts::wait));
        QCOMPARE(lastRequest().method, method);
        QCOMPARE(lastRequest().target, QByteArray("/ocs/v2.php/apps/end_to_end_encryption/api/v2/encrypted/4711"));
        QCOMPARE(lastRequest().bodySize, 0);
        QCOMPARE(folder().encrypted, action == SetEncryptionFlagApiJob::SetFlag);
    }

    void encryptionFlagRefused()
    {
        setApiVersion(2);
        _s->fail("PUT", QStringLiteral("encrypted/4711"), 409);
        // With no action given the job sets the flag: the failure is planted for PUT, and the 409
        // comes back.
        auto job = new SetEncryptionFlagApiJob(_s->account(), fileId);
        QSignalSpy error(job, &SetEncryptionFlagApiJob::error);
        job->start();
        QVERIFY(error.wait(TestTimeouts::wait));
        QCOMPARE(error.first().at(1).toInt(), 409);
        QVERIFY(!folder().encrypted);
    }
};

QTEST_GUILESS_MAIN(TestE2eeFolderJobs)
#include "teste2eefolderjobs.moc"
