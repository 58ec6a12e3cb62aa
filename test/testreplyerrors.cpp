// What a failed upload or poll request means for its item: the status chosen from the network
// error, the HTTP status and the body, and the server's exception read from the error body.
#include "networkjobtesthelpers.h"
#include "propagation/replyerrors.h"
#include "testserver.h"

#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// The error element is left open so that rows can append a message, the closing tag, or both. The
// raw string keeps the backslashes of the exception name as they are.
const QByteArray serviceUnavailable = R"(<d:error xmlns:d="DAV:" xmlns:s="http://merrixdesk.org/ns">)"
                                      R"(<s:exception>Qiv\DAV\Exception\ServiceUnavailable</s:exception>)";
const QByteArray storageUnavailable = "<s:message>Storage is temporarily not available</s:message>";

// A null argument leaves its element out, while an empty but non-null one would still write an
// empty element. Rows pass {} to get the null case.
QByteArray errorBody(const QByteArray &exception, const QByteArray &message)
{
    QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?>)"
                      R"(<d:error xmlns:d="DAV:" xmlns:s="http://merrixdesk.org/ns">)";
    if (!exception.isNull())
        body += "<s:exception>" + exception + "</s:exception>";
    if (!message.isNull())
        body += "<s:message>" + message + "</s:message>";
    return body + "</d:error>";
}
} // namespace

class TestReplyErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classification_data()
    {
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("anotherSync");

        const auto row = [](const char *name, QNetworkReply::NetworkError error, int code, const QByteArray &body,
                             SyncFileItem::Status status, bool anotherSync = false) {
            QTest::newRow(name) << int(error) << code << body << int(status) << anotherSync;
        };
        // The maintenance row gets FatalError from the same code and exception. NormalError here
        // shows that a closed connection takes precedence over both.
        row("closed connection wins over 503", QNetworkReply::RemoteHostClosedError, 503, serviceUnavailable,
            SyncFileItem::NormalError);
        row("connection refused", QNetworkReply::ConnectionRefusedError, 0, {}, SyncFileItem::FatalError);
        row("time-out", QNetworkReply::TimeoutError, 200, {}, SyncFileItem::FatalError);
        row("host not found", QNetworkReply::HostNotFoundError, 0, {}, SyncFileItem::FatalError);
        row("TLS handshake", QNetworkReply::SslHandshakeFailedError, 0, {}, SyncFileItem::FatalError);
        row("proxy authentication", QNetworkReply::ProxyAuthenticationRequiredError, 407, {}, SyncFileItem::FatalError);
        row("unknown network error", QNetworkReply::UnknownNetworkError, 0, {}, SyncFileItem::FatalError);
        row("precondition failed", QNetworkReply::ContentConflictError, 412, {}, SyncFileItem::SoftError);
        row("locked", QNetworkReply::UnknownContentError, 423, {}, SyncFileItem::FileLocked, true);
        // This row and the next two share the network error and the code 503 and differ only in
        // the body. The bare ServiceUnavailable exception is fatal; adding the storage message
        // lowers it to NormalError, and so does a page that carries no such exception.
        row("maintenance", QNetworkReply::ServiceUnavailableError, 503, serviceUnavailable + "</d:error>",
            SyncFileItem::FatalError);
        row("storage unavailable", QNetworkReply::ServiceUnavailableError, 503,
            serviceUnavailable + storageUnavailable + "</d:error>", SyncFileItem::NormalError);
        row("plain 503 page", QNetworkReply::ServiceUnavailableError, 503, "<html>busy</html>",
            SyncFileItem::NormalError);
        row("internal server error", QNetworkReply::InternalServerError, 500, {}, SyncFileItem::NormalError);
        row("not found", QNetworkReply::ContentNotFoundError, 404, {}, SyncFileItem::NormalError);
        row("protocol error", QNetworkReply::ProtocolFailure, 0, {}, SyncFileItem::NormalError);
    }

    void classification()
    {
        QFETCH(int, networkError);
        QFETCH(int, httpCode);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, anotherSync);

        const auto error = QNetworkReply::NetworkError(networkError);
        bool anotherSyncNeeded = false;
        QCOMPARE(int(classifyError(error, httpCode, &anotherSyncNeeded, body)), status);
        QCOMPARE(anotherSyncNeeded, anotherSync);
        // Without a flag the status is the same.
        QCOMPARE(int(classifyError(error, httpCode, nullptr, body)), status);
        // The flag is only ever set, never cleared.
        anotherSyncNeeded = true;
        // The flag is already true here, so rows that expect no further sync must leave it alone.
        // This lets a caller collect one flag over several calls.
        classifyError(error, httpCode, &anotherSyncNeeded, body);
        QVERIFY(anotherSyncNeeded);
    }

    void exceptionFromReply_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("exception");
        QTest::addColumn<QByteArray>("message");

        QTest::newRow("400") << 400 << errorBody("BadRequest", "Bad") << QByteArray("BadRequest") << QByteArray("Bad");
        QTest::newRow("403") << 403 << errorBody(R"(Qiv\DAV\Exception\Forbidden)", "No")
                             << QByteArray(R"(Qiv\DAV\Exception\Forbidden)") << QByteArray("No");
        QTest::newRow("415 without message")
            << 415 << errorBody("UnsupportedMediaType", {}) << QByteArray("UnsupportedMediaType") << QByteArray();
        // Without an exception the message is dropped too: Bad is in the body, yet both halves of
        // the expected pair are empty.
        QTest::newRow("400 without exception") << 400 << errorBody({}, "Bad") << QByteArray() << QByteArray();
        // The body is built just like that of the 400 row, so the empty result comes from the
        // status: 400, 403 and 415 are read here, 404 and 500 are not.
        QTest::newRow("404 is not read") << 404 << errorBody("NotFound", "Gone") << QByteArray() << QByteArray();
        QTest::newRow("500 is not read") << 500 << errorBody("Oops", "Broken") << QByteArray() << QByteArray();
    }

    // The function under test needs a real reply, so a local server answers the PUT with the row's
    // status and body, and the exception is read inside the networkError handler.
    void exceptionFromReply()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, exception);
        QFETCH(QByteArray, message);

        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(ServerResponse(httpStatus, body, "application/xml; charset=utf-8")));
        auto account = makeAccount(server.url());

        std::pair<QByteArray, QByteArray> parsed;
        // This also proves that the handler ran. For rows that expect an empty pair, parsed would
        // match even without it, but this would then stay empty and differ from the body.
        QByteArray bodyReadAfterwards;
        const auto result = startJob(
            account, [](TestJob &job) { job.sendRequest("PUT", job.makeDavUrl("f")); },
            [&](TestJob &job) {
                QObject::connect(&job, &AbstractNetworkJob::networkError, &job, [&](QNetworkReply *reply) {
                    parsed = getExceptionFromReply(reply);
                    // Peeking after getExceptionFromReply shows what that call left unread. Unlike
                    // a read, it consumes nothing, so the job can still collect the body that
                    // result->body is checked against.
                    bodyReadAfterwards = reply->peek(reply->bytesAvailable());
                });
            });
        // Runs the event loop until the job is done. The comparisons must come after it, because
        // the handler fills their values during this wait.
        QTRY_VERIFY(result->done);
        QCOMPARE(parsed.first, exception);
        QCOMPARE(parsed.second, message);
        // The body is still there for the caller.
        QCOMPARE(bodyReadAfterwards, body);
        QCOMPARE(result->body, body);
    }

    // A null reply must give a pair of empty byte arrays, so callers may pass one without checking
    // first.
    void exceptionFromNoReply() { QCOMPARE(getExceptionFromReply(nullptr), (std::pair<QByteArray, QByteArray>())); }
};

QTEST_GUILESS_MAIN(TestReplyErrors)
#include "testreplyerrors.moc"
