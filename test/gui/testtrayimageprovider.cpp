// The tray's server images against the test server: candidates tried in order, SVG rendering and
// recolouring, scaling and the size bounds, the cache, resource and file-type icons; and the
// refusals: a URL that no account owns (look-alike origin, user information, path outside the
// account's) is never fetched, which a second server on another port shows by its empty log.
#include "folderfixture.h"
#include "guitestmain.h"
#include "tray/trayimageprovider.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

// Gives each test a provider that looks up accounts in the program's AccountManager, next to the
// base's test server, whose request log tells a fetched image from one served without the network.
struct ImageFixture : FolderFixture
{
    /// The URL of a tray image of the test server, as text.
    [[nodiscard]] QString image(const QString &name) { return dav.url(dav.model.tray().imagePath(name)).toString(); }

    [[nodiscard]] QImage request(const QString &id, const QSize &size = QSize(32, 32))
    {
        // The caller owns the response that the provider returns, so it is deleted when this
        // method ends; the returned QImage shares its pixel data by reference count and outlives
        // it.
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
        auto *asyncResponse = static_cast<AsyncImageResponse *>(response.get());
        QSignalSpy finished(asyncResponse, &QQuickImageResponse::finished);
        // The state is checked first because a response that finished before the spy was connected
        // sends no further signal, and the wait would then run to its timeout.
        if (!asyncResponse->isFinished() && !finished.wait(TestTimeouts::wait)) {
            qWarning() << "no answer for" << id;
            return {};
        }
        return asyncResponse->image();
    }

    // Counts by path, so that other requests of the account do not disturb the expected numbers.
    [[nodiscard]] qsizetype imageRequests() const
    {
        return std::count_if(dav.server.requests().cbegin(), dav.server.requests().cend(),
            [](const auto &request) { return request.path.contains(QLatin1String("/core/img/tray/")); });
    }

    TrayImageProvider provider {AccountManager::instance()};
};

} // namespace

class TestTrayImageProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row names server images in the order of the candidate list, whether an image results,
    // and how many of them are requested. The request count shows where the provider stopped.
    void triesTheCandidatesInOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("isImage");
        QTest::addColumn<int>("requests");
        QTest::newRow("png") << QStringList {QStringLiteral("picture.png")} << true << 1;
        QTest::newRow("empty body, then icon")
            << QStringList {QStringLiteral("empty"), QStringLiteral("icon.svg")} << true << 2;
        QTest::newRow("[], then icon") << QStringList {QStringLiteral("list"), QStringLiteral("icon.svg")} << true << 2;
        // An HTML answer is not passed over like an empty body or "[]": icon.svg would give an
        // image, but the single request shows that it is not asked for.
        QTest::newRow("html ends the list")
            << QStringList {QStringLiteral("error.html"), QStringLiteral("icon.svg")} << false << 1;
        QTest::newRow("all empty") << QStringList {QStringLiteral("empty"), QStringLiteral("list")} << false << 2;
        QTest::newRow("over the size cap") << QStringList {QStringLiteral("huge.png")} << false << 1;
    }

    void triesTheCandidatesInOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, isImage);
        QFETCH(int, requests);
        ImageFixture fixture;
        QStringList urls;
        for (const QString &name : std::as_const(names))
            urls.append(fixture.image(name));
        // The provider takes its candidates as one id, separated by semicolons.
        const QImage image = fixture.request(urls.join(QLatin1Char(';')));
        QCOMPARE(!image.isNull(), isImage);
        if (isImage)
            QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(fixture.imageRequests(), requests);
    }

    // The suffix goes straight after the image URL, so the id ends in "icon.svg/#ff0000" or
    // "icon.svg/blue", and the last part is the colour to draw in. Without a suffix the icon keeps
    // the blue of its own file.
    void scalesAndRecolours_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("centre");
        QTest::newRow("svg in its colours") << QString() << QSize(24, 24) << QSize(24, 24) << QColor(0x0082c9);
        QTest::newRow("svg recoloured, hex")
            << QStringLiteral("/#ff0000") << QSize(24, 24) << QSize(24, 24) << QColor(Qt::red);
        QTest::newRow("svg recoloured, name")
            << QStringLiteral("/blue") << QSize(16, 48) << QSize(16, 48) << QColor(Qt::blue);
        // A default QSize is invalid, which stands for no requested size; an SVG is then drawn at
        // 16 by 16.
        QTest::newRow("svg without size") << QString() << QSize() << QSize(16, 16) << QColor(0x0082c9);
        // Each side is bounded on its own: 5000 is cut to 1024, while 300 is below the bound and
        // stays.
        QTest::newRow("svg bounded") << QString() << QSize(5000, 300) << QSize(1024, 300) << QColor(0x0082c9);
    }

    void scalesAndRecolours()
    {
        QFETCH(QString, suffix);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        QFETCH(QColor, centre);
        ImageFixture fixture;
        const QImage image = fixture.request(fixture.image(QStringLiteral("icon.svg")) + suffix, requested);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.pixelColor(size.width() / 2, size.height() / 2), centre);
    }

    void scalesRasterImages_data()
    {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::newRow("exact size, aspect ignored") << QSize(32, 32) << QSize(32, 32);
        // Without a requested size a raster image keeps its own 200 by 100, unlike an SVG, which
        // falls back to 16 by 16.
        QTest::newRow("natural size") << QSize() << QSize(200, 100);
        // Both sides exceed the bound and are cut separately, so a request of two to one ends as a
        // square.
        QTest::newRow("bounded") << QSize(4000, 2000) << QSize(1024, 1024);
    }

    void scalesRasterImages()
    {
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        ImageFixture fixture;
        const QImage image = fixture.request(fixture.image(QStringLiteral("picture.png")), requested);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.pixelColor(size.width() / 2, size.height() / 2), QColor(Qt::red));
    }

    void keepsServerImagesInItsCache()
    {
        ImageFixture fixture;
        const QString id = fixture.image(QStringLiteral("picture.png"));
        QVERIFY(!fixture.request(id).isNull());
        QVERIFY(!fixture.request(id).isNull());
        QCOMPARE(fixture.imageRequests(), 1);
        // The requested size counts for the cache too: the same id at 8 by 8 is fetched again,
        // which makes the second request, and not scaled from the cached 32 by 32 image.
        QCOMPARE(fixture.request(id, QSize(8, 8)).size(), QSize(8, 8));
        QCOMPARE(fixture.imageRequests(), 2);
    }

    void drawsLocalIcons_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("isImage");
        QTest::newRow("resource") << QStringLiteral(":/client/theme/yub/yub-external.svg") << true;
        // A missing resource ends the search, although the second candidate exists and loads in
        // the row above.
        QTest::newRow("resource ends the list")
            << QStringLiteral(":/client/theme/no-such-icon.svg;:/client/theme/yub/yub-external.svg") << false;
        // The marker is filled in by the test function, as the path of the local folder is known
        // only at run time.
        QTest::newRow("file icon") << QStringLiteral(":/fileicon/%1") << true;
        QTest::newRow("only separators") << QStringLiteral(";;;") << false;
        QTest::newRow("empty") << QString() << false;
        // Plain paths and file URLs give no image, even where such a file exists on the machine.
        QTest::newRow("local path") << QStringLiteral("/etc/hostname") << false;
        QTest::newRow("file url") << QStringLiteral("file:///etc/hostname") << false;
    }

    void drawsLocalIcons()
    {
        QFETCH(QString, id);
        QFETCH(bool, isImage);
        ImageFixture fixture;
        // Only the file icon row has a marker; QString::arg() prints a warning for a string
        // without one.
        if (id.contains(QLatin1String("%1")))
            id = id.arg(fixture.localFolder(QStringLiteral("Documents")));
        const QImage image = fixture.request(id, QSize(16, 16));
        QCOMPARE(!image.isNull(), isImage);
        // Looks at the whole request log, not just at image paths: these ids must cause no network
        // traffic of any kind.
        QCOMPARE(fixture.dav.server.requests().size(), 0);
    }

    void ownerOfAUrl_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("owned");
        const QString server = QStringLiteral("https://cloud.example.com");
        QTest::newRow("own") << server << QStringLiteral("https://cloud.example.com/apps/x.svg") << true;
        // The account's URL is a text prefix of this one, so a comparison of strings would accept
        // it; the host differs.
        QTest::newRow("look-alike host") << server << QStringLiteral("https://cloud.example.com.evil.test/x.svg")
                                         << false;
        // Everything before the @ is user information, so the host here is evil.test.
        QTest::newRow("user info") << server << QStringLiteral("https://cloud.example.com@evil.test/x.svg") << false;
        // User information rules a URL out even when scheme, host and port match.
        QTest::newRow("user info, own host")
            << server << QStringLiteral("https://user@cloud.example.com/x.svg") << false;
        QTest::newRow("other port") << server << QStringLiteral("https://cloud.example.com:8443/x.svg") << false;
        QTest::newRow("other scheme") << server << QStringLiteral("http://cloud.example.com/x.svg") << false;
        QTest::newRow("below the path") << QStringLiteral("https://example.com/cloud")
                                        << QStringLiteral("https://example.com/cloud/x.svg") << true;
        // A trailing slash in the account's URL makes no difference: /cloud/ also owns /cloud.
        QTest::newRow("the path itself") << QStringLiteral("https://example.com/cloud/")
                                         << QStringLiteral("https://example.com/cloud") << true;
        // "/cloudy" begins with "/cloud" as text, so the match has to end at a slash or at the end
        // of the path.
        QTest::newRow("path look-alike") << QStringLiteral("https://example.com/cloud")
                                         << QStringLiteral("https://example.com/cloudy/x.svg") << false;
        // With the dot segments resolved the path is /other/x.svg, which lies outside /cloud.
        QTest::newRow("dot segments") << QStringLiteral("https://example.com/cloud")
                                      << QStringLiteral("https://example.com/cloud/../other/x.svg") << false;
        // Without a scheme QUrl reads the whole text as a relative path, and there is no host to
        // compare.
        QTest::newRow("no scheme") << server << QStringLiteral("cloud.example.com/x.svg") << false;
    }

    void ownerOfAUrl()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, url);
        QFETCH(bool, owned);
        ImageFixture fixture;
        AccountManager::instance()->shutdown();
        const auto account = TestHelpers::makeAccount(QUrl(accountUrl));
        AccountManager::instance()->addAccount(account);
        // Compares pointers, so a row expecting false holds for a null result as well as for a
        // different account.
        QCOMPARE(TrayImageProvider::owningAccount(AccountManager::instance(), QUrl(url, QUrl::TolerantMode)) == account,
            owned);
    }

    /// Server data may name any URL: only the account's own server is ever asked.
    void fetchesNothingFromForeignServers_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("other port") << QStringLiteral("http://127.0.0.1:%2%3");
        // The text before the @ is a user name and password that look like the account's own host
        // and port; the host and port after it are the foreign server's.
        QTest::newRow("user info") << QStringLiteral("http://127.0.0.1:%1@127.0.0.1:%2%3");
        QTest::newRow("other host") << QStringLiteral("http://localhost:%2%3");
        QTest::newRow("after an empty own image") << QStringLiteral("%4;http://127.0.0.1:%2%3");
    }

    void fetchesNothingFromForeignServers()
    {
        QFETCH(QString, pattern);
        ImageFixture fixture;
        // An account whose server URL text is a prefix of both servers' URLs.
        AccountManager::instance()->addAccount(TestHelpers::makeAccount(QUrl(QStringLiteral("http://127.0.0.1"))));
        TestHelpers::DavServer foreign;
        const QString id = pattern.arg(fixture.dav.server.url().port())
                               .arg(foreign.server.url().port())
                               .arg(foreign.model.tray().imagePath(QStringLiteral("icon.svg")),
                                   fixture.image(QStringLiteral("empty")));
        QVERIFY(fixture.request(id).isNull());
        QVERIFY(foreign.server.requests().isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestTrayImageProvider)

#include "testtrayimageprovider.moc"
