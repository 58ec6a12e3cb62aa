// Pictures and links for the user interface: avatars by server version, the circular cut, icons
// fetched through the account, and the private link of a file with its fallbacks.
#include "account/privatelinkurl.h"
#include "davtesthelpers.h"
#include "jobs/http/avatarjob.h"
#include "jobs/http/iconjob.h"

#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// Shared by the waiting test and the callback through a shared_ptr, so whichever lives longer can
// still use it. The counter tells a callback that never came from one that delivered an empty URL,
// which the url field alone could not.
struct LinkOutcome
{
    int calls = 0;
    QString url;
};

// The returned outcome may still be blank, so callers wait on its call count before they read the
// URL. The target object must outlive the reply if the result is wanted, because its deletion
// cancels the callback.
std::shared_ptr<LinkOutcome> fetchLink(
    const AccountPtr &account, const QString &path, const QByteArray &numericFileId, QObject *target)
{
    auto outcome = std::make_shared<LinkOutcome>();
    fetchPrivateLinkUrl(account, path, numericFileId, target, [outcome](const QString &url) {
        ++outcome->calls;
        outcome->url = url;
    });
    return outcome;
}

// Builds a real, decodable PNG in memory, so the jobs under test run their actual image decoding
// instead of receiving a ready image.
QByteArray pngData(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A QImage of a given size starts with uninitialised pixels. Filling it keeps the encoded
    // bytes the same from run to run.
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

} // namespace

class TestAvatars : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected target is compared as raw request bytes, percent-encoding included. Version
    // 9.1.0 expects the index.php route and 10.0.0 the DAV route, which also ends in ".png". As
    // plain strings "10.0.0" sorts before "9.1.0", so a textual version comparison would fail
    // these rows.
    void avatarUrl_data()
    {
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QByteArray>("target");

        const QString alice = QStringLiteral("alice");
        QTest::newRow("9.1.0") << QStringLiteral("/") << QStringLiteral("9.1.0") << alice
                               << QByteArray("/index.php/avatar/alice/64");
        // A server version that is not known yet is expected to take the older route.
        QTest::newRow("no version") << QStringLiteral("/") << QString() << alice
                                    << QByteArray("/index.php/avatar/alice/64");
        QTest::newRow("10.0.0") << QStringLiteral("/") << QStringLiteral("10.0.0") << alice
                                << QByteArray("/remote.php/dav/avatars/alice/64.png");
        QTest::newRow("in a folder") << QStringLiteral("/cloud") << QStringLiteral("28.0.1") << alice
                                     << QByteArray("/cloud/remote.php/dav/avatars/alice/64.png");
        // Whatever the user id holds, it stays one path segment.
        QTest::newRow("slash and space") << QStringLiteral("/") << QStringLiteral("28.0.1") << QStringLiteral("a/b c")
                                         << QByteArray("/remote.php/dav/avatars/a%2Fb%20c/64.png");
        // The dots stay as they are, but each slash becomes %2F. No segment then consists of ".."
        // alone, so URL normalisation finds nothing to climb out of the avatars folder with.
        QTest::newRow("climbing up") << QStringLiteral("/") << QStringLiteral("28.0.1")
                                     << QStringLiteral("../../ocs/v2.php/x")
                                     << QByteArray("/remote.php/dav/avatars/..%2F..%2Focs%2Fv2.php%2Fx/64.png");
        // Left raw, "?" would end the path, "#" would cut off the rest, and "%d" would look like
        // the start of an escape. The percent sign itself therefore becomes %25. Version 9.0.0
        // runs this on the older route, while the rows above cover the DAV route.
        QTest::newRow("query, fragment and percent")
            << QStringLiteral("/") << QStringLiteral("9.0.0") << QStringLiteral("a?b#c%d")
            << QByteArray("/index.php/avatar/a%3Fb%23c%25d/64");
        // The letter is first turned into its UTF-8 bytes C3 BC, and each byte is then escaped on
        // its own.
        QTest::newRow("non-ascii") << QStringLiteral("/") << QStringLiteral("28.0.1") << QStringLiteral("j\u00fcrgen")
                                   << QByteArray("/remote.php/dav/avatars/j%C3%BCrgen/64.png");
    }

    void avatarUrl()
    {
        QFETCH(QString, serverPath);
        QFETCH(QString, version);
        QFETCH(QString, userId);
        QFETCH(QByteArray, target);

        TestServer server;
        QVERIFY(server.listen());
        // Any path gets an image, so a wrongly built URL shows up in the target comparison and not
        // as a failed download.
        server.router().onAny(respond(ServerResponse(200, pngData(QSize(8, 8)), "image/png")));
        auto account = makeAccount(server.url(serverPath));
        account->setServerVersion(version);

        auto job = new AvatarJob(account, userId, 64);
        QSignalSpy avatars(job, &AvatarJob::avatarPixmap);
        job->start();
        QTRY_COMPARE(avatars.size(), 1);
        // One request means the route was chosen from the version up front, without trying one and
        // falling back to the other.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().target, target);
        QVERIFY(!avatars.first().first().value<QImage>().isNull());
    }

    // A default QSize is invalid, and avatarReply takes that as the sign that a null image is
    // expected.
    void avatarReply_data()
    {
        QTest::addColumn<ServerResponse>("response");
        QTest::addColumn<QSize>("size");
        QTest::newRow("image") << ServerResponse(200, pngData(QSize(16, 12)), "image/png") << QSize(16, 12);
        // The body is a decodable PNG on purpose: a null image can then come from the status
        // alone, not from failed decoding.
        QTest::newRow("not found") << ServerResponse(404, pngData(QSize(16, 12)), "image/png") << QSize();
        QTest::newRow("not an image") << ServerResponse(200, "<html/>", "text/html") << QSize();
        QTest::newRow("empty") << ServerResponse(200) << QSize();
    }

    void avatarReply()
    {
        QFETCH(ServerResponse, response);
        QFETCH(QSize, size);
        TestServer server;
        QVERIFY(server.listen());
        server.router().onAny(respond(response));
        auto account = makeAccount(server.url());

        auto job = new AvatarJob(account, QStringLiteral("alice"), 16);
        QSignalSpy avatars(job, &AvatarJob::avatarPixmap);
        job->start();
        // The signal is expected for failures too, carrying a null image, so a receiver can rely
        // on one answer per job.
        QTRY_COMPARE(avatars.size(), 1);
        const auto image = avatars.first().first().value<QImage>();
        QCOMPARE(image.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(image.size(), size);
    }

    // The width sets the side of the square result in both cases: 64 by 32 gives 64 by 64, and 20
    // by 40 gives 20 by 20.
    void circularAvatar()
    {
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());

        QImage wide(64, 32, QImage::Format_ARGB32);
        wide.fill(Qt::blue);
        const QImage circle = AvatarJob::makeCircularAvatar(wide);
        QCOMPARE(circle.size(), QSize(64, 64));
        QCOMPARE(circle.format(), QImage::Format_ARGB32);
        // Inside the circle where the source has pixels, outside the circle, and below the source.
        QCOMPARE(circle.pixelColor(32, 16), QColor(Qt::blue));
        // The centre is at (32, 32) and the radius is 32. This corner pixel is about 43 away from
        // the centre, so it must be fully transparent.
        QCOMPARE(circle.pixelColor(1, 1).alpha(), 0);
        // Column 32 runs through the middle, so rows 33, 38 and on to 63 all lie inside the
        // circle. They are transparent because the source ends after row 31, which also shows that
        // the image is not stretched to fill the square.
        for (int y = 33; y < 64; y += 5)
            QCOMPARE(circle.pixelColor(32, y).alpha(), 0);

        QImage tall(20, 40, QImage::Format_ARGB32);
        tall.fill(Qt::green);
        const QImage cut = AvatarJob::makeCircularAvatar(tall);
        QCOMPARE(cut.size(), QSize(20, 20));
        QCOMPARE(cut.pixelColor(10, 10), QColor(Qt::green));
    }

    // The data column matters for the successful rows only; iconDownload compares just the error
    // code for the others.
    void iconDownload_data()
    {
        QTest::addColumn<ServerResponse>("response");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("error");
        QTest::newRow("icon") << ServerResponse(200, "<svg/>", "image/svg+xml") << QByteArray("<svg/>")
                              << int(QNetworkReply::NoError);
        // The expected bytes come from the second route that iconDownload sets up, so this row
        // passes only if the job follows the redirect to /moved.svg.
        QTest::newRow("redirected") << ServerResponse::redirect(302, "/moved.svg") << QByteArray("moved")
                                    << int(QNetworkReply::NoError);
        QTest::newRow("missing") << ServerResponse(404) << QByteArray() << int(QNetworkReply::ContentNotFoundError);
    }

    void iconDownload()
    {
        QFETCH(ServerResponse, response);
        QFETCH(QByteArray, data);
        QFETCH(int, error);
        TestServer server;
        QVERIFY(server.listen());
        server.router().on("GET", QStringLiteral("/icon.svg"), respond(response));
        server.router().on("GET", QStringLiteral("/moved.svg"), respond(ServerResponse(200, "moved")));
        auto account = makeAccount(server.url());

        // There is no start call: the job gets going once it is constructed. The spies are
        // therefore attached right away, before control returns to the event loop. The QPointer
        // becomes null when the job is deleted.
        QPointer<IconJob> job = new IconJob(account, server.url(QStringLiteral("/icon.svg")));
        QSignalSpy finished(job.data(), &IconJob::jobFinished);
        QSignalSpy errors(job.data(), &IconJob::error);
        // Success and failure use different signals. Waiting for their sum to be one covers both
        // kinds of row, and a job that emitted both at once would reach two and fail here.
        QTRY_COMPARE(finished.size() + errors.size(), 1);
        if (error == QNetworkReply::NoError) {
            QCOMPARE(finished.first().first().toByteArray(), data);
        } else {
            QCOMPARE(errors.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::NetworkError(error));
        }
        // The job deletes itself after reporting, with no help from its creator.
        QTRY_VERIFY(!job);
    }

    // The account belongs to the first server while the icon lies on the second. The icon must
    // still arrive, but the request for it may not carry the account's Authorization header.
    void iconFromAnotherOriginCarriesNoCredentials()
    {
        TestServer own;
        TestServer other;
        QVERIFY(own.listen());
        QVERIFY(other.listen());
        other.router().onAny(respond(ServerResponse(200, "icon")));
        auto account = makeAccount(own.url());

        auto job = new IconJob(account, other.url(QStringLiteral("/icon.png")));
        QSignalSpy finished(job, &IconJob::jobFinished);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
    }

    // The rows go down the order of preference: the server's private link, a link built from the
    // server's file id, one built from the caller's id, and finally an empty string. An expected
    // value with a leading slash is relative to the test server.
    void privateLink_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("privateLink");
        QTest::addColumn<QByteArray>("serverFileId");
        QTest::addColumn<QByteArray>("callerFileId");
        QTest::addColumn<QString>("expected");

        const QString file = QStringLiteral("doc.txt");
        const QString link = QStringLiteral("https://cloud.example/f/99");
        // All three sources are filled with different values, so the result shows which one was
        // taken.
        QTest::newRow("private link wins") << file << link.toUtf8() << QByteArray("42") << QByteArray("7") << link;
        QTest::newRow("old-style link of the listed id")
            << file << QByteArray() << QByteArray("42") << QByteArray("7") << QStringLiteral("/index.php/f/42");
        QTest::newRow("old-style link of the caller's id")
            << file << QByteArray() << QByteArray() << QByteArray("7") << QStringLiteral("/index.php/f/7");
        // This file is not in the tree, so the lookup fails and the caller's id is all that is
        // left to build a link from.
        QTest::newRow("failure with a file id") << QStringLiteral("missing.txt") << QByteArray() << QByteArray()
                                                << QByteArray("7") << QStringLiteral("/index.php/f/7");
        QTest::newRow("failure without a file id")
            << QStringLiteral("missing.txt") << QByteArray() << QByteArray() << QByteArray() << QString();
    }

    void privateLink()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, privateLink);
        QFETCH(QByteArray, serverFileId);
        QFETCH(QByteArray, callerFileId);
        QFETCH(QString, expected);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("doc.txt"), 10);
        dav.tree.setProperty(QStringLiteral("doc.txt"), vuProperty("privatelink"), privateLink);
        dav.tree.setProperty(QStringLiteral("doc.txt"), vuProperty("fileid"), serverFileId);

        QObject target;
        auto outcome = fetchLink(dav.account, path, callerFileId, &target);
        QTRY_COMPARE(outcome->calls, 1);
        // The test server's address is known only at run time, so relative expectations are
        // completed here. The full https link is compared unchanged.
        const QString expectedUrl
            = expected.startsWith(QLatin1Char('/')) ? dav.server.url(expected).toString() : expected;
        QCOMPARE(outcome->url, expectedUrl);

        // One PROPFIND asks for both properties, so falling back from the link to the file id
        // costs no second request.
        const auto requests = dav.server.requests("PROPFIND", DavServer::davPath(path));
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests.first().body.contains("privatelink"));
        QVERIFY(requests.first().body.contains("fileid"));
        // Counting again after all replies are handled catches a callback that fires a second
        // time, for instance once for the fallback and once for the reply.
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(outcome->calls, 1);
    }

    void privateLinkGoesWithItsTarget()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("doc.txt"), 10);
        // This route replaces the tree's own answer for the file. The delay of 200 ms leaves time
        // to delete the target while the request is still under way.
        dav.server.router().on(
            "PROPFIND", DavServer::davPath(QStringLiteral("doc.txt")), respond(ServerResponse(207).withDelay(200)));

        auto target = new QObject;
        auto outcome = fetchLink(dav.account, QStringLiteral("doc.txt"), "7", target);
        // The target may go only after the request has reached the server, otherwise the case of a
        // reply without a receiver would not arise.
        QTRY_COMPARE(dav.server.requests().size(), 1);
        delete target;
        // The late reply arrives and is handled without reaching the caller.
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(outcome->calls, 0);
    }
};

QTEST_MAIN(TestAvatars)
#include "testavatars.moc"
