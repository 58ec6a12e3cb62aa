// The profile-card connector against the test server's hovercard API: the request for a user id,
// the reading of the actions with their defaults, the server versions without cards, and the action
// icons with the process-wide cache.
#include "account/account.h"
#include "childtestrun.h"
#include "configfolders.h"
#include "davtesthelpers.h"
#include "services/ocsprofileconnector.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Ends in a slash so that a user id can be appended to it directly, both for the routes a test
// registers and for the requests it counts.
const QString cardPath = QStringLiteral("/ocs/v2.php/hovercard/v1/");

// A null string leaves its key out of the object, whereas an empty but non-null one would be
// inserted as an empty value. Three null strings therefore give an object with no keys, which is
// how the tests reach the connector's defaults.
QJsonObject action(const QString &title, const QString &icon, const QString &link)
{
    QJsonObject object;
    if (!title.isNull())
        object.insert(QStringLiteral("title"), title);
    if (!icon.isNull())
        object.insert(QStringLiteral("icon"), icon);
    if (!link.isNull())
        object.insert(QStringLiteral("hyperlink"), link);
    return object;
}

/// A server of version 28 with an account on it.
struct CardServer : DavServer
{
    // Tests that need another server version set it again on the same account afterwards.
    CardServer() { account->setServerVersion(QStringLiteral("28.0.3")); }

    // Gives the absolute URL, as a card carries it. Requests in the server's log are looked up by
    // the bare iconPath() instead.
    [[nodiscard]] QString iconUrl(const QString &name)
    {
        return server.url(model.services().iconPath(name)).toString();
    }
};

// Flattens each action to "title|icon URL|link", so that one comparison covers the number of
// actions, their order and their fields. The loaded pixmap is left out, since it arrives
// separately from the card.
QStringList describe(const Hovercard &card)
{
    QStringList actions;
    for (const auto &action : card._actions)
        actions.append(action._title + u'|' + action._iconUrl.toString() + u'|' + action._link.toString());
    return actions;
}
} // namespace

class TestProfileConnector : public QObject
{
    Q_OBJECT

private:
    TemporaryConfigFolders _configFolders;

private Q_SLOTS:
    // Runs before each test function and each data row. The cache outlives a connector, so without
    // this an icon left by an earlier row could pass for one cached within the current test.
    void init() { QPixmapCache::clear(); }

    void userIdIsOnePathSegment_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plain") << QStringLiteral("bob") << QByteArray("/ocs/v2.php/hovercard/v1/bob?format=json");
        QTest::newRow("dots and dashes") << QStringLiteral("bob.smith-2")
                                         << QByteArray("/ocs/v2.php/hovercard/v1/bob.smith-2?format=json");
        // Left as they are, the slash would start another path segment, the question mark the
        // query and the hash the fragment. Encoded, "a/b?c#d" stays one segment, "a%2Fb%3Fc%23d".
        QTest::newRow("slash, query and fragment")
            << QStringLiteral("a/b?c#d") << QByteArray("/ocs/v2.php/hovercard/v1/a%2Fb%3Fc%23d?format=json");
        // The "ö" becomes its two UTF-8 bytes, %C3%B6, the blank %20, and the percent sign itself
        // %25, so that "50%" ends as "50%25".
        QTest::newRow("blank, percent and non-ASCII")
            << QStringLiteral("jörg 50%") << QByteArray("/ocs/v2.php/hovercard/v1/j%C3%B6rg%2050%25?format=json");
    }

    void userIdIsOnePathSegment()
    {
        QFETCH(QString, userId);
        QFETCH(QByteArray, target);
        CardServer dav;
        // The card is stored under the raw id, so it comes back only if the encoded target leads
        // the server to that same id.
        dav.model.services().setHovercardActions(userId,
            QJsonArray {action(QStringLiteral("Profile"), dav.iconUrl(QStringLiteral("profile.svg")),
                QStringLiteral("https://example.org/u/x"))});
        OcsProfileConnector connector(dav.account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(userId);
        QTRY_COMPARE(fetched.size(), 1);
        const auto requests = dav.server.requests();
        // The card's request is the first one; a request for the action's icon may already have
        // followed it.
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().target, target);
        QCOMPARE(describe(connector.hovercard()),
            QStringList {QStringLiteral("Profile|") + dav.iconUrl(QStringLiteral("profile.svg"))
                + QStringLiteral("|https://example.org/u/x")});
    }

    void actionsAndTheirDefaults()
    {
        CardServer dav;
        // Four entries give three actions. The string is dropped because it is not an object,
        // while the object without keys and the one whose title and link have the wrong JSON type
        // each become an action made of defaults.
        dav.model.services().setHovercardActions(QStringLiteral("bob"),
            QJsonArray {action(QStringLiteral("Talk"), QStringLiteral("https://example.org/talk.svg"),
                            QStringLiteral("https://example.org/call/bob")),
                QStringLiteral("not an action"), action(QString(), QString(), QString()),
                QJsonObject {{QStringLiteral("title"), 5}, {QStringLiteral("hyperlink"), true}}});
        OcsProfileConnector connector(dav.account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("bob"));
        QTRY_COMPARE(fetched.size(), 1);
        QCOMPARE(describe(connector.hovercard()),
            QStringList({QStringLiteral("Talk|https://example.org/talk.svg|https://example.org/call/bob"),
                QStringLiteral("No title|no-icon|no-link"), QStringLiteral("No title|no-icon|no-link")}));
    }

    void cardWithoutActions()
    {
        CardServer dav;
        const QString path = cardPath + QStringLiteral("carol");
        // Answers with a successful reply whose "actions" is a number instead of an array. The
        // card still counts as fetched and merely has an empty list.
        dav.server.router().on("GET", path, [&dav](const ServerRequest &request) {
            return std::optional(dav.model.ocs().reply(
                request, {200, QStringLiteral("OK"), QJsonObject {{QStringLiteral("actions"), 3}}, 200, {}}));
        });
        OcsProfileConnector connector(dav.account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("carol"));
        QTRY_COMPARE(fetched.size(), 1);
        QVERIFY(connector.hovercard()._actions.empty());
    }

    void failedReplyKeepsTheCard()
    {
        CardServer dav;
        dav.model.services().setHovercardActions(
            QStringLiteral("bob"), QJsonArray {action(QStringLiteral("Mail"), QString(), QString())});
        OcsProfileConnector connector(dav.account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        QSignalSpy error(&connector, &OcsProfileConnector::error);
        connector.fetchHovercard(QStringLiteral("bob"));
        QTRY_COMPARE(fetched.size(), 1);
        connector.fetchHovercard(QStringLiteral("nobody"));
        // This shows only that the request reached the server. The wait after it lets the
        // connector handle the reply, without which the unchanged signal counts below would prove
        // nothing.
        QTRY_COMPARE(dav.server.requests("GET", cardPath + QStringLiteral("nobody")).size(), 1);
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(error.size(), 0);
        QCOMPARE(describe(connector.hovercard()), QStringList {QStringLiteral("Mail|no-icon|no-link")});
    }

    void olderServersHaveNoCards_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("22") << QStringLiteral("22.2.10");
        QTest::newRow("unknown") << QString();
    }

    void olderServersHaveNoCards()
    {
        QFETCH(QString, version);
        CardServer dav;
        // Replaces the version that CardServer set; a null string stands for a version not known.
        dav.account->setServerVersion(version);
        OcsProfileConnector connector(dav.account);
        QSignalSpy error(&connector, &OcsProfileConnector::error);
        connector.fetchHovercard(QStringLiteral("bob"));
        connector.fetchHovercard(QStringLiteral("bob"));
        // Checked without running the event loop, so each call must emit its error before it
        // returns. The wait that follows gives a request started late the chance to show up.
        QCOMPARE(error.size(), 2);
        QVERIFY(waitPastTimersDueWithin(20));
        QCOMPARE(dav.server.requests().size(), 0);
    }

    // The side is in device pixels: 16 at normal scale, and 16 * 2 = 32 with a scale factor of 2.
    void icons_data()
    {
        QTest::addColumn<QByteArray>("scaleFactor");
        QTest::addColumn<int>("side");
        QTest::newRow("normal screen") << QByteArray() << 16;
        QTest::newRow("high density screen") << QByteArray("2") << 32;
    }

    void icons()
    {
        QFETCH(QByteArray, scaleFactor);
        QFETCH(int, side);
        // Qt reads the scale factor when the application object is created, too late for this
        // process, so the row runs again in a child that has the variable set. The isChildRun()
        // check lets the child go on to the test body instead of starting another child.
        if (!scaleFactor.isEmpty() && !isChildRun()) {
            const QString failure = runCurrentTestInChild(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        CardServer dav;
        const QString svg = dav.iconUrl(QStringLiteral("profile.svg"));
        const QString png = dav.iconUrl(QStringLiteral("mail.png"));
        dav.model.services().setHovercardActions(QStringLiteral("bob"),
            QJsonArray {action(QStringLiteral("Mail"), png, QStringLiteral("mailto:bob@example.org")),
                action(QStringLiteral("Profile"), svg, QStringLiteral("https://example.org/u/bob"))});
        OcsProfileConnector connector(dav.account);
        QSignalSpy loaded(&connector, &OcsProfileConnector::iconLoaded);
        // The warning comes from the mail.png icon, which does not load as SVG. ignoreMessage()
        // also fails the test if the message never appears, so this is a check as well.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not load Svg icon from data")));
        connector.fetchHovercard(QStringLiteral("bob"));
        QTRY_COMPARE(loaded.size(), 1);
        // The signal may come before the other icon's reply is handled. Once both are through, the
        // count must still be one.
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(loaded.size(), 1);
        // The signal carries the action's index in the card: "Profile" is second, hence 1.
        QCOMPARE(loaded.at(0).at(0).value<std::size_t>(), std::size_t(1));
        const auto &actions = connector.hovercard()._actions;
        QVERIFY(actions[0]._icon.isNull());
        QCOMPARE(actions[1]._icon.size(), QSize(side, side));
        QCOMPARE(dav.server.requests("GET", dav.model.services().iconPath(QStringLiteral("profile.svg"))).size(), 1);

        // A later card finds the rendered icon in the cache at once, and fetches it again anyway.
        OcsProfileConnector second(dav.account);
        bool cachedAtFetch = false;
        // The icon is looked at while hovercardFetched is being emitted. Checked later, it could
        // just as well have come from the new download.
        connect(&second, &OcsProfileConnector::hovercardFetched, this,
            [&second, &cachedAtFetch] { cachedAtFetch = !second.hovercard()._actions[1]._icon.isNull(); });
        QSignalSpy secondLoaded(&second, &OcsProfileConnector::iconLoaded);
        // Each ignoreMessage() call covers one occurrence, so the second card's failing icon needs
        // its own.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not load Svg icon from data")));
        second.fetchHovercard(QStringLiteral("bob"));
        QTRY_COMPARE(secondLoaded.size(), 1);
        QVERIFY(cachedAtFetch);
        QCOMPARE(dav.server.requests("GET", dav.model.services().iconPath(QStringLiteral("profile.svg"))).size(), 2);
        // Lets the failing icon's reply be handled before the test ends, so that its expected
        // warning has been logged by then.
        QVERIFY(waitForRepliesHandled(dav.account));
    }

    void missingIconIsLogged()
    {
        CardServer dav;
        dav.model.services().setHovercardActions(QStringLiteral("bob"),
            QJsonArray {action(QStringLiteral("Gone"), dav.iconUrl(QStringLiteral("gone.gif")), QString())});
        OcsProfileConnector connector(dav.account);
        QSignalSpy loaded(&connector, &OcsProfileConnector::iconLoaded);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not fetch icon:")));
        connector.fetchHovercard(QStringLiteral("bob"));
        // Once the request has arrived and its reply is handled, the absence of iconLoaded means
        // that the fetch failed, not that it is still under way.
        QTRY_COMPARE(dav.server.requests("GET", dav.model.services().iconPath(QStringLiteral("gone.gif"))).size(), 1);
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(loaded.size(), 0);
    }

    void connectorOfADeletedAccount()
    {
        CardServer dav;
        // A separate account, because the fixture keeps its own alive. It gets a version that has
        // cards, so that the error below cannot be put down to the version.
        auto account = makeAccount(dav.server.url());
        account->setServerVersion(QStringLiteral("28.0.3"));
        OcsProfileConnector connector(account);
        // Drops the test's reference while the connector still exists. The fetch must then report
        // an error at once and send nothing.
        account.reset();
        QSignalSpy error(&connector, &OcsProfileConnector::error);
        connector.fetchHovercard(QStringLiteral("bob"));
        QCOMPARE(error.size(), 1);
        QVERIFY(waitPastTimersDueWithin(20));
        QCOMPARE(dav.server.requests().size(), 0);
    }
};

// Pixmaps need a GUI application object, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestProfileConnector)
#include "testprofileconnector.moc"
