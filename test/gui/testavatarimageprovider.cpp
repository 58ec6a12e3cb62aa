// The avatars of "image://avatars/": the silhouettes, avatars of users of an account's server from
// the test server at the requested size, the tray accounts' own avatars by id, and accounts removed
// while a request is pending (the run under AddressSanitizer shows no use after free).
#include "folderfixture.h"
#include "guitestmain.h"
#include "tray/avatarimageprovider.h"
#include "tray/usermodel.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

// Each test runs a provider against the folder fixture's account and test server. A request has
// two halves, start() and wait(), so that a test can change the accounts or free the response in
// between; request() does both at once.
struct AvatarFixture : FolderFixture
{
    AvatarFixture()
    {
        dav.account->setDavUser(QStringLiteral("alice"));
        UserModel::instance()->setContext(trayContext());
    }

    // The caller owns the response, a role the QML engine has in the program. The cast gives
    // access to image(), which QQuickImageResponse does not have. The default QSize() is invalid
    // (-1 x -1) and stands for a request without a size.
    std::unique_ptr<ImageResponse> start(const QString &id, const QSize &size = QSize())
    {
        return std::unique_ptr<ImageResponse>(static_cast<ImageResponse *>(provider.requestImageResponse(id, size)));
    }

    // A response that has already finished emits nothing more, so isFinished() is asked before
    // waiting; otherwise the wait would run to its timeout. After a timeout it warns and still
    // returns the image the response holds.
    static QImage wait(ImageResponse *response)
    {
        QSignalSpy finished(response, &QQuickImageResponse::finished);
        if (!response->isFinished() && !finished.wait(TestTimeouts::wait))
            qWarning() << "no answer";
        return response->image();
    }

    // The temporary response lives until the end of the full expression, so it outlasts wait() and
    // is freed once the image has been returned by value.
    QImage request(const QString &id, const QSize &size = QSize()) { return wait(start(id, size).get()); }

    // Only paths that contain "avatar" count, because the account may send other requests to the
    // same server. The order is that of the server's record.
    [[nodiscard]] QStringList avatarRequests() const
    {
        QStringList paths;
        for (const auto &request : dav.server.requests()) {
            if (request.path.contains(QLatin1String("avatar")))
                paths.append(request.path);
        }
        return paths;
    }

    // Built after the base fixture and destroyed before it, so the account and the server exist
    // for the provider's whole life.
    ImageProvider provider {AccountManager::instance()};
};

// Opaque up to its corners, so a transparent corner in an answer must come from the provider.
QImage redSquare()
{
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

class TestAvatarImageProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void silhouettes_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("white") << QStringLiteral("fallbackWhite") << QColor(Qt::white);
        QTest::newRow("black") << QStringLiteral("fallbackBlack") << QColor(Qt::black);
    }

    void silhouettes()
    {
        QFETCH(QString, id);
        QFETCH(QColor, colour);
        AvatarFixture fixture;
        // The silhouettes ignore the requested size: 20 x 20 is asked for and 128 x 128 comes
        // back.
        const QImage image = fixture.request(id, QSize(20, 20));
        QCOMPARE(image.size(), QSize(128, 128));
        QCOMPARE(image.pixelColor(64, 40), colour);
        QCOMPARE(image.pixelColor(2, 2).alpha(), 0);
    }

    // QSize() is invalid and QSize(0, 0) is valid but empty; both must fall back to 64.
    void avatarsOfServerUsers_data()
    {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<int>("size");
        QTest::newRow("no size") << QSize() << 64;
        QTest::newRow("empty size") << QSize(0, 0) << 64;
        QTest::newRow("width 40") << QSize(40, 40) << 40;
    }

    void avatarsOfServerUsers()
    {
        QFETCH(QSize, requested);
        QFETCH(int, size);
        AvatarFixture fixture;
        const QString account = fixture.accountState->account()->displayName();
        fixture.dav.model.services().avatar() = Testing::TrayModel::pngImage();
        // The id names the user to look up and, by its display name, the account whose server is
        // asked.
        const QImage image = fixture.request(QStringLiteral("user-id=alice/local-account:%1").arg(account), requested);
        QVERIFY(!image.isNull());
        // Circular: the corners are transparent.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // QCOMPARE leaves the test when the count is wrong, so constFirst() below never meets an
        // empty list. The path ends with user and size, for example "/alice/40" in the last row.
        QCOMPARE(fixture.avatarRequests().size(), 1);
        QVERIFY2(fixture.avatarRequests().constFirst().endsWith(QStringLiteral("/alice/%1").arg(size)),
            qPrintable(fixture.avatarRequests().constFirst()));
    }

    void serverUserFailures()
    {
        AvatarFixture fixture;
        // Has to be set before the request that causes the warning. The test also fails if the
        // warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid account: \"Home\"")));
        QVERIFY(fixture.request(QStringLiteral("user-id=bob/local-account:Home")).isNull());
        // A user without an avatar.
        fixture.dav.model.services().avatar().clear();
        const QString account = fixture.accountState->account()->displayName();
        QVERIFY(fixture.request(QStringLiteral("user-id=alice/local-account:%1").arg(account)).isNull());
        // Everything up to the last "=" goes: the user asked for is "c".
        QVERIFY(fixture.request(QStringLiteral("user-id=a=b=c/local-account:%1").arg(account)).isNull());
        // The list still holds the earlier request for alice, so the last entry is the one to
        // check.
        QVERIFY(fixture.avatarRequests().constLast().contains(QLatin1String("/c/")));
    }

    void avatarsOfTrayAccounts()
    {
        AvatarFixture fixture;
        const QString id = fixture.accountState->account()->id();
        fixture.accountState->account()->setAvatar(redSquare());
        const QImage image = fixture.request(id);
        QCOMPARE(image.size(), QSize(20, 20));
        QCOMPARE(image.pixelColor(10, 10), QColor(Qt::red));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // No account has the next id, so a number alone is not enough to get an image.
        QVERIFY(fixture.request(QString::number(id.toInt() + 1)).isNull());
        // Capitalised silhouettes and other text read as 0.
        QCOMPARE(fixture.request(QStringLiteral("FallbackWhite")).isNull(), id != QLatin1String("0"));
    }

    // Both responses start while the account exists and are read after it has gone. The warning is
    // expected only after start(), since the account named in the id is looked up later.
    void accountRemovedWhileRequested()
    {
        AvatarFixture fixture;
        fixture.accountState->account()->setAvatar(redSquare());
        const QString name = fixture.accountState->account()->displayName();
        auto own = fixture.start(fixture.accountState->account()->id());
        auto other = fixture.start(QStringLiteral("user-id=bob/local-account:%1").arg(name));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid account:")));
        // The fixture's own reference goes first; otherwise it would keep the account state alive
        // beyond the manager's shutdown.
        fixture.accountState.reset();
        AccountManager::instance()->shutdown();
        QVERIFY(AvatarFixture::wait(own.get()).isNull());
        QVERIFY(AvatarFixture::wait(other.get()).isNull());
    }

    /// A response the engine frees before its answer: the answer goes nowhere.
    void responseFreedBeforeTheAnswer()
    {
        AvatarFixture fixture;
        const QString name = fixture.accountState->account()->displayName();
        fixture.start(QStringLiteral("user-id=bob/local-account:%1").arg(name)).reset();
        fixture.start(fixture.accountState->account()->id()).reset();
        // One request, not two: the avatar asked for by account id is answered without the server.
        QVERIFY(QTest::qWaitFor([&] { return fixture.avatarRequests().size() == 1; }, TestTimeouts::wait));
        // The server has the request by now; this gives its answer time to arrive while the
        // response no longer exists.
        QTest::qWait(50);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestAvatarImageProvider)

#include "testavatarimageprovider.moc"
