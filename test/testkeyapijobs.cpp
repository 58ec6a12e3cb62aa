// The jobs that send key material to the end-to-end API (their requests on the wire and how they
// hand replies over), and the test server's model of that API, folders included.
#include "e2ee/signpublickeyapijob.h"
#include "e2ee/storeprivatekeyapijob.h"
#include "e2ee/storepublickeyapijob.h"
#include "e2eekeystesthelpers.h"
#include "e2eetesthelpers.h"
#include "network/abstractnetworkjob.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

using namespace Qiv;
using namespace E2eeKeysTest;
using Testing::ServerRequest;
using Testing::ServerResponse;

namespace {
// Checks the jobs that send key material by looking at what reaches a test server, and then checks
// that server's own model of folders and faults with plain HTTP requests. For the jobs, a Kind
// from the data rows goes through makeJob() and run(), and the test compares the recorded request,
// the reply handed back or the captured log. For the model, send() issues one request at a time,
// and the status codes show which steps the model accepts. Each test builds its own
// E2eeServerFixture, and the steps of a folder test depend on the ones before them.
enum class Kind { Sign, StorePublicKey, StorePrivateKey };

/// A key job of the kind for the resource, with the value set twice (only the second counts).
KeyApiJob *makeJob(Kind kind, const AccountPtr &account, const QByteArray &value)
{
    const QString base = e2eeBaseUrl(account);
    switch (kind) {
    case Kind::Sign: {
        auto job = new SignPublicKeyApiJob(account, base + QStringLiteral("public-key"));
        // If the setter appended or kept the first value, the comparison of the whole body in
        // wireForm() would fail.
        job->setCsr("first value");
        job->setCsr(value);
        return job;
    }
    case Kind::StorePublicKey: {
        auto job = new StorePublicKeyApiJob(account, base + QStringLiteral("public-key"));
        job->setPublicKey("first value");
        job->setPublicKey(value);
        return job;
    }
    case Kind::StorePrivateKey: {
        auto job = new StorePrivateKeyApiJob(account, base + QStringLiteral("private-key"));
        job->setPrivateKey("first value");
        job->setPrivateKey(value);
        return job;
    }
    }
    // Each enumerator returns inside the switch, so this is reached just for a value outside Kind.
    // Leaving out a default case lets the compiler warn when a new kind is not handled.
    return nullptr;
}

// The status starts at -1 because 0 is a real result here: replies() expects it when the server
// gives no answer.
struct JobReply
{
    QJsonDocument json;
    int status = -1;
};

/// Starts the job and waits for its one reply.
std::optional<JobReply> run(KeyApiJob *job)
{
    JobReply reply;
    // The spy is connected before start(), so the signal cannot slip past it. The job itself is
    // not touched after the wait; the results come from the arguments the spy recorded.
    QSignalSpy received(job, &KeyApiJob::jsonReceived);
    job->start();
    // wait() looks for a signal emitted while it runs, so a reply sent from inside start() would
    // count as a timeout too. The callers check the optional before they use it.
    if (!received.wait(30000))
        return std::nullopt;
    reply.json = received.first().at(0).toJsonDocument();
    reply.status = received.first().at(1).toInt();
    return reply;
}

/// One raw request of the test server's user to the test server, answered synchronously.
struct RawReply
{
    // Stays 0 when the reply carries no HTTP status, for example after a failed connection.
    int status = 0;
    QJsonObject data;
    QByteArray signature;
};

// Gives back the object under "ocs" and "data" of the JSON reply. A body that is not JSON, or one
// that lacks either level, ends as an empty object, because each Qt conversion on the way falls
// back to an empty value. The body is sent exactly as passed, so callers percent-encode form
// values themselves.
RawReply send(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &method,
    const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {})
{
    QNetworkRequest request(url);
    request.setRawHeader("OCS-APIREQUEST", "true");
    request.setRawHeader("Authorization", "Basic " + QByteArrayLiteral("alice:secret").toBase64());
    // Added after the fixed headers, so an entry with the same name replaces the fixed one.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The result of the wait is not looked at: without a response the status attribute is unset
    // and turns into 0, which matches none of the codes the tests expect.
    finished.wait(30000);
    RawReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.data = QJsonDocument::fromJson(reply->readAll()).object().value(u"ocs").toObject().value(u"data").toObject();
    result.signature = reply->rawHeader("X-KUV-E2EE-SIGNATURE");
    // Status, body and signature have been copied out by now, so nothing in the result depends on
    // the reply object.
    reply->deleteLater();
    return result;
}
} // namespace

class TestKeyApiJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Verb, path, query, headers and the percent-encoded one-field body of each job.
    void wireForm_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QByteArray>("field");
        // Signing and storing the certificate go to the same resource, so the verb and the field
        // name are what tell these two requests apart.
        QTest::newRow("sign") << Kind::Sign << QByteArray("POST") << QStringLiteral("public-key") << QByteArray("csr");
        QTest::newRow("store certificate")
            << Kind::StorePublicKey << QByteArray("PUT") << QStringLiteral("public-key") << QByteArray("publicKey");
        QTest::newRow("store private key")
            << Kind::StorePrivateKey << QByteArray("POST") << QStringLiteral("private-key") << QByteArray("privateKey");
    }

    void wireForm()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, verb);
        QFETCH(QString, resource);
        QFETCH(QByteArray, field);

        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        // One canned reply serves all three kinds. The store jobs get a "public-key" they have no
        // use for, which shows that the JSON is passed on as it came.
        fixture.server.server.router().onAny([](const ServerRequest &) {
            return ServerResponse(200, R"({"ocs":{"data":{"public-key":"signed"}}})", "application/json");
        });
        // Chosen to cover the encoding rules. Line feed, plus, slash and equals sign have to be
        // escaped, and a raw plus would be read as a space by a form decoder. Tilde, dot,
        // underscore and hyphen are unreserved and stay as they are. The umlaut is two bytes in
        // UTF-8, C3 84, and so becomes %C3%84.
        const QByteArray pem = "-----BEGIN CERTIFICATE-----\nAB+/=~._-Ä\n-----END CERTIFICATE-----\n";
        const auto reply = run(makeJob(kind, fixture.account, pem));
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->json.object().value(u"ocs").toObject().value(u"data").toObject().value(u"public-key"),
            QJsonValue(QStringLiteral("signed")));

        const QList<ServerRequest> requests = fixture.server.server.requests();
        // Exactly one request: no retry and no probing request without credentials.
        QCOMPARE(requests.size(), 1);
        const ServerRequest &request = requests.first();
        QCOMPARE(request.method, verb);
        QCOMPARE(request.path, fixture.model.apiPath(2) + resource);
        QCOMPARE(request.query.toString(), QStringLiteral("format=json"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // A comparison of the complete body also rules out a second field. Spaces have to appear
        // as %20, not as a plus.
        QCOMPARE(request.body,
            field + "=-----BEGIN%20CERTIFICATE-----%0AAB%2B%2F%3D~._-%C3%84%0A-----END%20CERTIFICATE-----%0A");
    }

    // Every reply reaches the caller with its HTTP status; a body that is no JSON gives an empty
    // document. The store jobs warn about failures, the signing job logs every reply; the key
    // material is never logged.
    void replies_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("answer"); // 0: no answer
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("logged");

        QTest::newRow("sign, 200") << Kind::Sign << 200 << true << QStringLiteral("Sending CSR ended with");
        QTest::newRow("sign, 500 in HTML") << Kind::Sign << 500 << false << QStringLiteral("Sending CSR ended with");
        QTest::newRow("store certificate, 500 in HTML")
            << Kind::StorePublicKey << 500 << false << QStringLiteral("Sending public key ended with");
        // The one row with an empty text: a successful store must not write an "ended with" line
        // at all.
        QTest::newRow("store certificate, 200") << Kind::StorePublicKey << 200 << true << QString();
        QTest::newRow("store private key, 409")
            << Kind::StorePrivateKey << 409 << true << QStringLiteral("Sending private key ended with");
        // With no HTTP status the job has to report 0 and an empty document once its timeout has
        // struck.
        QTest::newRow("store private key, no answer")
            << Kind::StorePrivateKey << 0 << false << QStringLiteral("Sending private key ended with");
    }

    void replies()
    {
        QFETCH(Kind, kind);
        QFETCH(int, answer);
        QFETCH(bool, json);
        QFETCH(QString, logged);

        // The timeout is static and so shared by all jobs. Lowering it lets the row without an
        // answer finish well inside the 30 seconds that run() waits.
        const int previousTimeout = std::exchange(AbstractNetworkJob::httpTimeout, 2);
        // A failed check returns from the function early, so the old value is restored by a guard
        // and not by a last statement. Otherwise the short timeout would leak into later tests.
        const auto restoreTimeout
            = qScopeGuard([previousTimeout] { AbstractNetworkJob::httpTimeout = previousTimeout; });
        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        // The values are captured by copy, as the router keeps the handler beyond this statement.
        fixture.server.server.router().onAny([answer, json](const ServerRequest &) {
            if (answer == 0)
                return ServerResponse::hang();
            return json ? ServerResponse(answer, R"({"ocs":{"meta":{"statuscode":1}}})", "application/json")
                        : ServerResponse(answer, "<html><body>Internal error</body></html>", "text/html");
        });
        const QByteArray secret = "secret-key-material";
        // Has to exist before the job runs, or the lines it logs would be missed.
        const TestHelpers::CryptoLogCapture log("corvyn.sync.networkjob.s");
        const auto reply = run(makeJob(kind, fixture.account, secret));
        QVERIFY(reply);
        QCOMPARE(reply->status, answer);
        // An HTML body and a missing body both have to arrive as an empty document, while the
        // status still tells them apart.
        QCOMPARE(reply->json.isEmpty(), !json);
        if (logged.isEmpty())
            QVERIFY2(!log.contains(QStringLiteral("ended with")), qPrintable(log.all().join(u'\n')));
        else
            QVERIFY2(log.contains(logged), qPrintable(log.all().join(u'\n')));
        QVERIFY(!log.contains(QString::fromLatin1(secret)));
    }

    // Folders on the model: a lock with its token, metadata stored and changed only under the
    // lock, a roll-back on unlocking with "abort", the encrypted flag.
    void modelFolders()
    {
        // The requests form one story about folder 42, so moving or removing a step changes the
        // status codes expected further down.
        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        QNetworkAccessManager manager;
        const auto url = [&](int version, const QString &resource) {
            return fixture.server.url(fixture.model.apiPath(version) + resource);
        };
        const QUrl lock = url(2, QStringLiteral("lock/42"));
        const QUrl metadata = url(2, QStringLiteral("meta-data/42"));

        QCOMPARE(send(manager, url(2, QStringLiteral("encrypted/42")), "PUT").status, 200);
        QVERIFY(fixture.model.folders().value("42").encrypted);
        // Marking a folder as encrypted does not give it metadata; that has to be stored
        // separately.
        QCOMPARE(send(manager, metadata, "GET").status, 404);

        // The counter sent with the lock is kept by the model, and the reply carries the token
        // that the following changes need.
        const RawReply locked = send(manager, lock, "POST", {{"X-KUV-E2EE-COUNTER", "7"}});
        QCOMPARE(locked.status, 200);
        const QByteArray token = locked.data.value(u"e2e-token").toString().toLatin1();
        QVERIFY(!token.isEmpty());
        QCOMPARE(fixture.model.folders().value("42").counter, 7u);
        // A second lock is refused while the first is held, even though the same user asks for it.
        QCOMPARE(send(manager, lock, "POST").status, 423);
        // Holding the lock is not enough: a change with a token other than the current one is
        // rejected.
        QCOMPARE(send(manager, metadata, "POST", {{"e2e-token", "other"}}, "metaData=x").status, 403);
        QCOMPARE(send(manager, metadata, "POST", {{"e2e-token", token}, {"X-KUV-E2EE-SIGNATURE", "sig"}},
                     "metaData=%7B%22a%22%3A1%7D")
                     .status,
            200);
        // POST just creates metadata. With metadata in place it is a conflict even under the right
        // token; a change goes through PUT, as below.
        QCOMPARE(send(manager, metadata, "POST", {{"e2e-token", token}}, "metaData=x").status, 409);
        QCOMPARE(send(manager, lock, "DELETE", {{"e2e-token", token}}).status, 200);

        const RawReply fetched = send(manager, metadata, "GET");
        QCOMPARE(fetched.status, 200);
        // The stored value is the decoded form field: %7B%22a%22%3A1%7D has become {"a":1}.
        // Unlocking without "abort" kept it.
        QCOMPARE(fetched.data.value(u"meta-data").toString(), QStringLiteral(R"({"a":1})"));
        QCOMPARE(fetched.signature, QByteArray("sig"));
        // The token ended with its lock, so it no longer permits a change.
        QCOMPARE(send(manager, metadata, "PUT", {{"e2e-token", token}}, "metaData=y").status, 403);

        // Version 1 carries the token of a metadata change in the query; "abort" rolls the change back.
        const QByteArray second = send(manager, lock, "POST").data.value(u"e2e-token").toString().toLatin1();
        QUrl update = url(1, QStringLiteral("meta-data/42"));
        update.setQuery(QStringLiteral("format=json&e2e-token=") + QString::fromLatin1(second));
        // No token header is sent here, so the 200 shows that the model took the token from the
        // query.
        QCOMPARE(send(manager, update, "PUT", {}, "metaData=changed").status, 200);
        // The change is visible in the model at once, before the folder is unlocked.
        QCOMPARE(fixture.model.folders().value("42").metadata, QByteArray("changed"));
        QUrl abort = lock;
        abort.setQuery(QStringLiteral("abort=true"));
        QCOMPARE(send(manager, abort, "DELETE", {{"e2e-token", second}}).status, 200);
        // Back to the value from before the second lock, not to an empty state.
        QCOMPARE(fixture.model.folders().value("42").metadata, QByteArray(R"({"a":1})"));
        // Releasing a folder that is no longer locked is reported as not found.
        QCOMPARE(send(manager, lock, "DELETE", {{"e2e-token", second}}).status, 404);

        QCOMPARE(send(manager, url(2, QStringLiteral("encrypted/42")), "DELETE").status, 200);
        QVERIFY(!fixture.model.folders().value("42").encrypted);
    }

    // Faults answer with the OCS failure before the model and run out after their count.
    void modelFaults()
    {
        E2eeServerFixture fixture;
        QVERIFY(fixture.server.listening);
        QNetworkAccessManager manager;
        const QUrl serverKey = fixture.server.url(fixture.model.apiPath(2) + QStringLiteral("server-key"));
        // The pattern "server-*" matches the "server-key" resource. With a count of 2 the first
        // two requests get 423, and the third reaches the model.
        fixture.fail("GET", QStringLiteral("server-*"), 423, 2);
        QCOMPARE(send(manager, serverKey, "GET").status, 423);
        QCOMPARE(send(manager, serverKey, "GET").status, 423);
        const RawReply answered = send(manager, serverKey, "GET");
        QCOMPARE(answered.status, 200);
        QCOMPARE(answered.data.value(u"public-key").toString().toLatin1(), fixture.model.serverPublicKey());
    }
};

QTEST_GUILESS_MAIN(TestKeyApiJobs)
#include "testkeyapijobs.moc"
